// vesk-mkcarrier: writes a carrier directory from frame files, for the demo.
//
//   VESK_PASSPHRASE=... vesk-mkcarrier [--iter N] [--anchor ID] [--secret NAME=HEX]...
//       DIR [FRAME | FOLDER]...
//
// A folder stands for its files in name order. The anchor is the ID of the
// first frame unless --anchor names it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/hex.h"
#include "tools/carrier_writer/carrierkit.h"

namespace {

using vesk::Bytes;
using vesk::Error;
using vesk::Result;

constexpr char kUsage[] =
    "usage: VESK_PASSPHRASE=... vesk-mkcarrier [--iter N] [--anchor ID] [--secret NAME=HEX]... "
    "DIR [FRAME | FOLDER]...\n";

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
    if (!std::filesystem::is_directory(a, ec)) {
      out.push_back(a);
      continue;
    }
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(a, ec)) {
      if (e.is_regular_file()) files.push_back(e.path().string());
    }
    if (ec) return std::unexpected(vesk::Errorf("cannot list %s", {a}));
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
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--iter" && has_value) {
      r.iter = std::atoi(argv[++i]);
    } else if (a == "--anchor" && has_value) {
      anchor_text = argv[++i];
    } else if (a == "--secret" && has_value) {
      std::string s = argv[++i];
      size_t eq = s.find('=');
      Result<Bytes> b = vesk::HexDecode(eq == std::string::npos ? "" : s.substr(eq + 1));
      if (eq == std::string::npos || !b) return vesk::Errorf("bad --secret %q", {s});
      r.secrets[s.substr(0, eq)] = std::move(*b);
    } else if (a.starts_with("--")) {
      return vesk::Error::New(kUsage);
    } else {
      rest.push_back(a);
    }
  }
  const char* pass = std::getenv("VESK_PASSPHRASE");
  if (rest.empty() || !pass) return vesk::Error::New(kUsage);
  r.passphrase = pass;

  Result<std::vector<std::string>> files = frameFiles({rest.begin() + 1, rest.end()});
  if (!files) return files.error();
  Result<vesk::carrierkit::Writer> w = vesk::carrierkit::Writer::New(rest[0]);
  if (!w) return w.error();
  vesk::frame::ID anchor;
  for (size_t i = 0; i < files->size(); ++i) {
    Result<Bytes> frame = readFile((*files)[i]);
    if (!frame) return frame.error();
    if (i == 0) anchor = vesk::frame::Hash(*frame);
    if (Error e = w->Put(*frame)) return e;
  }
  if (!anchor_text.empty()) {
    Result<vesk::frame::ID> id = vesk::frame::ParseID(anchor_text);
    if (!id) return id.error();
    anchor = *id;
  } else if (files->empty()) {
    return vesk::Error::New(kUsage);
  }
  if (Error e = w->Lock(anchor, r)) return e;
  std::printf("%s: %zu objects, anchor %s\n", rest[0].c_str(), files->size(),
              anchor.String().c_str());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (Error e = run(argc, argv)) {
    std::fprintf(stderr, "%s%s", e.Message().c_str(), e.Message().ends_with('\n') ? "" : "\n");
    return 1;
  }
  return 0;
}
