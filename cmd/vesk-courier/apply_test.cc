/*
 * Runs the built courier's apply command against a test daemon and checks its standard output,
 * standard error, exit status and the exact requests the daemon read. Each Case supplies a bundle
 * file, an optional answer table and whether the daemon has an anchor. Exchange writes both files
 * into a temporary directory, starts the daemon, runs apply and compares all four results. Every
 * expected request log starts with a status request, then holds one append offer per record in
 * file order, then any re-offers of pending events. A separate test covers failures that happen
 * before any daemon answers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/testrun/testrun.h"

namespace vesk::cmd {
namespace {

// Messages show only a ledger's first eight characters, so this one appears as 11111111 and kOther
// as 22222222.
const std::string kLedger(64, '1');
const std::string kOther(64, '2');
// Read first in every case, even in those that stop with an error before offering anything.
const std::string kStatus = "{\"op\":\"status\"}\n";
// A header listing ids, each quoted.
std::string Header(const std::string& ids) {
  // Only a bundle that begins with such a line makes apply print "bundle offers N event(s) from
  // ledger ..." first; EmptyFile, NoHeaderNoAnchor and the other headerless cases print just the
  // Ack.
  return R"({"kind":"have","ledger":")" + kLedger + R"(","ids":[)" + ids + "]}\n";
}
const std::string kHeader = Header(R"("A","B","C")");

std::string Offer(const std::string& raw) { return R"({"op":"append","raw":")" + raw + "\"}\n"; }

// A clear bundle line; the sealed cases write lines with eph and box in place of raw by hand.
std::string Record(const std::string& id, const std::string& raw) {
  return R"({"id":")" + id + R"(","raw":")" + raw + "\"}\n";
}

// Expected standard output. The ledger is the daemon's anchor, so it is empty in cases run without
// --anchor, and accepted lists ids in the order the daemon accepted them.
std::string Ack(const std::string& ledger, const std::string& accepted, const std::string& rejected,
                const std::string& pending) {
  return R"({"kind":"ack","ledger":")" + ledger + R"(","accepted":[)" + accepted +
         R"(],"rejected":[)" + rejected + R"(],"pending":[)" + pending + "]}\n";
}

// Expected on standard error after the counts whenever the pending count is above zero.
constexpr char kPendingNote[] =
    "pending means the ancestry has not arrived, not that the event is bad\n";

// Printed to standard error before the counts. For example, Mismatch(3, 2) is for a three-id
// header followed by two records; the records are offered regardless.
std::string Mismatch(int listed, int held) {
  return "\nwarning: the header lists " + std::to_string(listed) + " event(s) and the file holds " +
         std::to_string(held) + "; they do not match.\nThe file may have been cut short.\n";
}

// Each table line is a raw, a tab, then one answer per offer of that raw. For example, "bb\tX\tY"
// answers X the first time bb is offered and Y the second. An answer of "close" makes the daemon
// hang up.
struct Case {
  std::string name;
  std::string bundle;
  std::string table;  // the daemon's answers; empty: it accepts everything
  bool anchor;        // whether the daemon reports kLedger as its anchor
  std::string out, err;
  int status;
  std::string requests;  // what the daemon read, in order
};

// Makes gtest print only the case name when reporting a failing parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Apply : public testing::TestWithParam<Case> {};

TEST_P(Apply, Exchange) {
  const Case& c = GetParam();
  testrun::TempDir dir;
  std::vector<std::string> flags;
  if (c.anchor) flags = {"--anchor", kLedger};
  if (!c.table.empty()) flags.insert(flags.end(), {"--table", dir.Write("table", c.table)});
  testrun::Daemon daemon(dir, flags);
  std::string in = dir.Write("in.bundle", c.bundle);
  testrun::Outcome o = testrun::Courier({"apply", "--socket", daemon.socket(), "--in", in});
  std::string err = c.err;
  // "IN" in an expected error stands for the input path, which is only known once the temporary
  // directory exists; only its first occurrence is replaced.
  if (size_t at = err.find("IN"); at != std::string::npos) err.replace(at, 2, in);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, err);
  EXPECT_EQ(o.status, c.status);
  // Comparing the daemon's log pins down which records were offered, in what order, and whether a
  // second pass happened.
  EXPECT_EQ(daemon.Requests(), c.requests);
}

// In ChildBeforeParent, bb is first answered pending, aa is accepted, then bb is offered again and
// accepted, so the Ack lists A before B. AllPendingIsOnePass shows no re-offer when a pass accepts
// nothing. In AnswerReading the second pass re-offers only p1 to p4 and stops once it accepts
// none. BadLine exits 1 after only the status request, so the valid A before the bad line is never
// offered. DaemonHangsUp and AnswerNotAnObject exit 1 with empty standard output, so no Ack is
// printed when an exchange fails midway.
INSTANTIATE_TEST_SUITE_P(
    Cases, Apply,
    testing::Values(
        Case{"HeaderOnly", Header(""), "", true,
             "bundle offers 0 event(s) from ledger 11111111\n" + Ack(kLedger, "", "", ""),
             "0 accepted, 0 rejected, 0 pending\n", 0, kStatus},
        // Records that are not the header's ids, in number or in order, are
        // warned about once read, and offered all the same.
        Case{"CutAfterTheHeader", kHeader, "", true,
             "bundle offers 3 event(s) from ledger 11111111\n" + Ack(kLedger, "", "", ""),
             Mismatch(3, 0) + "0 accepted, 0 rejected, 0 pending\n", 0, kStatus},
        Case{"CutAtALine", kHeader + Record("A", "aa") + Record("B", "bb"), "", true,
             "bundle offers 3 event(s) from ledger 11111111\n" + Ack(kLedger, R"("A","B")", "", ""),
             Mismatch(3, 2) + "2 accepted, 0 rejected, 0 pending\n", 0,
             kStatus + Offer("aa") + Offer("bb")},
        Case{"RecordDroppedInTheMiddle", kHeader + Record("A", "aa") + Record("C", "cc"), "", true,
             "bundle offers 3 event(s) from ledger 11111111\n" + Ack(kLedger, R"("A","C")", "", ""),
             Mismatch(3, 2) + "2 accepted, 0 rejected, 0 pending\n", 0,
             kStatus + Offer("aa") + Offer("cc")},
        Case{"RecordsReordered",
             kHeader + Record("A", "aa") + Record("C", "cc") + Record("B", "bb"), "", true,
             "bundle offers 3 event(s) from ledger 11111111\n" +
                 Ack(kLedger, R"("A","C","B")", "", ""),
             Mismatch(3, 3) + "3 accepted, 0 rejected, 0 pending\n", 0,
             kStatus + Offer("aa") + Offer("cc") + Offer("bb")},
        Case{"ExtraRecord", Header(R"("A")") + Record("A", "aa") + Record("B", "bb"), "", true,
             "bundle offers 1 event(s) from ledger 11111111\n" + Ack(kLedger, R"("A","B")", "", ""),
             Mismatch(1, 2) + "2 accepted, 0 rejected, 0 pending\n", 0,
             kStatus + Offer("aa") + Offer("bb")},
        // Ids match ignoring letter case, as they parse.
        Case{"HeaderMatchesIgnoringCase",
             Header(R"("ab","CD")") + Record("AB", "aa") + Record("cd", "cc"), "", true,
             "bundle offers 2 event(s) from ledger 11111111\n" +
                 Ack(kLedger, R"("AB","cd")", "", ""),
             "2 accepted, 0 rejected, 0 pending\n", 0, kStatus + Offer("aa") + Offer("cc")},
        Case{"NoHeaderNoAnchor", "\n" + Record("A", "aa") + "\r\n" + Record("B", "a<b&"), "", false,
             Ack("", R"("A","B")", "", ""), "2 accepted, 0 rejected, 0 pending\n", 0,
             kStatus + Offer("aa") + Offer("a\\u003cb\\u0026")},
        Case{"EmptyFile", "", "", true, Ack(kLedger, "", "", ""),
             "0 accepted, 0 rejected, 0 pending\n", 0, kStatus},
        Case{"LedgerMismatch",
             R"({"kind":"have","ledger":")" + kOther +
                 R"(","ids":["A"]})"
                 "\n" +
                 Record("A", "aa"),
             "aa\t{\"error\":\"wrong ledger\"}\n", true,
             "bundle offers 1 event(s) from ledger 22222222\n" + Ack(kLedger, "", R"("A")", ""),
             "\nwarning: this bundle is from ledger 22222222 but the target is 11111111.\n"
             "Every event names its own ledger's anchor, so all of these will be\n"
             "rejected. Holding another person's ledger needs a mirror - a separate\n"
             "carrier verified against their anchor - which is not built and needs a\n"
             "ruling. See docs/07 section 11.\n"
             "0 accepted, 1 rejected, 0 pending\n",
             0, kStatus + Offer("aa")},
        // B is a child of A: pending until A is in, then accepted in the second pass.
        Case{"ChildBeforeParent", Header(R"("B","A")") + Record("B", "bb") + Record("A", "aa"),
             "bb\t{\"error\":\"pending: parent missing\"}\t{\"ok\":true}\n", true,
             "bundle offers 2 event(s) from ledger 11111111\n" + Ack(kLedger, R"("A","B")", "", ""),
             "2 accepted, 0 rejected, 0 pending\n", 0,
             kStatus + Offer("bb") + Offer("aa") + Offer("bb")},
        Case{"AllPendingIsOnePass", Record("X", "xx") + Record("Y", "yy"),
             "xx\t{\"error\":\"pending\"}\nyy\t{\"error\":\"pending\"}\n", false,
             Ack("", "", "", R"("X","Y")"),
             "0 accepted, 0 rejected, 2 pending\n" + std::string(kPendingNote), 0,
             kStatus + Offer("xx") + Offer("yy")},
        // "pending" counts anywhere, case-sensitively; members are matched
        // exactly and by type, the last of a repeated one counting; an answer
        // line may be of any length.
        Case{"AnswerReading",
             Record("P1", "p1") + Record("P2", "p2") + Record("P3", "p3") + Record("R1", "r1") +
                 Record("R2", "r2") + Record("R3", "r3") + Record("R4", "r4") + Record("OK", "ok") +
                 Record("OK2", "o2") + Record("P4", "p4"),
             "p1\t{\"error\":\"pending parent\"}\n"
             "p2\t{\"error\":\"is pending now\"}\n"
             "p3\t{\"error\":\"still pending\",\"ok\":false}\n"
             "r1\t{\"error\":\"Pending\"}\n"
             "r2\t{\"OK\":true,\"Error\":\"pending\"}\n"
             "r3\t{\"ok\":\"true\",\"error\":[\"pending\"]}\n"
             "r4\tnull\n"
             "o2\t{\"ok\":false,\"ok\":true}\n"
             "p4\t{\"error\":\"" +
                 std::string(100000, 'x') + " pending\"}\n",
             false, Ack("", R"("OK","OK2")", R"("R1","R2","R3","R4")", R"("P1","P2","P3","P4")"),
             "2 accepted, 4 rejected, 4 pending\n" + std::string(kPendingNote), 0,
             kStatus + Offer("p1") + Offer("p2") + Offer("p3") + Offer("r1") + Offer("r2") +
                 Offer("r3") + Offer("r4") + Offer("ok") + Offer("o2") + Offer("p4") + Offer("p1") +
                 Offer("p2") + Offer("p3") + Offer("p4")},
        Case{"SameEventTwice", Record("A", "aa") + Record("A", "aa"), "", true,
             Ack(kLedger, R"("A","A")", "", ""), "2 accepted, 0 rejected, 0 pending\n", 0,
             kStatus + Offer("aa") + Offer("aa")},
        Case{"SealedBundle",
             Header(R"("A")") + R"({"id":"A","eph":"ee","box":"bb"})"
                                "\n",
             "", true, "bundle offers 1 event(s) from ledger 11111111\n",
             "error: this bundle is sealed to a reading key; open it first on the machine that "
             "holds that key:\n  vesk-courier open --dir YOURCARRIER --in IN --out "
             "opened.bundle\n",
             1, kStatus},
        // Only the first record is looked at: a later sealed one is offered
        // with its empty raw.
        Case{"LaterSealedRecord",
             Record("A", "aa") + R"({"id":"B","eph":"ee","box":"bb"})"
                                 "\n",
             "\t{\"error\":\"no frame\"}\n", false, Ack("", R"("A")", R"("B")", ""),
             "1 accepted, 1 rejected, 0 pending\n", 0, kStatus + Offer("aa") + Offer("")},
        Case{"BadLine", kHeader + Record("A", "aa") + "{\"id\":1}\n", "", true,
             "bundle offers 3 event(s) from ledger 11111111\n",
             "error: bad bundle line: json: cannot unmarshal number into field \"id\" of type "
             "string\n",
             1, kStatus},
        Case{"DaemonHangsUp", Record("A", "aa") + Record("C", "cc") + Record("B", "bb"),
             "cc\tclose\n", true, "", "error: EOF\n", 1, kStatus + Offer("aa") + Offer("cc")},
        Case{"AnswerNotAnObject", Record("A", "aa"), "aa\t[true]\n", true, "",
             "error: json: cannot unmarshal array into an answer object\n", 1,
             kStatus + Offer("aa")}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Every case must exit 1 with empty standard output. The first case has both socket and input
// missing and reports the input, so the input is opened before dialing. A directory given as the
// socket yields connection refused rather than no such file.
TEST(ApplyFails, BeforeOrWithoutTheDaemon) {
  testrun::TempDir dir;
  std::string in = dir.Write("in.bundle", Record("A", "aa"));
  // Never created; used both as a socket path and as an input path.
  std::string missing = dir.Path("missing");
  struct Case {
    std::string socket, in, err;
  } cases[] = {
      {missing, missing, "error: open " + missing + ": no such file or directory\n"},
      {missing, in, "error: dial unix " + missing + ": connect: no such file or directory\n"},
      {dir.path(), in, "error: dial unix " + dir.path() + ": connect: connection refused\n"},
  };
  // Each case runs without any daemon, so nothing can answer.
  for (const Case& c : cases) {
    testrun::Outcome o = testrun::Courier({"apply", "--socket", c.socket, "--in", c.in});
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.status, 1);
  }
}

}  // namespace
}  // namespace vesk::cmd
