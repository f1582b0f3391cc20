/*
 * Derives a build identity once: it walks the program's note segments for a GNU build-id and,
 * failing that, reads the whole executable through /proc/self/exe. It then hashes whichever it
 * found with SHA-256, and gives empty bytes when neither can be read.
 */
#include "platform/build_id.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/crypto.h"
#include "platform/fd.h"

namespace vesk::platform {

namespace {

// The description of the main program's NT_GNU_BUILD_ID note, if it has one.
std::optional<Bytes> buildIdNote() {
  std::optional<Bytes> found;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        // The first object listed is the program itself.
        auto& out = *static_cast<std::optional<Bytes>*>(data);
        // The loop stops across segments once a note has been found.
        for (int i = 0; i < info->dlpi_phnum && !out; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_NOTE) continue;
          const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
          const uint8_t* end = p + ph.p_memsz;
          auto align4 = [](size_t n) { return (n + 3) & ~size_t{3}; };
          // Each note is a header, then a name and a description, each padded to 4 bytes; a
          // description that would run past the segment ends that segment's walk.
          while (end - p >= static_cast<ptrdiff_t>(sizeof(ElfW(Nhdr)))) {
            ElfW(Nhdr) n;
            std::memcpy(&n, p, sizeof n);
            const uint8_t* name = p + sizeof n;
            const uint8_t* desc = name + align4(n.n_namesz);
            if (desc > end || static_cast<size_t>(end - desc) < n.n_descsz) break;
            // The name is "GNU" with its terminating NUL, hence a size of 4.
            if (n.n_type == NT_GNU_BUILD_ID && n.n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0 && n.n_descsz > 0) {
              out = Bytes(desc, desc + n.n_descsz);
              break;
            }
            p = desc + align4(n.n_descsz);
          }
        }
        // A nonzero return ends the iteration after the first object.
        return 1;
      },
      &found);
  return found;
}

// The bytes of the program file that is running.
std::optional<Bytes> programFile() {
  Fd f(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return std::nullopt;
  Bytes out;
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(f.get(), buf, sizeof buf);
    // A read that a signal interrupts is retried; any other error gives nullopt.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) return out;
    out.insert(out.end(), buf, buf + r);
  }
}

}  // namespace

ByteView BuildID() {
  // A function-local static is initialised once, even when threads race to call this.
  static const Bytes id = [] {
    std::optional<Bytes> from = buildIdNote();
    if (!from) from = programFile();
    if (!from) return Bytes();
    Digest d = Sha256(*from);
    return Bytes(d.begin(), d.end());
  }();
  return id;
}

}  // namespace vesk::platform
