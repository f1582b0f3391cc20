// event::Parse against the signature check it contains. Everything but the
// signature should cost under a tenth of it: compare Parse with Verify, and
// see Codec for the frame decoding and re-encoding alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "event/event.h"
#include "platform/curve.h"
#include "tools/testkit/testkit.h"

namespace vesk {
namespace {

std::vector<frame::ID> IDs(size_t n) {
  std::vector<frame::ID> ids;
  for (size_t i = 0; i < n; ++i) ids.push_back(frame::Hash(ToBytes(std::to_string(i))));
  std::sort(ids.begin(), ids.end());
  return ids;
}

const testkit::KeyPair& Key() {
  static const testkit::KeyPair k = testkit::KeyPair::Named("bench");
  return k;
}

// About 300 bytes: a note with an authority, two parents and a short payload.
const Bytes& Typical() {
  static const Bytes raw = testkit::EventBuilder(frame::Hash(ToBytes("genesis")))
                               .Authority(frame::Hash(ToBytes("grant")))
                               .Parents(IDs(2))
                               .Address("app/docs/readme")
                               .Verb("edit")
                               .Payload(Bytes(12, 'p'))
                               .Fresh({1, 2, 3, 4})
                               .Sign(Key())
                               .raw;
  return raw;
}

// Every list at its limit (16 parents, the largest payload, 8 attestations)
// in a frame of 8190 bytes.
const Bytes& Maximal() {
  static const Bytes raw = [] {
    std::vector<event::Attestation> attest;
    for (char c = 'a'; c < 'a' + 8; ++c) attest.push_back({std::string(255, c), Bytes(120, 1)});
    std::string address = std::string(63, 'a') + "/" + std::string(63, 'b') + "/" +
                          std::string(63, 'c') + "/" + std::string(63, 'd');
    return testkit::EventBuilder(frame::Hash(ToBytes("genesis")))
        .Authority(frame::Hash(ToBytes("grant")))
        .Parents(IDs(16))
        .Address(address)
        .Verb(std::string(64, 'v'))
        .Payload(Bytes(4096, 'p'))
        .Attest(attest)
        .Sign(Key())
        .raw;
  }();
  return raw;
}

const Bytes& Frame(int which) { return which == 0 ? Typical() : Maximal(); }

void Parse(benchmark::State& state) {
  const Bytes& raw = Frame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto s = event::Parse(raw);
    if (!s) state.SkipWithError(s.error().Message().c_str());
    benchmark::DoNotOptimize(s);
  }
  state.counters["bytes"] = static_cast<double>(raw.size());
}

void Verify(benchmark::State& state) {
  const Bytes& raw = Frame(static_cast<int>(state.range(0)));
  ByteView all(raw);
  ByteView signed_part = all.first(raw.size() - 64), sig = all.last(64);
  for (auto _ : state) {
    bool ok = platform::Ed25519Verify(Key().public_key(), signed_part, sig);
    if (!ok) state.SkipWithError("signature does not verify");
    benchmark::DoNotOptimize(ok);
  }
}

// Frame decoding, hashing and the canonical re-encoding, without the event.
void Codec(benchmark::State& state) {
  const Bytes& raw = Frame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto f = frame::Parse(raw);
    auto again = frame::Reencode(*f);
    benchmark::DoNotOptimize(again);
  }
}

// Parse and the signature check alone, timed in turns so that a change of
// load on the machine falls on both; reports what Parse spends beyond the
// signature as a share of the signature check.
void Share(benchmark::State& state) {
  const Bytes& raw = Frame(static_cast<int>(state.range(0)));
  ByteView all(raw);
  ByteView signed_part = all.first(raw.size() - 64), sig = all.last(64);
  std::chrono::nanoseconds parse{0}, verify{0};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto s = event::Parse(raw);
    auto t1 = std::chrono::steady_clock::now();
    bool ok = platform::Ed25519Verify(Key().public_key(), signed_part, sig);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(ok);
    parse += t1 - t0;
    verify += t2 - t1;
  }
  state.counters["rest_over_sig"] =
      static_cast<double>((parse - verify).count()) / static_cast<double>(verify.count());
}

// Argument 0: the typical event; 1: the maximal one.
BENCHMARK(Parse)->Arg(0)->Arg(1);
BENCHMARK(Verify)->Arg(0)->Arg(1);
BENCHMARK(Codec)->Arg(0)->Arg(1);
BENCHMARK(Share)->Arg(0)->Arg(1);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
