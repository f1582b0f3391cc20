/*
 * Text and Switch bind each flag to a variable the caller owns. Parse then walks the arguments
 * once from the front and writes each value through that pointer as it meets it. Find matches
 * names exactly, with case, and takes the first flag registered under a name. Every failure goes
 * through Fail, which prints the diagnostic and the sorted Listing and then returns the diagnostic
 * alone. Text and Switch reset their variable when they are called, so they must run before Parse.
 */
#include "cmd/vesk-courier/flags.h"

#include <algorithm>
#include <array>
#include <utility>

#include "cmd/vesk-courier/streams.h"

namespace vesk::cmd {

namespace {

// The forms a switch accepts after "=".
bool ParseBool(std::string_view s, bool& v) {
  // Only these exact spellings are accepted. Anything else, the empty value included, leaves v
  // untouched and returns false.
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, s) != kTrue.end()) {
    v = true;
    return true;
  }
  if (std::ranges::find(kFalse, s) != kFalse.end()) {
    v = false;
    return true;
  }
  return false;
}

}  // namespace

void FlagSet::Text(std::string_view name, std::string_view help, std::string* value) {
  *value = "";
  flags_.push_back(Flag{std::string(name), std::string(help), value, nullptr});
}

void FlagSet::Switch(std::string_view name, std::string_view help, bool* value) {
  *value = false;
  flags_.push_back(Flag{std::string(name), std::string(help), nullptr, value});
}

const FlagSet::Flag* FlagSet::Find(std::string_view name) const {
  auto it = std::ranges::find(flags_, name, &Flag::name);
  return it == flags_.end() ? nullptr : &*it;
}

std::string FlagSet::Listing() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  // Sorts pointers, not the Flags, so flags_ keeps its registration order.
  std::ranges::sort(sorted, {}, &Flag::name);
  std::string out = "Usage of " + name_ + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + f->name + (f->text ? " string" : "") + "\n    \t" + f->help + "\n";
  }
  return out;
}

Error FlagSet::Fail(std::string message) const {
  Print(output_, message + "\n" + Listing());
  return Error::New(std::move(message));
}

Error FlagSet::Parse(std::span<const std::string> args) {
  while (!args.empty()) {
    const std::string& arg = args.front();
    // The empty string, a lone "-" and any argument that does not start with a dash end the loop
    // without being consumed, so the check after the loop refuses them.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg.size() == 2 && dashes == 2) {  // "--" ends the flags and is consumed
      args = args.subspan(1);
      break;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // The test is made after the dashes are stripped: "---out" leaves "-out" and "-=x" leaves
    // "=x", and both are bad syntax.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(Format("bad flag syntax: %s", {arg}));
    }
    args = args.subspan(1);

    bool has_value = false;
    std::string_view value;
    // Splits at the first "=", so "--out=a=b" gives the value "a=b" and "--out=" gives an empty
    // value.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    const Flag* flag = Find(name);
    if (!flag) {
      // Help counts only when no flag of that name is registered. It returns before later
      // arguments are looked at, so "-h --nope" still yields ErrHelp.
      if (name == "h" || name == "help") {
        Print(output_, Listing());
        return ErrHelp;
      }
      return Fail(Format("flag provided but not defined: -%s", {name}));
    }
    // A switch never takes the next argument as its value. Bare, it is set true; after "=" it
    // needs one of ParseBool's forms.
    if (flag->on) {
      if (!has_value) {
        *flag->on = true;
      } else if (!ParseBool(value, *flag->on)) {
        return Fail(Format("invalid boolean value %q for -%s: %v", {value, name, "parse error"}));
      }
      continue;
    }
    if (!has_value) {
      // The next argument is taken as it stands, even "--" or one that begins with a dash.
      if (args.empty()) return Fail(Format("flag needs an argument: -%s", {name}));
      value = args.front();
      args = args.subspan(1);
    }
    *flag->text = std::string(value);
  }
  if (!args.empty()) return Fail(Format("unexpected argument: %q", {args.front()}));
  return {};
}

}  // namespace vesk::cmd
