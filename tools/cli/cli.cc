/*
 * Helpers shared by the support programs: strict integer parsing of flag values, the passphrase
 * from the environment, one-line errors on standard error, and help detection. None keeps state
 * between calls.
 */
#include "tools/cli/cli.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace vesk::cli {

Result<int> ParseNumber(std::string_view flag, std::string_view text, int min, int max) {
  int n = 0;
  // from_chars takes an optional '-' but no '+' or spaces; a value past int's range sets ec, and a
  // stopped parse leaves end short, so "12abc" and "2147483648" both fail.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < min ||
      n > max) {
    return std::unexpected(Errorf("%s wants a whole number from %d to %d, not %q",
                                  {flag, min, max, text}));
  }
  return n;
}

Result<std::string> Passphrase() {
  const char* pass = std::getenv("VESK_PASSPHRASE");
  if (pass == nullptr || *pass == '\0') {
    return std::unexpected(Error::New("no passphrase: set VESK_PASSPHRASE"));
  }
  return std::string(pass);
}

// All trailing newlines are stripped first, so the line ends with exactly one.
int Fail(std::string_view program, std::string_view message, int status) {
  while (message.ends_with('\n')) message.remove_suffix(1);
  // Uses precision-limited %s because string_view data need not end in a NUL.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
               static_cast<int>(message.size()), message.data());
  return status;
}

bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-h" || a == "--help") return true;
  }
  return false;
}

}  // namespace vesk::cli
