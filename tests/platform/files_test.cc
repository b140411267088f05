/*
 * Tests read_whole_file, which reads a path's bytes into a FileBytes holding an owned array and
 * its size, or returns an error text. Regular files are read whole with no limit. FIFOs, character
 * devices and /proc files that report size 0 are read until end of input, and fail with "out of
 * memory" when they pass an optional byte limit. Failures carry the system's error description and
 * its errno number.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/fifo_feeder.h"
#include "support/temp_dir.h"

namespace pdfworker {
namespace {

std::string content_of(const FileBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.size);
}

// The large entry is longer than several growth steps of a read whose size is not known first.
std::vector<std::string> contents_table() {
  // i * 7 + i / 251, truncated to a char, gives bytes without a short repeating period, so a
  // misplaced block would show. The other entries cover an empty file and NUL, CR and 0xFF bytes.
  std::string large(300000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
  return {"", "%PDF-1.7\n", std::string("a\0b\r\n\xff", 6), large};
}

TEST(ReadWholeFile, GivesEveryByte) {
  testing::TempDir dir;
  for (const std::string& content : contents_table()) {
    auto result = read_whole_file(dir.write_file("file.pdf", content));
    ASSERT_TRUE(std::holds_alternative<FileBytes>(result)) << std::get<std::string>(result);
    EXPECT_EQ(content_of(std::get<FileBytes>(result)), content);
  }
}

TEST(ReadWholeFile, GivesEveryByteOfAFifo) {
  testing::TempDir dir;
  const std::string path = dir.file("fifo.pdf");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  for (const std::string& content : contents_table()) {
    // The feeder writes into the FIFO while read_whole_file runs and is joined only afterwards,
    // since opening a FIFO for reading waits for a writer.
    testing::FifoFeeder writer(path, content, testing::FifoFeeder::Repeat::kOnce);
    auto result = read_whole_file(path);
    writer.join();
    ASSERT_TRUE(std::holds_alternative<FileBytes>(result)) << std::get<std::string>(result);
    EXPECT_EQ(content_of(std::get<FileBytes>(result)), content) << content.size() << " bytes";
  }
}

TEST(ReadWholeFile, UnsizedSourcesStopAtTheLimit) {
  using Repeat = testing::FifoFeeder::Repeat;
  testing::TempDir dir;
  const std::string fifo = dir.file("fifo.pdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  constexpr std::size_t kLimit = 100000;  // more than a pipe holds, so the reads come in pieces
  const std::string at_limit(kLimit, 'a');
  struct Case {
    const char* what;
    std::string path;
    std::string fed;  // written into the FIFO when `path` is the FIFO
    Repeat repeat;
    bool within;
  };
  // A FIFO of exactly kLimit bytes is accepted, and one more byte makes it fail, so the limit is
  // inclusive. /dev/zero and a writer that never stops show that the read gives up at the limit
  // instead of waiting for an end.
  const Case cases[] = {
      {"a FIFO of exactly the limit", fifo, at_limit, Repeat::kOnce, true},
      {"a FIFO one byte over", fifo, at_limit + "b", Repeat::kOnce, false},
      {"a FIFO whose writer never stops", fifo, "%PDF-1.7\n", Repeat::kForever, false},
      {"a character device without end", "/dev/zero", "", Repeat::kOnce, false},
      {"a /proc file past the limit (regular, size 0)", "/proc/self/pagemap", "", Repeat::kOnce,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<testing::FifoFeeder> writer;
    if (c.path == fifo) writer.emplace(fifo, c.fed, c.repeat);
    auto result = read_whole_file(c.path, kLimit);
    if (writer) writer->join();
    if (c.within) {
      ASSERT_TRUE(std::holds_alternative<FileBytes>(result)) << std::get<std::string>(result);
      EXPECT_EQ(content_of(std::get<FileBytes>(result)), c.fed);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(result));
      EXPECT_EQ(std::get<std::string>(result), "out of memory");
    }
  }
}

TEST(ReadWholeFile, ProcFilesAreReadToTheirEnd) {
  // fstat gives these size 0; their content is made as they are read.
  const std::string path = "/proc/self/cmdline";
  std::ifstream stream(path, std::ios::binary);
  // The expected bytes come from a separate read of the same file through an ifstream.
  const std::string expected{std::istreambuf_iterator<char>(stream), {}};
  ASSERT_FALSE(expected.empty());
  auto result = read_whole_file(path);
  ASSERT_TRUE(std::holds_alternative<FileBytes>(result)) << std::get<std::string>(result);
  EXPECT_EQ(content_of(std::get<FileBytes>(result)), expected);
}

TEST(ReadWholeFile, RegularFilesHaveNoLimit) {
  testing::TempDir dir;
  const std::string content(5000, 'r');
  // The limit of 100 is below the file's 5000 bytes, yet every byte comes back, because the limit
  // applies only to sources read without a known size.
  auto result = read_whole_file(dir.write_file("large.pdf", content), 100);
  ASSERT_TRUE(std::holds_alternative<FileBytes>(result)) << std::get<std::string>(result);
  EXPECT_EQ(content_of(std::get<FileBytes>(result)), content);
}

TEST(ReadWholeFile, FailuresGiveTheirDescription) {
  testing::TempDir dir;
  struct Case {
    const char* what;
    std::string path;
    std::string error;
  };
  // Each error reads as the system's description followed by "(os error N)". An empty path gives
  // ENOENT. A path containing a NUL byte is refused with its own text, since a C path string ends
  // at its first NUL.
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
