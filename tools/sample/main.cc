// vesk-sample: writes the sample ledger's carriers for the demo and the
// benchmark.
//
//   VESK_PASSPHRASE=... vesk-sample [--events N] [--grow SHAPE] [--iter N] DIR
//
// DIR (which must not exist) receives owner/ (the owner's carrier), reader/
// (alice's carrier with her reading key), genesis.frame (the owner's genesis
// frame, to seed a daemon) and alice.key, bob.key and carol.key (their
// public keys in hexadecimal). --events grows the ledger by N events of the
// shape --grow names: notes (the default), grant-branches or grant-chain.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "base/hex.h"
#include "tools/sample/sample.h"

namespace {

using vesk::Error;

constexpr char kUsage[] =
    "usage: VESK_PASSPHRASE=... vesk-sample [--events N] [--grow SHAPE] [--iter N] DIR";

Error writeFile(const std::string& path, vesk::ByteView b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  out.close();
  if (!out) return vesk::Errorf("cannot write %s", {path});
  return {};
}

Error writeKey(const std::string& path, const vesk::testkit::KeyPair& k) {
  return writeFile(path, vesk::AsBytes(vesk::HexEncode(k.public_key()) + "\n"));
}

Error run(int argc, char** argv) {
  int events = 0;
  vesk::sample::Growth how = vesk::sample::Growth::kNotes;
  vesk::carrierkit::Recipe r;
  r.iter = 600000;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--events" || a == "--iter") && i + 1 < argc) {
      int n = std::atoi(argv[++i]);
      if (n < 0 || (a == "--iter" && n < 1)) return Error::New(kUsage);
      (a == "--events" ? events : r.iter) = n;
    } else if (a == "--grow" && i + 1 < argc) {
      std::optional<vesk::sample::Growth> g = vesk::sample::ParseGrowth(argv[++i]);
      if (!g) return Error::New(kUsage);
      how = *g;
    } else if (a.starts_with("-") || !dir.empty()) {
      return Error::New(kUsage);
    } else {
      dir = a;
    }
  }
  const char* pass = std::getenv("VESK_PASSPHRASE");
  if (dir.empty() || pass == nullptr || *pass == '\0') return Error::New(kUsage);
  r.passphrase = pass;
  if (::mkdir(dir.c_str(), 0700) != 0) return vesk::Errorf("cannot make %s", {dir});

  vesk::sample::Ledger l = vesk::sample::Build();
  vesk::sample::Grow(l, events, how);
  if (Error e = vesk::sample::WriteOwner(dir + "/owner", l, r)) return e;
  if (Error e = vesk::sample::WriteReader(dir + "/reader", l, r)) return e;
  if (Error e = writeFile(dir + "/genesis.frame", l.events.front().raw)) return e;
  for (auto [name, key] :
       {std::pair{"alice", &l.alice}, std::pair{"bob", &l.bob}, std::pair{"carol", &l.carol}}) {
    if (Error e = writeKey(dir + "/" + name + ".key", *key)) return e;
  }
  std::printf("%s: %zu events, genesis %s\n", dir.c_str(), l.events.size(),
              l.genesis.String().c_str());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (Error e = run(argc, argv)) {
    std::fprintf(stderr, "vesk-sample: %s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
