/*
 * Checks Respond, which turns one request line into one answer through a policy, and a TablePolicy
 * loaded from a table file.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tools/daemon/policy.h"
#include "tools/daemon/serve.h"

namespace vesk::daemon {
namespace {

TEST(Respond, AnswersEveryLine) {
  TablePolicy policy("ab12");
  struct Case {
    std::string request, answer;
  } cases[] = {
      {R"({"op":"status"})", R"({"anchor":"ab12"})"},
      {R"({"op":"append","raw":"00"})", R"({"ok":true})"},
      {R"({"OP":"append","Raw":"00"})", R"({"ok":true})"},
      {R"({"op":"forget"})", R"({"error":"unknown op"})"},
      {"[1,2]", R"({"error":"bad request: not an object"})"},
      {"null", R"({"error":"bad request: not an object"})"},
      {R"({"op":7})",
       R"({"error":"bad request: json: cannot unmarshal number into field \"op\" of type string"})"},
      {R"({"op":"append","raw":{}})",
       R"({"error":"bad request: json: cannot unmarshal object into field \"raw\" of type string"})"},
  };
  // Keys are expected to match regardless of case, as "OP" and "Raw" show.
  for (const Case& c : cases) EXPECT_EQ(Respond(c.request, policy), c.answer) << c.request;
  // Empty, truncated, non-UTF-8 and trailing-text lines must each still get an error answer rather
  // than none.
  for (std::string garbage : {"", "{", "\xff\xfe", "{\"op\":\"status\"} extra"}) {
    std::optional<std::string> a = Respond(garbage, policy);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->starts_with(R"({"error":"bad request: )")) << *a;
  }
}

// The table is expected to skip comment and blank lines and tolerate CRLF. An event's answers are
// used in turn with the last one repeating, "close" yields no answer, an unlisted event gets ok,
// and without an anchor Status is "{}".
TEST(TablePolicy, ScriptsAnswersPerEvent) {
  char path[] = "/tmp/vesk-table-XXXXXX";
  int fd = ::mkstemp(path);
  std::string table =
      "# child before parent\n"
      "\n"
      "bb\t{\"error\":\"pending: parent missing\"}\t{\"ok\":true}\r\n"
      "cc\tclose\n";
  ASSERT_EQ(::write(fd, table.data(), table.size()), static_cast<ssize_t>(table.size()));
  ::close(fd);
  Result<TablePolicy> policy = TablePolicy::Load(std::nullopt, path);
  ::unlink(path);
  // The file is unlinked right after Load, so the policy must not need it later.
  ASSERT_TRUE(policy) << policy.error().Message();
  EXPECT_EQ(policy->Status(), "{}");
  EXPECT_EQ(policy->Append("bb"), R"({"error":"pending: parent missing"})");
  EXPECT_EQ(policy->Append("bb"), R"({"ok":true})");
  EXPECT_EQ(policy->Append("bb"), R"({"ok":true})");
  EXPECT_EQ(policy->Append("cc"), std::nullopt);
  EXPECT_EQ(policy->Append("dd"), R"({"ok":true})");
}

}  // namespace
}  // namespace vesk::daemon
