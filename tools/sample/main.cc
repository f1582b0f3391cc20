// vesk-sample: writes the sample ledger's carriers for the demo and the
// benchmark.
//
//   VESK_PASSPHRASE=... vesk-sample [--events N] [--grow SHAPE] [--iter N] DIR
//
// DIR, which must not exist and appears only when complete, receives owner/
// (the owner's carrier), reader/ (alice's carrier with her reading key),
// genesis.frame (the owner's genesis frame, to seed a daemon), alice.key,
// bob.key and carol.key (their public keys in hexadecimal) and recent.ids
// (the IDs of the last 10000 events, the latest last). --events grows
// the ledger by N events of the shape --grow names: notes (the default),
// grant-branches or grant-chain.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "base/hex.h"
#include "tools/cli/cli.h"
#include "tools/cli/staged_dir.h"
#include "tools/sample/sample.h"

namespace {

using vesk::Error;
using vesk::Result;

constexpr char kProgram[] = "vesk-sample";
constexpr char kUsage[] =
    "usage: VESK_PASSPHRASE=... vesk-sample [--events N] [--grow SHAPE] [--iter N] DIR\n"
    "\n"
    "Writes the sample ledger into DIR, which must not exist: owner/ (the owner's\n"
    "carrier), reader/ (alice's carrier with her reading key), genesis.frame (to\n"
    "seed vesk-daemon --genesis), alice.key, bob.key and carol.key (public keys\n"
    "in hexadecimal) and recent.ids (the IDs of the last 10000 events, one a line,\n"
    "the latest last). The keys are fixed test keys: use it for trying things.\n"
    "\n"
    "  --events N    grow the ledger by N events (default 0)\n"
    "  --grow SHAPE  what they are: notes (default), grant-chain (the root grants\n"
    "                to a new member each time) or grant-branches (the same on two\n"
    "                branches, merged every 16th event)\n"
    "  --iter N      PBKDF2 iterations of the carriers (default 600000)\n";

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
    if (a == "--events" || a == "--iter") {
      if (i + 1 == argc) return Error::New(a + " needs a value");
      Result<int> n = vesk::cli::ParseNumber(a, argv[++i], a == "--iter" ? 1 : 0,
                                             std::numeric_limits<int>::max());
      if (!n) return n.error();
      (a == "--events" ? events : r.iter) = *n;
    } else if (a == "--grow") {
      if (i + 1 == argc) return Error::New(a + " needs a value");
      std::optional<vesk::sample::Growth> g = vesk::sample::ParseGrowth(argv[++i]);
      if (!g) return vesk::Errorf("unknown shape %q for --grow (see -h)", {argv[i]});
      how = *g;
    } else if (a.starts_with("-")) {
      return vesk::Errorf("unknown flag %s (see -h)", {a});
    } else if (!dir.empty()) {
      return Error::New("give one DIR (see -h)");
    } else {
      dir = a;
    }
  }
  if (dir.empty()) return Error::New("give one DIR (see -h)");
  Result<std::string> pass = vesk::cli::Passphrase();
  if (!pass) return pass.error();
  r.passphrase = *pass;

  Result<vesk::cli::StagedDir> out = vesk::cli::StagedDir::New(dir);
  if (!out) return out.error();
  const std::string& at = out->path();
  vesk::sample::Ledger l = vesk::sample::Build();
  vesk::sample::Grow(l, events, how);
  if (Error e = vesk::sample::WriteOwner(at + "/owner", l, r)) return e;
  if (Error e = vesk::sample::WriteReader(at + "/reader", l, r)) return e;
  if (Error e = writeFile(at + "/genesis.frame", l.events.front().raw)) return e;
  for (auto [name, key] :
       {std::pair{"alice", &l.alice}, std::pair{"bob", &l.bob}, std::pair{"carol", &l.carol}}) {
    if (Error e = writeKey(at + "/" + name + ".key", *key)) return e;
  }
  std::string recent;
  for (size_t i = l.events.size() - std::min<size_t>(l.events.size(), 10000); i < l.events.size();
       ++i) {
    recent += l.events[i].id.String() + "\n";
  }
  if (Error e = writeFile(at + "/recent.ids", vesk::AsBytes(recent))) return e;
  if (Error e = out->Commit()) return e;
  std::printf("%s: %zu events, genesis %s\n", dir.c_str(), l.events.size(),
              l.genesis.String().c_str());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (vesk::cli::WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (Error e = run(argc, argv)) return vesk::cli::Fail(kProgram, e.Message(), 1);
  return 0;
}
