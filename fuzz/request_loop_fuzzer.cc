// The whole request loop on arbitrary input, with memory files in place of the pipes. Every
// reply must be one well-formed JSON line followed by exactly byte_len pixel bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/request_loop.h"
#include "fuzz_check.h"
#include "platform/fd_streams.h"
#include "worker_client/protocol_lines.h"

namespace {

// A memory file holding `bytes`, positioned at its start.
int memory_file(std::string_view bytes) {
  int fd = memfd_create("fuzz-stream", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0, "memfd_create");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(n > 0, "writing the input");
    done += static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0, "rewinding the input");
  return fd;
}

std::string whole_file(int fd) {
  struct stat info {};
  FUZZ_CHECK(fstat(fd, &info) == 0, "fstat");
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    FUZZ_CHECK(n > 0, "reading the output back");
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

void check_output(std::string_view output, std::size_t input_lines) {
  std::size_t replies = 0;
  while (!output.empty()) {
    std::size_t newline = output.find('\n');
    FUZZ_CHECK(newline != std::string_view::npos, "a reply without its line end");
    const pdfworker::client::Reply reply =
        pdfworker::client::parse_reply(output.substr(0, newline));
    FUZZ_CHECK(reply.well_formed(), reply.problem.c_str());
    output.remove_prefix(newline + 1);
    FUZZ_CHECK(output.size() >= reply.byte_len, "fewer pixel bytes than byte_len");
    // Pages are drawn on opaque white: every alpha byte is 255.
    for (std::uint64_t i = 3; i < reply.byte_len; i += 4) {
      FUZZ_CHECK(static_cast<unsigned char>(output[i]) == 0xFF, "a pixel that is not opaque");
    }
    output.remove_prefix(reply.byte_len);
    ++replies;
  }
  FUZZ_CHECK(replies <= input_lines, "more replies than request lines");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No tool may be found, so every open goes to the built-in engine.
  FUZZ_CHECK(setenv("PATH", "/nonexistent-pdf-worker-fuzz-bin", 1) == 0, "setting PATH");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Paths without '/' stay inside the fixture folder; "\u" could spell a '/'.
  if (input.find('/') != std::string_view::npos || input.find("\\u") != std::string_view::npos) {
    return 0;
  }
  std::size_t input_lines = 1;
  for (char c : input) input_lines += c == '\n';

  int in_fd = memory_file(input);
  int out_fd = memory_file("");
  // Opens may only reach the fixture files; libFuzzer's own paths are relative to our folder.
  int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FUZZ_CHECK(home >= 0 && chdir(PDF_WORKER_FUZZ_FIXTURE_DIR) == 0, "entering the fixtures");
  {
    pdfworker::InputReader reader(in_fd);
    pdfworker::OutputWriter writer(out_fd);
    pdfworker::serve_requests(reader, writer);
  }  // the writer flushes what it still holds
  FUZZ_CHECK(fchdir(home) == 0, "leaving the fixtures");
  close(home);
  check_output(whole_file(out_fd), input_lines);
  close(in_fd);
  close(out_fd);
  return 0;
}
