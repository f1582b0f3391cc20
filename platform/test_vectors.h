// Test support: the public test vectors of testdata/, read at run time from
// the folder named by the environment variable VESK_TESTDATA.
#ifndef VESK_PLATFORM_TEST_VECTORS_H_
#define VESK_PLATFORM_TEST_VECTORS_H_

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/hex.h"
#include "platform/json.h"

namespace vesk::testdata {

// The parsed file at path within that folder, e.g.
// Load("cctv-ed25519/ed25519vectors.json").
inline Result<json::Value> Load(std::string_view path) {
  const char* dir = std::getenv("VESK_TESTDATA");
  if (dir == nullptr || *dir == '\0') return std::unexpected(Error::New("VESK_TESTDATA not set"));
  std::string full = std::string(dir) + "/" + std::string(path);
  std::ifstream in(full, std::ios::binary);
  if (!in) return std::unexpected(Errorf("cannot read %s", {full}));
  std::stringstream text;
  text << in.rdbuf();
  return json::Parse(text.str());
}

// The bytes of a hexadecimal string member.
inline Result<Bytes> Hex(const json::Value& object, std::string_view key) {
  const json::Value* v = json::Find(object, key);
  if (v == nullptr || !v->is_string()) return std::unexpected(Errorf("no string %s", {key}));
  return HexDecode(v->text);
}

}  // namespace vesk::testdata

namespace vesk::wycheproof {

// A Wycheproof file, e.g. Load("ed25519_test.json").
inline Result<json::Value> Load(std::string_view file) {
  return testdata::Load("wycheproof/" + std::string(file));
}

using testdata::Hex;

}  // namespace vesk::wycheproof

#endif  // VESK_PLATFORM_TEST_VECTORS_H_
