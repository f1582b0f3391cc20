#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cmd/vesk-courier/bundle_reader.h"
#include "cmd/vesk-courier/bundle_writer.h"
#include "platform/file.h"
#include "platform/json.h"
#include "tools/testrun/testrun.h"

namespace vesk::cmd {
namespace {

// Each record read from a file, as "have LEDGER [IDS]" or "line ID|RAW|EPH|BOX",
// and the error that ended reading, if any.
std::vector<std::string> ReadAll(const std::string& content) {
  testrun::TempDir dir;
  std::string path = dir.Write("b", content);
  BundleReader reader(*platform::OpenRead(path), path);
  std::vector<std::string> out;
  Record rec;
  for (;;) {
    Result<bool> more = reader.Next(rec);
    if (!more) {
      out.push_back("error: " + more.error().Message());
      return out;
    }
    if (!*more) return out;
    if (rec.header) {
      std::string ids;
      for (const std::string& id : rec.have.ids) ids += (ids.empty() ? "" : ",") + id;
      out.push_back("have " + rec.have.ledger + " [" + ids + "]");
    } else {
      const Line& l = rec.line;
      out.push_back("line " + l.id + "|" + l.raw + "|" + l.eph + "|" + l.box);
    }
  }
}

TEST(BundleReader, Records) {
  using V = std::vector<std::string>;
  const std::string header = R"({"kind":"have","ledger":"L","ids":["a","b"]})";
  struct Case {
    std::string content;
    V want;
  } cases[] = {
      {"", {}},
      {"\n \t\r\n", {}},
      {header, {"have L [a,b]"}},
      // Blank lines, blanks, tabs, CRLF and Unicode spaces around records.
      {"\n  \r\n" + header + "\r\n\n\t" + R"({"id":"a","raw":"00"})" + " \r\n\xc2\xa0" +
           R"({"id":"b","raw":"01"})" + "\xe3\x80\x80\n\n",
       {"have L [a,b]", "line a|00||", "line b|01||"}},
      // The header is only the first record, and only with kind exactly "have".
      {R"({"id":"a"})"
       "\n" +
           header,
       {"line a|||", "line |||"}},
      {R"({"kind":"Have","ledger":"L","ids":[]})", {"line |||"}},
      {R"({"kind":"have","ids":"a"})", {"line |||"}},
      {R"({"kind":"have","ledger":"L"})", {"have L []"}},
      {R"({"KIND":"have","Ledger":"L","IDs":null})", {"have L []"}},
      // Null reads empty; unknown keys are ignored; keys match ignoring case,
      // exact first.
      {"null\n"
       R"({"id":null,"raw":"00","extra":[1,{}]})",
       {"line |||", "line |00||"}},
      {R"({"ID":"x","Raw":"00","EPH":"e","bOx":"b"})", {"line x|00|e|b"}},
      {R"({"ID":"x","id":"y","Id":"z"})", {"line y|||"}},
      // Records in the shape our writers give them, and ones that differ from
      // it only a little, read alike.
      {R"({"kind":"have","ledger":"L","after":"x","scope":"a<b","ids":[]})"
       "\n"
       R"({"id":"a","eph":"e","box":"b"})",
       {"have L []", "line a||e|b"}},
      {R"({"kind":"h\u0061ve","ledger":"L","ids":["\u0061","b"]})", {"have L [a,b]"}},
      {R"({"id":"a","box":"b","eph":"e"})", {"line a||e|b"}},
      {R"({"id":"a","raw":"00","raw":"11"})", {"line a|11||"}},
      {R"({"id":"a","raw":"0\u0030"})", {"line a|00||"}},
      {R"({"id":"a", "raw":"00"})", {"line a|00||"}},
      {"{\"id\":\"\xc3\xa9\"}", {"line \xc3\xa9|||"}},
      // The same within long texts, which are looked at eight bytes at a time.
      {R"({"id":"0123456789abcdef\u00300123456789"})", {"line 0123456789abcdef00123456789|||"}},
      {"{\"id\":\"0123456789abcdef\xc3\xa9"
       "0123456789\"}",
       {"line 0123456789abcdef\xc3\xa9"
        "0123456789|||"}},
      {"{\"id\":\"0123456789abcdef\x7f"
       "0123456789\"}",
       {"line 0123456789abcdef\x7f"
        "0123456789|||"}},
      // Records that do not decode end the reading.
      {R"({"id":"a"})"
       "\n"
       R"({"id":7})",
       {"line a|||",
        R"(error: bad bundle line: json: cannot unmarshal number into field "id" of type string)"}},
      {"[1]", {"error: bad bundle line: json: cannot unmarshal array into a bundle line"}},
      {"\"have\"", {"error: bad bundle line: json: cannot unmarshal string into a bundle line"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.content), c.want) << c.content;
  for (std::string bad :
       {"{\"id\":", R"({"id":"a"}{"id":"b"})", R"({"kind":"have","ledger":"L","ids":["a",]})",
        "{\"id\":\"0123456789abcdef\x01"
        "0123456789\"}"}) {
    EXPECT_TRUE(ReadAll(bad).back().starts_with("error: bad bundle line: json: ")) << bad;
  }
}

// A raw control byte fails a text as the JSON reader fails it, wherever it
// sits: in the eight-byte words the fast path looks at, or in a tail of any
// length after them.
TEST(DecodeLine, ControlBytesFailAsTheReaderDoes) {
  Result<Line> tail = DecodeLine("{\"id\":\"0123456789\x1f\"}");
  EXPECT_EQ(tail ? "accepted" : tail.error().Message(),
            "json: invalid character '\\x1f' in string literal");
  std::vector<std::string> wrong;
  for (size_t size = 1; size <= 16; ++size) {
    for (size_t at = 0; at < size; ++at) {
      for (int c = 0; c < 0x20; ++c) {
        std::string id(size, 'a');
        id[at] = static_cast<char>(c);
        std::string line = "{\"id\":\"" + id + "\"}";
        std::string have = "{\"kind\":\"have\",\"ledger\":\"" + id + "\",\"ids\":[]}";
        Result<Line> l = DecodeLine(line);
        Result<Have> h = DecodeHave(have);
        if (l || l.error().Message() != json::Parse(line).error().Message() || h ||
            h.error().Message() != json::Parse(have).error().Message()) {
          wrong.push_back("byte " + std::to_string(c) + " at " + std::to_string(at) + " of " +
                          std::to_string(size));
        }
      }
    }
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

IdTally Tally(std::initializer_list<std::string_view> ids) {
  IdTally t;
  for (std::string_view id : ids) t.Add(id);
  return t;
}

// Two lists tally alike when they hold the same texts in the same order, ASCII
// letter case apart, whichever byte of a text differs.
TEST(IdTally, SameTextsInOrderIgnoringCase) {
  EXPECT_EQ(Tally({"abc", "DEF"}), Tally({"ABC", "def"}));
  EXPECT_EQ(Tally({}), IdTally{});
  EXPECT_NE(Tally({"a", "b"}), Tally({"b", "a"}));
  EXPECT_NE(Tally({"ab", "c"}), Tally({"a", "bc"}));
  EXPECT_NE(Tally({"a"}), Tally({"a", ""}));
  EXPECT_NE(Tally({"a"}), Tally({std::string_view("a\0", 2)}));
  struct Pair {
    char a, b;
    bool same;
  } pairs[] = {
      {'A', 'a', true},  {'Z', 'z', true},  {'@', '`', false},       {'[', '{', false},
      {'0', '1', false}, {'a', 'b', false}, {'\xc1', '\xe1', false}, {'\x7f', '\xff', false},
  };
  const std::string base(19, '5');  // two words and a tail
  for (size_t at = 0; at < base.size(); ++at) {
    for (const Pair& p : pairs) {
      std::string a = base, b = base;
      a[at] = p.a;
      b[at] = p.b;
      EXPECT_EQ(Tally({a}) == Tally({b}), p.same) << at << " " << p.a << " " << p.b;
    }
  }
}

TEST(DecodeHave, IdsCheckedOnlyAreAcceptedAlike) {
  for (std::string_view text : {
           R"({"kind":"have","ledger":"L","after":"a","ids":["x","y"]})",
           R"({"kind":"have","ledger":"L","ids":[]})",
           R"({"ledger":"L","kind":"h\u0061ve","ids":["\u0078",null]})",
           R"({"kind":"have","ledger":"L","ids":["x",7]})",
           R"({"kind":"have","ledger":"L","ids":["x",]})",
           R"({"kind":"have","ledger":"L","ids":"x"})",
       }) {
    Result<Have> kept = DecodeHave(text, Ids::kKeep);
    Result<Have> checked = DecodeHave(text, Ids::kCheckOnly);
    ASSERT_EQ(kept.has_value(), checked.has_value()) << text;
    if (!kept) {
      EXPECT_EQ(kept.error().Message(), checked.error().Message()) << text;
      continue;
    }
    EXPECT_EQ(std::tie(kept->kind, kept->ledger, kept->after, kept->scope),
              std::tie(checked->kind, checked->ledger, checked->after, checked->scope))
        << text;
    EXPECT_TRUE(checked->ids.empty()) << text;
    EXPECT_EQ(checked->listed, kept->listed) << text;
    EXPECT_EQ(kept->listed.count, kept->ids.size()) << text;
  }
}

TEST(BundleReader, LineBound) {
  // A record padded so that the line with its newline is exactly 1 MiB.
  std::string prefix = R"({"id":"a","pad":")";
  std::string line = prefix + std::string(BundleReader::kMaxLine - prefix.size() - 3, 'x') + "\"}";
  ASSERT_EQ(line.size() + 1, BundleReader::kMaxLine);
  EXPECT_EQ(ReadAll(line + "\n" + line + "\n"),
            (std::vector<std::string>{"line a|||", "line a|||"}));
  EXPECT_EQ(ReadAll(line), (std::vector<std::string>{"line a|||"}));
  std::string longer = line.substr(0, prefix.size()) + "x" + line.substr(prefix.size());
  EXPECT_EQ(ReadAll(R"({"id":"b"})"
                    "\n" +
                    longer + "\n"),
            (std::vector<std::string>{"line b|||", "error: line too long"}));
  EXPECT_EQ(ReadAll(longer), (std::vector<std::string>{"error: line too long"}));
}

TEST(BundleReader, HeaderMayExceedTheLineBound) {
  // A header naming 20,000 events is about 1.3 MiB, and bundle writes such files.
  std::string id(64, 'a');
  std::string header = R"({"kind":"have","ledger":"l","ids":[)";
  for (int i = 0; i < 20000; ++i) header += (i ? ",\"" : "\"") + id + "\"";
  header += "]}";
  ASSERT_GT(header.size(), BundleReader::kMaxLine);
  std::vector<std::string> got = ReadAll("\n" + header + "\n" + R"({"id":"b"})" + "\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].starts_with("have l [" + id + ","));
  EXPECT_EQ(got[1], "line b|||");
  // Only a header: the same length as a record, a blank line or a later line fails.
  std::string not_header = R"({"kind":"Have","ids":[)" + header.substr(header.find('[') + 1);
  EXPECT_EQ(ReadAll(not_header + "\n"), (std::vector<std::string>{"error: line too long"}));
  EXPECT_EQ(ReadAll(std::string(BundleReader::kMaxLine, ' ') + "\n" + header),
            (std::vector<std::string>{"error: line too long"}));
  EXPECT_EQ(ReadAll(R"({"id":"b"})"
                    "\n" +
                    header)
                .back(),
            "error: line too long");
}

TEST(BundleReader, TextIsTheTrimmedLine) {
  testrun::TempDir dir;
  std::string path = dir.Write("b", "\t {\"id\" : \"a\"} \r\n");
  BundleReader reader(*platform::OpenRead(path), path);
  Record rec;
  ASSERT_TRUE(reader.Next(rec).value());
  EXPECT_EQ(rec.text, R"({"id" : "a"})");
}

TEST(BundleWriter, CompactRecordsInKeyOrder) {
  testrun::TempDir dir;
  std::string path = dir.Path("out");
  Result<BundleWriter> w = BundleWriter::Create(path);
  ASSERT_TRUE(w);
  Have full{"have", "L", "A1", "chat/<a&b>\xe2\x80\xa8\"", {"x", "y"}};
  ASSERT_FALSE(w->Write(full));
  ASSERT_FALSE(w->Write(Have{"have", "L", "", "", {}}));
  ASSERT_FALSE(w->Write(Line{"x", "00", "", ""}));
  ASSERT_FALSE(w->Write(Line{"y", "", "ee", "bb"}));
  ASSERT_FALSE(w->WriteText(R"({"id" : "z"})"));
  EXPECT_EQ(dir.Read("out"), "");  // still in the buffer
  ASSERT_FALSE(w->Close());
  EXPECT_EQ(
      dir.Read("out"),
      R"({"kind":"have","ledger":"L","after":"A1","scope":"chat/\u003ca\u0026b\u003e\u2028\"","ids":["x","y"]})"
      "\n"
      R"({"kind":"have","ledger":"L","ids":[]})"
      "\n"
      R"({"id":"x","raw":"00"})"
      "\n"
      R"({"id":"y","eph":"ee","box":"bb"})"
      "\n"
      R"({"id" : "z"})"
      "\n");
  // What was written reads back as it was.
  BundleReader reader(*platform::OpenRead(path), path);
  Record rec;
  ASSERT_TRUE(reader.Next(rec).value());
  EXPECT_TRUE(rec.header);
  EXPECT_EQ(rec.have.scope, full.scope);
  EXPECT_EQ(rec.have.ids, full.ids);
}

TEST(BundleWriter, RefusesToOverwrite) {
  testrun::TempDir dir;
  std::string existing = dir.Write("existing", "");
  std::string missing = dir.Path("no/such");
  struct Case {
    std::string path, message;
  } cases[] = {
      {existing, existing + ": open " + existing + ": file exists (refusing to overwrite)"},
      {missing,
       missing + ": open " + missing + ": no such file or directory (refusing to overwrite)"},
  };
  for (const Case& c : cases) {
    Result<BundleWriter> w = BundleWriter::Create(c.path);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().Message(), c.message);
  }
  struct stat st;
  ASSERT_EQ(stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

}  // namespace
}  // namespace vesk::cmd
