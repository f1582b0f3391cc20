// A library preloaded into a program under test (LD_PRELOAD) that makes one
// of its I/O system calls fail. It interposes no function: a seccomp filter
// turns every file and socket system call into a SIGSYS that the handler
// below serves, so the calls of every library count alike, those the C
// library makes inside fopen, readdir or fclose among them. See faultshim.h
// for what it is told and what it writes.
//
// Besides, it runs the process on one CPU, so that the order of the calls is
// the same on every run, serves getrandom from a fixed stream, so that
// sealed output is the same on every run, and ends a run that hangs.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "tools/faultshim/faultshim.h"

#if defined(__x86_64__)

// The one place whose system calls pass the filter: the shim's own.
extern "C" {
__attribute__((visibility("hidden"))) long faultshim_syscall(long nr, long a, long b, long c,
                                                             long d, long e, long f);
__attribute__((visibility("hidden"))) extern const char faultshim_syscall_return[];
}
asm(R"(
  .text
  .globl faultshim_syscall
  .hidden faultshim_syscall
  .type faultshim_syscall, @function
faultshim_syscall:
  movq %rdi, %rax
  movq %rsi, %rdi
  movq %rdx, %rsi
  movq %rcx, %rdx
  movq %r8, %r10
  movq %r9, %r8
  movq 8(%rsp), %r9
  syscall
  .globl faultshim_syscall_return
  .hidden faultshim_syscall_return
faultshim_syscall_return:
  ret
  .size faultshim_syscall, .-faultshim_syscall
)");

namespace {

using vesk::faultshim::Mode;

// A run that takes longer than this is taken to hang, and ended by SIGALRM.
constexpr unsigned kBoundSeconds = 60;

// Which faults a call can meet: any call, EIO; besides,
enum Kind : unsigned {
  kTransfer = 1,  // it moves bytes: it may move fewer, or be interrupted
  kWait = 2,      // it waits: it may be interrupted
  kRoom = 4,      // it may need room on the device: ENOSPC
  kNewFd = 8,     // it makes a descriptor: EMFILE
  kSync = 16,     // it stores a file: the file system may not be able to
};

// What a call works on, for the log.
enum class Target { kNone, kFd, kPath, kAt };

// Where a transfer's length is.
enum Length : int { kNoLength = -1, kIov = -2, kMsg = -3 };

struct Call {
  long nr;
  const char* name;
  unsigned kind;
  Target target;
  int arg;     // the fd's or path's argument; for kAt the directory's, the path next
  int length;  // a transfer's length argument, kIov or kMsg
};

// Every system call on files, directories, pipes and sockets.
constexpr Call kCalls[] = {
    {SYS_read, "read", kTransfer, Target::kFd, 0, 2},
    {SYS_write, "write", kTransfer | kRoom, Target::kFd, 0, 2},
    {SYS_pread64, "pread64", kTransfer, Target::kFd, 0, 2},
    {SYS_pwrite64, "pwrite64", kTransfer | kRoom, Target::kFd, 0, 2},
    {SYS_readv, "readv", kTransfer, Target::kFd, 0, kIov},
    {SYS_writev, "writev", kTransfer | kRoom, Target::kFd, 0, kIov},
    {SYS_preadv, "preadv", kTransfer, Target::kFd, 0, kIov},
    {SYS_pwritev, "pwritev", kTransfer | kRoom, Target::kFd, 0, kIov},
    {SYS_preadv2, "preadv2", kTransfer, Target::kFd, 0, kIov},
    {SYS_pwritev2, "pwritev2", kTransfer | kRoom, Target::kFd, 0, kIov},
    {SYS_sendto, "sendto", kTransfer, Target::kFd, 0, 2},
    {SYS_recvfrom, "recvfrom", kTransfer, Target::kFd, 0, 2},
    {SYS_sendmsg, "sendmsg", kTransfer, Target::kFd, 0, kMsg},
    {SYS_recvmsg, "recvmsg", kTransfer, Target::kFd, 0, kMsg},
    {SYS_sendfile, "sendfile", kTransfer | kRoom, Target::kFd, 0, 3},
    {SYS_copy_file_range, "copy_file_range", kTransfer | kRoom, Target::kFd, 2, 4},
    {SYS_splice, "splice", kTransfer | kRoom, Target::kFd, 2, 4},
    {SYS_connect, "connect", kWait, Target::kFd, 0, kNoLength},
    {SYS_accept, "accept", kWait | kNewFd, Target::kFd, 0, kNoLength},
    {SYS_accept4, "accept4", kWait | kNewFd, Target::kFd, 0, kNoLength},
    {SYS_poll, "poll", kWait, Target::kNone, 0, kNoLength},
    {SYS_ppoll, "ppoll", kWait, Target::kNone, 0, kNoLength},
    {SYS_select, "select", kWait, Target::kNone, 0, kNoLength},
    {SYS_pselect6, "pselect6", kWait, Target::kNone, 0, kNoLength},
    {SYS_epoll_wait, "epoll_wait", kWait, Target::kNone, 0, kNoLength},
    {SYS_epoll_pwait, "epoll_pwait", kWait, Target::kNone, 0, kNoLength},
    {SYS_open, "open", kRoom | kNewFd, Target::kPath, 0, kNoLength},
    {SYS_openat, "openat", kRoom | kNewFd, Target::kAt, 0, kNoLength},
    {SYS_openat2, "openat2", kRoom | kNewFd, Target::kAt, 0, kNoLength},
    {SYS_creat, "creat", kRoom | kNewFd, Target::kPath, 0, kNoLength},
    {SYS_close, "close", kRoom, Target::kFd, 0, kNoLength},
    {SYS_fsync, "fsync", kRoom | kSync, Target::kFd, 0, kNoLength},
    {SYS_fdatasync, "fdatasync", kRoom | kSync, Target::kFd, 0, kNoLength},
    {SYS_sync_file_range, "sync_file_range", kRoom, Target::kFd, 0, kNoLength},
    {SYS_syncfs, "syncfs", kRoom, Target::kFd, 0, kNoLength},
    {SYS_ftruncate, "ftruncate", kRoom, Target::kFd, 0, kNoLength},
    {SYS_truncate, "truncate", kRoom, Target::kPath, 0, kNoLength},
    {SYS_fallocate, "fallocate", kRoom, Target::kFd, 0, kNoLength},
    {SYS_flock, "flock", 0, Target::kFd, 0, kNoLength},
    {SYS_fcntl, "fcntl", kNewFd, Target::kFd, 0, kNoLength},
    {SYS_ioctl, "ioctl", 0, Target::kFd, 0, kNoLength},
    {SYS_lseek, "lseek", 0, Target::kFd, 0, kNoLength},
    {SYS_mmap, "mmap", 0, Target::kFd, 4, kNoLength},
    {SYS_dup, "dup", kNewFd, Target::kFd, 0, kNoLength},
    {SYS_dup2, "dup2", kNewFd, Target::kFd, 0, kNoLength},
    {SYS_dup3, "dup3", kNewFd, Target::kFd, 0, kNoLength},
    {SYS_pipe, "pipe", kNewFd, Target::kNone, 0, kNoLength},
    {SYS_pipe2, "pipe2", kNewFd, Target::kNone, 0, kNoLength},
    {SYS_socket, "socket", kNewFd, Target::kNone, 0, kNoLength},
    {SYS_socketpair, "socketpair", kNewFd, Target::kNone, 0, kNoLength},
    {SYS_bind, "bind", kRoom, Target::kFd, 0, kNoLength},
    {SYS_listen, "listen", 0, Target::kFd, 0, kNoLength},
    {SYS_shutdown, "shutdown", 0, Target::kFd, 0, kNoLength},
    {SYS_getdents, "getdents", 0, Target::kFd, 0, kNoLength},
    {SYS_getdents64, "getdents64", 0, Target::kFd, 0, kNoLength},
    {SYS_stat, "stat", 0, Target::kPath, 0, kNoLength},
    {SYS_lstat, "lstat", 0, Target::kPath, 0, kNoLength},
    {SYS_fstat, "fstat", 0, Target::kFd, 0, kNoLength},
    {SYS_newfstatat, "newfstatat", 0, Target::kAt, 0, kNoLength},
    {SYS_statx, "statx", 0, Target::kAt, 0, kNoLength},
    {SYS_statfs, "statfs", 0, Target::kPath, 0, kNoLength},
    {SYS_fstatfs, "fstatfs", 0, Target::kFd, 0, kNoLength},
    {SYS_access, "access", 0, Target::kPath, 0, kNoLength},
    {SYS_faccessat, "faccessat", 0, Target::kAt, 0, kNoLength},
    {SYS_faccessat2, "faccessat2", 0, Target::kAt, 0, kNoLength},
    {SYS_readlink, "readlink", 0, Target::kPath, 0, kNoLength},
    {SYS_readlinkat, "readlinkat", 0, Target::kAt, 0, kNoLength},
    {SYS_mkdir, "mkdir", kRoom, Target::kPath, 0, kNoLength},
    {SYS_mkdirat, "mkdirat", kRoom, Target::kAt, 0, kNoLength},
    {SYS_rmdir, "rmdir", 0, Target::kPath, 0, kNoLength},
    {SYS_unlink, "unlink", 0, Target::kPath, 0, kNoLength},
    {SYS_unlinkat, "unlinkat", 0, Target::kAt, 0, kNoLength},
    {SYS_rename, "rename", kRoom, Target::kPath, 0, kNoLength},
    {SYS_renameat, "renameat", kRoom, Target::kAt, 0, kNoLength},
    {SYS_renameat2, "renameat2", kRoom, Target::kAt, 0, kNoLength},
    {SYS_link, "link", kRoom, Target::kPath, 1, kNoLength},
    {SYS_linkat, "linkat", kRoom, Target::kAt, 2, kNoLength},
    {SYS_symlink, "symlink", kRoom, Target::kPath, 1, kNoLength},
    {SYS_symlinkat, "symlinkat", kRoom, Target::kAt, 1, kNoLength},
    {SYS_chmod, "chmod", 0, Target::kPath, 0, kNoLength},
    {SYS_fchmod, "fchmod", 0, Target::kFd, 0, kNoLength},
    {SYS_fchmodat, "fchmodat", 0, Target::kAt, 0, kNoLength},
    {SYS_utimensat, "utimensat", 0, Target::kAt, 0, kNoLength},
    {SYS_mknod, "mknod", kRoom, Target::kPath, 0, kNoLength},
    {SYS_mknodat, "mknodat", kRoom, Target::kAt, 0, kNoLength},
    {SYS_chdir, "chdir", 0, Target::kPath, 0, kNoLength},
    {SYS_fchdir, "fchdir", 0, Target::kFd, 0, kNoLength},
};

// The state of the run, set before the filter is on.
long fault_at = 0;  // the call to fail, counting from 1; 0 lists every call
Mode mode = Mode::kEio;
long calls = 0;
int log_fd = -1;
uint64_t random_at = 0;  // how far the fixed stream has been served

long Raw(long nr, const long* a) { return faultshim_syscall(nr, a[0], a[1], a[2], a[3], a[4], a[5]); }

const Call* Find(long nr) {
  for (const Call& c : kCalls) {
    if (c.nr == nr) return &c;
  }
  return nullptr;
}

// A mapping of memory, not of a file: no I/O.
bool Anonymous(const Call& c, const long* a) {
  return c.nr == SYS_mmap && ((a[3] & MAP_ANONYMOUS) != 0 || static_cast<int>(a[4]) < 0);
}

// The bytes a transfer asks to move.
size_t Asked(const Call& c, const long* a) {
  const iovec* iov = nullptr;
  size_t n = 0;
  if (c.length >= 0) return static_cast<size_t>(a[c.length]);
  if (c.length == kIov) {
    iov = reinterpret_cast<const iovec*>(a[1]);
    n = static_cast<size_t>(a[2]);
  } else if (c.length == kMsg) {
    const msghdr* m = reinterpret_cast<const msghdr*>(a[1]);
    iov = m->msg_iov;
    n = m->msg_iovlen;
  }
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) total += iov[i].iov_len;
  return total;
}

bool Applies(Mode m, const Call& c, const long* a) {
  switch (m) {
    case Mode::kEio:
      return true;
    case Mode::kEnospc:
      return (c.kind & kRoom) != 0;
    case Mode::kEmfile:
      // Of fcntl, only F_DUPFD and F_DUPFD_CLOEXEC make a descriptor.
      return (c.kind & kNewFd) != 0 &&
             (c.nr != SYS_fcntl || a[1] == F_DUPFD || a[1] == F_DUPFD_CLOEXEC);
    case Mode::kShort:
      return (c.kind & kTransfer) != 0 && Asked(c, a) > 1;
    case Mode::kEintr:
      return (c.kind & (kTransfer | kWait)) != 0;
    case Mode::kEinval:
    case Mode::kEnotsup:
    case Mode::kEbadf:
      return (c.kind & kSync) != 0;
  }
  return false;
}

// The first byte of the first buffer of iov that has one.
iovec FirstByte(const iovec* iov, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (iov[i].iov_len > 0) return {iov[i].iov_base, 1};
  }
  return {nullptr, 0};
}

// Makes the transfer, moving one byte only.
long OneByte(const Call& c, const long* a) {
  long b[6] = {a[0], a[1], a[2], a[3], a[4], a[5]};
  if (c.length >= 0) {
    b[c.length] = 1;
    return Raw(c.nr, b);
  }
  if (c.length == kIov) {
    iovec one = FirstByte(reinterpret_cast<const iovec*>(a[1]), static_cast<size_t>(a[2]));
    b[1] = reinterpret_cast<long>(&one);
    b[2] = 1;
    return Raw(c.nr, b);
  }
  msghdr* m = reinterpret_cast<msghdr*>(a[1]);
  msghdr copy = *m;
  iovec one = FirstByte(m->msg_iov, m->msg_iovlen);
  copy.msg_iov = &one;
  copy.msg_iovlen = 1;
  b[1] = reinterpret_cast<long>(&copy);
  long r = Raw(c.nr, b);
  m->msg_namelen = copy.msg_namelen;
  m->msg_controllen = copy.msg_controllen;
  m->msg_flags = copy.msg_flags;
  return r;
}

// A line of text, made without the C library: the handler may run inside it.
class Line {
 public:
  Line& operator<<(const char* s) {
    while (*s && n_ < kSize) buf_[n_++] = *s++;
    return *this;
  }
  Line& operator<<(long v) {
    char digits[24];
    int k = 0;
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      digits[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) *this << "-";
    while (k > 0 && n_ < kSize) buf_[n_++] = digits[--k];
    return *this;
  }
  // Where fd leads: a path, or the kind of a pipe or socket.
  Line& Fd(long fd) {
    *this << fd << ":";
    Line link;
    link << "/proc/self/fd/" << fd;
    char target[512];
    long a[6] = {reinterpret_cast<long>(link.c_str()), reinterpret_cast<long>(target),
                 static_cast<long>(sizeof target - 1)};
    long r = Raw(SYS_readlink, a);
    if (r <= 0) return *this << "?";
    target[r] = '\0';
    // "pipe:[123]": the number differs from run to run, the kind does not.
    if (target[0] != '/') {
      if (char* colon = strchr(target, ':')) *colon = '\0';
    }
    return *this << target;
  }
  const char* c_str() {
    buf_[n_] = '\0';
    return buf_;
  }
  // Appends it to the log with a newline.
  void Write() {
    buf_[n_] = '\n';
    long a[6] = {log_fd, reinterpret_cast<long>(buf_), static_cast<long>(n_ + 1)};
    Raw(SYS_write, a);
  }

 private:
  static constexpr size_t kSize = 1024;
  char buf_[kSize + 1];
  size_t n_ = 0;
};

void Describe(Line& line, const Call& c, const long* a) {
  line << c.name << " ";
  switch (c.target) {
    case Target::kNone:
      line << "-";
      break;
    case Target::kFd:
      line.Fd(a[c.arg]);
      break;
    case Target::kPath:
      line << (a[c.arg] != 0 ? reinterpret_cast<const char*>(a[c.arg]) : "-");
      break;
    case Target::kAt: {
      const char* path = reinterpret_cast<const char*>(a[c.arg + 1]);
      int dir = static_cast<int>(a[c.arg]);
      if (path == nullptr || path[0] == '\0') {
        line.Fd(dir);
      } else if (path[0] == '/' || dir == AT_FDCWD) {
        line << path;
      } else {
        line.Fd(dir) << "/" << path;
      }
      break;
    }
  }
}

// splitmix64: any fixed stream serves.
uint64_t Mix(uint64_t z) {
  z = (z + 1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

long Random(const long* a) {
  uint8_t* out = reinterpret_cast<uint8_t*>(a[0]);
  size_t n = static_cast<size_t>(a[1]);
  for (size_t i = 0; i < n; ++i, ++random_at) {
    out[i] = static_cast<uint8_t>(Mix(random_at / 8) >> (8 * (random_at % 8)));
  }
  return static_cast<long>(n);
}

long Handle(long nr, const long* a) {
  if (nr == SYS_getrandom) return Random(a);
  const Call* c = Find(nr);
  if (c == nullptr || Anonymous(*c, a)) return Raw(nr, a);
  long n = ++calls;
  if (fault_at == 0) {
    Line line;
    line << "call " << n << " ";
    Describe(line, *c, a);
    line << " ";
    for (Mode m : vesk::faultshim::kModes) {
      if (Applies(m, *c, a)) line << vesk::faultshim::Name(m) << ",";
    }
    line.Write();
    return Raw(nr, a);
  }
  if (n != fault_at) return Raw(nr, a);
  Line line;
  line << (Applies(mode, *c, a) ? "fault " : "miss ") << n << " ";
  Describe(line, *c, a);
  line << " " << vesk::faultshim::Name(mode);
  line.Write();
  if (!Applies(mode, *c, a)) return Raw(nr, a);
  if (mode == Mode::kShort) return OneByte(*c, a);
  // A close that fails has let go of the descriptor all the same.
  if (nr == SYS_close) Raw(nr, a);
  return -vesk::faultshim::Errno(mode);
}

void OnSys(int, siginfo_t* info, void* context) {
  greg_t* r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  long a[6] = {r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8], r[REG_R9]};
  r[REG_RAX] = Handle(info->si_syscall, a);
}

// Traps every call of kCalls and getrandom, but for the shim's own.
bool Filter() {
  constexpr size_t kHead = 9;
  sock_filter prog[kHead + 2 * (sizeof kCalls / sizeof kCalls[0] + 1) + 1];
  const uint64_t own = reinterpret_cast<uint64_t>(faultshim_syscall_return);
  const uint32_t ip = offsetof(seccomp_data, instruction_pointer);
  sock_filter head[kHead] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ip),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(own), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ip + 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(own >> 32), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  size_t n = 0;
  for (const sock_filter& f : head) prog[n++] = f;
  auto trap = [&](long nr) {
    prog[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1);
    prog[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP);
  };
  for (const Call& c : kCalls) trap(c.nr);
  trap(SYS_getrandom);
  prog[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog fprog = {static_cast<unsigned short>(n), prog};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// The CPU the process runs on becomes the only one it may run on.
void Pin() {
  int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

__attribute__((constructor)) void Start() {
  const char* log = getenv(vesk::faultshim::kLogVar);
  if (log == nullptr) return;
  int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Kept out of the way of the descriptors the program opens.
  log_fd = fcntl(fd, F_DUPFD_CLOEXEC, 500);
  close(fd);
  if (log_fd < 0) return;
  if (const char* f = getenv(vesk::faultshim::kFaultVar)) {
    char* end;
    fault_at = strtol(f, &end, 10);
    if (*end != ':' || !vesk::faultshim::Parse(end + 1, mode)) fault_at = -1;
  }
  Pin();
  alarm(kBoundSeconds);
  struct sigaction sa = {};
  sa.sa_sigaction = OnSys;
  sa.sa_flags = SA_SIGINFO;
  if (fault_at < 0 || sigaction(SIGSYS, &sa, nullptr) != 0 || !Filter()) {
    Line line;
    line << "unavailable " << (fault_at < 0 ? "bad " : "no filter ") << static_cast<long>(errno);
    line.Write();
    _exit(125);
  }
  Line line;
  line << "ready";
  line.Write();
}

}  // namespace

#endif  // defined(__x86_64__)
