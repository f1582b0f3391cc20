/*
 * Splits a descriptor's byte stream into lines. Next searches the buffered bytes for a newline;
 * when there is none, it calls Fill. Fill moves the bytes not yet returned to the front of the
 * buffer, grows the buffer if it is full, and reads once more. A returned view points into buf_,
 * so the next Fill may move or replace those bytes.
 */
#include "platform/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fd.h"

namespace vesk::platform {

LineReader::LineReader(int fd, size_t max_line, std::string op)
    : fd_(fd), max_(max_line), op_(std::move(op)) {}

Result<std::string_view> LineReader::Next() {
  for (;;) {
    // The search starts at scan_, not start_, so the bytes of a long line are scanned once over
    // several fills instead of again after each read.
    const void* nl = end_ > scan_ ? std::memchr(buf_.get() + scan_, '\n', end_ - scan_) : nullptr;
    if (nl) {
      size_t stop = static_cast<const char*>(nl) - buf_.get() + 1;
      std::string_view line(buf_.get() + start_, stop - start_);
      start_ = scan_ = stop;
      return line;
    }
    // Every byte read so far is now known to hold no newline.
    scan_ = end_;
    // Only the part of a line that has no newline yet is measured here.
    if (max_ != 0 && end_ - start_ >= max_) return std::unexpected(ErrLineTooLong);
    if (eof_) {
      std::string_view rest(buf_.get() + start_, end_ - start_);
      start_ = scan_ = end_;
      return rest;
    }
    Result<bool> more = Fill();
    if (!more) return std::unexpected(more.error());
    eof_ = !*more;
  }
}

Result<bool> LineReader::Fill() {
  if (start_ > 0) {
    if (end_ > start_) std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    scan_ -= start_;
    start_ = 0;
  }
  if (end_ == cap_) {
    size_t cap = cap_ == 0 ? kStartSize : cap_ * 2;
    // Never shrink: the bound may have been lowered after the buffer grew.
    if (max_ != 0) cap = std::max(cap_ + 1, std::min(cap, max_));
    auto buf = std::make_unique_for_overwrite<char[]>(cap);
    if (end_ > 0) std::memcpy(buf.get(), buf_.get(), end_);
    buf_ = std::move(buf);
    cap_ = cap;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buf_.get() + end_, cap_ - end_);
    if (n >= 0) {
      end_ += static_cast<size_t>(n);
      return n > 0;
    }
    if (errno != EINTR) return std::unexpected(SysError(op_, errno));
  }
}

}  // namespace vesk::platform
