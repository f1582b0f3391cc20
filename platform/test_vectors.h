// Test support: the public Wycheproof vectors, read at run time from the
// folder named by the environment variable VESK_VECTORS.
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

namespace vesk::wycheproof {

// The parsed file, e.g. Load("ed25519_test.json").
inline Result<json::Value> Load(std::string_view file) {
  const char* dir = std::getenv("VESK_VECTORS");
  if (dir == nullptr || *dir == '\0') return std::unexpected(Error::New("VESK_VECTORS not set"));
  std::string path = std::string(dir) + "/" + std::string(file);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Errorf("cannot read %s", {path}));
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

}  // namespace vesk::wycheproof

#endif  // VESK_PLATFORM_TEST_VECTORS_H_
