// Command-line flags, parsed the way Go's flag package does in its
// continue-on-error mode, which is what users of this tool expect:
//   -name or --name; a value after "=" or as the next argument (even one that
//   begins with a dash); a switch takes a value only after "=";
//   parsing stops at the first non-flag, at a lone "-", and after "--";
//   a flag given twice keeps its last value.
// Unlike Go's, it refuses any argument left where parsing stops: no command
// takes one, and a typo that ended the flags early would drop those after it.
// A failure writes its diagnostic and the flag listing to the output and
// returns the diagnostic as the error; -h or -help writes the listing only.
#ifndef VESK_CMD_VESK_COURIER_FLAGS_H_
#define VESK_CMD_VESK_COURIER_FLAGS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesk::cmd {

inline const Error ErrHelp = Error::New("flag: help requested");

class FlagSet {
 public:
  // name titles the listing; diagnostics and the listing go to the
  // descriptor output.
  FlagSet(std::string name, int output) : name_(std::move(name)), output_(output) {}

  // A text flag; its default is the empty text.
  void Text(std::string_view name, std::string_view help, std::string* value);
  // A switch; its default is false.
  void Switch(std::string_view name, std::string_view help, bool* value);

  // Parses the arguments that follow the command word. An argument left
  // where parsing stops fails as "unexpected argument: %q", naming the first.
  Error Parse(std::span<const std::string> args);

  // "Usage of NAME:", then for each flag in ascending order of name
  // "  -name string" (or "  -name" for a switch) and "    \thelp".
  std::string Listing() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::string* text;  // exactly one of text and on is set
    bool* on;
  };

  const Flag* Find(std::string_view name) const;
  Error Fail(std::string message) const;

  std::string name_;
  int output_;
  std::vector<Flag> flags_;
};

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_FLAGS_H_
