#include "carrier/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "base/hex.h"
#include "carrier/errors.h"
#include "platform/crypto.h"
#include "platform/fd.h"
#include "platform/file.h"

namespace vesk::carrier {

namespace {

// Lexical cleaning of a "/"-separated path: repeated separators and "."
// elements go, each ".." takes the element before it with it, and a ".." at
// the top of a rooted path vanishes. The empty path cleans to ".".
std::string clean(std::string_view p) {
  bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
      }
      continue;
    }
    elems.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out += '/';
    out += elems[k];
  }
  return out.empty() ? "." : out;
}

// The cleaned form of name with a leading "/", or the bad-name error.
Result<std::string> cleanName(std::string_view name) {
  if (name.empty() || name.find('\\') != std::string_view::npos) {
    return std::unexpected(Errorf("carrier: bad name %q", {name}));
  }
  std::string c = clean("/" + std::string(name));
  if (c == "/") return std::unexpected(Errorf("carrier: bad name %q", {name}));
  return c;
}

// True when name is already clean: no empty, "." or ".." element, and no
// backslash. Most names are, and need no cleaning.
bool isClean(std::string_view name) {
  if (name.empty() || name.find('\\') != std::string_view::npos) return false;
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = std::min(name.find('/', i), name.size());
    std::string_view e = name.substr(i, j - i);
    if (e.empty() || e == "." || e == "..") return false;
    i = j + 1;
  }
  return true;
}

std::string join(const std::string& base, std::string_view rel) {
  if (base == ".") return std::string(rel);
  if (base == "/") return "/" + std::string(rel);
  return base + "/" + std::string(rel);
}

bool isTemp(std::string_view base_name) { return base_name.starts_with(kTempPrefix); }

// One entry of a directory, as readdir gave it: its name is kept in its
// level's names, NUL-terminated.
struct Entry {
  uint32_t at;
  uint32_t size;
  unsigned char type;
};

// A directory being walked: its entries, read whole and sorted by name
// before any is visited, and where it lies.
struct Level {
  std::string names;
  std::vector<Entry> entries;
  const char* name(const Entry& e) const { return names.data() + e.at; }
  std::string_view view(const Entry& e) const { return {names.data() + e.at, e.size}; }
  size_t next = 0;
  size_t rel_size = 0;  // of the walk's relative path, up to this directory
  dev_t dev = 0;
  ino_t ino = 0;
};

// Reads every entry of the directory open as fd but "." and "..".
Error readEntries(int fd, const std::string& p, Level& level) {
  // The stream takes a copy, so that fd stays open to reach the entries by.
  int copy = ::dup(fd);
  if (copy < 0) return platform::SysError("open " + p, errno);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(copy), ::closedir);
  if (!d) {
    int e = errno;
    ::close(copy);
    return platform::SysError("open " + p, e);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return platform::SysError("stat " + p, errno);
  level.dev = st.st_dev;
  level.ino = st.st_ino;
  while (true) {
    errno = 0;
    const dirent* ent = ::readdir(d.get());
    if (!ent) {
      if (errno != 0) return platform::SysError("readdirent " + p, errno);
      break;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    level.entries.push_back({static_cast<uint32_t>(level.names.size()),
                             static_cast<uint32_t>(name.size()), ent->d_type});
    level.names.append(name);
    level.names.push_back('\0');
  }
  // In name order, the walk mostly gives its names already sorted.
  std::ranges::sort(level.entries,
                    [&](const Entry& a, const Entry& b) { return level.view(a) < level.view(b); });
  return {};
}

// Walks the directory open as fd (path base + "/" + rel, rel its name below
// the root), appending the names of everything that is not a directory.
// Takes fd over. The walk holds one directory open at a time and none on the
// stack, so any depth the file system allows works, in memory linear in the
// entries: it goes down by name and back up by "..", checked to lead where it
// came from.
Error walk(int fd, const std::string& base, std::string rel, std::vector<std::string>& out) {
  platform::Fd dir(fd);
  auto path = [&](std::string_view name = {}) {
    std::string p = join(base, rel);
    if (!name.empty()) p += "/" + std::string(name);
    return p;
  };
  std::vector<Level> levels(1);
  levels.back().rel_size = rel.size();
  if (Error e = readEntries(dir.get(), path(), levels.back())) return e;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      if (levels.empty()) break;
      // Back up to the parent, or to it by path when ".." leads elsewhere.
      rel.resize(levels.back().rel_size);
      dir = platform::Fd(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat st;
      if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || st.st_dev != levels.back().dev ||
          st.st_ino != levels.back().ino) {
        dir = platform::Fd(::open(path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid()) return platform::SysError("open " + path(), errno);
      }
      continue;
    }
    const Entry& ent = level.entries[level.next++];
    const std::string_view name = level.view(ent);
    bool is_dir = ent.type == DT_DIR;
    if (ent.type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dir.get(), level.name(ent), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return platform::SysError("lstat " + path(name), errno);
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (!is_dir) {
      if (isTemp(name)) continue;
      std::string& file = out.emplace_back();
      file.reserve(rel.size() + 1 + name.size());
      file.append(rel).append(1, '/').append(name);
      continue;
    }
    platform::Fd child(
        ::openat(dir.get(), level.name(ent), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) {
      if (errno == ENOENT) continue;
      return platform::SysError("open " + path(name), errno);
    }
    rel.append(1, '/').append(name);
    dir = std::move(child);
    Level& down = levels.emplace_back();
    down.rel_size = rel.size();
    if (Error e = readEntries(dir.get(), path(), down)) return e;
  }
  return {};
}

}  // namespace

int64_t FileClock() {
  timespec t;
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &t) != 0) return 0;
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

FS::FS(std::string root)
    : root_(std::move(root)),
      base_(clean(root_)),
      dir_(::open(base_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

Result<std::string> FS::relative(std::string_view name) const {
  if (isClean(name)) return std::string(name);
  Result<std::string> c = cleanName(name);
  if (!c) return std::unexpected(c.error());
  return c->substr(1);
}

Result<std::string> FS::path(std::string_view name) const {
  Result<std::string> rel = relative(name);
  if (!rel) return std::unexpected(rel.error());
  return join(base_, *rel);
}

int FS::openName(const std::string& rel) const {
  // A named pipe must not hang the command waiting for a writer.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  int fd;
  do {
    fd = dir_.valid() ? ::openat(dir_.get(), rel.c_str(), kFlags)
                      : ::open(join(base_, rel).c_str(), kFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Result<bool> FS::Exists(std::string_view name) const {
  Result<std::string> p = path(name);
  if (!p) return std::unexpected(p.error());
  struct stat st;
  if (::stat(p->c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(platform::SysError("stat " + *p, errno));
}

Result<std::vector<std::string>> FS::List(std::string_view dir) const {
  Result<std::string> c = cleanName(dir);
  if (!c) return std::unexpected(c.error());
  std::string rel = c->substr(1);
  std::string p = join(base_, rel);
  std::vector<std::string> out;
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return out;
    return std::unexpected(platform::SysError("lstat " + p, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (!isTemp(rel.substr(rel.rfind('/') + 1))) out.push_back(rel);
    return out;
  }
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    return std::unexpected(platform::SysError("open " + p, errno));
  }
  if (Error e = walk(fd, base_, rel, out)) return std::unexpected(e);
  if (!std::ranges::is_sorted(out)) std::ranges::sort(out);
  return out;
}

std::vector<std::string> FS::Parts(std::string_view dir) const {
  std::vector<std::string> whole = {std::string(dir)};
  Result<std::string> c = cleanName(dir);
  if (!c) return whole;
  std::string rel = c->substr(1);
  std::string p = join(base_, rel);
  platform::Fd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Level level;
  if (!fd.valid() || readEntries(fd.get(), p, level)) return whole;
  // A part's List cleans its name and looks at it before it walks, where the
  // walk of dir only goes down: a name that does not clean as it is, or an
  // entry that cannot be looked at, is left to the walk of the whole.
  std::vector<std::string> parts;
  parts.reserve(level.entries.size());
  for (const Entry& e : level.entries) {
    std::string part = rel + "/" + std::string(level.view(e));
    struct stat st;
    if (!isClean(part) || ::fstatat(fd.get(), level.name(e), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return whole;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

namespace {

// The FileID of what lstat found; unknown for anything but a regular file.
FileID identified(int r, const struct stat& st) {
  if (r != 0 || !S_ISREG(st.st_mode)) return {};
  auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

FileID FS::Identify(std::string_view name) const {
  Result<std::string> rel = relative(name);
  if (!rel) return {};
  struct stat st;
  int r = dir_.valid() ? ::fstatat(dir_.get(), rel->c_str(), &st, AT_SYMLINK_NOFOLLOW)
                       : ::lstat(join(base_, *rel).c_str(), &st);
  return identified(r, st);
}

void FS::Identify(std::span<const std::string> names, std::span<FileID> out) const {
  // Each file by its last component, from its directory opened once for the
  // names in a row that share it: the path is walked once, not per name.
  std::string_view at;
  platform::Fd dir;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    size_t slash = name.rfind('/');
    if (!dir_.valid() || slash == std::string::npos || !isClean(name)) {
      out[i] = Identify(name);
      continue;
    }
    std::string_view parent(name.data(), slash);
    if (parent != at) {
      at = parent;
      dir = platform::Fd(
          ::openat(dir_.get(), std::string(parent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    struct stat st;
    out[i] = identified(
        dir.valid() ? ::fstatat(dir.get(), name.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) : -1,
        st);
  }
}

Result<Bytes> FS::Read(std::string_view name, int64_t limit) const {
  Bytes out;
  if (Error err = ReadInto(name, limit, out, nullptr)) return std::unexpected(err);
  return out;
}

Error FS::ReadInto(std::string_view name, int64_t limit, Bytes& out, FileID* id) const {
  if (id) *id = {};
  Result<std::string> rel = relative(name);
  if (!rel) return rel.error();
  platform::Fd f(openName(*rel));
  if (!f.valid()) {
    if (errno == ENOENT) return Errorf("%w: %s", {ErrNotFound, name});
    return platform::SysError("open " + join(base_, *rel), errno);
  }
  if (id) {
    struct stat st;
    *id = identified(::fstat(f.get(), &st), st);
  }
  // Reading up to limit + 1 bytes takes in a whole file within the limit; the
  // size is asked for only when that fills up or fails. Reads go on to the end,
  // as some file systems (FUSE, network ones) return a file in pieces.
  size_t want = limit < 0 ? 0 : static_cast<size_t>(limit) + 1;
  out.resize(want);
  size_t n = 0;
  int read_err = 0;
  while (n < want) {
    ssize_t r = ::read(f.get(), out.data() + n, want - n);
    if (r > 0) {
      n += static_cast<size_t>(r);
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
      read_err = errno;
      break;
    }
  }
  if (read_err == 0 && limit >= 0 && n <= static_cast<size_t>(limit)) {
    out.resize(n);
    return {};
  }

  struct stat st;
  if (::fstat(f.get(), &st) != 0) return platform::SysError("stat " + join(base_, *rel), errno);
  if (st.st_size > limit) {
    return Errorf("%w: %s (%d > %d)", {ErrOverLimit, name, int64_t{st.st_size}, limit});
  }
  if (read_err != 0 && st.st_size > 0) {
    return platform::SysError("read " + join(base_, *rel), read_err);
  }
  // Within the limit by its size, yet it read on (a device) or not at all (a
  // named pipe): its size says how much of it is the file.
  out.resize(std::min(static_cast<size_t>(st.st_size), n));
  return {};
}

Error FS::Write(std::string_view name, ByteView contents) const {
  Result<std::string> c = cleanName(name);
  if (!c) return c.error();
  std::string_view rel = std::string_view(*c).substr(1);
  std::string p = join(base_, rel);
  size_t slash = rel.rfind('/');
  std::string dir = slash == std::string_view::npos ? base_ : join(base_, rel.substr(0, slash));
  if (Error e = platform::MakeDirs(dir)) return e;

  uint8_t nonce[8];
  if (Error e = platform::RandomBytes(nonce)) return e;
  std::string tmp = join(dir, std::string(kTempPrefix) + HexEncode(nonce));
  Result<platform::Fd> f = platform::CreateExclusive(tmp);
  if (!f) return f.error();
  Error err = platform::WriteAll(f->get(), AsText(contents), "write " + tmp);
  Error stored = platform::SyncClose(std::move(*f), tmp);
  if (err.ok()) err = stored;
  // RENAME_NOREPLACE: a file that is already there stays as it was.
  if (err.ok() && ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, p.c_str(), RENAME_NOREPLACE) != 0) {
    err = platform::SysError("rename " + tmp + " " + p, errno);
  }
  if (err) ::unlink(tmp.c_str());
  return err;
}

}  // namespace vesk::carrier
