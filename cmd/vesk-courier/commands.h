// The three commands. Each takes the arguments after its command word and
// returns its failure, which the entry prints; results and progress go to io.
#ifndef VESK_CMD_VESK_COURIER_COMMANDS_H_
#define VESK_CMD_VESK_COURIER_COMMANDS_H_

#include <span>
#include <string>

#include "base/error.h"
#include "cmd/vesk-courier/streams.h"

namespace vesk::cmd {

// Writes what the live covenants let cross to one peer from the owner's carrier.
Error cmdBundle(std::span<const std::string> args, const Streams& io);

// Unseals a bundle with the reader's own carrier and writes it in the clear.
Error cmdOpen(std::span<const std::string> args, const Streams& io);

// The same on the given number of worker threads, where the two above take
// one per CPU of the affinity mask (one: no threads). What they write and
// report does not depend on it; tests compare counts.
Error cmdBundle(std::span<const std::string> args, const Streams& io, unsigned workers);
Error cmdOpen(std::span<const std::string> args, const Streams& io, unsigned workers);

// Offers the events of a bundle in the clear to a ledger daemon.
Error cmdApply(std::span<const std::string> args, const Streams& io);

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_COMMANDS_H_
