// The fault shim (libvesk_faultshim.so, preloaded with LD_PRELOAD) and what
// it is told. It counts every I/O system call of the process it is loaded
// into, whichever library makes it, from the start of the program on.
//
// FAULTSHIM_LOG=PATH turns it on. Its first line there is "ready", or
// "unavailable ..." (the process then ends with status 125). Then:
//  - without FAULTSHIM_FAULT, one line per call:
//      call N NAME TARGET MODE,MODE,...,
//    N counting from 1, TARGET a path or "FD:WHERE" (a path, or "pipe",
//    "socket" ...), then the modes that can be applied to the call;
//  - with FAULTSHIM_FAULT=N:MODE, call N fails in MODE and one line says so:
//      fault N NAME TARGET MODE
//    or "miss N ..." when MODE cannot be applied to call N.
// The shim works on x86-64 only; elsewhere it writes nothing.
#ifndef VESK_TOOLS_FAULTSHIM_FAULTSHIM_H_
#define VESK_TOOLS_FAULTSHIM_FAULTSHIM_H_

#include <cerrno>
#include <cstring>

namespace vesk::faultshim {

inline constexpr const char* kLogVar = "FAULTSHIM_LOG";
inline constexpr const char* kFaultVar = "FAULTSHIM_FAULT";

// The ways a call is made to fail, each applied to the calls that can fail so.
enum class Mode {
  kEio,     // any call
  kEnospc,  // a call that may need room on the device: writes, syncs, creation
  kEmfile,  // a call that makes a descriptor
  kShort,   // a transfer of more than one byte moves one
  kEintr,   // a transfer or a wait (connect, accept, poll) is interrupted
  // A sync the file system cannot make, as some cannot sync a directory:
  kEinval,   // the file system's word for it
  kEnotsup,  // another file system's
  kEbadf,    // a descriptor open for reading only, where a sync needs writing
};

inline constexpr Mode kModes[] = {Mode::kEio,   Mode::kEnospc, Mode::kEmfile,  Mode::kShort,
                                  Mode::kEintr, Mode::kEinval, Mode::kEnotsup, Mode::kEbadf};

// Whether m says the file system cannot sync, rather than that it failed to.
constexpr bool Unsyncable(Mode m) {
  return m == Mode::kEinval || m == Mode::kEnotsup || m == Mode::kEbadf;
}

constexpr const char* Name(Mode m) {
  switch (m) {
    case Mode::kEio:
      return "eio";
    case Mode::kEnospc:
      return "enospc";
    case Mode::kEmfile:
      return "emfile";
    case Mode::kShort:
      return "short";
    case Mode::kEintr:
      return "eintr";
    case Mode::kEinval:
      return "einval";
    case Mode::kEnotsup:
      return "enotsup";
    case Mode::kEbadf:
      return "ebadf";
  }
  return "";
}

// The error a failing call returns in m.
constexpr int Errno(Mode m) {
  switch (m) {
    case Mode::kEnospc:
      return ENOSPC;
    case Mode::kEmfile:
      return EMFILE;
    case Mode::kEintr:
      return EINTR;
    case Mode::kEinval:
      return EINVAL;
    case Mode::kEnotsup:
      return ENOTSUP;
    case Mode::kEbadf:
      return EBADF;
    default:
      return EIO;
  }
}

inline bool Parse(const char* name, Mode& m) {
  for (Mode candidate : kModes) {
    if (std::strcmp(name, Name(candidate)) == 0) {
      m = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace vesk::faultshim

#endif  // VESK_TOOLS_FAULTSHIM_FAULTSHIM_H_
