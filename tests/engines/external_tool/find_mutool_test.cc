/*
 * Tests the mutool search. search_for_tool takes the executable's path, a function that reads the
 * search path, and an existence test; find_mutool runs it with the real executable path, PATH and
 * filesystem. The candidate beside the executable is tested first. Only when it is missing is the
 * search path read, and its entries are then tried in order, with an empty entry meaning the
 * working directory. Because the functions are injected, each case can record every candidate
 * tested and whether the search path was read at all.
 */
#include "engines/external_tool/find_mutool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace pdfworker {
namespace {

using pdfworker::testing::TempDir;

// Each case runs in a fresh temp dir that is also the working directory, so bare and relative
// candidates resolve there; "@" in a case's texts stands for that directory.
class ToolSearchTest : public ::testing::Test {
 protected:
  // Each case changes into its own temp directory, so the original working directory is restored
  // afterwards; later tests then resolve relative paths as before.
  void SetUp() override { saved_directory_ = std::filesystem::current_path(); }
  void TearDown() override { ASSERT_EQ(chdir(saved_directory_.c_str()), 0); }

  std::string saved_directory_;
};

// Replaces each '@' with the root's path and keeps every other character as it is.
std::string rooted(const TempDir& root, std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c == '@') {
      result += root.path();
    } else {
      result += c;
    }
  }
  return result;
}

void make_parent(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
}

struct SearchCase {
  const char* description;
  std::vector<const char*> tool_files;    // relative to the root
  std::vector<const char*> tool_dirs;     // directories named like the tool
  std::vector<const char*> dangling;      // links whose target is missing
  std::optional<std::string> executable;  // "@"-rooted
  std::optional<std::string> search_path;
  std::optional<std::string> found;
  std::vector<std::string> tested;  // every existence test, in order
  // False when the search ended before the search-path function was ever called.
  bool search_path_read;
};

TEST_F(ToolSearchTest, SearchOrder) {
  // The rows show the rules. A directory named mutool counts as found. A dangling link does not,
  // since path_exists reports it missing. An empty entry or a doubled separator gives the bare
  // name. A relative entry stays relative, and a trailing slash is not doubled. A PATH that is
  // unset or not valid UTF-8 yields no entry at all. An unknown executable path, or one with no
  // parent such as "/", skips the candidate beside the executable.
  const std::vector<SearchCase> cases = {
      {"beside the executable wins and the search path is not read",
       {"bin/mutool", "p1/mutool"},
       {},
       {},
       "@/bin/worker",
       "@/p1",
       "@/bin/mutool",
       {"@/bin/mutool"},
       false},
      {"search path in order: the second of three found, the third untested",
       {"p2/mutool", "p3/mutool"},
       {},
       {},
       "@/bin/worker",
       "@/p1:@/p2:@/p3",
       "@/p2/mutool",
       {"@/bin/mutool", "@/p1/mutool", "@/p2/mutool"},
       true},
      {"a directory named like the tool beside the executable is taken",
       {"p1/mutool"},
       {"bin/mutool"},
       {},
       "@/bin/worker",
       "@/p1",
       "@/bin/mutool",
       {"@/bin/mutool"},
       false},
      {"a dangling link is skipped",
       {"p2/mutool"},
       {},
       {"bin/mutool", "p1/mutool"},
       "@/bin/worker",
       "@/p1:@/p2",
       "@/p2/mutool",
       {"@/bin/mutool", "@/p1/mutool", "@/p2/mutool"},
       true},
      {"empty search path: the bare name in the working directory",
       {"mutool"},
       {},
       {},
       "@/bin/worker",
       "",
       "mutool",
       {"@/bin/mutool", "mutool"},
       true},
      {"doubled separator: the working directory at that place",
       {"mutool", "p3/mutool"},
       {},
       {},
       "@/bin/worker",
       "@/p1::@/p3",
       "mutool",
       {"@/bin/mutool", "@/p1/mutool", "mutool"},
       true},
      {"a relative entry stays relative",
       {"rel/mutool"},
       {},
       {},
       "@/bin/worker",
       "rel",
       "rel/mutool",
       {"@/bin/mutool", "rel/mutool"},
       true},
      {"an entry ending in a slash gets no second one",
       {"p1/mutool"},
       {},
       {},
       "@/bin/worker",
       "@/p1/",
       "@/p1/mutool",
       {"@/bin/mutool", "@/p1/mutool"},
       true},
      {"search path unset",
       {"p1/mutool"},
       {},
       {},
       "@/bin/worker",
       std::nullopt,
       std::nullopt,
       {"@/bin/mutool"},
       true},
      {"search path not valid UTF-8: no entry tested",
       {"p1/mutool"},
       {},
       {},
       "@/bin/worker",
       "@/p1:@/\xff",
       std::nullopt,
       {"@/bin/mutool"},
       true},
      {"nothing anywhere",
       {},
       {},
       {},
       "@/bin/worker",
       "@/p1:@/p2",
       std::nullopt,
       {"@/bin/mutool", "@/p1/mutool", "@/p2/mutool"},
       true},
      {"executable path unknown: straight to the search path",
       {"p1/mutool"},
       {},
       {},
       std::nullopt,
       "@/p1",
       "@/p1/mutool",
       {"@/p1/mutool"},
       true},
      {"executable path without a parent: straight to the search path",
       {"p1/mutool"},
       {},
       {},
       "/",
       "@/p1",
       "@/p1/mutool",
       {"@/p1/mutool"},
       true},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir root;
    ASSERT_EQ(chdir(root.path().c_str()), 0);
    for (const char* file : c.tool_files) {
      make_parent(root.file(file));
      root.write_executable(file, "#!/bin/sh\n");
    }
    for (const char* dir : c.tool_dirs) std::filesystem::create_directories(root.file(dir));
    for (const char* link : c.dangling) {
      make_parent(root.file(link));
      // Each link points at a file that is never created, so the link dangles.
      ASSERT_EQ(symlink(root.file("missing-target").c_str(), root.file(link).c_str()), 0);
    }

    std::vector<std::string> tested;
    bool search_path_read = false;
    const std::optional<std::string> executable =
        c.executable ? std::optional(rooted(root, *c.executable)) : std::nullopt;
    const std::optional<std::string> search_path =
        c.search_path ? std::optional(rooted(root, *c.search_path)) : std::nullopt;
    // The second function only records that it was called and returns the rooted search path; the
    // third records each candidate and then asks the real filesystem.
    const std::optional<std::string> found = search_for_tool(
        executable,
        [&] {
          search_path_read = true;
          return search_path;
        },
        [&](const std::string& candidate) {
          tested.push_back(candidate);
          return path_exists(candidate);
        });

    // Expected texts are rooted the same way, so entries without '@', such as "mutool" and
    // "rel/mutool", stay relative.
    EXPECT_EQ(found, c.found ? std::optional(rooted(root, *c.found)) : std::nullopt);
    std::vector<std::string> expected_tested;
    for (const std::string& candidate : c.tested)
      expected_tested.push_back(rooted(root, candidate));
    EXPECT_EQ(tested, expected_tested);
    EXPECT_EQ(search_path_read, c.search_path_read);
  }
}

// find_mutool itself, with the real executable path and PATH.
class FindMutoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> executable = own_executable_path();
    ASSERT_TRUE(executable.has_value());
    // If a tool lies beside the test binary, find_mutool returns it without reading PATH, and none
    // of the checks below could pass.
    if (path_exists(append_path_component(*parent_directory(*executable), kToolFileName))) {
      GTEST_SKIP() << "a tool lies beside the test binary, so PATH would not be searched";
    }
    // The test changes PATH for the whole process, so it is saved here and restored in TearDown.
    saved_path_ = read_environment_variable("PATH");
  }
  void TearDown() override {
    if (saved_path_) {
      setenv("PATH", saved_path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

  std::optional<std::string> saved_path_;
  TempDir dir_;
};

TEST_F(FindMutoolTest, ReadsPathAtEveryCall) {
  const std::string tool = dir_.write_executable("mutool", "#!/bin/sh\n");
  // The second entry exists only to make PATH hold more than one entry; the tool is found in the
  // first.
  ASSERT_EQ(setenv("PATH", (dir_.path() + ":/nonexistent").c_str(), 1), 0);
  EXPECT_EQ(find_mutool(), tool);

  ASSERT_EQ(unlink(tool.c_str()), 0);
  // No result is cached: deleting the file makes the very next call find nothing.
  EXPECT_EQ(find_mutool(), std::nullopt) << "a tool removed between two searches";

  dir_.write_executable("mutool", "#!/bin/sh\n");
  // The first entry holds the tool and is still ignored, because one byte of PATH is not valid
  // UTF-8.
  ASSERT_EQ(setenv("PATH", (dir_.path() + ":\xff").c_str(), 1), 0);
  EXPECT_EQ(find_mutool(), std::nullopt) << "PATH that is not valid UTF-8";

  ASSERT_EQ(unsetenv("PATH"), 0);
  EXPECT_EQ(find_mutool(), std::nullopt) << "PATH unset";
}

}  // namespace
}  // namespace pdfworker
