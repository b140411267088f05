#include "platform/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pdfworker {
namespace {

std::string content_of(const FileBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.size);
}

TEST(ReadWholeFile, GivesEveryByte) {
  testing::TempDir dir;
  std::string large(300000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
  const std::vector<std::string> contents = {"", "%PDF-1.7\n", std::string("a\0b\r\n\xff", 6),
                                             large};
  for (const std::string& content : contents) {
    auto result = read_whole_file(dir.write_file("file.pdf", content));
    ASSERT_TRUE(std::holds_alternative<FileBytes>(result)) << std::get<std::string>(result);
    EXPECT_EQ(content_of(std::get<FileBytes>(result)), content);
  }
}

TEST(ReadWholeFile, FailuresGiveTheirDescription) {
  testing::TempDir dir;
  struct Case {
    const char* what;
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing file", dir.file("absent.pdf"), "No such file or directory (os error 2)"},
      {"missing directory", dir.file("absent/x.pdf"), "No such file or directory (os error 2)"},
      {"empty path", "", "No such file or directory (os error 2)"},
      {"a directory", dir.path(), "Is a directory (os error 21)"},
      {"NUL in the path", dir.file("a") + std::string(1, '\0') + "b",
       "file name contained an unexpected NUL byte"},
      {"a file used as a directory", dir.write_file("plain", "x") + "/inner",
       "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    auto result = read_whole_file(c.path);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.what;
    EXPECT_EQ(std::get<std::string>(result), c.error) << c.what;
  }
}

}  // namespace
}  // namespace pdfworker
