#include "cmd/vesk-courier/bundle_reader.h"

#include "base/utf8.h"

namespace vesk::cmd {

BundleReader::BundleReader(platform::Fd fd, const std::string& path, Ids ids)
    : fd_(std::move(fd)), lines_(fd_.get(), kMaxHeaderLine, "read " + path), ids_(ids) {}

Result<bool> BundleReader::Next(Record& rec) {
  for (;;) {
    Result<std::string_view> raw = lines_.Next();
    if (!raw) return std::unexpected(raw.error());
    if (raw->empty()) return false;
    // The trim also takes the newline and a carriage return before it.
    rec.text = utf8::TrimSpace(*raw);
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
        listed_ = rec.have.listed;
        return true;
      }
      if (too_long) return std::unexpected(platform::ErrLineTooLong);
    }
    Result<Line> line = DecodeLine(rec.text);
    if (!line) return std::unexpected(Errorf("bad bundle line: %w", {line.error()}));
    rec.header = false;
    rec.line = std::move(*line);
    held_.Add(rec.line.id);
    return true;
  }
}

std::string BundleReader::HeaderWarning() const {
  if (!listed_ || *listed_ == held_) return "";
  return Format(
      "\nwarning: the header lists %d event(s) and the file holds %d; they do not match.\n"
      "The file may have been cut short.\n",
      {listed_->count, held_.count});
}

}  // namespace vesk::cmd
