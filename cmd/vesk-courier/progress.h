// A line of progress on standard error for someone watching a terminal.
// It is shown only when the stream is a terminal and TERM names one that is
// not "dumb"; otherwise nothing is ever written, so output stays the same
// byte for byte. It is redrawn at most five times a second, and wiped by
// Clear, or when dropped, so that what stays on screen is only the fixed
// lines a command prints: a command clears it before printing one.
#ifndef VESK_CMD_VESK_COURIER_PROGRESS_H_
#define VESK_CMD_VESK_COURIER_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <string_view>

namespace vesk::cmd {

class Progress {
 public:
  explicit Progress(int fd);
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Shows "LABEL N/TOTAL", or "LABEL N" when total is 0, if a redraw is due:
  // on the first call, and then once a fifth of a second has passed.
  void Show(std::string_view label, size_t n, size_t total = 0);

  // Wipes the line, when one is shown.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;

  int fd_;
  bool on_;
  bool shown_ = false;
  Clock::time_point next_{};
};

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_PROGRESS_H_
