#pragma once

#include <string>
#include <string_view>

namespace pdfworker::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/name
  std::string file(std::string_view name) const;
  // Writes `content` to path()/name and gives the file's path.
  std::string write_file(std::string_view name, std::string_view content) const;
  // Writes an executable file (mode 0755) and gives its path.
  std::string write_executable(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// The whole content of a file; fails the current test when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace pdfworker::testing
