// bundle, run as a built program on the sample owner's carrier, and the
// round trip from bundle through open to apply against a ledger daemon.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "cmd/vesk-courier/records.h"
#include "frame/id.h"
#include "ledger/ledger.h"
#include "seal/seal.h"
#include "tools/sample/sample.h"
#include "tools/testrun/testrun.h"

namespace vesk::cmd {
namespace {

using frame::ID;
using testrun::Courier;
using testrun::Outcome;

// Given to the courier's environment. These passphrases match the ones SetUp writes the carriers
// with, so kReaderPass on the owner carrier is a wrong passphrase.
const std::string kOwnerPass = "VESK_PASSPHRASE=owner pass";
const std::string kReaderPass = "VESK_PASSPHRASE=reader pass";

constexpr std::string_view kWarningLines =
    "The recipient will hold the dependent events as pending, which means\n"
    "\"the ancestry has not arrived\", not \"the event is bad\".\n"
    "This is the open tension in docs/07 section 11: a scope narrower than\n"
    "the authority chain cannot be verified on its own. --with-ancestry\n"
    "would send them, but it discloses more than the covenant names.\n";

// The expected tail of standard error for n uncovered ancestors. Warning(0) is empty, so cases
// with ancestry or with nothing uncovered expect no such warning.
std::string Warning(size_t n) {
  if (n == 0) return "";
  return "\nwarning: " + std::to_string(n) + " ancestor(s) are not covered by any covenant.\n" +
         std::string(kWarningLines);
}

std::string Hex(const testkit::KeyPair& k) { return HexEncode(k.public_key()); }

// Checks that keys and ids typed in upper case still match.
std::string Upper(std::string s) {
  std::ranges::transform(s, s.begin(), ::toupper);
  return s;
}

// A bundle file read back.
struct File {
  Have have;
  std::vector<Line> lines;
};

// The first row is decoded as the header and every later row as a Line; every row is expected to
// decode. Empty text yields a File with a default header and no lines.
File Parse(const std::string& text) {
  File f;
  std::istringstream in(text);
  std::string row;
  for (bool first = true; std::getline(in, row); first = false) {
    if (first) {
      f.have = DecodeHave(row).value();
    } else {
      f.lines.push_back(DecodeLine(row).value());
    }
  }
  return f;
}

class BundleTest : public testing::Test {
 protected:
  // Writes owner and reader carriers for the sample ledger, then rebuilds that ledger in process
  // from events[0], its genesis, adding every event. Tests then take the expected order and raw
  // bytes from this copy rather than from the program under test.
  void SetUp() override {
    ASSERT_FALSE(
        sample::WriteOwner(dir_.Path("owner"), l_, {.passphrase = "owner pass", .iter = 1}));
    ASSERT_FALSE(
        sample::WriteReader(dir_.Path("reader"), l_, {.passphrase = "reader pass", .iter = 1}));
    ledger_ = std::make_unique<ledger::Ledger>(*ledger::Ledger::New(l_.events[0].raw));
    for (const testkit::SignedFrame& f : l_.events) ASSERT_TRUE(ledger_->Add(f.raw));
  }

  // The passphrase reaches the courier through its environment. out is a name under the temporary
  // directory; bundle refuses to overwrite an existing file, so each run needs a fresh name.
  Outcome Bundle(const std::string& out, std::vector<std::string> flags,
                 const std::string& carrier = "owner", const std::string& pass = kOwnerPass) const {
    std::vector<std::string> args = {"bundle", "--carrier", dir_.Path(carrier), "--out",
                                     dir_.Path(out)};
    args.insert(args.end(), flags.begin(), flags.end());
    return Courier(args, {pass});
  }

  // The events among ids in the ledger's order.
  std::vector<ID> InOrder(const std::set<ID>& ids) const {
    std::vector<ID> out;
    for (const ID& id : ledger_->Order()) {
      if (ids.contains(id)) out.push_back(id);
    }
    return out;
  }

  // The accepted event's raw bytes, against which clear lines and opened boxes are compared.
  Bytes Raw(const ID& id) const { return ToBytes(ledger_->Get(id).value()->raw()); }

  testrun::TempDir dir_;
  sample::Ledger l_ = sample::Build();
  std::unique_ptr<ledger::Ledger> ledger_;
};

// For alice after the merge only note_d remains, with one uncovered ancestor. With --with-ancestry
// the file holds every event in the ledger and the ancestor warning is absent. For an unknown
// --after, the warning names its first eight characters and everything the covenants allow is sent
// anyway.
TEST_F(BundleTest, WritesWhatMayCross) {
  const std::set<ID> alice = {l_.note_a, l_.writer_note, l_.note_d};
  const std::vector<ID> order = ledger_->Order();
  const std::set<ID> accepted(order.begin(), order.end());
  const std::string merge_upper = Upper(l_.merge.String());
  const std::string unknown = frame::Hash(AsBytes("unknown")).String();

  // uncovered is the count Warning receives and live is the covenant count the summary names.
  // after and scope are compared with the header exactly as typed, so an upper-case --after stays
  // upper case.
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::set<ID> want;
    size_t uncovered;
    int live;
    bool sealed;
    std::string after, scope;  // as the header should carry them
    std::string warning = "";  // before the one on uncovered ancestors
  } cases[] = {
      // Alice's notes; the genesis, the grant and the unshare stay home.
      {"alice", {"--peer", Hex(l_.alice)}, alice, 3, 1, true, "", ""},
      {"alice, her key in upper case", {"--peer", Upper(Hex(l_.alice))}, alice, 3, 1, true, "", ""},
      {"alice with ancestry",
       {"--peer", Hex(l_.alice), "--with-ancestry"},
       accepted,
       0,
       1,
       true,
       "",
       ""},
      {"alice after the merge, typed in upper case",
       {"--peer", Hex(l_.alice), "--after", merge_upper},
       {l_.note_d},
       1,
       1,
       true,
       merge_upper,
       ""},
      {"alice after an event the ledger does not hold",
       {"--peer", Hex(l_.alice), "--after", unknown},
       alice,
       3,
       1,
       true,
       unknown,
       "",
       "\nwarning: --after " + unknown.substr(0, 8) +
           " is not an accepted event of this ledger; every event the covenants allow was "
           "sent.\n"},
      {"alice within notes/a",
       {"--peer", Hex(l_.alice), "--scope", "notes/a"},
       {l_.note_a},
       1,
       1,
       true,
       "",
       "notes/a"},
      // Bob's notes and his room, in the clear: his covenants name no key.
      {"bob",
       {"--peer", Hex(l_.bob)},
       {l_.note_a, l_.writer_note, l_.private_note, l_.note_d},
       3,
       2,
       false,
       "",
       ""},
      {"bob within private",
       {"--peer", Hex(l_.bob), "--scope", "private"},
       {l_.private_note},
       1,
       2,
       false,
       "",
       "private"},
  };
  // Opens sealed lines as the reader would, with the event's id passed to Open alongside the box.
  seal::ReadingKey reading = *seal::ReadingFrom(l_.reading);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a fresh output name, since bundle refuses to write over an existing file.
    std::string out = "out" + std::to_string(n++);
    Outcome o = Bundle(out, c.flags);
    ASSERT_EQ(o.status, 0) << o.err;

    std::vector<ID> want = InOrder(c.want);
    size_t bytes = 0;
    // The summary's byte count is the sum of the wanted events' raw sizes.
    for (const ID& id : want) bytes += Raw(id).size();
    EXPECT_EQ(o.out,
              "bundled " + std::to_string(want.size()) + " event(s), " + std::to_string(bytes) +
                  " bytes, under " + std::to_string(c.live) + " live covenant(s), " +
                  (c.sealed ? "sealed to the reading key the covenant names\n" : "in the clear\n"));
    EXPECT_EQ(o.err, c.warning + Warning(c.uncovered));

    File f = Parse(dir_.Read(out));
    EXPECT_EQ(f.have.kind, "have");
    EXPECT_EQ(f.have.ledger, l_.genesis.String());
    EXPECT_EQ(f.have.after, c.after);
    EXPECT_EQ(f.have.scope, c.scope);
    ASSERT_EQ(f.have.ids.size(), want.size());
    ASSERT_EQ(f.lines.size(), want.size());
    // Header ids and lines must match the ledger order position by position.
    for (size_t i = 0; i < want.size(); ++i) {
      const Line& line = f.lines[i];
      EXPECT_EQ(f.have.ids[i], want[i].String());
      EXPECT_EQ(line.id, want[i].String());
      // Sealed lines have an empty raw and hex eph and box that open to the raw bytes. Clear lines
      // carry the raw in hex and leave eph and box empty.
      if (c.sealed) {
        EXPECT_EQ(line.raw, "");
        seal::Sealed box = {HexDecode(line.eph).value(), HexDecode(line.box).value()};
        EXPECT_EQ(seal::Open(reading, box, want[i].bytes()).value(), Raw(want[i]));
      } else {
        EXPECT_EQ(line.raw, HexEncode(Raw(want[i])));
        EXPECT_EQ(line.eph + line.box, "");
      }
    }
    // Bundle files are created readable and writable only by their owner.
    struct stat st;
    ASSERT_EQ(stat(dir_.Path(out).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Every case must exit 1 with empty standard output, leave no file at new, and leave taken still
// holding "keep".
TEST_F(BundleTest, RefusesWithoutWritingAFile) {
  // An object whose signature does not verify.
  testkit::SignedFrame forged = l_.events[1];
  // Flipping the low bit of the last byte is enough for the carrier to report a signature that
  // does not verify.
  forged.raw.back() ^= 1;
  std::vector<testkit::SignedFrame> frames = l_.events;
  frames.push_back(forged);
  ASSERT_FALSE(sample::WriteCarrier(dir_.Path("forged"), frames, l_.genesis,
                                    {.passphrase = "owner pass", .iter = 1}));
  // A carrier that lacks its own genesis.
  ASSERT_FALSE(sample::WriteCarrier(dir_.Path("headless"), {l_.events[1]}, l_.genesis,
                                    {.passphrase = "owner pass", .iter = 1}));
  // Already exists before any run, so the refusal to overwrite can be checked.
  dir_.Write("taken", "keep");

  const std::string alice = Hex(l_.alice);
  struct Case {
    std::string out;
    std::vector<std::string> flags;
    std::string carrier, pass;
    std::string message;
  } cases[] = {
      {"new",
       {"--peer", Hex(l_.carol)},
       "owner",
       kOwnerPass,
       "bundle: no live covenant permits this peer: run `vesk share` first. A covenant permits a "
       "transfer; nothing crosses without one"},
      // The peer holds everything the covenants disclose.
      {"new",
       {"--peer", alice, "--after", l_.note_d.String()},
       "owner",
       kOwnerPass,
       "no event may cross to this peer under the live covenants"},
      {"new",
       {"--peer", alice, "--after", "note_d"},
       "owner",
       kOwnerPass,
       frame::ParseID("note_d").error().Message()},
      {"new",
       {"--peer", alice},
       "owner",
       kReaderPass,
       "carrier: wrong passphrase or tampered descriptor"},
      {"new", {"--peer", alice}, "nowhere", kOwnerPass, "carrier: not a Vesk carrier"},
      {"new", {"--peer", alice}, "forged", kOwnerPass, "event: signature does not verify"},
      // The rest of the message names the object, which depends on the carrier's keys.
      {"new", {"--peer", alice}, "headless", kOwnerPass, "carrier: not found: .vesk/objects/"},
      {"taken",
       {"--peer", alice},
       "owner",
       kOwnerPass,
       dir_.Path("taken") + ": open " + dir_.Path("taken") +
           ": file exists (refusing to overwrite)"},
      {"nodir/new",
       {"--peer", alice},
       "owner",
       kOwnerPass,
       dir_.Path("nodir/new") + ": open " + dir_.Path("nodir/new") +
           ": no such file or directory (refusing to overwrite)"},
  };
  for (const Case& c : cases) {
    Outcome o = Bundle(c.out, c.flags, c.carrier, c.pass);
    EXPECT_EQ(o.status, 1) << c.message;
    EXPECT_EQ(o.out, "");
    // For headless only the start of the message is fixed.
    if (c.carrier == "headless") {
      EXPECT_TRUE(o.err.starts_with("error: " + c.message)) << o.err;
    } else {
      EXPECT_EQ(o.err, "error: " + c.message + "\n");
    }
    // No case may leave a file at new. This includes nodir/new, whose missing parent directory
    // makes the open fail.
    EXPECT_EQ(access(dir_.Path("new").c_str(), F_OK), -1) << c.message;
    EXPECT_EQ(dir_.Read("taken"), "keep");
  }
}

// An event under a low-order key (the identity, whose signatures anyone can
// make) verifies, and the ledger then rejects it for want of authority: the
// bundle is the one the carrier makes without it.
TEST_F(BundleTest, LowOrderAuthorIsRejectedByAuthority) {
  // Appends an event authored and signed with the identity key, as a child of note_d at notes/a.
  std::vector<testkit::SignedFrame> frames = l_.events;
  frames.push_back(testkit::EventBuilder(l_.genesis)
                       .Parents({l_.note_d})
                       .Address("notes/a")
                       .Author(testkit::kIdentityKey)
                       .Sign(testkit::kIdentitySignature));
  ASSERT_FALSE(sample::WriteCarrier(dir_.Path("identity"), frames, l_.genesis,
                                    {.passphrase = "owner pass", .iter = 1}));
  // The reference ledger answers kRejected rather than an error, so the event is refused for want
  // of authority, not at verification.
  EXPECT_EQ(ledger_->Add(frames.back().raw).value(), ledger::State::kRejected);

  Outcome want = Bundle("want", {"--peer", Hex(l_.alice)});
  Outcome got = Bundle("got", {"--peer", Hex(l_.alice)}, "identity");
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
  // Header ids are compared rather than file bytes, since sealed lines differ between runs; equal
  // ids show the rejected event was left out.
  EXPECT_EQ(Parse(dir_.Read("got")).have.ids, Parse(dir_.Read("want")).have.ids);
}

TEST_F(BundleTest, SealingFailsAfterTheFileIsMade) {
  // A covenant naming a low-order seal key, with which no secret can be agreed.
  covenant::Share share;
  share.subject = l_.carol.public_key();
  share.seal_to = Bytes(32, 0);
  std::vector<testkit::SignedFrame> frames = l_.events;
  frames.push_back(
      testkit::EventBuilder(l_.genesis).Parents({l_.note_d}).Share(share).Sign(l_.root));
  ASSERT_FALSE(sample::WriteCarrier(dir_.Path("zero"), frames, l_.genesis,
                                    {.passphrase = "owner pass", .iter = 1}));

  Outcome o = Bundle("out", {"--peer", Hex(l_.carol)}, "zero");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.starts_with("error: seal: not a reading key: ")) << o.err;
  // The file stays, holding what had been written out: nothing, as the
  // header was still in the buffer.
  EXPECT_EQ(access(dir_.Path("out").c_str(), F_OK), 0);
  // The output file exists but is empty: it is created before sealing starts, and the sealing
  // error leaves it in place.
  EXPECT_EQ(dir_.Read("out"), "");
}

// A second run with the same output name fails with status 1 and leaves the first run's bytes
// untouched.
TEST_F(BundleTest, NeverWritesTwice) {
  Outcome first = Bundle("out", {"--peer", Hex(l_.bob)});
  ASSERT_EQ(first.status, 0) << first.err;
  std::string written = dir_.Read("out");
  Outcome second = Bundle("out", {"--peer", Hex(l_.bob)});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "error: " + dir_.Path("out") + ": open " + dir_.Path("out") +
                            ": file exists (refusing to overwrite)\n");
  EXPECT_EQ(dir_.Read("out"), written);
}

// Started with standard output or standard error closed, the program must not
// take the bundle file for either: the summary and the warning would land in it.
TEST_F(BundleTest, ClosedStandardStreamsStayOutOfTheFile) {
  Outcome good = Bundle("good", {"--peer", Hex(l_.alice)});
  ASSERT_EQ(good.status, 0) << good.err;
  // The redirections close standard output, standard error, or both. Output names differ by the
  // string's length, giving out3, out4 and out8.
  for (std::string closed : {">&-", "2>&-", ">&- 2>&-"}) {
    std::string out = dir_.Path("out" + std::to_string(closed.size()));
    // exec passes the closed descriptors to the courier itself; $0 is the courier's path and "$@"
    // holds the arguments after it.
    Outcome o =
        testrun::Run("/bin/sh",
                     {"-c", "exec \"$0\" \"$@\" " + closed, testrun::kCourier, "bundle",
                      "--carrier", dir_.Path("owner"), "--out", out, "--peer", Hex(l_.alice)},
                     {kOwnerPass});
    EXPECT_EQ(o.status, 0) << closed;
    // Read takes a path relative to the temporary directory, so the directory prefix and its slash
    // are stripped.
    std::string written = dir_.Read(out.substr(dir_.path().size() + 1));
    // Sealing is fresh on every run, so compare the lines' shapes.
    EXPECT_EQ(std::ranges::count(written, '\n'), std::ranges::count(dir_.Read("good"), '\n'))
        << closed << "\n"
        << written;
    // Either text appearing here would mean the program wrote its summary or warning into the
    // bundle.
    EXPECT_EQ(written.find("bundled"), std::string::npos) << closed;
    EXPECT_EQ(written.find("warning"), std::string::npos) << closed;
  }
}

// bundle, open and apply end to end, to a daemon whose ledger starts from
// the same genesis.
class RoundTrip : public BundleTest {
 protected:
  void SetUp() override {
    BundleTest::SetUp();
    // The daemon is started from this file with --genesis, so its ledger begins from the sample's
    // genesis.
    dir_.Write("genesis", AsText(l_.events[0].raw));
  }

  // Bundles for alice, opens with her carrier and applies to a fresh daemon.
  Outcome Carry(const std::vector<std::string>& flags) {
    std::vector<std::string> all = {"--peer", Hex(l_.alice)};
    all.insert(all.end(), flags.begin(), flags.end());
    Outcome bundled = Bundle("sealed", all);
    EXPECT_EQ(bundled.status, 0) << bundled.err;
    Outcome opened = Courier({"open", "--dir", dir_.Path("reader"), "--in", dir_.Path("sealed"),
                              "--out", dir_.Path("opened")},
                             {kReaderPass});
    EXPECT_EQ(opened.status, 0) << opened.err;
    return Apply("opened");
  }

  // Each call starts a new daemon in its own temporary directory, so no ledger state carries over
  // between applies.
  Outcome Apply(const std::string& in) {
    testrun::TempDir daemon_dir;
    testrun::Daemon daemon(daemon_dir, {"--genesis", dir_.Path("genesis")});
    return Courier({"apply", "--socket", daemon.socket(), "--in", dir_.Path(in)});
  }

  // Builds the expected apply output with AppendJSON as one newline-ended line, with the sample
  // genesis as ledger and no rejected ids.
  std::string Ack(const std::vector<ID>& accepted, const std::vector<ID>& pending) const {
    cmd::Ack a;
    a.ledger = l_.genesis.String();
    for (const ID& id : accepted) a.accepted.push_back(id.String());
    for (const ID& id : pending) a.pending.push_back(id.String());
    std::string out;
    AppendJSON(out, a);
    return out + "\n";
  }
};

// With ancestry, every event of the sample ledger is accepted in ledger order and nothing is
// pending.
TEST_F(RoundTrip, WithAncestryEverythingIsAccepted) {
  Outcome o = Carry({"--with-ancestry"});
  std::vector<ID> all = ledger_->Order();
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "bundle offers " + std::to_string(all.size()) + " event(s) from ledger " +
                       l_.genesis.String().substr(0, 8) + "\n" + Ack(all, {}));
  EXPECT_EQ(o.err, std::to_string(all.size()) + " accepted, 0 rejected, 0 pending\n");
}

// Without ancestry only note_a is accepted, and the pending note is printed after the counts.
TEST_F(RoundTrip, WithoutAncestryTheDependentsWait) {
  Outcome o = Carry({});
  ASSERT_EQ(o.status, 0) << o.err;
  // note_a's parent is the genesis; the grant and the unshare never came.
  EXPECT_EQ(o.out, "bundle offers 3 event(s) from ledger " + l_.genesis.String().substr(0, 8) +
                       "\n" + Ack({l_.note_a}, {l_.writer_note, l_.note_d}));
  EXPECT_EQ(o.err,
            "1 accepted, 0 rejected, 2 pending\n"
            "pending means the ancestry has not arrived, not that the event is bad\n");
}

// A clear bundle goes straight to apply with no open step. Only the tail is checked because
// standard output starts with the bundle offers line.
TEST_F(RoundTrip, ClearBundlesNeedNoOpening) {
  ASSERT_EQ(Bundle("clear", {"--peer", Hex(l_.bob), "--with-ancestry"}).status, 0);
  Outcome o = Apply("clear");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.ends_with(Ack(ledger_->Order(), {})));
}

}  // namespace
}  // namespace vesk::cmd
