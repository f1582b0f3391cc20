/*
 * Tests the courier's entry point: the usage text, the flag parse errors, leftover arguments, the
 * order of checks before the passphrase, the passphrase taken as set, the non-dumpable state, and
 * shortText. Most cases run a command line through testrun::Courier with a given environment and
 * compare the status, standard output and standard error exactly. PassphraseIsTakenAsSet calls
 * passphrase in this process and changes its environment. The dumpable test calls Main in forked
 * children so that their prctl changes stay out of this process.
 */
#include "cmd/vesk-courier/entry.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/testrun/testrun.h"

namespace vesk::cmd {
namespace {

using testrun::Courier;
using testrun::Outcome;

// These are 64 hex digits, so the --peer length and digit checks pass and the later checks are
// reached.
const std::string kHex64(64, 'A');

// Builds the FlagSet's usage listing: a "Usage of NAME:" line, then each flag's two lines. Every
// listing below gives its flags in alphabetical order by name.
std::string Listing(const std::string& name, const std::vector<std::string>& flags) {
  std::string out = "Usage of " + name + ":\n";
  for (const std::string& f : flags) out += f;
  return out;
}

const std::string kBundleListing = Listing(
    "bundle",
    {"  -after string\n    \ta head the recipient already has\n",
     "  -carrier string\n    \tcarrier directory\n", "  -out string\n    \tbundle file to write\n",
     "  -peer string\n    \trecipient Ed25519 public key, hex\n",
     "  -scope string\n    \tnarrow further than the covenants do\n",
     "  -with-ancestry\n    \talso include ancestors the covenants do not name (discloses more "
     "than the covenant)\n"});
const std::string kOpenListing =
    Listing("open", {"  -dir string\n    \tyour own carrier, which holds the reading key\n",
                     "  -in string\n    \tthe sealed bundle\n",
                     "  -out string\n    \twhere to write the opened bundle\n"});
const std::string kApplyListing =
    Listing("apply", {"  -in string\n    \tbundle file to apply\n",
                      "  -socket string\n    \ttarget daemon socket\n"});

TEST(Entry, UsageText) {
  // These numbers pin the usage text, so any edit to it must change them too.
  EXPECT_EQ(kUsage.size(), 472u);
  EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 11);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, std::string(kUsage)},
      {{"BUNDLE"}, "unknown command \"BUNDLE\"\n\n" + std::string(kUsage)},
      {{"Bundle", "--carrier", "x"}, "unknown command \"Bundle\"\n\n" + std::string(kUsage)},
      {{"-h"}, "unknown command \"-h\"\n\n" + std::string(kUsage)},
      {{"--help"}, "unknown command \"--help\"\n\n" + std::string(kUsage)},
      {{""}, "unknown command \"\"\n\n" + std::string(kUsage)},
      {{"b\xffx\n"}, "unknown command \"b\\xffx\\n\"\n\n" + std::string(kUsage)},
  };
  // Each of these runs exits 2 and writes nothing to standard output; only an empty argument list
  // prints the usage without an "unknown command" line first. The last case shows that the quoted
  // word has its raw bytes and newline escaped.
  for (const Case& c : cases) {
    Outcome o = Courier(c.args, {"VESK_PASSPHRASE=pw"});
    EXPECT_EQ(o.status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(Entry, FlagFailuresShowTwice) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"bundle", "--help"}, kBundleListing + "error: flag: help requested\n"},
      {{"open", "-h"}, kOpenListing + "error: flag: help requested\n"},
      {{"apply", "-help"}, kApplyListing + "error: flag: help requested\n"},
      {{"bundle", "--carrier"},
       "flag needs an argument: -carrier\n" + kBundleListing +
           "error: flag needs an argument: -carrier\n"},
      {{"apply", "--in", "f", "--sock=s"},
       "flag provided but not defined: -sock\n" + kApplyListing +
           "error: flag provided but not defined: -sock\n"},
      {{"open", "---dir", "d"},
       "bad flag syntax: ---dir\n" + kOpenListing + "error: bad flag syntax: ---dir\n"},
      {{"bundle", "--with-ancestry=no"},
       "invalid boolean value \"no\" for -with-ancestry: parse error\n" + kBundleListing +
           "error: invalid boolean value \"no\" for -with-ancestry: parse error\n"},
  };
  // Each failure shows twice: once as the flag parser prints it above the listing, and once as
  // Main's "error:" line. A help request has no first line, only the listing.
  for (const Case& c : cases) {
    Outcome o = Courier(c.args, {"VESK_PASSPHRASE=pw"});
    EXPECT_EQ(o.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
}

// An argument left where the flags end would otherwise drop the flags after
// it (a --scope, say) or be taken for a second input: it is refused first,
// after every way of writing a flag, before the required flags are checked and
// before the passphrase is asked for.
TEST(Entry, LeftoverArgumentsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string leftover;  // quoted as the diagnostic quotes it
    // This refers to the namespace-level listings, which outlive the cases.
    const std::string& listing;
  } cases[] = {
      {{"bundle", "--carrier", "c", "--peer", kHex64, "--out", "o", "extra", "--scope", "notes/a"},
       R"("extra")",
       kBundleListing},
      {{"bundle", "-carrier=c", "-peer", kHex64, "--out=o", "--with-ancestry", "yes"},
       R"("yes")",
       kBundleListing},
      {{"bundle", "--with-ancestry=true", "-", "--out", "o"}, R"("-")", kBundleListing},
      {{"bundle", "--after", "-", "--", "--scope", "x"}, R"("--scope")", kBundleListing},
      {{"open", "extra"}, R"("extra")", kOpenListing},
      {{"open", "--dir", "d", "--in=i", "-out", "o", "--", ""}, R"("")", kOpenListing},
      {{"open", "-dir", "d", "-"}, R"("-")", kOpenListing},
      {{"apply", "--socket", "s", "--in", "a.opened", "b.opened", "c.opened"},
       R"("b.opened")",
       kApplyListing},
      {{"apply", "extra", "--socket", "s", "--in", "f"}, R"("extra")", kApplyListing},
      {{"apply", "--", "--in", "f"}, R"("--in")", kApplyListing},
      {{"apply", "-socket=s", "-in", "f", "b\xffx\n"}, R"("b\xffx\n")", kApplyListing},
  };
  for (const Case& c : cases) {
    // The variable is named without a value, which ChecksBeforeThePassphrase shows reads as no
    // passphrase. Because every case still fails on the leftover argument, the refusal comes
    // before the passphrase check.
    Outcome o = Courier(c.args, {"VESK_PASSPHRASE"});
    std::string diagnostic = "unexpected argument: " + c.leftover + "\n";
    EXPECT_EQ(o.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, diagnostic + c.listing + "error: " + diagnostic)
        << testing::PrintToString(c.args);
  }
}

TEST(Entry, ChecksBeforeThePassphrase) {
  // The blanks around pw stay in the passphrase; only the fact that it is not empty matters here.
  const std::string pass = "VESK_PASSPHRASE= pw ";
  const std::string none = "VESK_PASSPHRASE";
  const std::string empty = "VESK_PASSPHRASE=";
  // Each case leaves the later checks' inputs valid or absent, so its message shows which check
  // runs first. For example, a 66-digit --peer fails with no passphrase set, so the key's shape is
  // checked before the passphrase is read.
  struct Case {
    std::vector<std::string> args;
    std::string env;
    std::string message;
  } cases[] = {
      {{"apply", "--socket", "s"}, pass, "--socket and --in are required"},
      {{"bundle", "--carrier", "c", "--peer", kHex64},
       none,
       "--carrier, --peer and --out are required"},
      {{"bundle", "--carrier", "c", "--peer", std::string(62, 'a'), "--out", "o"},
       pass,
       "--peer must be a 64-character hex Ed25519 public key"},
      {{"bundle", "--carrier", "c", "--peer", std::string(66, 'a'), "--out", "o"},
       none,
       "--peer must be a 64-character hex Ed25519 public key"},
      {{"bundle", "--carrier", "c", "--peer", std::string(63, 'a') + "g", "--out", "o"},
       none,
       "--peer must be a 64-character hex Ed25519 public key"},
      {{"bundle", "--carrier", "c", "--peer", kHex64, "--out", "o"},
       none,
       "no passphrase: set VESK_PASSPHRASE"},
      {{"bundle", "--carrier", "c", "--peer", kHex64, "--out", "o"},
       empty,
       "no passphrase: set VESK_PASSPHRASE"},
      {{"bundle", "--carrier", "/nonexistent", "--peer", kHex64, "--out", "o"},
       pass,
       "carrier: not a Vesk carrier"},
      {{"open", "--dir", "d", "--in", "i"}, none, "--dir, --in and --out are required"},
      {{"open", "--dir", "d", "--in", "i", "--out", "o"},
       empty,
       "no passphrase: set VESK_PASSPHRASE"},
      // The required flags and the passphrase are there: the carrier is next.
      {{"open", "--dir", "/nonexistent", "--in", "i", "--out", "o"},
       pass,
       "carrier: not a Vesk carrier"},
  };
  for (const Case& c : cases) {
    Outcome o = Courier(c.args, {c.env});
    EXPECT_EQ(o.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "error: " + c.message + "\n") << testing::PrintToString(c.args);
  }
}

// passphrase also makes this test process non-dumpable, which is why the fork test below resets
// that flag in each child.
TEST(Entry, PassphraseIsTakenAsSet) {
  ASSERT_EQ(setenv("VESK_PASSPHRASE", "  two words \t", 1), 0);
  // The leading blanks, the inner blank and the trailing tab are all kept.
  EXPECT_EQ(AsText(passphrase().value().view()), "  two words \t");
  ASSERT_EQ(setenv("VESK_PASSPHRASE", "", 1), 0);
  EXPECT_EQ(passphrase().error().Message(), "no passphrase: set VESK_PASSPHRASE");
  ASSERT_EQ(unsetenv("VESK_PASSPHRASE"), 0);
  EXPECT_EQ(passphrase().error().Message(), "no passphrase: set VESK_PASSPHRASE");
}

// bundle and open make themselves non-dumpable before the passphrase is in
// memory; apply, which holds no secret, does not.
TEST(Entry, CommandsWithAPassphraseCannotBeDumped) {
  struct Case {
    std::vector<std::string> args;
    int dumpable;
  } cases[] = {
      {{"vesk-courier", "bundle", "--carrier", "/nonexistent", "--peer", kHex64, "--out", "o"}, 0},
      {{"vesk-courier", "open", "--dir", "/nonexistent", "--in", "i", "--out", "o"}, 0},
      {{"vesk-courier", "apply", "--socket", "/nonexistent", "--in", "/nonexistent"}, 1},
  };
  for (const Case& c : cases) {
    // The child's exit status carries PR_GET_DUMPABLE's result, 0 or 1, back to the parent.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A test before may have made this process non-dumpable, and a child
      // inherits that.
      prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
      setenv("VESK_PASSPHRASE", "pw", 1);
      int null = open("/dev/null", O_WRONLY);
      // Main is called directly, so args[0] is the program name and args[1] the command word.
      // Every case fails on a nonexistent path, and Main's own status is ignored.
      Main(c.args, Streams{null, null});
      // _exit skips the atexit handlers and the stdio flushing of this forked copy of the test
      // process.
      _exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // apply never asks for a passphrase, so it stays at 1. bundle and open reach passphrase before
    // failing on the carrier, so they report 0.
    EXPECT_EQ(WEXITSTATUS(status), c.dumpable) << c.args[1];
  }
}

TEST(Entry, ShortCountsBytes) {
  EXPECT_EQ(shortText("0123456789abcdef"), "01234567");
  EXPECT_EQ(shortText("abc"), "abc");
  EXPECT_EQ(shortText(""), "");
  // Ten bytes of five two-byte characters are cut to eight bytes, which here is four whole
  // characters.
  EXPECT_EQ(shortText("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"),
            "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
}

}  // namespace
}  // namespace vesk::cmd
