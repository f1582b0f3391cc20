// The ledger's own cost per event, signature checks excluded: admission of
// pre-parsed events in causal and in shuffled arrival order, the views, and
// the heap held per event beyond its frame bytes.
//
//   ledger_bench [events...]     default: 100000 1000000
//
// Times are CPU time of the thread. At a million events most accesses miss
// the caches and the TLB; GLIBC_TUNABLES=glibc.malloc.hugetlb=1 shows how much
// of the time is the TLB.
//
// The workload: 64 grantees, each writing under a grant of its own below
// app/u<i>; eight concurrent branches joined by a merge every 16 events; a
// new grant every 10000 events and a revocation of one every 20000.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "event/event.h"
#include "ledger/ledger.h"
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

class Workload {
 public:
  explicit Workload(size_t n) : root_(testkit::KeyPair::Named("root")) {
    genesis_ = testkit::Genesis(root_);
    for (int i = 0; i < kGrantees; ++i) {
      grantees_.push_back(testkit::KeyPair::Named("grantee" + std::to_string(i)).public_key());
    }
    events_.reserve(n);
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

  const Bytes& genesis() const { return genesis_.raw; }
  const std::vector<event::Signed>& events() const { return events_; }

 private:
  static constexpr int kGrantees = 64;
  static constexpr size_t kBranches = 8;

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

void Run(size_t n) {
  size_t heap0 = HeapInUse();
  Workload w(n);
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
  std::vector<size_t> sizes = {100000, 1000000};
  if (argc > 1) sizes.clear();
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  for (size_t n : sizes) vesk::ledger::Run(n);
}
