// open, run as a built program against alice's carrier from the sample.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/hex.h"
#include "cmd/vesk-courier/records.h"
#include "seal/seal.h"
#include "tools/sample/sample.h"
#include "tools/testrun/testrun.h"

namespace vesk::cmd {
namespace {

using testrun::Courier;
using testrun::Outcome;

// The reader carrier's passphrase as a whole environment entry, passed to each run.
const std::string kPass = "VESK_PASSPHRASE=reader pass";

// An iter of 1 keeps the test carriers quick to make.
carrierkit::Recipe Cheap() { return {.passphrase = "reader pass", .iter = 1}; }

// One record as the bundle format writes it, without the newline.
std::string Json(const Line& l) {
  std::string out;
  AppendJSON(out, l);
  return out;
}

// Each test gets a fresh temporary directory, with alice's reader carrier written under "reader".
class OpenTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(sample::WriteReader(dir_.Path("reader"), l_, Cheap())); }

  // The record of event i sealed to alice, the box bound to the ID `as`.
  Line Sealed(size_t i, const frame::ID& as) const {
    // Seals the raw event to the reading key with as's bytes bound into the box. It returns the
    // ID, no body, and the hex ephemeral key and box.
    seal::Reader reader = *seal::ReaderFrom(l_.seal_key);
    seal::Sealed s = *seal::To(reader, l_.events[i].raw, as.bytes());
    return {as.String(), "", HexEncode(s.ephemeral), HexEncode(s.box)};
  }
  // Binds the box to the event's own ID, as a correct record does.
  Line Sealed(size_t i) const { return Sealed(i, l_.events[i].id); }
  // The record open should write for event i: its ID and its hex raw frame, with no seal fields.
  Line Clear(size_t i) const {
    return {l_.events[i].id.String(), HexEncode(l_.events[i].raw), "", ""};
  }
  // A header listing the events at the given places.
  std::string Header(const std::vector<size_t>& listed = {1, 2, 3}) const {
    Have h;
    h.ledger = l_.genesis.String();
    for (size_t i : listed) h.ids.push_back(l_.events[i].id.String());
    std::string out;
    AppendJSON(out, h);
    return out;
  }

  Outcome Open(const std::string& in, const std::string& out = "out",
               const std::string& dir = "reader") const {
    // Runs the built program with only the passphrase in its environment, and all three paths
    // inside the temporary directory.
    return Courier(
        {"open", "--dir", dir_.Path(dir), "--in", dir_.Path(in), "--out", dir_.Path(out)}, {kPass});
  }

  testrun::TempDir dir_;
  sample::Ledger l_ = sample::Build();
};

TEST_F(OpenTest, UnsealsEveryRecord) {
  Line upper = Sealed(2);
  // An upper-case ID must still open, since the box was bound to the same ID bytes.
  for (char& c : upper.id) c = static_cast<char>(toupper(c));
  dir_.Write("in", Header({1, 2}) + "\n" + Json(Sealed(1)) + "\n" + Json(upper) + "\n");

  Outcome o = Open("in");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "2 sealed, 0 already in the clear, written to " + dir_.Path("out") + "\n");
  // The record keeps its "id" text as it was, upper case included.
  Line opened = Clear(2);
  opened.id = upper.id;
  EXPECT_EQ(dir_.Read("out"), Header({1, 2}) + "\n" + Json(Clear(1)) + "\n" + Json(opened) + "\n");
  // The opened file must be readable by its owner alone.
  struct stat st;
  ASSERT_EQ(stat(dir_.Path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Records already in the clear are copied without change, and the summary counts them apart from
// sealed ones.
TEST_F(OpenTest, CopiesWhatIsInTheClear) {
  struct Case {
    std::string in;
    std::string out;
    std::string err;
  } cases[] = {
      // Blank lines, blanks around records and carriage returns all go.
      {"\r\n  " + Header() + " \r\n\n" + Json(Clear(1)) + "\r\n\t" + Json(Clear(2)) + "\n \n" +
           Json(Clear(3)),
       Header() + "\n" + Json(Clear(1)) + "\n" + Json(Clear(2)) + "\n" + Json(Clear(3)) + "\n",
       "0 sealed, 3 already in the clear, written to OUT\n"
       "Nothing in this bundle was sealed; it is a copy.\n"},
      {Header({}) + "\n", Header({}) + "\n", "0 sealed, 0 already in the clear, written to OUT\n"},
      {"", "", "0 sealed, 0 already in the clear, written to OUT\n"},
      // A record with an extra key is copied as it stands.
      {Json(Sealed(1)) + "\n{\"id\":\"x\",\"extra\":1}\n",
       Json(Clear(1)) + "\n{\"id\":\"x\",\"extra\":1}\n",
       "1 sealed, 1 already in the clear, written to OUT\n"},
  };
  // Each case writes to a new output name, since open refuses to overwrite an existing file.
  int n = 0;
  for (const Case& c : cases) {
    std::string out = "out" + std::to_string(n++);
    dir_.Write("in", c.in);
    Outcome o = Open("in", out);
    EXPECT_EQ(o.status, 0) << o.err;
    std::string err = c.err;
    // Puts the real output path in place of OUT in the expected summary.
    err.replace(err.find("OUT"), 3, dir_.Path(out));
    EXPECT_EQ(o.err, err);
    EXPECT_EQ(dir_.Read(out), c.out);
  }
}

// Records that are not the ones the header lists, in number or in order, are
// opened and written all the same, and warned about after the summary.
TEST_F(OpenTest, WarnsWhenTheRecordsDoNotMatchTheHeader) {
  struct Case {
    std::vector<size_t> listed, held;
  } cases[] = {
      {{1, 2, 3}, {}},         // cut after the header
      {{1, 2, 3}, {1, 2}},     // cut at a line
      {{1, 2, 3}, {1, 3}},     // a record dropped in the middle
      {{1, 2, 3}, {1, 3, 2}},  // records reordered
      {{1, 2}, {1, 2, 3}},     // an extra record
  };
  int n = 0;
  for (const Case& c : cases) {
    // want is the header as given, followed by the held records in the clear, in the order they
    // are held.
    std::string in = Header(c.listed) + "\n", want = in;
    for (size_t i : c.held) {
      in += Json(Sealed(i)) + "\n";
      want += Json(Clear(i)) + "\n";
    }
    dir_.Write("in", in);
    std::string out = "out" + std::to_string(n++);
    Outcome o = Open("in", out);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    // The mismatch is only a warning. The status stays 0, and the warning follows the summary
    // after a blank line.
    EXPECT_EQ(o.err, std::to_string(c.held.size()) +
                         " sealed, 0 already in the clear, written to " + dir_.Path(out) +
                         "\n\nwarning: the header lists " + std::to_string(c.listed.size()) +
                         " event(s) and the file holds " + std::to_string(c.held.size()) +
                         "; they do not match.\nThe file may have been cut short.\n");
    EXPECT_EQ(dir_.Read(out), want);
  }
}

TEST_F(OpenTest, RefusesBeforeReading) {
  carrierkit::Recipe none = Cheap();
  // A carrier with no reading key among its secrets.
  ASSERT_FALSE(sample::WriteCarrier(dir_.Path("keyless"), {l_.events[0]}, l_.genesis, none));
  carrierkit::Recipe short_key = Cheap();
  // A reading key one byte short of the 32 it must have.
  short_key.secrets["reading"] = Bytes(31, 7);
  ASSERT_FALSE(sample::WriteCarrier(dir_.Path("short"), {l_.events[0]}, l_.genesis, short_key));
  dir_.Write("in", Header() + "\n");
  // An existing empty file, to show open refuses to overwrite it.
  dir_.Write("taken", "");

  struct Case {
    std::string dir, in, out;
    std::vector<std::string> env;
    std::string message;
  } cases[] = {
      {"reader",
       "in",
       "new",
       {"VESK_PASSPHRASE=wrong"},
       "carrier: wrong passphrase or tampered descriptor"},
      {"nowhere", "in", "new", {kPass}, "carrier: not a Vesk carrier"},
      // Neither --in nor --out is looked at without a reading key.
      {"keyless",
       "missing",
       "new",
       {kPass},
       "this carrier has no reading key, so nothing was ever sealed to it. Make one with `vesk "
       "keys DIR --reading` and give its public half to whoever is sending"},
      {"short",
       "missing",
       "new",
       {kPass},
       "the stored reading key is not one: seal: not a reading key: a reading key is 32 bytes, "
       "got 31"},
      {"reader",
       "missing",
       "new",
       {kPass},
       "open " + dir_.Path("missing") + ": no such file or directory"},
      {"reader",
       "in",
       "taken",
       {kPass},
       dir_.Path("taken") + ": open " + dir_.Path("taken") +
           ": file exists (refusing to overwrite)"},
      {"reader",
       "in",
       "nodir/new",
       {kPass},
       dir_.Path("nodir/new") + ": open " + dir_.Path("nodir/new") +
           ": no such file or directory (refusing to overwrite)"},
  };
  // Each refusal exits 1 with one error line. It creates no "new" file and leaves "taken" empty
  // and the input as it was.
  for (const Case& c : cases) {
    Outcome o = Courier(
        {"open", "--dir", dir_.Path(c.dir), "--in", dir_.Path(c.in), "--out", dir_.Path(c.out)},
        c.env);
    EXPECT_EQ(o.status, 1) << c.message;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "error: " + c.message + "\n");
    EXPECT_EQ(access(dir_.Path("new").c_str(), F_OK), -1) << c.message;
    EXPECT_EQ(dir_.Read("taken"), "");
    EXPECT_EQ(dir_.Read("in"), Header() + "\n");
  }
}

TEST_F(OpenTest, ReportsTheFirstFaultOfARecord) {
  const std::string id1 = l_.events[1].id.String();
  // Diagnostics name the record by the first 8 characters of its ID text.
  const std::string short1 = id1.substr(0, 8);
  // A reader for some other key, so a box sealed to it does not open with alice's key.
  seal::Reader other = *seal::ReaderFrom(*platform::X25519Public(Bytes(32, 9)));
  seal::Sealed elsewhere = *seal::To(other, l_.events[1].raw, l_.events[1].id.bytes());
  Line good = Sealed(1);

  struct Case {
    Line line;
    std::string message;
  } cases[] = {
      {{id1, "", HexEncode(elsewhere.ephemeral), HexEncode(elsewhere.box)},
       short1 + ": would not open: seal: this is not open to that key"},
      // The box is bound to its record's ID.
      {{l_.events[2].id.String(), "", good.eph, good.box},
       l_.events[2].id.Short() + ": would not open: seal: this is not open to that key"},
      // Bound to the ID it claims, but holding another event.
      {Sealed(1, l_.events[2].id), l_.events[2].id.Short() + ": opened to " +
                                       l_.events[1].id.Short() + ", and the line calls it " +
                                       l_.events[2].id.Short()},
      {{id1, "", good.eph, good.box + "0"}, short1 + ": the sealed box is not hex"},
      {{id1, "", "zz", good.box + "0"}, short1 + ": the ephemeral key is not hex"},
      {{id1, "", good.eph.substr(2), good.box},
       short1 + ": would not open: seal: bad shape: ephemeral key is 31 bytes"},
      {{id1.substr(2), "", "zz", "00"}, id1.substr(2, 8) + ": the line's name is not a name: "},
      {{"", "", good.eph, good.box}, ": the line's name is not a name: "},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case is a valid header followed by one faulty record.
    std::string in = Header() + "\n" + Json(c.line) + "\n";
    dir_.Write("in", in);
    std::string out = "out" + std::to_string(n++);
    Outcome o = Open("in", out);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // Only the start of the error is compared; the trailing newline is checked on its own.
    EXPECT_TRUE(o.err.starts_with("error: " + c.message)) << o.err << "\nwant " << c.message;
    EXPECT_TRUE(o.err.ends_with("\n"));
    EXPECT_EQ(dir_.Read("in"), in);
    // Only full buffers had been written out: the header is still held.
    EXPECT_EQ(dir_.Read(out), "");
  }
}

TEST_F(OpenTest, StopsAtABadLine) {
  // The first 4096 bytes of output reach the file before the bad line.
  std::string records;
  size_t lines = 0;
  // Records are added until they reach 4096 bytes, so at least one full buffer of output comes
  // before the bad line.
  while (records.size() < 4096) {
    records += Json(Clear(1)) + "\n";
    ++lines;
  }
  struct Case {
    std::string bad;
    std::string message;
  } cases[] = {
      {"{\"id\":5}", "bad bundle line: "},
      {"[1]", "bad bundle line: "},
      {std::string(1 << 20, 'x'), "line too long"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A good record after the bad line shows that open stops at the fault instead of skipping it.
    dir_.Write("in", records + c.bad + "\n" + Json(Clear(2)) + "\n");
    std::string out = "out" + std::to_string(n++);
    Outcome o = Open("in", out);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.err.starts_with("error: " + c.message)) << o.err.substr(0, 200);
    // The file holds exactly the first 4096 bytes. Output buffered past them is never written once
    // the bad line fails.
    EXPECT_EQ(dir_.Read(out), records.substr(0, 4096));
  }
}

// The carrier is closed once the reading key is out of it: while open waits
// on its input, nothing of the carrier is open in it any more.
TEST_F(OpenTest, HoldsNoCarrierWhileReading) {
  // A named pipe as input keeps open waiting until the test writes the bundle.
  std::string in = dir_.Path("in.fifo");
  ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
  std::vector<std::string> strings = {
      testrun::kCourier, "open",          "--dir", dir_.Path("reader"), "--in", in,
      "--out",           dir_.Path("out")};
  std::vector<char*> argv;
  for (std::string& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string pass = kPass;
  char* envp[] = {pass.data(), nullptr};
  pid_t pid;
  // Spawned with only the passphrase as its environment.
  ASSERT_EQ(posix_spawn(&pid, testrun::kCourier, nullptr, nullptr, argv.data(), envp), 0);
  // Opening the pipe waits for the command to open it, past the carrier.
  int fifo = open(in.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  // Made canonical, since the links under /proc name resolved paths.
  std::string carrier = std::filesystem::canonical(dir_.Path("reader")).string();
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  // No descriptor the child holds while it waits may point inside the carrier directory.
  for (const auto& e : std::filesystem::directory_iterator(fds)) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    EXPECT_FALSE(target.starts_with(carrier)) << target;
  }
  std::string bundle = Header() + "\n" + Json(Sealed(1)) + "\n";
  // Writing the bundle and closing the pipe lets open finish, and it must then exit 0.
  EXPECT_EQ(write(fifo, bundle.data(), bundle.size()), static_cast<ssize_t>(bundle.size()));
  close(fifo);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vesk::cmd
