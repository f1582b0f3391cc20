// Each OpenSSL allocation of a call failed in turn, in a child process of its
// own: the call must then give its full result or throw std::bad_alloc, never
// an error of its own, which a caller would read as a bad key or input.
#include <openssl/crypto.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "platform/aead.h"
#include "platform/crypto.h"

namespace vesk::platform {
namespace {

// The allocation to fail, counted from the process's first; the others
// succeed. -1: none.
long fail_at = -1;
long allocations = 0;

void* Malloc(size_t n, const char*, int) {
  return allocations++ == fail_at ? nullptr : std::malloc(n);
}
void* Realloc(void* p, size_t n, const char*, int) {
  return allocations++ == fail_at ? nullptr : std::realloc(p, n);
}
void Free(void* p, const char*, int) { std::free(p); }

// Before OpenSSL allocates anything, which is the only time it takes these.
const bool kCounting = CRYPTO_set_mem_functions(Malloc, Realloc, Free) == 1;

using Call = std::function<Result<Bytes>()>;

struct Outcome {
  std::string what;  // the call's output in hex, "out of memory" or "error: ..."
  long allocations;  // how many the call made
};

// Runs call in a child where the call's allocation number fail (from 0)
// fails; -1: none.
Outcome RunFailing(const Call& call, long fail) {
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed", 0};
  pid_t pid = fork();
  if (pid < 0) return {"fork failed", 0};
  if (pid == 0) {
    close(fds[0]);
    const long start = allocations;
    fail_at = fail < 0 ? -1 : start + fail;
    std::string what;
    try {
      Result<Bytes> r = call();
      what = r ? HexEncode(*r) : "error: " + r.error().Message();
    } catch (const std::bad_alloc&) {
      what = "out of memory";
    }
    std::string report = std::to_string(allocations - start) + " " + what;
    _exit(write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0
                                                                                             : 1);
  }
  close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.find(' ') == std::string::npos) {
    return {"the child ended with status " + std::to_string(status), 0};
  }
  size_t space = report.find(' ');
  return {report.substr(space + 1), std::stol(report.substr(0, space))};
}

TEST(AllocationFailure, IsOutOfMemoryOrChangesNothing) {
  ASSERT_TRUE(kCounting) << "OpenSSL allocated before the test could count";
  const Bytes key(32, 7), nonce(12, 9), text(100, 1);
  struct Case {
    const char* name;
    Call call;
  } cases[] = {
      {"pbkdf2",
       [] {
         Bytes out(32);
         if (Error e = Pbkdf2Sha256(AsBytes("passphrase"), AsBytes("salt"), 2, out)) {
           return Result<Bytes>(std::unexpected(e));
         }
         return Result<Bytes>(out);
       }},
      {"hkdf",
       [] {
         Bytes out(42);
         if (Error e = Hkdf(AsBytes("ikm"), AsBytes("salt"), AsBytes("info"), out)) {
           return Result<Bytes>(std::unexpected(e));
         }
         return Result<Bytes>(out);
       }},
      {"hmac key",
       [&] {
         Result<HmacSha256Key> k = HmacSha256Key::New(key);
         if (!k) return Result<Bytes>(std::unexpected(k.error()));
         Digest d = k->Sum(text);
         return Result<Bytes>(Bytes(d.begin(), d.end()));
       }},
      {"aes-gcm seal and open",
       [&] {
         Result<Aes256Gcm> gcm = Aes256Gcm::New(key);
         if (!gcm) return Result<Bytes>(std::unexpected(gcm.error()));
         Result<Bytes> sealed = gcm->Seal(nonce, text, AsBytes("ad"));
         if (!sealed) return sealed;
         return gcm->Open(nonce, *sealed, AsBytes("ad"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Once here, so that the children start from a library that has loaded
    // its algorithms, as a program has after its first call: otherwise each
    // would fail a thousand allocations of the library's start.
    (void)c.call();
    Outcome whole = RunFailing(c.call, -1);
    ASSERT_GT(whole.allocations, 0) << whole.what;
    ASSERT_EQ(whole.what.find_first_not_of("0123456789abcdef"), std::string::npos) << whole.what;
    for (long fail = 0; fail < whole.allocations; ++fail) {
      Outcome r = RunFailing(c.call, fail);
      if (r.what != "out of memory") {
        EXPECT_EQ(r.what, whole.what)
            << "allocation " << fail << " of " << whole.allocations << " failed";
      }
    }
  }
}

}  // namespace
}  // namespace vesk::platform
