// The ledger's own cost per event, signature checks excluded: admission of
// pre-parsed events in causal and in shuffled arrival order, the views, and
// the heap held per event beyond its frame bytes.
//
//   ledger_bench [SHAPE] [events...]     default: mixed 100000 1000000
//
// Times are CPU time of the thread. At a million events most accesses miss
// the caches and the TLB; GLIBC_TUNABLES=glibc.malloc.hugetlb=1 shows how much
// of the time is the TLB.
//
// The workloads (SHAPE):
//   mixed           64 grantees, each writing under a grant of its own below
//                   app/u<i>; eight concurrent branches joined by a merge
//                   every 16 events; a new grant every 10000 events and a
//                   revocation of one every 20000;
//   grant-chain     the root grants to a new member in turn, each grant the
//                   child of the last: every event has a grant set of its own;
//   grant-branches  the same grants on two branches joined by a merge every
//                   16 events.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "event/event.h"
#include "ledger/ledger.h"
#include "platform/crypto.h"
#include "tools/testkit/testkit.h"

namespace vesk::ledger {
namespace {

using frame::ID;

size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// CPU time of this thread: the machine is shared, and wall time would count
// whoever else runs on it.
double Now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

enum class Shape { kMixed, kGrantChain, kGrantBranches };

class Workload {
 public:
  Workload(size_t n, Shape shape) : root_(testkit::KeyPair::Named("root")) {
    genesis_ = testkit::Genesis(root_);
    events_.reserve(n);
    if (shape == Shape::kMixed) {
      Mixed(n);
    } else {
      Grants(n, shape == Shape::kGrantChain ? 1 : 2);
    }
  }

  const Bytes& genesis() const { return genesis_.raw; }
  const std::vector<event::Signed>& events() const { return events_; }

 private:
  static constexpr int kGrantees = 64;
  static constexpr size_t kBranches = 8;

  void Mixed(size_t n) {
    for (int i = 0; i < kGrantees; ++i) {
      grantees_.push_back(testkit::KeyPair::Named("grantee" + std::to_string(i)).public_key());
    }
    // The initial grants form a chain below the genesis, before any fork.
    ID tip = genesis_.id;
    for (int i = 0; i < kGrantees && events_.size() < n; ++i) {
      event::Grant g{grantees_[i], "app/u" + std::to_string(i), {}, i % 8 == 0};
      tip = Emit(root_.public_key(), std::nullopt, {tip},
                 testkit::EventBuilder(genesis_.id).Grant(g));
      grant_of_.push_back(tip);
    }
    std::vector<ID> tips(kBranches, tip);
    std::vector<ID> extra;  // grants made on the way, revocable
    std::mt19937 rng(7);
    while (events_.size() < n) {
      size_t i = events_.size();
      size_t b = rng() % kBranches;
      testkit::EventBuilder e(genesis_.id);
      if (i % 10000 == 0) {
        event::Grant g{grantees_[rng() % kGrantees], "other/" + std::to_string(i), {"post"}, false};
        tips[b] = Emit(root_.public_key(), std::nullopt, {tips[b]}, e.Grant(g));
        extra.push_back(tips[b]);
      } else if (i % 20000 == 1 && !extra.empty()) {
        tips[b] = Emit(root_.public_key(), std::nullopt, {tips[b]}, e.Revoke(extra.front()));
        extra.erase(extra.begin());
      } else if (i % 16 == 0) {
        size_t c = (b + 1 + rng() % (kBranches - 1)) % kBranches;
        std::vector<ID> parents = {tips[b], tips[c]};
        if (tips[b] == tips[c]) parents.pop_back();
        if (parents.size() == 1) {
          tips[b] = Emit(root_.public_key(), std::nullopt, parents, e.Verb("tick"));
        } else {
          tips[b] =
              Emit(root_.public_key(), std::nullopt, parents, e.Address("vesk").Verb("vesk.merge"));
        }
      } else {
        size_t who = rng() % kGrantees;
        std::string address = "app/u" + std::to_string(who) + "/doc" + std::to_string(rng() % 100);
        Bytes payload(16 + rng() % 48, static_cast<uint8_t>(i));
        tips[b] = Emit(grantees_[who], grant_of_[who], {tips[b]},
                       e.Address(address).Verb("edit").Payload(std::move(payload)));
      }
    }
  }

  // Grants by the root to a new member each, on one branch or on two
  // joined by a merge as every 16th event.
  void Grants(size_t n, size_t branches) {
    std::vector<ID> tips(branches, genesis_.id);
    for (size_t i = 0; events_.size() < n; ++i) {
      testkit::EventBuilder e(genesis_.id);
      ID& tip = tips[i % branches];
      if (branches > 1 && i % 16 == 15) {
        std::vector<ID> parents = tips;
        std::sort(parents.begin(), parents.end());
        parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
        tip = Emit(root_.public_key(), std::nullopt, parents, e.Address("vesk").Verb("vesk.merge"));
        std::fill(tips.begin(), tips.end(), tip);
        continue;
      }
      event::Grant g{platform::Sha256(AsBytes("member " + std::to_string(i))), "app", {}, false};
      tip = Emit(root_.public_key(), std::nullopt, {tip}, e.Grant(g));
    }
  }

  // Builds the frame with a blank signature, which the ledger never looks
  // at, and the record that Parse would have made of it.
  ID Emit(const event::Key& author, std::optional<ID> authority, std::vector<ID> parents,
          testkit::EventBuilder& b) {
    std::sort(parents.begin(), parents.end());
    ++fresh_;
    std::array<uint8_t, 4> fresh = {uint8_t(fresh_ >> 24), uint8_t(fresh_ >> 16),
                                    uint8_t(fresh_ >> 8), uint8_t(fresh_)};
    b.Parents(parents).Fresh(fresh);
    if (authority) b.Authority(*authority);
    frame::Fields fields = b.Fields(author);
    Bytes raw = *frame::Seal(*frame::Build(frame::kEventKind, fields), Bytes(64, 0));

    events_.push_back(*testkit::Unverified::Parse(raw));
    return events_.back().id();
  }

  testkit::KeyPair root_;
  testkit::SignedFrame genesis_;
  std::vector<event::Key> grantees_;
  std::vector<ID> grant_of_;
  std::vector<event::Signed> events_;
  uint32_t fresh_ = 0;
};

struct Admitted {
  double seconds;
  size_t accepted;
};

Admitted Admit(Ledger& l, std::vector<event::Signed> events) {
  double t0 = Now();
  for (event::Signed& s : events) {
    if (!l.Add(std::move(s))) std::abort();
  }
  double secs = Now() - t0;
  size_t accepted = l.Order().size();
  return {secs, accepted};
}

void Run(size_t n, Shape shape) {
  size_t heap0 = HeapInUse();
  Workload w(n, shape);
  size_t frames = 0;
  for (const event::Signed& s : w.events()) frames += s.raw().size();
  // What the parsed records hold on the heap besides their frames: the
  // frames' own allocation headers, the parent lists, long texts, payloads.
  double record_heap =
      double(HeapInUse() - heap0 - w.events().capacity() * sizeof(event::Signed) - frames) / n;

  std::printf("\n%zu events, frames %.0f bytes on average\n", n, double(frames) / n);
  for (const char* arrival : {"causal", "shuffled"}) {
    size_t before = HeapInUse();
    std::vector<event::Signed> events = w.events();
    if (arrival[0] == 's') std::shuffle(events.begin(), events.end(), std::mt19937(11));
    Ledger l = *Ledger::New(w.genesis());
    Admitted a = Admit(l, std::move(events));
    // Everything allocated since `before` now belongs to the ledger.
    double held = double(HeapInUse() - before - frames) / n;
    if (a.accepted != n + 1) {
      std::printf("  only %zu of %zu accepted\n", a.accepted, n + 1);
      std::abort();
    }
    std::printf("  admit, %-8s %5.2f us/event   heap beyond frames %4.0f bytes/event\n", arrival,
                a.seconds * 1e6 / n, held);
    if (arrival[0] == 'c') {
      std::printf("    of which the parsed record: %zu inline + %.0f on the heap\n",
                  sizeof(event::Signed), record_heap);
      double t0 = Now();
      std::vector<ID> order = l.Order();
      double t1 = Now();
      std::vector<ID> heads = l.Heads();
      double t2 = Now();
      std::vector<ID> all = l.CausalPast(heads);
      double t3 = Now();
      std::vector<ID> early = l.CausalPast(std::vector<ID>{order[order.size() / 100]});
      double t4 = Now();
      std::printf(
          "  Order %.3f s (%.2f us/event), Heads %.3f s, CausalPast(heads) %.3f s, "
          "CausalPast(early, %zu events) %.3f s\n",
          t1 - t0, (t1 - t0) * 1e6 / n, t2 - t1, t3 - t2, early.size(), t4 - t3);
      if (all.size() != order.size()) std::abort();
    }
  }
}

}  // namespace
}  // namespace vesk::ledger

int main(int argc, char** argv) {
  using vesk::ledger::Shape;
  const std::map<std::string, Shape> shapes = {{"mixed", Shape::kMixed},
                                               {"grant-chain", Shape::kGrantChain},
                                               {"grant-branches", Shape::kGrantBranches}};
  Shape shape = Shape::kMixed;
  int i = 1;
  if (i < argc && shapes.contains(argv[i])) shape = shapes.at(argv[i++]);
  std::vector<size_t> sizes = {100000, 1000000};
  if (i < argc) sizes.clear();
  for (; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  for (size_t n : sizes) vesk::ledger::Run(n, shape);
}
