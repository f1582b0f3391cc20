// The command-line flag parser, with the flags of bundle (the most of any
// command). Arguments are the input split at NUL bytes. A parsed value always
// comes from the arguments, and the same arguments always parse the same way.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk-courier/flags.h"
#include "fuzz/check.h"

using namespace vesk;

namespace {

struct Parsed {
  std::string carrier, peer, after, scope, out;
  bool with_ancestry = false;
  Error err;

  bool operator==(const Parsed& o) const {
    return carrier == o.carrier && peer == o.peer && after == o.after && scope == o.scope &&
           out == o.out && with_ancestry == o.with_ancestry && err.Message() == o.err.Message();
  }
};

Parsed Run(const std::vector<std::string>& args, int sink) {
  Parsed p;
  cmd::FlagSet flags("bundle", sink);
  flags.Text("carrier", "carrier directory", &p.carrier);
  flags.Text("peer", "recipient Ed25519 public key, hex", &p.peer);
  flags.Text("after", "a head the recipient already has", &p.after);
  flags.Text("scope", "narrow further than the covenants do", &p.scope);
  flags.Switch("with-ancestry", "also include ancestors", &p.with_ancestry);
  flags.Text("out", "bundle file to write", &p.out);
  p.err = flags.Parse(args);
  return p;
}

// True when value is an argument itself or what follows its first "=".
bool FromArgs(const std::string& value, const std::vector<std::string>& args) {
  if (value.empty()) return true;
  for (const std::string& a : args) {
    if (a == value) return true;
    size_t eq = a.find('=');
    if (eq != std::string::npos && std::string_view(a).substr(eq + 1) == value) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!in.empty()) {
    size_t nul = in.find('\0');
    args.emplace_back(in.substr(0, nul));
    in.remove_prefix(nul == std::string_view::npos ? in.size() : nul + 1);
  }

  Parsed p = Run(args, sink);
  VESK_CHECK(p == Run(args, sink));
  if (p.err) {
    VESK_CHECK(!p.err.Message().empty());
    return 0;
  }
  for (const std::string* v : {&p.carrier, &p.peer, &p.after, &p.scope, &p.out}) {
    VESK_CHECK(FromArgs(*v, args));
  }
  return 0;
}
