// What the support programs (vesk-sample, vesk-mkcarrier, vesk-daemon) share
// on their command lines: checked numbers, the passphrase, and failing with
// the program's name in front.
#ifndef VESK_TOOLS_CLI_CLI_H_
#define VESK_TOOLS_CLI_CLI_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace vesk::cli {

// text as a decimal whole number from min to max, all of it; otherwise
// "FLAG wants a whole number from MIN to MAX, not "TEXT"".
Result<int> ParseNumber(std::string_view flag, std::string_view text, int min, int max);

// VESK_PASSPHRASE, exactly as set; unset and empty are refused.
Result<std::string> Passphrase();

// Writes "PROGRAM: MESSAGE" and a newline to standard error, the message
// without a newline of its own at the end, and returns status.
int Fail(std::string_view program, std::string_view message, int status);

// True when args holds -h or --help.
bool WantsHelp(int argc, char** argv);

}  // namespace vesk::cli

#endif  // VESK_TOOLS_CLI_CLI_H_
