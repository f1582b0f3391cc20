// The fast path of DecodeHave and DecodeLine: a scan of the records in the
// shape our own writers give them (compact, keys in the written order, texts
// of printable ASCII without quote or backslash). It accepts nothing that the
// JSON reader would read otherwise, with the same fields; nullopt leaves the
// text to that reader, which alone decides what it means or how it fails.
#ifndef VESK_CMD_VESK_COURIER_RECORDS_PLAIN_H_
#define VESK_CMD_VESK_COURIER_RECORDS_PLAIN_H_

#include <optional>
#include <string_view>

#include "cmd/vesk-courier/records.h"

namespace vesk::cmd {

std::optional<Have> plainHave(std::string_view text, Ids ids);
std::optional<Line> plainLine(std::string_view text);

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_RECORDS_PLAIN_H_
