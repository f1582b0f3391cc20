// Disclosable over ledgers of 10,000 to 100,000 events: the work should grow
// in step with the ledger (the heap behind the order adds a log factor), and
// not with the number of covenants for the peer. Beside it the views it is
// built on, and SealFor per event against To alone.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "bundle/sealed.h"
#include "covenant/live.h"
#include "ledger/ledger.h"
#include "platform/curve.h"
#include "seal/seal.h"
#include "tools/testkit/events.h"
#include "tools/testkit/seal_for.h"

namespace vesk::bundle {
namespace {

using frame::ID;
using testkit::Key;

const testkit::KeyPair& root = Key("root");
const testkit::KeyPair& peer = Key("peer");

// A ledger of n events: up to four branches that merge now and then, notes
// spread over a few places, and covenants for the peer (a scope with a seal
// key and a room) and for someone else.
struct Fixture {
  explicit Fixture(size_t n) {
    testkit::Events ev;
    ledger = std::make_unique<ledger::Ledger>(*ledger::Ledger::New(ev.genesis().raw));
    reader = *platform::X25519Generate();
    std::mt19937 rng(1);
    std::vector<ID> tips{ev.g()};
    auto add = [&](const testkit::SignedFrame& f) {
      (void)ledger->Add(f.raw);
      return f.id;
    };
    auto share = [&](const testkit::KeyPair& to, std::string scope, ID room) {
      Bytes seal(reader.public_key.begin(), reader.public_key.end());
      return ev.Share(root, {tips[0]}, {to.public_key(), std::move(scope), seal, room});
    };
    tips[0] = add(share(peer, "app/docs", {}));
    tips[0] = add(share(Key("other"), "", {}));
    const char* places[] = {"app/docs/plans", "app/docs/minutes", "app/notes", "app/chat", "ops"};
    while (ledger->Len() < n) {
      size_t t = rng() % tips.size();
      if (tips.size() > 1 && rng() % 16 == 0) {
        size_t u = (t + 1) % tips.size();
        tips[t] = add(ev.Merge(root, {tips[t], tips[u]}));
        tips.erase(tips.begin() + u);
        continue;
      }
      ID id = add(ev.Note(root, {tips[t]}, {}, places[rng() % 5]));
      if (tips.size() < 4 && rng() % 8 == 0) {
        tips.push_back(id);
      } else {
        tips[t] = id;
      }
      if (ledger->Len() == n / 2) tips[t] = add(share(peer, "", id));
    }
  }

  std::unique_ptr<ledger::Ledger> ledger;
  platform::X25519KeyPair reader;
};

const Fixture& FixtureOf(size_t n) {
  static std::map<size_t, std::unique_ptr<Fixture>> made;
  auto& f = made[n];
  if (!f) f = std::make_unique<Fixture>(n);
  return *f;
}

void BM_Disclosable(benchmark::State& state) {
  const Fixture& f = FixtureOf(state.range(0));
  size_t selected = 0;
  for (auto _ : state) {
    ledger::Ordering order = f.ledger->Ordered();
    Result<Selection> s = Disclosable(order, *LiveFor(order, peer.public_key()), peer.public_key(),
                                      {}, "", state.range(1) != 0);
    selected = s->ids.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetComplexityN(state.range(0));
  state.counters["selected"] = selected;
}
BENCHMARK(BM_Disclosable)
    ->ArgNames({"events", "ancestry"})
    ->ArgsProduct({{10'000, 50'000, 100'000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_Disclosable)
    ->ArgNames({"events", "ancestry"})
    ->ArgsProduct({{10'000, 50'000, 100'000}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A ledger of n events in folders of ten. With many covenants each folder
// holds a share of itself for the peer and nine notes; with one, a share of
// "team" comes first, then notes only. When sealed, the one share or the
// last folder's names a seal key, so that with many the seal-key choice
// walks the whole selection; else the bundle crosses in the clear.
struct Folders {
  Folders(size_t n, bool one_covenant, bool sealed) {
    testkit::Events ev;
    ledger = std::make_unique<ledger::Ledger>(*ledger::Ledger::New(ev.genesis().raw));
    ID tip = ev.g();
    auto add = [&](const testkit::SignedFrame& f) {
      (void)ledger->Add(*testkit::Unverified::Parse(f.raw));
      tip = f.id;
    };
    const Bytes seal = sealed ? Bytes(32, 7) : Bytes();
    if (one_covenant) add(ev.Share(root, {tip}, {peer.public_key(), "team", seal, {}}));
    const size_t folders = n / 10;
    for (size_t k = 0; k < folders; ++k) {
      char folder[32];
      std::snprintf(folder, sizeof folder, "team/%06zu", k);
      if (!one_covenant) {
        add(ev.Share(root, {tip},
                     {peer.public_key(), folder, k + 1 == folders ? seal : Bytes(), {}}));
      }
      while (ledger->Len() < (k + 1) * 10) {
        add(ev.Note(root, {tip}, {}, std::string(folder) + "/notes"));
      }
    }
  }

  std::unique_ptr<ledger::Ledger> ledger;
};

// What a bundle run asks of its ledger once it is built: the order, the live
// covenants for the peer, the selection and the seal key.
void BM_Covenants(benchmark::State& state) {
  static std::map<std::array<int64_t, 3>, std::unique_ptr<Folders>> made;
  auto& f = made[{state.range(0), state.range(1), state.range(2)}];
  if (!f) f = std::make_unique<Folders>(state.range(0), state.range(1) == 1, state.range(2) != 0);
  size_t selected = 0;
  for (auto _ : state) {
    ledger::Ordering order = f->ledger->Ordered();
    std::vector<covenant::Covenant> live = *LiveFor(order, peer.public_key());
    Result<Selection> s = Disclosable(order, live, peer.public_key(), {}, "", false);
    benchmark::DoNotOptimize(ReadingKeyForSelection(*f->ledger, live, *s));
    selected = s->ids.size();
  }
  state.counters["selected"] = selected;
}
BENCHMARK(BM_Covenants)
    ->ArgNames({"events", "covenants", "sealed"})
    ->ArgsProduct({{60'000}, {1, 6'000}, {0, 1}})
    ->ArgsProduct({{200'000}, {1, 20'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A view over ledgers of each size, per event.
void OverLedgerSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("events")
      ->Arg(10'000)
      ->Arg(50'000)
      ->Arg(100'000)
      ->Unit(benchmark::kMillisecond)
      ->Complexity(benchmark::oN);
}

void BM_Order(benchmark::State& state) {
  const Fixture& f = FixtureOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(f.ledger->Order());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Order)->Apply(OverLedgerSizes);

void BM_ActiveAt(benchmark::State& state) {
  const Fixture& f = FixtureOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(covenant::ActiveAt(f.ledger->Ordered(), {}));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ActiveAt)->Apply(OverLedgerSizes);

// Per event: SealFor over 1,000 selected events, and To of one such frame.
void BM_SealFor(benchmark::State& state) {
  const Fixture& f = FixtureOf(10'000);
  ledger::Ordering order = f.ledger->Ordered();
  Selection s =
      *Disclosable(order, *LiveFor(order, peer.public_key()), peer.public_key(), {}, "", false);
  s.ids.resize(1000);
  Bytes key(f.reader.public_key.begin(), f.reader.public_key.end());
  for (auto _ : state) benchmark::DoNotOptimize(testkit::SealFor(*f.ledger, s, key));
  state.SetItemsProcessed(state.iterations() * s.ids.size());
}
BENCHMARK(BM_SealFor)->Unit(benchmark::kMillisecond);

void BM_To(benchmark::State& state) {
  const Fixture& f = FixtureOf(10'000);
  ledger::Ordering order = f.ledger->Ordered();
  Selection s =
      *Disclosable(order, *LiveFor(order, peer.public_key()), peer.public_key(), {}, "", false);
  const event::Signed* e = f.ledger->Get(s.ids[0]).value();
  seal::Reader reader = *seal::ReaderFrom(f.reader.public_key);
  for (auto _ : state) benchmark::DoNotOptimize(seal::To(reader, e->raw(), e->id().bytes()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_To);

}  // namespace
}  // namespace vesk::bundle
