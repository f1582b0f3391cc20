/*
 * Runs built programs as child processes for end-to-end tests. Spawn starts a program with its
 * standard input on /dev/null and its output on given descriptors, and Wait reaps it into a single
 * status. Run builds the child's environment from the inherited one plus changes, drains both
 * output pipes with poll until each reaches end of file, and kills the child once its deadline
 * passes. Daemon spawns the daemon and blocks until its standard error says it is listening.
 * TempDir and Snapshot make a scratch directory and read back the files below it.
 */
#include "tools/testrun/testrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vesk::testrun {

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Entries are keyed by name, so a change replaces the inherited entry of that name: with HOME=/h
// inherited, "HOME=/x" yields HOME=/x and "HOME" alone drops it. The result comes out sorted by
// name.
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    size_t eq = kv.find('=');
    vars[std::string(kv.substr(0, eq))] = std::string(kv);
  }
  for (const std::string& c : changes) {
    size_t eq = c.find('=');
    if (eq == std::string::npos) {
      vars.erase(c);
    } else {
      vars[c.substr(0, eq)] = c;
    }
  }
  std::vector<std::string> out;
  for (auto& [name, kv] : vars) out.push_back(kv);
  return out;
}

// The pointers point into the strings' own buffers, so strings must outlive the result and must
// not change size. The trailing null ends the array, as posix_spawn expects for argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts program; its standard input is /dev/null and its output goes to
// out_fd and err_fd.
pid_t Spawn(const std::string& program, std::vector<std::string> argv, std::vector<std::string> env,
            int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // The program path becomes argv[0], ahead of the caller's arguments.
  argv.insert(argv.begin(), program);
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(env);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code instead of setting errno, so the code is copied there for
  // Check to report.
  errno = rc;
  Check(rc == 0, "posix_spawn");
  return pid;
}

int Wait(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0) Check(errno == EINTR, "waitpid");
  // A child ended by SIGKILL (9) yields 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TempDir::TempDir(const std::string& parent) {
  std::string tmpl = parent + "/vesk-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created directory's path.
  Check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::Write(std::string_view name, std::string_view content) const {
  std::string path = Path(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string TempDir::Read(std::string_view name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e :
       fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    std::error_code ec;
    // Symlinks are skipped, so a link to something outside root is never read; only regular files
    // are kept.
    if (e.is_symlink(ec) || !e.is_regular_file(ec)) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    files[fs::relative(e.path(), root).string()] = s.str();
  }
  return files;
}

Outcome Run(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, int limit_seconds) {
  std::optional<TempDir> cache;
  std::vector<std::string> changes = env;
  // When the caller names either variable, its choice stands. Otherwise the run gets its own cache
  // directory, removed when cache goes out of scope after the run.
  bool chosen = std::ranges::any_of(env, [](std::string_view e) {
    return e.substr(0, e.find('=')) == "VESK_NO_CACHE" ||
           e.substr(0, e.find('=')) == "XDG_CACHE_HOME";
  });
  if (!chosen) {
    cache.emplace();
    changes.push_back("XDG_CACHE_HOME=" + cache->path());
  }
  int out[2], err[2];
  Check(pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe2");
  pid_t pid = Spawn(program, args, Environment(changes), out[1], err[1]);
  // The parent's copies of the write ends must be closed, or the pipes would never reach end of
  // file.
  close(out[1]);
  close(err[1]);
  Outcome result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[65536];
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limit_seconds);
  while (open > 0) {
    // A wait of -1 blocks without limit. With a limit, poll waits at most 1000 ms or the time
    // left, rounded up so a sub-millisecond remainder does not turn into a busy loop.
    int wait = -1;
    if (limit_seconds > 0 && !result.timed_out) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        // Its pipes close as it dies.
        kill(pid, SIGKILL);
        result.timed_out = true;
      } else {
        wait = static_cast<int>(std::min<int64_t>(left.count(), 1000));
      }
    }
    if (poll(fds, 2, wait) < 0) {
      Check(errno == EINTR, "poll");
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // Both pipes are drained together, so the child never blocks on one full pipe while the
      // other is read. Zero or an error closes that stream, and its fd of -1 makes poll ignore it.
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // The child is reaped only after both streams have closed.
  result.status = Wait(pid);
  return result;
}

Daemon::Daemon(const TempDir& dir, const std::vector<std::string>& flags, bool log_requests)
    : socket_(dir.Path("daemon.sock")), log_(dir.Path("daemon.log")) {
  std::vector<std::string> args = {"--socket", socket_};
  if (log_requests) args.insert(args.end(), {"--log", log_});
  args.insert(args.end(), flags.begin(), flags.end());
  int err[2];
  Check(pipe2(err, O_CLOEXEC) == 0, "pipe2");
  // The daemon's standard output is the test process's own.
  pid_ = Spawn(kDaemon, args, Environment({}), 1, err[1]);
  close(err[1]);
  stderr_ = err[0];
  // Ready once it says so: it does after listen(2), so every connection from
  // then on is queued for it. Its standard error is read no further, and
  // closed once it is gone.
  const std::string ready = "vesk-daemon: listening on " + socket_ + "\n";
  std::string said;
  char buf[256];
  while (!said.ends_with(ready)) {
    ssize_t n = read(stderr_, buf, sizeof buf);
    if (n > 0) {
      said.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      kill(pid_, SIGTERM);
      Wait(pid_);
      close(stderr_);
      throw std::runtime_error("the daemon did not start at " + socket_ + ": " + said);
    }
  }
}

Daemon::~Daemon() {
  kill(pid_, SIGTERM);
  Wait(pid_);
  close(stderr_);
}

std::string Daemon::Requests() const {
  std::ifstream in(log_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vesk::testrun
