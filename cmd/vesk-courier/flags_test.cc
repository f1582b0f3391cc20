/*
 * Tests FlagSet by binding two text flags and one switch, parsing into them, and checking what
 * Parse stores, returns and writes to an in-memory file. Each call builds a fresh FlagSet, so
 * every case starts from the defaults. Whole Parsed values are compared, so a stray diagnostic or
 * a stored value fails any case that expects none.
 */
#include "cmd/vesk-courier/flags.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::cmd {
namespace {

// The listing that every diagnostic and every help request must write. The flags are in name
// order, "after" then "out" then "with-ancestry", and " string" appears only on text flags.
constexpr char kListing[] =
    "Usage of try:\n"
    "  -after string\n"
    "    \ta head\n"
    "  -out string\n"
    "    \tfile to write\n"
    "  -with-ancestry\n"
    "    \tmore\n";

// Everything one Parse call leaves behind, compared field by field by the defaulted ==.
struct Parsed {
  std::string out, after;
  bool with_ancestry = false;
  std::string error;   // the returned error's message
  std::string output;  // what the parser wrote

  bool operator==(const Parsed&) const = default;
};

// Lets gtest print both sides when an EXPECT_EQ on Parsed fails.
std::ostream& operator<<(std::ostream& os, const Parsed& p) {
  return os << "{out=" << p.out << " after=" << p.after << " with=" << p.with_ancestry
            << " error=" << p.error << " output=" << p.output << "}";
}

Parsed Parse(const std::vector<std::string>& args) {
  // The parser writes to an anonymous in-memory file, so its output can be read back afterwards.
  int fd = memfd_create("flags", 0);
  Parsed p;
  // Declared out of name order: the listing sorts them.
  FlagSet flags("try", fd);
  flags.Text("out", "file to write", &p.out);
  flags.Switch("with-ancestry", "more", &p.with_ancestry);
  flags.Text("after", "a head", &p.after);
  Error err = flags.Parse(args);
  p.error = err.Message();
  char buf[4096];
  // Reads from offset 0 whatever the file offset is after the writes. It keeps at most 4096 bytes,
  // and a failed read, n of -1, counts as no output.
  ssize_t n = pread(fd, buf, sizeof buf, 0);
  p.output.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  close(fd);
  return p;
}

// Every case also expects an empty error and nothing written, besides the three values.
TEST(Flags, Values) {
  struct Case {
    std::vector<std::string> args;
    std::string out, after;
    bool with_ancestry;
  } cases[] = {
      {{}, "", "", false},
      {{"-out", "x"}, "x", "", false},
      {{"--out=x", "--after", "a"}, "x", "a", false},
      {{"--out", "-x"}, "-x", "", false},  // the next argument, even with a dash
      {{"--out", "--after"}, "--after", "", false},
      {{"--out=a=b"}, "a=b", "", false},
      {{"--out="}, "", "", false},
      {{"--out=x", "-out", "y"}, "y", "", false},  // the last value wins
      {{"--with-ancestry", "--out", "x"}, "x", "", true},
      {{"-with-ancestry=false", "--with-ancestry"}, "", "", true},
      {{"--with-ancestry=true", "--with-ancestry=0"}, "", "", false},
      // "--" ends the flags and is consumed; it may be a value too.
      {{"--out", "a", "--"}, "a", "", false},
      {{"--"}, "", "", false},
      {{"--out", "--", "--after", "a"}, "--", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.args), (Parsed{c.out, c.after, c.with_ancestry, "", ""}))
        << testing::PrintToString(c.args);
  }
}

// Each true form must set the switch from its default false. Each false form must clear a switch
// that the bare occurrence before it set true, so a form that was ignored would fail.
TEST(Flags, SwitchForms) {
  for (std::string t : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(Parse({"--with-ancestry=" + t}).with_ancestry) << t;
  }
  for (std::string f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_FALSE(Parse({"--with-ancestry", "--with-ancestry=" + f}).with_ancestry) << f;
  }
}

// Each failure must return just the diagnostic and write it, followed by a newline and the full
// listing.
TEST(Flags, Diagnostics) {
  struct Case {
    std::vector<std::string> args;
    std::string diagnostic;
  } cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-nope=1"}, "flag provided but not defined: -nope"},
      {{"--out", "x", "--Out", "y"}, "flag provided but not defined: -Out"},
      {{"---out"}, "bad flag syntax: ---out"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--out"}, "flag needs an argument: -out"},
      {{"--after", "a", "-out"}, "flag needs an argument: -out"},
      {{"--with-ancestry=yes"}, "invalid boolean value \"yes\" for -with-ancestry: parse error"},
      {{"--with-ancestry="}, "invalid boolean value \"\" for -with-ancestry: parse error"},
      {{"--with-ancestry=\t"}, "invalid boolean value \"\\t\" for -with-ancestry: parse error"},
      // Parsing stops at a non-flag, at a lone dash and after "--"; whatever
      // is left there is refused, flags among it included.
      {{"extra", "--out", "x"}, "unexpected argument: \"extra\""},
      {{"--out", "a", "b"}, "unexpected argument: \"b\""},
      {{"--out", "a", "-", "--out", "b"}, "unexpected argument: \"-\""},
      {{"--out", "a", "--", "--out", "b"}, "unexpected argument: \"--out\""},
      {{"--", "--"}, "unexpected argument: \"--\""},
      {{"--", ""}, "unexpected argument: \"\""},
      // A switch takes no separate value: "false" is the first non-flag.
      {{"--with-ancestry", "false", "--out", "x"}, "unexpected argument: \"false\""},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.error, c.diagnostic);
    EXPECT_EQ(p.output, c.diagnostic + "\n" + kListing);
  }
}

// Help is honoured after a valid flag and before an undefined one, even as "--help=x", because the
// lookup uses the name before "=". Only the listing is written.
TEST(Flags, HelpWritesTheListingOnly) {
  for (std::string arg : {"-h", "--h", "-help", "--help", "--help=x"}) {
    Parsed p = Parse({"--out", "x", arg, "--nope"});
    EXPECT_EQ(p.error, ErrHelp.Message()) << arg;
    EXPECT_EQ(p.output, kListing) << arg;
  }
  int fd = memfd_create("flags", 0);
  FlagSet flags("try", fd);
  // Also checks, with no flags registered at all, that the returned error matches ErrHelp under
  // Is.
  EXPECT_TRUE(Is(flags.Parse(std::vector<std::string>{"-h"}), ErrHelp));
  close(fd);
}

}  // namespace
}  // namespace vesk::cmd
