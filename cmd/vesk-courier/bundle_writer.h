// Writing a bundle file: created exclusively with permissions 0600, never
// over an existing file; one compact JSON record per line, gathered in a
// 4096-byte buffer, so a failed run leaves a prefix of the full output; on
// the device before the command says it is done.
#ifndef VESK_CMD_VESK_COURIER_BUNDLE_WRITER_H_
#define VESK_CMD_VESK_COURIER_BUNDLE_WRITER_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/vesk-courier/records.h"
#include "platform/file.h"

namespace vesk::cmd {

class BundleWriter {
 public:
  // Fails with "PATH: open PATH: file exists (refusing to overwrite)" and
  // the like for any reason the file cannot be made.
  static Result<BundleWriter> Create(const std::string& path);

  Error Write(const Have& h);
  Error Write(const Line& l);
  // Writes a line read from another bundle, unchanged, with a newline.
  Error WriteText(std::string_view text);
  // Writes out what the buffer holds, stores the file on the device and
  // closes it, each step checked; call once after the last record, before
  // success is reported.
  Error Close() { return out_.Close(); }

 private:
  explicit BundleWriter(platform::BufferedWriter out) : out_(std::move(out)) {}

  template <class R>
  Error Encode(const R& record);

  platform::BufferedWriter out_;
  std::string scratch_;
};

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_BUNDLE_WRITER_H_
