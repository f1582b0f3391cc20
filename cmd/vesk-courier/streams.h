// Where a command writes: results to out, everything else to err.
#ifndef VESK_CMD_VESK_COURIER_STREAMS_H_
#define VESK_CMD_VESK_COURIER_STREAMS_H_

#include <unistd.h>

#include <string_view>

#include "platform/fd.h"

namespace vesk::cmd {

struct Streams {
  int out = STDOUT_FILENO;
  int err = STDERR_FILENO;
};

// Writes text at once, unbuffered, so that the two streams interleave in the
// order of the calls. A message that cannot be written is not reported.
inline void Print(int fd, std::string_view text) { (void)platform::WriteAll(fd, text, "write"); }

// Writes a result to out. A result that is lost is the command's failure.
inline Error PrintResult(const Streams& io, std::string_view text) {
  return platform::WriteAll(io.out, text, "write /dev/stdout");
}

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_STREAMS_H_
