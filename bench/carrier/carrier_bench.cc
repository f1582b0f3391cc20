// Unlocking against the bare PBKDF2 call it is built on (Open should stay
// within 5% of it), and Each over 100,000 objects, with the time per object
// split into reading, decrypting and hashing, beside listing and stat alone.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <memory>

#include "carrier/carrier.h"
#include "carrier/fs.h"
#include "carrier/keys.h"
#include "carrier/testutil.h"
#include "platform/crypto.h"
#include "tools/carrier_writer/carrierkit.h"

namespace vesk::carrier {
namespace {

constexpr std::string_view kPassphrase = "correct horse battery staple";
constexpr int32_t kIter = 600000;
constexpr int kObjects = 100000;
constexpr size_t kFrameSize = 300;

double threadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Open and a bare PBKDF2 call with the same parameters, taken in turns so
// that both see the same load; the fastest of each is compared.
void BM_UnlockOverPbkdf2(benchmark::State& state) {
  TempDir dir;
  carrierkit::Writer w = carrierkit::Writer::New(dir.path()).value();
  Bytes salt(16, 7);
  carrierkit::Recipe r{.passphrase = std::string(kPassphrase), .salt = salt, .iter = kIter};
  r.secrets["reading"] = Bytes(32, 1);
  if (w.Lock(frame::Hash(AsBytes("genesis")), r)) state.SkipWithError("lock");
  double best_open = 1e9, best_pbkdf2 = 1e9;
  for (auto _ : state) {
    double t0 = threadSeconds();
    Result<Carrier> c = Open(std::make_unique<FS>(dir.path()), kPassphrase);
    double t1 = threadSeconds();
    Bytes out(32);
    Error e = platform::Pbkdf2Sha256(AsBytes(kPassphrase), salt, kIter, out);
    double t2 = threadSeconds();
    if (!c || e) state.SkipWithError("unlock");
    best_open = std::min(best_open, t1 - t0);
    best_pbkdf2 = std::min(best_pbkdf2, t2 - t1);
  }
  state.counters["open_ms"] = best_open * 1e3;
  state.counters["pbkdf2_ms"] = best_pbkdf2 * 1e3;
  state.counters["ratio"] = best_open / best_pbkdf2;
}
BENCHMARK(BM_UnlockOverPbkdf2)->Unit(benchmark::kMillisecond)->Iterations(8);

// A carrier of kObjects frames of kFrameSize random bytes, made once. The
// objects are written straight to their files: going through FS::Write would
// cost an fsync each.
struct Objects {
  Objects() {
    for (int i = 0; i < kObjects; ++i) {
      Bytes frame(kFrameSize);
      (void)platform::RandomBytes(frame);
      std::string name = writer.objName(frame::Hash(frame));
      Bytes sealed = carrierkit::Seal(writer.object_key(), frame, AsBytes(name)).value();
      WriteFile(dir / name, sealed);
      names.push_back(name);
      sealeds.push_back(std::move(sealed));
      frames.push_back(std::move(frame));
    }
    (void)writer.Lock(frame::Hash(frames[0]), {.passphrase = "p"});
    carrier = std::make_unique<Carrier>(Open(std::make_unique<FS>(dir.path()), "p").value());
  }

  TempDir dir;
  carrierkit::Writer writer = carrierkit::Writer::New(dir.path()).value();
  platform::Aes256Gcm gcm = platform::Aes256Gcm::New(writer.object_key()).value();
  std::vector<std::string> names;
  std::vector<Bytes> sealeds, frames;
  std::unique_ptr<Carrier> carrier;
};

Objects& objects() {
  static Objects* o = new Objects();
  return *o;
}

void perObject(benchmark::State& state) {
  state.counters["per_object"] = benchmark::Counter(
      kObjects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Each(benchmark::State& state) {
  Objects& o = objects();
  for (auto _ : state) {
    int n = 0;
    Error e = o.carrier->Each([&](const frame::ID&, ByteView) {
      ++n;
      return Error();
    });
    if (e || n != kObjects) state.SkipWithError("each");
  }
  perObject(state);
}
BENCHMARK(BM_Each)->Unit(benchmark::kMillisecond)->Iterations(3);

// The store's part: listing and reading every object file.
void BM_EachRead(benchmark::State& state) {
  Objects& o = objects();
  FS fs(o.dir.path());
  for (auto _ : state) {
    std::vector<std::string> names = fs.List(kObjectsDir).value();
    for (const std::string& name : names) benchmark::DoNotOptimize(fs.Read(name, kObjectLimit));
  }
  perObject(state);
}
BENCHMARK(BM_EachRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// What a run that trusts its object cache still does for every object file:
// list it and take its FileID. The kernel's part, on one thread, and so the
// floor under such a run.
void BM_ListIdentify(benchmark::State& state) {
  Objects& o = objects();
  FS fs(o.dir.path());
  for (auto _ : state) {
    std::vector<std::string> names = fs.List(kObjectsDir).value();
    std::vector<FileID> ids(names.size());
    fs.Identify(names, ids);
    benchmark::DoNotOptimize(ids.data());
  }
  perObject(state);
}
BENCHMARK(BM_ListIdentify)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EachDecrypt(benchmark::State& state) {
  Objects& o = objects();
  for (auto _ : state) {
    for (int i = 0; i < kObjects; ++i) {
      benchmark::DoNotOptimize(open(o.gcm, o.sealeds[i], AsBytes(o.names[i])));
    }
  }
  perObject(state);
}
BENCHMARK(BM_EachDecrypt)->Unit(benchmark::kMillisecond)->Iterations(3);

// The ID of each frame and the object name that must match it.
void BM_EachHash(benchmark::State& state) {
  Objects& o = objects();
  std::string name;
  for (auto _ : state) {
    for (int i = 0; i < kObjects; ++i) {
      objName(o.writer.name_key(), frame::Hash(o.frames[i]), name);
      benchmark::DoNotOptimize(name == o.names[i]);
    }
  }
  perObject(state);
}
BENCHMARK(BM_EachHash)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vesk::carrier
