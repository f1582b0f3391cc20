// The bundle-file reader over a file holding the input. Every record it hands
// out is a trimmed, non-blank line; only the first can be the header; and
// each decoded record written out again reads back the same.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/utf8.h"
#include "cmd/vesk-courier/bundle_reader.h"
#include "cmd/vesk-courier/records.h"
#include "fuzz/check.h"
#include "platform/fd.h"

using namespace vesk;

namespace {

// Members are compared one by one, so a round trip that drops or alters any of them fails the
// check.
bool SameHave(const cmd::Have& a, const cmd::Have& b) {
  return a.kind == b.kind && a.ledger == b.ledger && a.after == b.after && a.scope == b.scope &&
         a.ids == b.ids;
}

bool SameLine(const cmd::Line& a, const cmd::Line& b) {
  return a.id == b.id && a.raw == b.raw && a.eph == b.eph && a.box == b.box;
}

bool AllValid(std::initializer_list<const std::string*> texts) {
  for (const std::string* t : texts) {
    if (!utf8::Valid(*t)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // memfd_create gives an in-memory file with a real descriptor, so the reader does file I/O as it
  // would on a bundle.
  platform::Fd fd(::memfd_create("bundle", MFD_CLOEXEC));
  VESK_CHECK(fd.valid());
  VESK_CHECK(platform::WriteAll(fd.get(), AsText(ByteView(data, size)), "write").ok());
  // Writing left the offset at the end; without the rewind the reader would see nothing.
  VESK_CHECK(::lseek(fd.get(), 0, SEEK_SET) == 0);

  cmd::BundleReader reader(std::move(fd), "fuzz.bundle");
  cmd::Record rec;
  for (bool first = true;; first = false) {
    Result<bool> more = reader.Next(rec);
    // A read error and end of input both stop the loop; only the records read before are checked.
    if (!more || !*more) break;
    VESK_CHECK(!rec.text.empty() && utf8::TrimSpace(rec.text) == rec.text);
    std::string again;
    if (rec.header) {
      // first is true only on the loop's first pass, so a header anywhere later breaks the
      // invariant.
      VESK_CHECK(first && rec.have.kind == "have");
      bool valid = AllValid({&rec.have.ledger, &rec.have.after, &rec.have.scope});
      for (const std::string& id : rec.have.ids) valid = valid && utf8::Valid(id);
      // Records with invalid UTF-8 text skip the round trip; only valid text must read back the
      // same.
      if (!valid) continue;
      cmd::AppendJSON(again, rec.have);
      Result<cmd::Have> h = cmd::DecodeHave(again);
      VESK_CHECK(h && SameHave(*h, rec.have));
    } else {
      if (!AllValid({&rec.line.id, &rec.line.raw, &rec.line.eph, &rec.line.box})) continue;
      cmd::AppendJSON(again, rec.line);
      Result<cmd::Line> l = cmd::DecodeLine(again);
      VESK_CHECK(l && SameLine(*l, rec.line));
    }
  }
  return 0;
}
