// vesk-mkcarrier: writes a carrier directory from frame files, for the demo.
//
//   VESK_PASSPHRASE=... vesk-mkcarrier [--iter N] [--anchor ID] [--secret NAME=HEX]...
//       DIR [FRAME | FOLDER]...
//
// A folder stands for its files in name order. The anchor is the ID of the
// first frame unless --anchor names it. DIR must not exist; it appears only
// when complete.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "base/hex.h"
#include "tools/carrier_writer/carrierkit.h"
#include "tools/cli/cli.h"
#include "tools/cli/staged_dir.h"

namespace {

using vesk::Bytes;
using vesk::Error;
using vesk::Result;

constexpr char kProgram[] = "vesk-mkcarrier";
constexpr char kUsage[] =
    "usage: VESK_PASSPHRASE=... vesk-mkcarrier [--iter N] [--anchor ID] [--secret NAME=HEX]...\n"
    "           DIR [FRAME | FOLDER]...\n"
    "\n"
    "Writes a carrier into DIR, which must not exist, holding the frames of the\n"
    "files named (a folder stands for its files in name order).\n"
    "\n"
    "  --iter N           PBKDF2 iterations (default 600000)\n"
    "  --anchor ID        the ledger's anchor (default: the ID of the first frame)\n"
    "  --secret NAME=HEX  a secret to keep, e.g. reading=<64 hex digits>\n";

// Reads the whole file as bytes; only a file that cannot be opened is reported, naming the path.
Result<Bytes> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(vesk::Errorf("cannot read %s", {path}));
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frame files named on the command line, a folder standing for its files.
Result<std::vector<std::string>> frameFiles(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    std::error_code ec;
    // A path that is not a directory, including one that does not exist or cannot be checked, is
    // passed on as a frame file, so a missing path fails later in readFile with "cannot read".
    if (!std::filesystem::is_directory(a, ec)) {
      out.push_back(a);
      continue;
    }
    std::vector<std::string> files;
    // Only regular files directly inside are taken; subfolders are neither listed nor entered.
    for (const auto& e : std::filesystem::directory_iterator(a, ec)) {
      if (e.is_regular_file()) files.push_back(e.path().string());
    }
    if (ec) return std::unexpected(vesk::Errorf("cannot list %s", {a}));
    // Sorting the full path strings puts a folder's files in byte order of their names, e.g.
    // "10.frame" before "9.frame".
    std::sort(files.begin(), files.end());
    out.insert(out.end(), files.begin(), files.end());
  }
  return out;
}

Error run(int argc, char** argv) {
  vesk::carrierkit::Recipe r;
  r.iter = 600000;
  std::string anchor_text;
  std::vector<std::string> rest;
  // Flags and positional words may be interleaved; every non-flag word lands in rest in order, and
  // the first is DIR.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--iter" || a == "--anchor" || a == "--secret") {
      if (i + 1 == argc) return Error::New(a + " needs a value");
      std::string value = argv[++i];
      if (a == "--iter") {
        Result<int> n = vesk::cli::ParseNumber(a, value, 1, std::numeric_limits<int>::max());
        if (!n) return n.error();
        r.iter = *n;
      } else if (a == "--anchor") {
        anchor_text = value;
      } else {
        size_t eq = value.find('=');
        // With no '=' the empty string is decoded only to fill b, and the check below refuses the
        // value anyway. E.g. "reading=0a1b" gives name "reading" and bytes 0a 1b, while "=0a" and
        // "reading" are refused.
        Result<Bytes> b = vesk::HexDecode(eq == std::string::npos ? "" : value.substr(eq + 1));
        if (eq == std::string::npos || eq == 0 || !b) {
          return vesk::Errorf("--secret wants NAME=HEX, not %q", {value});
        }
        r.secrets[value.substr(0, eq)] = std::move(*b);
      }
    } else if (a.starts_with("-")) {
      // Any other word starting with "-" is refused, so a frame file whose name begins with "-"
      // cannot be given.
      return vesk::Errorf("unknown flag %s (see -h)", {a});
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty()) return Error::New("give DIR and the frames (see -h)");
  vesk::frame::ID anchor;
  // The anchor is parsed before the passphrase and the files are looked at, so a bad --anchor
  // fails first.
  if (!anchor_text.empty()) {
    Result<vesk::frame::ID> id = vesk::frame::ParseID(anchor_text);
    if (!id) return id.error();
    anchor = *id;
  }
  Result<std::string> pass = vesk::cli::Passphrase();
  if (!pass) return pass.error();
  r.passphrase = *pass;
  Result<std::vector<std::string>> files = frameFiles({rest.begin() + 1, rest.end()});
  if (!files) return files.error();
  // Frames are optional only when --anchor supplies the anchor, since otherwise the anchor comes
  // from the first frame.
  if (files->empty() && anchor_text.empty()) {
    return Error::New("give a frame, or --anchor for a carrier without one");
  }

  // The staging directory is made only after all arguments have been checked; every early return
  // below destroys it along with what was written.
  Result<vesk::cli::StagedDir> out = vesk::cli::StagedDir::New(rest[0]);
  if (!out) return out.error();
  // w is declared after out, so it is destroyed before the staging directory is removed.
  Result<vesk::carrierkit::Writer> w = vesk::carrierkit::Writer::New(out->path());
  if (!w) return w.error();
  for (size_t i = 0; i < files->size(); ++i) {
    Result<Bytes> frame = readFile((*files)[i]);
    if (!frame) return frame.error();
    // Without --anchor the anchor is the hash of the first frame's bytes; with it, the given value
    // stands even when frames are given.
    if (i == 0 && anchor_text.empty()) anchor = vesk::frame::Hash(*frame);
    if (Error e = w->Put(*frame)) return e;
  }
  if (Error e = w->Lock(anchor, r)) return e;
  // Commit comes only after Lock succeeded, so DIR appears only as a locked carrier.
  if (Error e = out->Commit()) return e;
  // The count reported is the number of frame files written.
  std::printf("%s: %zu objects, anchor %s\n", rest[0].c_str(), files->size(),
              anchor.String().c_str());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Help is looked for in every argument before any parsing, so "-h" wins even where it would be a
  // flag's value.
  if (vesk::cli::WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (Error e = run(argc, argv)) return vesk::cli::Fail(kProgram, e.Message(), 1);
  return 0;
}
