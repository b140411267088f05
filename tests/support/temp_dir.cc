/*
 * Gives each test a private scratch directory, created with mkdtemp and deleted recursively on
 * destruction, plus helpers that write files there, mark them executable and read files back.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pdfworker::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X's in place, so `pattern`
  // becomes the new path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/pdf-worker-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::write_file(std::string_view name, std::string_view content) const {
  std::string target = file(name);
  std::ofstream stream(target, std::ios::binary | std::ios::trunc);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The path is still returned when writing failed; the test has been marked failed by then.
  if (!stream) ADD_FAILURE() << "cannot write " << target;
  return target;
}

std::string TempDir::write_executable(std::string_view name, std::string_view content) const {
  std::string target = write_file(name, content);
  if (chmod(target.c_str(), 0755) != 0) ADD_FAILURE() << "cannot chmod " << target;
  return target;
}

std::string read_file(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace pdfworker::testing
