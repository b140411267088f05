#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace pdfworker {
namespace {

std::string content_of(const FileBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.size);
}

// The large entry is longer than several growth steps of a read whose size is not known first.
std::vector<std::string> contents_table() {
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

// Writes `content` into the FIFO at `path` once a reader has opened it; gives up after 10 s
// without one, so a reader that fails before opening cannot leave the test waiting.
void write_into_fifo(const std::string& path, const std::string& content) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  UniqueFd fifo;
  while (!fifo.is_open() && std::chrono::steady_clock::now() < deadline) {
    fifo.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fifo.is_open()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!fifo.is_open()) return;
  ::fcntl(fifo.get(), F_SETFL, 0);  // blocking again: the reader takes a pipe's worth at a time
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t put = ::write(fifo.get(), content.data() + done, content.size() - done);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

TEST(ReadWholeFile, GivesEveryByteOfAFifo) {
  testing::TempDir dir;
  const std::string path = dir.file("fifo.pdf");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  for (const std::string& content : contents_table()) {
    std::thread writer(write_into_fifo, path, content);
    auto result = read_whole_file(path);
    writer.join();
    ASSERT_TRUE(std::holds_alternative<FileBytes>(result)) << std::get<std::string>(result);
    EXPECT_EQ(content_of(std::get<FileBytes>(result)), content) << content.size() << " bytes";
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
