// Arrival order must not matter: the same events in any order give the same
// states, the same Order and the same Heads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "event/grant.h"
#include "event/name.h"
#include "ledger/image.h"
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

// A grant made by a generator, with who made it and its terms.
struct Granted {
  ID id;
  std::string by;
  event::Grant terms;
};

// A ledger of n events by five authors: notes, grants (some delegating),
// revocations and merges, with authorities and terms mostly right and
// sometimes wrong, and a few parents that never arrive. Each event is added to
// ref as it is made, so that most events can grow on accepted ones.
std::vector<SignedFrame> Generate(Events& ev, Ledger& ref, std::mt19937& rng, int n) {
  const std::vector<std::string> names = {"root", "alice", "bob", "carol", "dave"};
  const std::vector<std::string> addresses = {"app", "app/x", "appx", "docs", "docs/a"};
  const std::vector<std::string> verbs = {"edit", "note", "post"};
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

// Admits events in `rounds` shuffled orders, each into a new ledger grown
// from genesis, and expects the outcome want every time. Every other round
// asks for the order now and then on the way, so that the final one is
// merged from earlier ones.
void ExpectInEveryOrder(const Bytes& genesis, const std::vector<event::Signed>& events,
                        const Outcome& want, int rounds, std::mt19937& rng) {
  for (int round = 0; round < rounds; ++round) {
    std::vector<event::Signed> shuffled = events;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    Ledger l = *Ledger::New(genesis);
    for (event::Signed& s : shuffled) {
      Result<State> r = l.Add(std::move(s));
      ASSERT_TRUE(r) << r.error().Message();
      if (round % 2 == 1 && rng() % 20 == 0) l.Order();
    }
    Outcome got = Read(l, events);
    ASSERT_EQ(got.states, want.states) << "round " << round;
    ASSERT_EQ(got.order, want.order) << "round " << round;
    ASSERT_EQ(got.heads, want.heads) << "round " << round;
  }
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
    for (const ID& p : ref.Get(want.order[i]).value()->parents()) {
      auto at = std::find(want.order.begin(), want.order.end(), p);
      EXPECT_LT(at - want.order.begin(), static_cast<ptrdiff_t>(i));
    }
  }
  EXPECT_EQ(ref.CausalPast(want.heads), want.order);

  ExpectInEveryOrder(ev.genesis().raw, events, want, 100, rng);
}

// A ledger on four long branches joined now and then by merges, rich in
// what the authority sets carry: grants by the root and delegated ones,
// revocations by the root and by grantors (some of grants on another
// branch), and writes under grants in force on one branch and revoked on
// another. Branches grow on accepted events only, so that they stay long.
enum class Kind { kGrant, kDelegated, kRevoke, kMerge, kNote };

std::vector<std::pair<SignedFrame, Kind>> GenerateBranches(Events& ev, Ledger& ref,
                                                           std::mt19937& rng, int n) {
  const std::vector<std::string> members = {"alice", "bob", "carol", "dave", "erin"};
  const std::vector<std::string> scopes = {"", "app", "app/x", "docs"};
  const std::vector<std::string> addresses = {"app", "app/x/n", "docs/n"};
  const std::vector<std::string> verbs = {"edit", "note", "post"};
  std::vector<Granted> grants;
  std::vector<ID> tips(4, ev.g());
  const ID missing = ev.Note(Key("root"), {ev.g()}).id;
  auto chance = [&](int in) { return rng() % in == 0; };
  auto some = [&](const std::vector<std::string>& from) {
    std::vector<std::string> picked;
    for (const std::string& v : from) {
      if (chance(2)) picked.push_back(v);
    }
    return picked;
  };

  std::vector<std::pair<SignedFrame, Kind>> out;
  for (int i = 0; i < n; ++i) {
    size_t b = rng() % tips.size();
    std::vector<ID> parents = {tips[b]};
    size_t c = rng() % tips.size();
    bool merge = chance(4) && tips[c] != tips[b];
    if (merge) parents.push_back(tips[c]);
    if (chance(40)) parents.push_back(missing);
    std::vector<ID> past = ref.CausalPast(parents);
    auto in_past = [&](const ID& id) {
      return std::find(past.begin(), past.end(), id) != past.end();
    };

    const std::string& by = chance(3) ? "root" : Pick(rng, members);
    const Granted* under = nullptr;
    if (by != "root" || chance(15)) {
      std::vector<const Granted*> own;
      for (const Granted& g : grants) {
        if (g.terms.subject == Key(by).public_key() && in_past(g.id)) own.push_back(&g);
      }
      if (!own.empty() && !chance(10)) {
        under = Pick(rng, own);
      } else if (!grants.empty()) {
        under = &Pick(rng, grants);
      }
    }
    std::optional<ID> authority;
    if (under) authority = under->id;
    bool within = under && !chance(5);

    SignedFrame f;
    Kind kind;
    uint32_t what = rng() % 20;
    if (merge && what < 8) {
      f = ev.Merge(Key(by), parents, authority);
      kind = Kind::kMerge;
    } else if (what < 9) {
      std::string scope = Pick(rng, scopes);
      std::vector<std::string> listed = some(verbs);
      if (within) {
        if (!under->terms.scope.empty()) scope = under->terms.scope + (chance(2) ? "" : "/y");
        if (!under->terms.verbs.empty()) listed = some(under->terms.verbs);
      }
      event::Grant terms = Terms(Key(Pick(rng, members)), scope, listed, chance(2));
      f = ev.Grant(Key(by), parents, terms, authority);
      kind = by == "root" ? Kind::kGrant : Kind::kDelegated;
      grants.push_back({f.id, by, terms});
    } else if (what < 13 && !grants.empty()) {
      std::vector<ID> mine;
      for (const Granted& g : grants) {
        if (in_past(g.id) && (by == "root" || g.by == by)) mine.push_back(g.id);
      }
      ID target = !mine.empty() && !chance(6) ? Pick(rng, mine) : Pick(rng, grants).id;
      f = ev.Revoke(Key(by), parents, target, authority);
      kind = Kind::kRevoke;
    } else {
      std::string address = Pick(rng, addresses);
      if (within && !under->terms.scope.empty()) address = under->terms.scope + "/n";
      const std::vector<std::string>& from =
          within && !under->terms.verbs.empty() ? under->terms.verbs : verbs;
      f = ev.Note(Key(by), parents, authority, address, Pick(rng, from));
      kind = Kind::kNote;
    }
    Result<State> st = ref.Add(f.raw);
    if (st && *st == State::kAccepted) tips[b] = f.id;
    out.emplace_back(std::move(f), kind);
  }
  return out;
}

// The state the authority rule gives e, worked out from scratch: the grants
// and revocations in its causal past are found by walking it, not carried
// from event to event as the ledger does. The parents' states are taken from
// l.
State Expected(const Ledger& l, const event::Signed& e) {
  std::vector<ID> parents;
  for (const ID& p : e.parents()) {
    std::optional<State> st = l.StateOf(p);
    if (!st || *st == State::kPending) return State::kPending;
    if (*st == State::kRejected) return State::kRejected;
    parents.push_back(p);
  }
  std::set<ID> grants, revoked;
  for (const ID& id : l.CausalPast(parents)) {
    const event::Signed& a = *l.Get(id).value();
    if (a.verb() == event::kGrantVerb) grants.insert(id);
    if (a.verb() == event::kRevokeVerb) revoked.insert(*event::DecodeRevoke(a.payload()));
  }

  bool root = e.author() == l.Root();
  std::optional<event::Grant> delegating;
  // The root names no authority; anyone else must.
  if (root == e.authority().has_value()) return State::kRejected;
  if (!root) {
    if (!grants.contains(*e.authority()) || revoked.contains(*e.authority())) {
      return State::kRejected;
    }
    delegating = *event::DecodeGrant(l.Get(*e.authority()).value()->payload());
    if (delegating->subject != e.author()) return State::kRejected;
    if (!event::IsReserved(e.verb()) && !delegating->Allows(e.address(), e.verb())) {
      return State::kRejected;
    }
  }
  if (e.verb() == event::kGrantVerb && delegating) {
    event::Grant g = *event::DecodeGrant(e.payload());
    if (!delegating->can_delegate || !event::ScopeWithin(g.scope, delegating->scope) ||
        !event::VerbsWithin(g.verbs, delegating->verbs)) {
      return State::kRejected;
    }
  }
  if (e.verb() == event::kRevokeVerb) {
    ID target = *event::DecodeRevoke(e.payload());
    if (!grants.contains(target)) return State::kRejected;
    if (!root && l.Get(target).value()->author() != e.author()) return State::kRejected;
  }
  return State::kAccepted;
}

TEST(ArrivalOrder, DoesNotChangeTheAuthorityOnLongBranches) {
  std::mt19937 rng(20261216);
  Events ev;
  Ledger ref = *Ledger::New(ev.genesis().raw);
  std::vector<std::pair<SignedFrame, Kind>> made = GenerateBranches(ev, ref, rng, 500);
  std::vector<event::Signed> events;
  std::map<std::pair<Kind, State>, int> counts;
  for (const auto& [f, kind] : made) {
    events.push_back(*event::Parse(f.raw));
    ++counts[{kind, *ref.StateOf(f.id)}];
    EXPECT_EQ(ref.StateOf(f.id), Expected(ref, events.back())) << events.size();
  }
  Outcome want = Read(ref, events);

  // Every kind must be accepted often and refused now and then.
  for (Kind k : {Kind::kGrant, Kind::kDelegated, Kind::kRevoke, Kind::kMerge, Kind::kNote}) {
    EXPECT_GT((counts[{k, State::kAccepted}]), 15) << static_cast<int>(k);
    EXPECT_GT((counts[{k, State::kRejected}]), 3) << static_cast<int>(k);
  }
  int pending = 0;
  for (const auto& [key, count] : counts) pending += key.second == State::kPending ? count : 0;
  EXPECT_GT(pending, 5);

  ExpectInEveryOrder(ev.genesis().raw, events, want, 30, rng);
}

Bytes ImageOf(const Ledger& l) {
  Bytes b;
  SaveImage(l, [&](ByteView piece) { b.insert(b.end(), piece.begin(), piece.end()); });
  return b;
}

// The image read in pieces of the given size, as a cache gives it, of which
// only the first `given` bytes come.
std::optional<Restore> FromPieces(const Bytes& image, size_t piece, size_t given = SIZE_MAX) {
  size_t at = 0;
  ImageIn in(image.size(), [&](ByteView& p) {
    size_t end = std::min(image.size(), given);
    if (at == end) return false;
    p = ByteView(image).subspan(at, std::min(piece, end - at));
    at += p.size();
    return true;
  });
  return Restore::From(in);
}

// A source of bodies kept in memory by place, which counts what it is asked
// for; a place it does not hold reads as a fault.
class Shelf : public BodySource {
 public:
  explicit Shelf(std::vector<event::Signed> bodies) : bodies_(std::move(bodies)) {}
  Error Load(std::span<const Want> wants) override {
    for (const Want& w : wants) {
      if (w.place >= bodies_.size()) return Error::New("no such place");
      *w.body = bodies_[w.place];
      ++loads;
    }
    return {};
  }
  int loads = 0;

 private:
  std::vector<event::Signed> bodies_;
};

// A ledger saved as an image after some of its events, restored with their
// bodies put back or claimed by place in any order, then given the rest,
// comes out as one given them all. The events before the image are any of them, so that some wait
// there for parents that come after it.
TEST(Image, RestoredLedgerGoesOnAsTheOriginal) {
  std::mt19937 rng(20261217);
  Events ev;
  Ledger ref = *Ledger::New(ev.genesis().raw);
  std::vector<event::Signed> events;
  for (const auto& [f, kind] : GenerateBranches(ev, ref, rng, 400)) {
    events.push_back(*event::Parse(f.raw));
  }
  Outcome want = Read(ref, events);
  const event::Signed genesis = *event::Parse(ev.genesis().raw);

  for (size_t cut : {size_t{0}, size_t{1}, size_t{150}, size_t{300}, events.size()}) {
    std::vector<event::Signed> shuffled = events;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<event::Signed> before(shuffled.begin(), shuffled.begin() + cut);
    Ledger l = *Ledger::New(ev.genesis().raw);
    for (const event::Signed& s : before) ASSERT_TRUE(l.Add(s));
    if (cut == 150) {
      EXPECT_TRUE(std::ranges::any_of(before, [&](const event::Signed& s) {
        return l.StateOf(s.id()) == State::kPending;
      })) << "some wait for a parent to come";
    }
    const Bytes image = ImageOf(l);

    std::optional<Restore> unfinished = Restore::From(image);
    ASSERT_TRUE(unfinished);
    EXPECT_FALSE(std::move(*unfinished).Finish()) << "nothing put back";

    std::optional<Restore> r = FromPieces(image, 1 + cut % 13);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Genesis(), ev.g());
    std::shuffle(before.begin(), before.end(), rng);
    before.push_back(genesis);
    // Every other one is claimed, its body left on the shelf at its place.
    auto shelf = std::make_shared<Shelf>(before);
    for (size_t i = 0; i < before.size(); ++i) {
      if (i % 2 == 0) {
        ASSERT_TRUE(r->Claim(l.Handle(before[i].id()), static_cast<uint32_t>(i))) << cut;
      } else {
        ASSERT_TRUE(r->Put(before[i])) << cut;
      }
    }
    EXPECT_FALSE(r->Put(genesis)) << "put back twice";
    EXPECT_FALSE(r->Claim(l.Handle(genesis.id()), 0)) << "claimed twice";
    if (cut < events.size()) {
      EXPECT_FALSE(r->Put(shuffled[cut])) << "never admitted";
      EXPECT_FALSE(r->Claim(l.Handle(shuffled[cut].id()), 0)) << "never admitted";
    }
    std::optional<Ledger> got = std::move(*r).Finish(shelf);
    ASSERT_TRUE(got) << cut;
    EXPECT_EQ(ImageOf(*got), image) << cut;
    EXPECT_EQ(shelf->loads, 0) << "no body is read before it is asked for";
    for (const event::Signed& s : before) {
      EXPECT_EQ(got->Address(s.id()), l.Address(s.id())) << "known without the body";
    }

    for (size_t i = cut; i < events.size(); ++i) ASSERT_TRUE(got->Add(shuffled[i]));
    EXPECT_EQ(shelf->loads, 0) << "admission reads no body it left away";
    Outcome o = Read(*got, events);
    EXPECT_EQ(o.states, want.states) << cut;
    EXPECT_EQ(o.order, want.order) << cut;
    EXPECT_EQ(o.heads, want.heads) << cut;
    for (const event::Signed& s : events) {
      const event::Signed* held = got->Get(s.id()).value();
      ASSERT_EQ(held != nullptr, ref.Get(s.id()).value() != nullptr);
      if (held) {
        EXPECT_EQ(ToBytes(held->raw()), ToBytes(s.raw()));
      }
    }
  }
}

// A body read back must be the event's own: another is refused, Get gives
// the fault for it, and the fault is reported from then on. So is the
// source's own. The bodies read right stay.
TEST(Image, ABodyReadBackMustBeTheEventsOwn) {
  std::mt19937 rng(11);
  Events ev;
  Ledger l = *Ledger::New(ev.genesis().raw);
  std::vector<event::Signed> events = {*event::Parse(ev.genesis().raw)};
  for (const auto& [f, kind] : GenerateBranches(ev, l, rng, 80)) {
    events.push_back(*event::Parse(f.raw));
  }
  // Accepted events other than grants are the ones an image leaves away.
  std::vector<size_t> away;
  for (size_t i = 0; i < events.size(); ++i) {
    if (l.StateOf(events[i].id()) == State::kAccepted && events[i].verb() != event::kGrantVerb) {
      away.push_back(i);
    }
  }
  ASSERT_GE(away.size(), 3u);
  const size_t a = away[1], b = away[2];
  std::vector<event::Signed> shelved = events;
  std::swap(shelved[a], shelved[b]);
  auto restored = [&](std::vector<event::Signed> bodies) {
    std::optional<Restore> r = Restore::From(ImageOf(l));
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_TRUE(r->Claim(l.Handle(events[i].id()), static_cast<uint32_t>(i)));
    }
    return *std::move(*r).Finish(std::make_shared<Shelf>(std::move(bodies)));
  };

  Ledger swapped = restored(shelved);
  const ID ids[] = {events[away[0]].id(), events[a].id()};
  Error err = swapped.Load(ids);
  EXPECT_TRUE(Is(err, ErrBodyLost)) << err.Message();
  Result<const event::Signed*> good = swapped.Get(events[away[0]].id());
  ASSERT_TRUE(good && *good) << "a body read right stays";
  EXPECT_EQ(ToBytes((*good)->raw()), ToBytes(events[away[0]].raw()));
  Result<const event::Signed*> bad = swapped.Get(events[a].id());
  EXPECT_TRUE(!bad && Is(bad.error(), ErrBodyLost)) << "an error, never an empty event";
  EXPECT_TRUE(Is(swapped.Load({&events[b].id(), 1}), ErrBodyLost)) << "the fault stays";

  shelved.resize(a);  // the place of a holds nothing
  Ledger short_shelf = restored(shelved);
  Result<const event::Signed*> none = short_shelf.Get(events[a].id());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no such place");
  EXPECT_EQ(short_shelf.Load({}).Message(), "no such place") << "kept from the Get";
}

TEST(Image, OnlyAWholeImageRestores) {
  std::mt19937 rng(7);
  Events ev;
  Ledger l = *Ledger::New(ev.genesis().raw);
  GenerateBranches(ev, l, rng, 120);
  const Bytes image = ImageOf(l);
  ASSERT_TRUE(Restore::From(image));
  for (size_t len = 0; len < image.size(); len += 1 + len / 16) {
    EXPECT_FALSE(Restore::From(ByteView(image).first(len))) << len;
  }
  Bytes longer = image;
  longer.push_back(0);
  EXPECT_FALSE(Restore::From(longer));
  for (size_t piece : {1, 5, 4096}) {
    EXPECT_TRUE(FromPieces(image, piece)) << piece;
    EXPECT_FALSE(FromPieces(image, piece, image.size() - 1)) << piece;
    EXPECT_FALSE(FromPieces(image, piece, image.size() / 2)) << piece;
  }
  Bytes other = image;
  other[0] ^= 1;
  EXPECT_FALSE(Restore::From(other)) << "another version";

  // The image ends with the order, 4 bytes a position: each accepted event
  // once, after its parents. The first two are the genesis and a child.
  const size_t at = image.size() - 4 * l.Order().size();
  auto block = [&](Bytes& b, size_t i) { return b.begin() + static_cast<ptrdiff_t>(at + 4 * i); };
  Bytes swapped = image;
  std::swap_ranges(block(swapped, 0), block(swapped, 1), block(swapped, 1));
  EXPECT_FALSE(Restore::From(swapped)) << "a child before its parent";
  Bytes twice = image;
  std::copy(block(twice, 0), block(twice, 1), twice.end() - 4);
  EXPECT_FALSE(Restore::From(twice)) << "an event twice";
  Bytes outside = image;
  std::fill(outside.end() - 4, outside.end(), 0xff);
  EXPECT_FALSE(Restore::From(outside)) << "no such event";

  // The counts of body slots and of dropped ones follow the nodes (32 + 39
  // bytes each), the edges (8) and the parents (4). Slots beyond what the
  // events could fill are refused before any is made.
  auto u32at = [&](size_t i) { return ImageIn(ByteView(image).subspan(i)).u32(); };
  size_t slots = 72 + 71 * size_t{u32at(68)};
  slots += 4 + 8 * size_t{u32at(slots)};
  slots += 4 + 4 * size_t{u32at(slots)};
  ASSERT_LE(u32at(slots + 4), u32at(slots));
  ASSERT_LE(u32at(slots) - u32at(slots + 4), u32at(68));
  ASSERT_GE(u32at(slots) - u32at(slots + 4), l.Order().size()) << "every accepted event has a body";
  Bytes many = image;
  std::fill(many.begin() + static_cast<ptrdiff_t>(slots),
            many.begin() + static_cast<ptrdiff_t>(slots + 4), 0xff);
  EXPECT_FALSE(Restore::From(many)) << "4 billion slots";
}

// The image is the events' plaintext: the buffer it passes through is wiped
// as soon as each piece is handed on.
TEST(Image, ItsBufferIsWipedOnceHandedOn) {
  for (size_t size : {size_t{100}, size_t{200'000}}) {
    const Bytes plain(size, 0xab);
    std::vector<ByteView> pieces;
    Bytes got;
    const ImageSink sink = [&](ByteView p) {
      pieces.push_back(p);
      got.insert(got.end(), p.begin(), p.end());
    };
    ImageOut out(sink);
    out.bytes(plain);
    out.Flush();
    EXPECT_EQ(got, plain);
    for (ByteView p : pieces) {
      EXPECT_TRUE(std::ranges::all_of(p, [](uint8_t b) { return b == 0; })) << size;
    }
  }
}

// Where the parts of an image lie, found by walking the layout in image.h.
struct Layout {
  // Fields of a node's record.
  static constexpr size_t kGrants = 0, kBody = 8, kFirstChild = 12, kAddress = 24, kAuthority = 32,
                          kState = 38;

  explicit Layout(const Bytes& image) : b(image) {
    nodes = At(68);
    size_t i = 72 + (ID::kSize + Restore::kNodeSize) * size_t{nodes};
    edges = i + 4;
    i = edges + Restore::kEdgeSize * At(i);
    i += 4 + 4 * size_t{At(i)};  // the parents
    dropped = i + 8;
    i = dropped + 4 * size_t{At(i + 4)};
    members = At(i);
    i += 4 + ID::kSize * size_t{members};
    const uint32_t chunks = At(i);
    i += 4;
    words = i + 4;  // word 1 of the first chunk: its first branch
    for (uint32_t c = 0; c < chunks; ++c) i += 4 + 4 * size_t{At(i) - (c == 0 ? 1 : 0)};
    slots = i + 8;  // the pool's count of branches, then of hash slots
    i += 16;
    i += 4 + At(i);  // the addresses
    kept = i + 4;
  }
  uint32_t At(size_t i) const { return ImageIn(ByteView(b).subspan(i)).u32(); }
  size_t Node(uint32_t n, size_t field) const {
    return 72 + ID::kSize * size_t{nodes} + Restore::kNodeSize * n + field;
  }
  size_t Edge(uint32_t e) const { return edges + Restore::kEdgeSize * e; }

  const Bytes& b;
  uint32_t nodes, members;
  size_t edges, dropped, words, slots, kept;  // where the first of each lies
};

void Put32(Bytes& b, size_t i, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
}

// An image whose writer lied is refused as a whole, whatever part lies. Each
// lie here is one a restore must check, or the ledger goes wrong later: reads
// another event's body, loops forever, or reads outside its arrays.
TEST(Image, ALyingImageIsRefused) {
  std::mt19937 rng(32);
  Events ev;
  Ledger l = *Ledger::New(ev.genesis().raw);
  Generate(ev, l, rng, 150);
  // Refused last, so that its slot stays dropped.
  const SignedFrame refused = ev.Note(Key("dave"), {ev.g()});
  ASSERT_EQ(l.Add(refused.raw), State::kRejected);
  const uint32_t rejected = l.Handle(refused.id);
  const Bytes image = ImageOf(l);
  ASSERT_TRUE(Restore::From(image));
  const Layout at(image);

  // A parent never added is a node, past every admitted one.
  uint32_t waiting = IDTable::kNone;
  for (uint32_t n = 0; n < at.nodes && waiting == IDTable::kNone; ++n) {
    if (image[at.Node(n, Layout::kState - 1)] == 0) waiting = n;
  }
  ASSERT_NE(waiting, IDTable::kNone);
  ASSERT_GT(at.At(at.kept - 4), 0u) << "a body kept";
  ASSERT_GT(at.At(at.dropped - 4), 0u) << "a slot dropped";
  ASSERT_GT(at.At(at.words - 4), 1u) << "a branch in the pool";
  const uint32_t genesis_edge = at.At(at.Node(0, Layout::kFirstChild));
  const size_t kept_body = at.kept + 8;  // of the first kept event

  struct Lie {
    const char* what;
    std::function<void(Bytes&)> plant;
  };
  const Lie lies[] = {
      {"more nodes than the image holds", [&](Bytes& b) { Put32(b, 68, UINT32_MAX); }},
      {"a kept body under the next node",
       [&](Bytes& b) { Put32(b, at.kept, at.At(at.kept) + 1); }},
      {"a kept body that is not its ID's",
       [&](Bytes& b) { b[kept_body + at.At(at.kept + 4) - 1] ^= 1; }},
      {"a held slot listed as free",
       [&](Bytes& b) { Put32(b, at.dropped, at.At(at.Node(0, Layout::kBody))); }},
      {"an edge that leads back to itself",
       [&](Bytes& b) { Put32(b, at.Edge(genesis_edge) + 4, genesis_edge); }},
      {"an edge to another child",
       [&](Bytes& b) { Put32(b, at.Edge(genesis_edge), rejected); }},
      {"a set that is no branch of the pool",
       [&](Bytes& b) { Put32(b, at.Node(0, Layout::kGrants), (1u << 18) - 2); }},
      {"a branch naming a member not in the pool",
       [&](Bytes& b) { Put32(b, at.words + 4, 1u << 31 | at.members); }},
      {"a branch naming itself", [&](Bytes& b) { Put32(b, at.words + 4, 1); }},
      {"a pool's hash table far larger than its branches need",
       [&](Bytes& b) {
         Put32(b, at.slots, 0);
         Put32(b, at.slots + 4, 1);
       }},
      {"an authority that is not accepted",
       [&](Bytes& b) { Put32(b, at.Node(0, Layout::kAuthority), rejected); }},
      {"a parent never added, accepted",
       [&](Bytes& b) { b[at.Node(waiting, Layout::kState)] = 1; }},
      {"a genesis left pending", [&](Bytes& b) { b[at.Node(0, Layout::kState)] = 0; }},
      {"a refused event's address past the addresses",
       [&](Bytes& b) { Put32(b, at.Node(rejected, Layout::kAddress), UINT32_MAX - 1); }},
  };
  for (const Lie& lie : lies) {
    Bytes lying = image;
    lie.plant(lying);
    ASSERT_NE(lying, image) << lie.what;
    EXPECT_FALSE(Restore::From(lying)) << lie.what;
  }
}

// The bodies an image keeps are in their own events' slots: read without a
// source, as the rest cannot be. A ledger still missing an event, as when its
// object is gone, does not finish.
TEST(Image, KeptBodiesAreTheirEventsOwn) {
  std::mt19937 rng(33);
  Events ev;
  Ledger l = *Ledger::New(ev.genesis().raw);
  std::vector<SignedFrame> made = Generate(ev, l, rng, 150);
  made.insert(made.begin(), ev.genesis());
  const Bytes image = ImageOf(l);
  auto claimAll = [&](Restore& r, size_t but) {
    for (size_t i = 0; i < made.size(); ++i) {
      if (i != but && l.Handle(made[i].id) != IDTable::kNone) {
        ASSERT_TRUE(r.Claim(l.Handle(made[i].id), static_cast<uint32_t>(i)));
      }
    }
  };

  for (size_t gone = 0; gone < made.size(); gone += 37) {
    if (l.Handle(made[gone].id) == IDTable::kNone) continue;
    std::optional<Restore> r = Restore::From(image);
    ASSERT_TRUE(r);
    claimAll(*r, gone);
    EXPECT_FALSE(std::move(*r).Finish()) << "one gone, " << gone;
  }

  std::optional<Restore> r = Restore::From(image);
  ASSERT_TRUE(r);
  claimAll(*r, SIZE_MAX);
  std::optional<Ledger> got = std::move(*r).Finish();
  ASSERT_TRUE(got);
  int kept = 0;
  for (const SignedFrame& f : made) {
    Result<const event::Signed*> e = got->Get(f.id);
    const event::Signed* want = l.Get(f.id).value();
    const bool keeps = want && (l.StateOf(f.id) == State::kPending ||
                                (want->verb() == event::kGrantVerb));
    if (!keeps) {
      EXPECT_TRUE(want == nullptr ? e && *e == nullptr : !e) << "not kept: no body, an error";
      continue;
    }
    ++kept;
    ASSERT_TRUE(e && *e);
    EXPECT_EQ(ToBytes((*e)->raw()), f.raw);
  }
  EXPECT_GT(kept, 10);
}

}  // namespace
}  // namespace vesk::ledger
