// Test support for end-to-end runs: a scratch directory, running a built
// program with its output captured, and a daemon stand-in serving a socket.
#ifndef VESK_TOOLS_TESTRUN_TESTRUN_H_
#define VESK_TOOLS_TESTRUN_TESTRUN_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::testrun {

// The built programs (set by the build).
inline constexpr const char* kCourier = VESK_COURIER_BIN;
inline constexpr const char* kDaemon = VESK_DAEMON_BIN;

// A fresh directory below parent, removed with everything in it when dropped.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "/tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(std::string_view name) const;
  // Writes a file in the directory and returns its path.
  std::string Write(std::string_view name, std::string_view content) const;
  // The content of a file in the directory ("" when there is none).
  std::string Read(std::string_view name) const;

 private:
  std::string path_;
};

// Every regular file below root with its bytes, by its path relative to
// root, to show what a run changed.
std::map<std::string, std::string> Snapshot(const std::string& root);

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;         // the exit status, or 128 + the signal that ended it
  bool timed_out = false;  // killed when it had not ended within its limit
};

// Runs program with args, standard input empty. env entries "NAME=VALUE"
// set a variable for the run, "NAME" alone unsets it; the rest is inherited.
// Unless env names VESK_NO_CACHE or XDG_CACHE_HOME, the run gets a cache
// directory of its own, removed after it, so that no run reads or writes
// the user's caches or one left by another run. A run that has not ended
// after limit_seconds (when above 0) is killed.
Outcome Run(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {}, int limit_seconds = 0);

// vesk-courier with args.
inline Outcome Courier(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}, int limit_seconds = 0) {
  return Run(kCourier, args, env, limit_seconds);
}

// A vesk-daemon serving at DIR/daemon.sock with the extra flags (--anchor,
// --table), logging every request line it reads unless told not to.
// Stopped when dropped.
class Daemon {
 public:
  explicit Daemon(const TempDir& dir, const std::vector<std::string>& flags = {},
                  bool log_requests = true);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  const std::string& socket() const { return socket_; }
  // Every request line the daemon has read so far, in order.
  std::string Requests() const;

 private:
  std::string socket_;
  std::string log_;
  pid_t pid_ = -1;
  int stderr_ = -1;  // the read end of its standard error
};

}  // namespace vesk::testrun

#endif  // VESK_TOOLS_TESTRUN_TESTRUN_H_
