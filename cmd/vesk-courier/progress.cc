#include "cmd/vesk-courier/progress.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error.h"
#include "cmd/vesk-courier/streams.h"

namespace vesk::cmd {

namespace {

constexpr auto kInterval = std::chrono::milliseconds(200);
// Back to the start of the line, and erase to its end.
constexpr std::string_view kWipe = "\r\033[K";

// Without a terminal type the erase sequence may not be understood.
bool onTerminal(int fd) {
  const char* term = std::getenv("TERM");
  return isatty(fd) == 1 && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

Progress::Progress(int fd) : fd_(fd), on_(onTerminal(fd)) {}

void Progress::Show(std::string_view label, size_t n, size_t total) {
  if (!on_) return;
  Clock::time_point now = Clock::now();
  if (now < next_) return;
  next_ = now + kInterval;
  std::string line(kWipe);
  line += total == 0 ? Format("%s %d", {label, n}) : Format("%s %d/%d", {label, n, total});
  Print(fd_, line);
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  Print(fd_, kWipe);
  shown_ = false;
}

}  // namespace vesk::cmd
