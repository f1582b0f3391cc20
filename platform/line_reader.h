// Line reading from a file descriptor through one growing buffer.
#ifndef VESK_PLATFORM_LINE_READER_H_
#define VESK_PLATFORM_LINE_READER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesk::platform {

inline const Error ErrLineTooLong = Error::New("line too long");

// Reads lines from a descriptor it does not own. The buffer starts at
// kStartSize bytes and doubles as long lines need, up to the bound.
class LineReader {
 public:
  static constexpr size_t kStartSize = 4096;

  // max_line bounds a line counting its newline (a last line without one
  // counts as if it had one); 0 means no bound. op names read failures
  // ("read PATH").
  LineReader(int fd, size_t max_line, std::string op);

  // The next line with its newline, or without one when the stream ends
  // first; empty at the end of the stream. Valid until the next call.
  // A line over the bound is ErrLineTooLong.
  Result<std::string_view> Next();

  // Changes the bound for the lines still to come.
  void set_max_line(size_t max_line) { max_ = max_line; }

 private:
  // Makes room after the data and reads once; false at the end of the stream.
  Result<bool> Fill();

  int fd_;
  size_t max_;
  std::string op_;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t start_ = 0;  // first byte not yet returned
  size_t scan_ = 0;   // bytes before it hold no newline
  size_t end_ = 0;    // end of the data read
  bool eof_ = false;
};

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_LINE_READER_H_
