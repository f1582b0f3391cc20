/*
 * Answers daemon requests from a fixed table. Load reads the table file line by line, splits each
 * entry at tabs and maps its first field to a Script that holds the remaining fields as answers
 * and a count of offers. Append looks the raw event up and picks the answer for that offer. Status
 * and ErrorAnswer build one-member JSON objects, with json::AppendString escaping the text.
 */
#include "tools/daemon/policy.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/json.h"
#include "platform/line_reader.h"

namespace vesk::daemon {

namespace {

// Always returns at least one field: "" gives {""}, and "a\tb\t" gives {"a", "b", ""}.
std::vector<std::string> SplitTabs(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    size_t tab = s.find('\t');
    out.emplace_back(s.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    s.remove_prefix(tab + 1);
  }
}

}  // namespace

std::string ErrorAnswer(std::string_view message) {
  std::string out = R"({"error":)";
  json::AppendString(out, message);
  out += '}';
  return out;
}

Result<TablePolicy> TablePolicy::Load(std::optional<std::string> anchor, const std::string& table) {
  TablePolicy policy(std::move(anchor));
  Result<platform::Fd> fd = platform::OpenRead(table);
  if (!fd) return std::unexpected(fd.error());
  platform::LineReader lines(fd->get(), 0, "read " + table);
  for (;;) {
    Result<std::string_view> line = lines.Next();
    if (!line) return std::unexpected(line.error());
    // An empty line means end of file; a blank line in the file still carries its newline at this
    // point, so it is not taken for the end.
    if (line->empty()) break;
    std::string_view text = *line;
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (text.empty() || text.starts_with('#')) continue;
    std::vector<std::string> fields = SplitTabs(text);
    if (fields.size() < 2)
      return std::unexpected(Errorf("%s: an entry without an answer", {table}));
    std::string raw = std::move(fields.front());
    fields.erase(fields.begin());
    // A RAW listed twice keeps only its last entry, with offers back at 0.
    policy.table_[std::move(raw)] = Script{std::move(fields), 0};
  }
  return policy;
}

std::string TablePolicy::Status() {
  if (!anchor_) return "{}";
  std::string out = R"({"anchor":)";
  json::AppendString(out, *anchor_);
  out += '}';
  return out;
}

std::optional<std::string> TablePolicy::Append(std::string_view raw) {
  auto it = table_.find(raw);
  if (it == table_.end()) return R"({"ok":true})";
  Script& s = it->second;
  // Load gives every entry at least one answer, so size() - 1 is a valid index. With answers {a,
  // b}, offers 0, 1 and 2 pick a, b and b.
  const std::string& answer = s.answers[std::min(s.offers++, s.answers.size() - 1)];
  if (answer == "close") return std::nullopt;
  return answer;
}

}  // namespace vesk::daemon
