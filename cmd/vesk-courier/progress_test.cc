// The commands with standard error on a pseudo-terminal: progress is shown
// while they work, and what stays on screen is exactly what they print
// without a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "tools/sample/sample.h"
#include "tools/testrun/testrun.h"

namespace vesk::cmd {
namespace {

using testrun::Outcome;

struct OnTerminal {
  std::string err;  // every byte written to the terminal
  std::string out;
  int status = -1;
};

// Runs vesk-courier with standard error (and input) on a raw pseudo-terminal
// and standard output on a pipe, reading both while it runs. The end of what
// it wrote to the terminal is not taken from a read error on this side: that
// comes when the other side is closed, and a kernel may report it while bytes
// are still on their way. This process holds the other side open too, and
// once the program is gone and waited for, writes kEnd through it: the mark
// comes out after every byte the program wrote.
OnTerminal RunOnTerminal(const std::vector<std::string>& args, const std::string& term,
                         const std::string& pass) {
  constexpr std::string_view kEnd("\0end of run\0", 12);
  OnTerminal r;
  int out[2];
  termios raw{};
  cfmakeraw(&raw);
  int master, slave;
  if (pipe2(out, O_CLOEXEC) != 0 || openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    ADD_FAILURE() << "pipe or terminal: " << std::strerror(errno);
    return r;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    login_tty(slave);
    dup2(out[1], STDOUT_FILENO);
    setenv("TERM", term.c_str(), 1);
    setenv("VESK_PASSPHRASE", pass.c_str(), 1);
    setenv("VESK_NO_CACHE", "1", 1);  // not the user's cache
    std::vector<char*> argv = {const_cast<char*>(testrun::kCourier)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(testrun::kCourier, argv.data());
    _exit(127);
  }
  close(out[1]);
  // The terminal, standard output, and then the terminal for writing the mark.
  pollfd fds[3] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}, {-1, POLLOUT, 0}};
  size_t marked = 0;
  char buf[4096];
  while (marked < kEnd.size() || !r.err.ends_with(kEnd)) {
    if (poll(fds, 3, -1) < 0) continue;  // EINTR
    if (fds[0].revents != 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) r.err.append(buf, static_cast<size_t>(n));
    }
    if (fds[1].revents != 0) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n > 0) {
        r.out.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        // Standard output ends when the program does: it is waited for, and
        // its side of the terminal is now this process's alone.
        fds[1].fd = -1;
        int status;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        fcntl(slave, F_SETFL, O_NONBLOCK);
        fds[2].fd = slave;
      }
    }
    if (fds[2].revents != 0) {
      ssize_t n = write(slave, kEnd.data() + marked, kEnd.size() - marked);
      if (n > 0) marked += static_cast<size_t>(n);
      if (marked == kEnd.size()) fds[2].fd = -1;
    }
  }
  r.err.resize(r.err.size() - kEnd.size());
  close(master);
  close(slave);
  close(out[0]);
  return r;
}

// What a terminal shows after the bytes: a carriage return goes back to the
// start of the line, ESC [ K erases to its end, other bytes overwrite.
std::string Screen(std::string_view bytes) {
  std::string shown, line;
  size_t col = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      shown += line + "\n";
      line.clear();
      col = 0;
    } else if (bytes.substr(i).starts_with("\033[K")) {
      line.resize(col);
      i += 2;
    } else {
      if (col < line.size()) line[col] = c; else line += c;
      ++col;
    }
  }
  return shown + line;
}

class ProgressTest : public testing::Test {
 protected:
  void SetUp() override {
    sample::Grow(l_, 300);
    carrierkit::Recipe r{.passphrase = "pass", .iter = 1};
    ASSERT_FALSE(sample::WriteOwner(dir_.Path("owner"), l_, r));
    ASSERT_FALSE(sample::WriteReader(dir_.Path("reader"), l_, r));
  }

  // Runs args through pipes, then on a terminal, then on a dumb terminal,
  // removing out (when given) before each run. The terminal shows progress
  // that starts with shows, and ends with the same text as the pipes; the
  // dumb one gets the same bytes as the pipes.
  void Compare(const std::vector<std::string>& args, const std::string& shows,
               const std::string& out = "") {
    if (!out.empty()) unlink(out.c_str());
    Outcome want = testrun::Courier(args, {"VESK_PASSPHRASE=pass"});
    if (!out.empty()) unlink(out.c_str());
    OnTerminal got = RunOnTerminal(args, "xterm", "pass");
    EXPECT_EQ(got.status, want.status) << got.err;
    EXPECT_EQ(got.out, want.out);
    EXPECT_NE(got.err.find("\r\033[K" + shows), std::string::npos) << got.err;
    EXPECT_EQ(Screen(got.err), want.err);

    if (!out.empty()) rename(out.c_str(), (out + ".kept").c_str());
    OnTerminal dumb = RunOnTerminal(args, "dumb", "pass");
    EXPECT_EQ(dumb.status, want.status);
    EXPECT_EQ(dumb.err, want.err);
    if (!out.empty()) rename((out + ".kept").c_str(), out.c_str());
  }

  testrun::TempDir dir_;
  sample::Ledger l_ = sample::Build();
  int n_ = 0;
};

TEST_F(ProgressTest, EachCommandShowsProgressAndLeavesItsFixedLines) {
  std::string alice = HexEncode(l_.alice.public_key());
  std::string sealed = dir_.Path("sealed"), opened = dir_.Path("opened");
  Compare({"bundle", "--carrier", dir_.Path("owner"), "--peer", alice, "--out", sealed},
          "objects read 1/314", sealed);
  Compare({"open", "--dir", dir_.Path("reader"), "--in", sealed, "--out", opened},
          "records opened 1/285", opened);
  testrun::Daemon daemon(dir_);
  Compare({"apply", "--socket", daemon.socket(), "--in", opened}, "pass 1: offers made 1/");
  // A failure: the line is wiped before the error is printed.
  Compare({"bundle", "--carrier", dir_.Path("owner"), "--peer", alice, "--out", sealed},
          "objects read 1/314");
}

}  // namespace
}  // namespace vesk::cmd
