// The process entry of vesk-courier and what its commands share.
#ifndef VESK_CMD_VESK_COURIER_ENTRY_H_
#define VESK_CMD_VESK_COURIER_ENTRY_H_

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/vesk-courier/streams.h"
#include "platform/secret.h"

namespace vesk::cmd {

// Written to err, exactly, when the command word is missing or unknown.
inline constexpr std::string_view kUsage =
    "vesk-courier - move signed bytes between ledgers\n"
    "\n"
    "  vesk-courier bundle --carrier DIR --peer HEXKEY --out FILE\n"
    "                      [--after ID] [--scope ADDR] [--with-ancestry]\n"
    "  vesk-courier open   --dir DIR --in FILE --out FILE\n"
    "  vesk-courier apply  --socket PATH --in FILE\n"
    "\n"
    "bundle reads your ledger and your covenants, and writes only what may cross.\n"
    "apply is keyless: it offers bytes to a daemon and reports what it decided.\n"
    "\n"
    "Passphrase for bundle: VESK_PASSPHRASE.\n";

// A command that could not allocate what it needed, wherever that was.
inline const Error ErrOutOfMemory = Error::New("out of memory");

// Runs the command named by args[1] with the arguments after it, args[0]
// being the program name. Returns the exit status: 0 on success, 1 after
// "error: MESSAGE" for a failed command (ErrOutOfMemory when it ran out of
// memory), 2 after the usage text.
int Main(std::span<const std::string> args, const Streams& io);

// The carrier passphrase from VESK_PASSPHRASE, exactly as set; unset and
// empty are both "no passphrase: set VESK_PASSPHRASE". The process is made
// non-dumpable first, so that no core file and no other process of the same
// user can read the passphrase or the keys it unlocks.
Result<platform::SecretBytes> passphrase();

// The first 8 bytes of s (all of it when shorter), for messages.
std::string_view shortText(std::string_view s);

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_ENTRY_H_
