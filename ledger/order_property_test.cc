// Arrival order must not matter: the same events in any order give the same
// states, the same Order and the same Heads.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ledger/ledger.h"
#include "tools/testkit/events.h"

namespace vesk::ledger {
namespace {

using frame::ID;
using testkit::Events;
using testkit::Key;
using testkit::SignedFrame;
using testkit::Terms;

template <class T>
const T& Pick(std::mt19937& rng, const std::vector<T>& v) {
  return v[rng() % v.size()];
}

// A ledger of n events by five authors: notes, grants (some delegating),
// revocations and merges, with authorities and terms mostly right and
// sometimes wrong, and a few parents that never arrive. Each event is added to
// ref as it is made, so that most events can grow on accepted ones.
std::vector<SignedFrame> Generate(Events& ev, Ledger& ref, std::mt19937& rng, int n) {
  const std::vector<std::string> names = {"root", "alice", "bob", "carol", "dave"};
  const std::vector<std::string> addresses = {"app", "app/x", "appx", "docs", "docs/a"};
  const std::vector<std::string> verbs = {"edit", "note", "post"};
  struct Granted {
    ID id;
    std::string by;
    event::Grant terms;
  };
  std::vector<Granted> grants;
  std::vector<ID> missing = {ev.Note(Key("root"), {ev.g()}).id, ev.Note(Key("bob"), {ev.g()}).id};
  std::vector<SignedFrame> out;
  std::vector<ID> recent = {ev.g()};  // accepted ones, mostly
  auto chance = [&](int in) { return rng() % in == 0; };

  for (int i = 0; i < n; ++i) {
    std::vector<ID> parents;
    int want = chance(5) ? 2 + rng() % 2 : 1;
    for (int k = 0; k < want; ++k) {
      size_t back = chance(4) ? rng() % 25 : rng() % 3;
      const ID& p = recent[recent.size() - 1 - std::min(back, recent.size() - 1)];
      if (std::find(parents.begin(), parents.end(), p) == parents.end()) parents.push_back(p);
    }
    if (chance(30)) parents.push_back(Pick(rng, missing));

    const std::string& by = chance(3) ? names[0] : Pick(rng, names);
    const Granted* under = nullptr;
    if (by != "root" || chance(20)) {
      // Mostly a grant of the author's own in the event's past.
      std::vector<ID> past = ref.CausalPast(parents);
      std::vector<const Granted*> own;
      for (const Granted& g : grants) {
        if (g.terms.subject == Key(by).public_key() &&
            std::find(past.begin(), past.end(), g.id) != past.end()) {
          own.push_back(&g);
        }
      }
      if (!own.empty() && !chance(8)) {
        under = Pick(rng, own);
      } else if (!grants.empty() && chance(2)) {
        under = &Pick(rng, grants);
      }
    }
    std::optional<ID> authority;
    if (under) authority = under->id;
    // Terms that keep within the authority's, mostly.
    bool within = under && !chance(4);
    auto address = [&] {
      if (!within || under->terms.scope.empty()) return Pick(rng, addresses);
      return chance(2) ? under->terms.scope : under->terms.scope + "/y";
    };
    auto verb_list = [&] {
      std::vector<std::string> listed;
      for (const std::string& v : within ? under->terms.verbs : verbs) {
        if (chance(2)) listed.push_back(v);
      }
      return listed;
    };

    SignedFrame f;
    uint32_t kind = rng() % 20;
    if (kind < 5) {
      std::string scope = chance(3) ? "" : address();
      std::string to = names[1 + rng() % (names.size() - 1)];
      event::Grant terms = Terms(Key(to), scope, verb_list(), chance(2));
      f = ev.Grant(Key(by), parents, terms, authority);
      grants.push_back({f.id, by, terms});
    } else if (kind < 7 && !grants.empty()) {
      // Mostly a grant of the author's own making.
      std::vector<ID> made;
      for (const Granted& g : grants) {
        if (g.by == by) made.push_back(g.id);
      }
      ID target = chance(10)                    ? recent.back()
                  : !made.empty() && !chance(3) ? Pick(rng, made)
                                                : Pick(rng, grants).id;
      f = ev.Revoke(Key(by), parents, target, authority);
    } else if (kind < 10 && parents.size() >= 2) {
      f = ev.Merge(Key(by), parents, authority);
    } else {
      std::vector<std::string> listed = verb_list();
      std::string verb = listed.empty() ? Pick(rng, verbs) : listed.front();
      f = ev.Note(Key(by), parents, authority, address(), verb);
    }
    Result<State> st = ref.Add(f.raw);
    int keep = !st ? 0 : *st == State::kAccepted ? 1 : *st == State::kPending ? 8 : 20;
    if (keep != 0 && chance(keep)) recent.push_back(f.id);
    out.push_back(std::move(f));
  }
  return out;
}

struct Outcome {
  std::vector<std::optional<State>> states;
  std::vector<ID> order;
  std::vector<ID> heads;
};

Outcome Read(const Ledger& l, const std::vector<event::Signed>& events) {
  Outcome o{{}, l.Order(), l.Heads()};
  for (const event::Signed& s : events) o.states.push_back(l.StateOf(s.id()));
  return o;
}

TEST(ArrivalOrder, DoesNotChangeTheOutcome) {
  std::mt19937 rng(20260601);
  Events ev;
  // The reference: generation order, parents first, through the parser.
  Ledger ref = *Ledger::New(ev.genesis().raw);
  std::vector<SignedFrame> frames = Generate(ev, ref, rng, 300);
  std::vector<event::Signed> events;
  for (const SignedFrame& f : frames) events.push_back(*event::Parse(f.raw));
  Outcome want = Read(ref, events);

  int counts[3] = {};
  for (const std::optional<State>& s : want.states) ++counts[static_cast<int>(*s)];
  // The generator must exercise every outcome for the comparison to mean much.
  EXPECT_GT(counts[static_cast<int>(State::kAccepted)], 100);
  EXPECT_GT(counts[static_cast<int>(State::kRejected)], 50);
  EXPECT_GT(counts[static_cast<int>(State::kPending)], 5);

  // Order puts parents first, and the heads' causal past is all of it.
  for (size_t i = 0; i < want.order.size(); ++i) {
    for (const ID& p : ref.Get(want.order[i])->parents()) {
      auto at = std::find(want.order.begin(), want.order.end(), p);
      EXPECT_LT(at - want.order.begin(), static_cast<ptrdiff_t>(i));
    }
  }
  EXPECT_EQ(ref.CausalPast(want.heads), want.order);

  for (int round = 0; round < 100; ++round) {
    std::vector<event::Signed> shuffled = events;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    Ledger l = *Ledger::New(ev.genesis().raw);
    for (event::Signed& s : shuffled) {
      Result<State> r = l.Add(std::move(s));
      ASSERT_TRUE(r) << r.error().Message();
    }
    Outcome got = Read(l, events);
    ASSERT_EQ(got.states, want.states) << "round " << round;
    ASSERT_EQ(got.order, want.order) << "round " << round;
    ASSERT_EQ(got.heads, want.heads) << "round " << round;
  }
}

}  // namespace
}  // namespace vesk::ledger
