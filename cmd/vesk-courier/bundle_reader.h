// Reading a bundle file, one record at a time.
//
// Lines end at a newline and may hold 1 MiB counting it; white space (in the
// Unicode sense) around a line is trimmed and blank lines are skipped. The
// first remaining line is the header when it decodes as a Have whose kind is
// exactly "have"; every other line must decode as a Line, else the error is
// "bad bundle line: ...".
//
// The header alone may be longer than 1 MiB: its "ids" list grows by 67 bytes
// an event, so a bundle of more than about 15,000 events could otherwise not
// be read back.
#ifndef VESK_CMD_VESK_COURIER_BUNDLE_READER_H_
#define VESK_CMD_VESK_COURIER_BUNDLE_READER_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/vesk-courier/records.h"
#include "platform/fd.h"
#include "platform/line_reader.h"

namespace vesk::cmd {

// What one call of Next reads.
struct Record {
  bool header = false;
  Have have;              // when header
  Line line;              // otherwise
  std::string_view text;  // the trimmed line, valid until the next call
};

class BundleReader {
 public:
  static constexpr size_t kMaxLine = 1 << 20;
  static constexpr size_t kMaxHeaderLine = 128 << 20;

  // Reads the open file fd; path names it in read errors. ids says whether a
  // header keeps its "ids" or only has them checked.
  BundleReader(platform::Fd fd, const std::string& path, Ids ids = Ids::kKeep);

  // Reads the next record into rec; false at the end of the file.
  Result<bool> Next(Record& rec);

  // Once Next has returned false: a warning for a header whose "ids" are not
  // the ids of the records that follow it, in number or in order, as in a
  // file cut short; empty when they agree or there is no header.
  std::string HeaderWarning() const;

 private:
  platform::Fd fd_;
  platform::LineReader lines_;
  Ids ids_;
  bool first_ = true;
  std::optional<IdTally> listed_;  // the header's, when there is one
  IdTally held_;                   // the records'
};

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_BUNDLE_READER_H_
