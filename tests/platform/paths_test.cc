/*
 * Tests the POSIX path helpers against tables of cases: splitting a search-path value, joining a
 * directory and a file name, taking a parent directory, checking whether a path exists and reading
 * an environment variable. Each row runs under SCOPED_TRACE, so a failure names its row. The
 * path_exists test builds real files, directories and symbolic links in a TempDir before checking
 * them.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pdfworker {
namespace {

using pdfworker::testing::TempDir;
using Entries = std::vector<std::string>;

struct SplitCase {
  const char* description;
  std::string value;
  Entries entries;
};

// Splitting is byte-exact: n colons always give n+1 entries, so "" gives one empty entry and ":"
// gives two. Nothing is trimmed, unquoted or deduplicated.
TEST(SplitSearchPathTest, PosixSplitsAtEveryColonAndDropsNothing) {
  const SplitCase cases[] = {
      {"empty value: one empty entry", "", {""}},
      {"a single separator: two empty entries", ":", {"", ""}},
      {"two directories", "/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {"leading separator", ":/bin", {"", "/bin"}},
      {"trailing separator", "/bin:", {"/bin", ""}},
      {"doubled separator", "/a::/b", {"/a", "", "/b"}},
      {"blanks kept", " /a b : c", {" /a b ", " c"}},
      {"quotes are ordinary bytes", "\"/a:b\"", {"\"/a", "b\""}},
      {"duplicates kept", "/a:/a", {"/a", "/a"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(split_search_path(c.value), c.entries);
  }
}

struct JoinCase {
  const char* directory;
  const char* joined;
};

// A slash is added only when the directory is non-empty and does not already end in one. "/a//"
// keeps both of its slashes, and a backslash is an ordinary byte, so "a" plus a backslash still
// gets a slash.
TEST(AppendPathComponentTest, PosixAddsOneSlashWhereNeeded) {
  const JoinCase cases[] = {
      {"/usr/bin", "/usr/bin/mutool"},
      {"/usr/bin/", "/usr/bin/mutool"},
      {"/", "/mutool"},
      {"", "mutool"},
      {"tools", "tools/mutool"},
      {"a\\", "a\\/mutool"},
      {"/a//", "/a//mutool"},
      {" /a ", " /a /mutool"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.directory);
    EXPECT_EQ(append_path_component(c.directory, "mutool"), c.joined);
  }
}

TEST(ParentDirectoryTest, RemovesTheLastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  };
  // Trailing and doubled slashes are skipped before the cut, so "/usr/bin/" gives "/usr". A bare
  // name has the empty parent. The root, "//" and the empty path have no parent at all (nullopt).
  const Case cases[] = {
      {"/usr/bin/worker", "/usr/bin"},
      {"/worker", "/"},
      {"/usr/bin/", "/usr"},
      {"/usr//bin", "/usr"},
      {"worker", ""},
      {"./worker", "."},
      {"a/b", "a"},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parent_directory(c.path), c.parent);
  }
}

TEST(PathExistsTest, FollowsLinksAndCountsAnyEntry) {
  TempDir dir;
  const std::string file = dir.write_file("file", "x");
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  // The links are made before the table, so every row checks an entry that already exists. A link
  // counts by its target, so a dangling link is absent, and a path that continues below a regular
  // file fails.
  ASSERT_EQ(symlink(file.c_str(), dir.file("link-to-file").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("folder").c_str(), dir.file("link-to-folder").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {file, true},
      {dir.file("folder"), true},
      {dir.file("link-to-file"), true},
      {dir.file("link-to-folder"), true},
      {dir.file("dangling"), false},
      {dir.file("absent"), false},
      {dir.file("file/below-a-file"), false},
      {"", false},
      // The part before the NUL exists; the path as a whole cannot.
      {file + std::string("\0x", 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_exists(c.path), c.exists);
  }
}

// The path must be absolute and must exist. The name checked is the test binary's, so renaming
// that target breaks this test.
TEST(OwnExecutablePathTest, NamesThisTestBinary) {
  const std::optional<std::string> path = own_executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->starts_with("/"));
  EXPECT_TRUE(path->ends_with("/platform_tests")) << *path;
  EXPECT_TRUE(path_exists(*path));
}

TEST(ReadEnvironmentVariableTest, CopiesTheValueOrGivesNothing) {
  const char* name = "PDF_WORKER_PATHS_TEST_VARIABLE";
  // The variable is set, set to empty and unset in turn. A non-UTF-8 byte comes back unchanged, an
  // empty value is "" rather than nullopt, and only an unset variable gives nullopt.
  ASSERT_EQ(setenv(name, "/a:\xff/b", 1), 0);
  EXPECT_EQ(read_environment_variable(name), "/a:\xff/b");
  ASSERT_EQ(setenv(name, "", 1), 0);
  EXPECT_EQ(read_environment_variable(name), "");
  ASSERT_EQ(unsetenv(name), 0);
  EXPECT_EQ(read_environment_variable(name), std::nullopt);
}

}  // namespace
}  // namespace pdfworker
