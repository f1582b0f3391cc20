/*
 * Turns Have and Line records into compact JSON lines, each ending in a newline, or copies a raw
 * line as is, through a buffered writer on a file that Create makes only if none exists.
 */
#include "cmd/vesk-courier/bundle_writer.h"

namespace vesk::cmd {

Result<BundleWriter> BundleWriter::Create(const std::string& path) {
  Result<platform::Fd> fd = platform::CreateExclusive(path);
  if (!fd) return std::unexpected(Errorf("%s: %w (refusing to overwrite)", {path, fd.error()}));
  return BundleWriter(platform::BufferedWriter(std::move(*fd), path));
}

template <class R>
Error BundleWriter::Encode(const R& record) {
  // The scratch_ buffer is reused for every record, so clearing it first keeps the previous
  // record's bytes out of this one.
  scratch_.clear();
  AppendJSON(scratch_, record);
  scratch_ += '\n';
  return out_.Write(scratch_);
}

Error BundleWriter::Write(const Have& h) { return Encode(h); }

Error BundleWriter::Write(const Line& l) { return Encode(l); }

Error BundleWriter::WriteText(std::string_view text) {
  // The newline is written only once the text has been written without error.
  if (Error err = out_.Write(text)) return err;
  return out_.Write("\n");
}

}  // namespace vesk::cmd
