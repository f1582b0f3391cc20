#include "cmd/vesk-courier/bundle_reader.h"

#include "base/utf8.h"

namespace vesk::cmd {

namespace {

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The last rune of a non-empty s, decoded from its nearest start byte.
utf8::Decoded LastRune(std::string_view s) {
  size_t start = s.size() - 1;
  if (static_cast<unsigned char>(s[start]) < 0x80) return {static_cast<char32_t>(s[start]), 1};
  size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  utf8::Decoded d = utf8::DecodeRune(s.substr(start));
  if (start + d.size != s.size()) return {utf8::kRuneError, 1};
  return d;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    utf8::Decoded d = utf8::DecodeRune(s);
    if (!IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    utf8::Decoded d = LastRune(s);
    if (!IsSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

BundleReader::BundleReader(platform::Fd fd, const std::string& path, Ids ids)
    : fd_(std::move(fd)), lines_(fd_.get(), kMaxHeaderLine, "read " + path), ids_(ids) {}

Result<bool> BundleReader::Next(Record& rec) {
  for (;;) {
    Result<std::string_view> raw = lines_.Next();
    if (!raw) return std::unexpected(raw.error());
    if (raw->empty()) return false;
    // The trim also takes the newline and a carriage return before it.
    rec.text = TrimSpace(*raw);
    // Until the first record the bound is the header's; any other line over
    // 1 MiB (a last line without its newline counting as if it had one) fails.
    bool too_long = raw->size() + (raw->back() == '\n' ? 0 : 1) > kMaxLine;
    if (too_long && rec.text.empty()) return std::unexpected(platform::ErrLineTooLong);
    if (rec.text.empty()) continue;

    if (std::exchange(first_, false)) {
      lines_.set_max_line(kMaxLine);
      Result<Have> have = DecodeHave(rec.text, ids_);
      if (have && have->kind == "have") {
        rec.header = true;
        rec.have = std::move(*have);
        return true;
      }
      if (too_long) return std::unexpected(platform::ErrLineTooLong);
    }
    Result<Line> line = DecodeLine(rec.text);
    if (!line) return std::unexpected(Errorf("bad bundle line: %w", {line.error()}));
    rec.header = false;
    rec.line = std::move(*line);
    return true;
  }
}

}  // namespace vesk::cmd
