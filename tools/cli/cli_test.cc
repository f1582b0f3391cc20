/*
 * Checks that ParseNumber takes only a full decimal in range, with one error text for every
 * refusal. Also checks that StagedDir leaves no trace until committed, keeps an existing path
 * untouched, and refuses to commit over a directory made after New.
 */
#include "tools/cli/cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tools/cli/staged_dir.h"
#include "tools/testrun/testrun.h"

namespace vesk::cli {
namespace {

TEST(ParseNumber, TakesOnlyWholeNumbersInRange) {
  struct Case {
    std::string_view text;
    std::optional<int> want;
  };
  // Each refused case hits a different check: below min, a minus sign, overflow, trailing text,
  // leading space, a plus sign, and empty input.
  for (const Case& c : std::initializer_list<Case>{{"1", 1},
                                                   {"600000", 600000},
                                                   {"2147483647", 2147483647},
                                                   {"0", std::nullopt},
                                                   {"-1", std::nullopt},
                                                   {"2147483648", std::nullopt},
                                                   {"abc", std::nullopt},
                                                   {"12abc", std::nullopt},
                                                   {" 12", std::nullopt},
                                                   {"+5", std::nullopt},
                                                   {"", std::nullopt}}) {
    Result<int> n = ParseNumber("--iter", c.text, 1, 2147483647);
    if (c.want) {
      ASSERT_TRUE(n) << c.text;
      EXPECT_EQ(*n, *c.want);
    } else {
      ASSERT_FALSE(n) << c.text;
      EXPECT_EQ(n.error().Message(),
                "--iter wants a whole number from 1 to 2147483647, not \"" + std::string(c.text) +
                    "\"");
    }
  }
}

TEST(StagedDir, AppearsOnlyWhenCommitted) {
  testrun::TempDir tmp;
  std::string path = tmp.Path("carrier");
  {
    // The enclosing block ends with d destroyed uncommitted, which must remove the staging
    // directory and the file written in it.
    Result<StagedDir> d = StagedDir::New(path);
    ASSERT_TRUE(d) << d.error().Message();
    std::ofstream(d->path() + "/half") << "x";
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // Dropped uncommitted: nothing is left, beside it either.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  // The trailing slash is stripped, so this names the same "carrier" path as before.
  Result<StagedDir> d = StagedDir::New(path + "/");
  ASSERT_TRUE(d) << d.error().Message();
  std::ofstream(d->path() + "/whole") << "x";
  ASSERT_FALSE(d->Commit());
  EXPECT_TRUE(std::filesystem::exists(path + "/whole"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mode comes from mkdtemp, which makes the directory 0700, and the rename keeps it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(StagedDir, NeverTakesAnExistingPath) {
  testrun::TempDir tmp;
  std::string path = tmp.Path("there");
  std::filesystem::create_directory(path);
  Result<StagedDir> refused = StagedDir::New(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), path + " exists; give a path that does not");

  // Made meanwhile, even empty: the commit fails and both stay as they were.
  std::string later = tmp.Path("later");
  Result<StagedDir> d = StagedDir::New(later);
  ASSERT_TRUE(d);
  std::filesystem::create_directory(later);
  // Commit returns a set Error on failure; RENAME_NOREPLACE refuses even an empty directory at the
  // final path, which stays empty.
  EXPECT_TRUE(d->Commit());
  EXPECT_TRUE(std::filesystem::is_empty(later));
}

}  // namespace
}  // namespace vesk::cli
