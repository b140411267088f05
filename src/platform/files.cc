#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace pdfworker {
namespace {

constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";
constexpr const char* kOutOfMemory = "out of memory";

// read() retried on EINTR; gives the byte count, 0 at end of file, -1 with errno on failure.
ssize_t read_some(int fd, unsigned char* into, std::size_t count) {
  for (;;) {
    const ssize_t got = ::read(fd, into, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Fills `into` with up to `count` bytes; gives the number read (fewer only at end of file).
std::variant<std::size_t, std::string> read_up_to(int fd, unsigned char* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = read_some(fd, into + done, count - done);
    if (got < 0) return os_error_text(errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// For files whose size fstat cannot tell (pipes, character devices, /proc files): grows until end
// of file, but takes no more than `limit` bytes, so a source without end cannot use up memory.
std::variant<FileBytes, std::string> read_until_end(int fd, std::size_t limit) {
  FileBytes bytes;
  std::size_t capacity = 0;
  for (;;) {
    if (bytes.size == capacity) {
      if (capacity == limit) break;
      const std::size_t grown = capacity == 0 ? 65536 : capacity * 2;
      const std::size_t wanted = grown < limit ? grown : limit;
      std::unique_ptr<unsigned char[]> larger(new (std::nothrow) unsigned char[wanted]);
      if (!larger) return std::string(kOutOfMemory);
      if (bytes.size > 0) std::memcpy(larger.get(), bytes.data.get(), bytes.size);
      bytes.data = std::move(larger);
      capacity = wanted;
    }
    const ssize_t got = read_some(fd, bytes.data.get() + bytes.size, capacity - bytes.size);
    if (got < 0) return os_error_text(errno);
    if (got == 0) return bytes;
    bytes.size += static_cast<std::size_t>(got);
  }
  // Full at the limit: only the end of the file may follow. A page's worth, since some files
  // refuse short reads (/proc/self/pagemap takes multiples of 8 bytes).
  unsigned char probe[4096];
  const ssize_t got = read_some(fd, probe, sizeof probe);
  if (got < 0) return os_error_text(errno);
  if (got > 0) return std::string(kOutOfMemory);
  return bytes;
}

}  // namespace

std::variant<FileBytes, std::string> read_whole_file(const std::string& path,
                                                     std::size_t unsized_limit) {
  if (path.find('\0') != std::string::npos) return std::string(kNulInPath);

  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error_text(errno);
  const UniqueFd closer(fd);

  struct stat status;
  if (::fstat(fd, &status) != 0) return os_error_text(errno);
  // A regular file of size 0 may be a /proc file, whose content is made as it is read.
  if (!S_ISREG(status.st_mode) || status.st_size == 0) return read_until_end(fd, unsized_limit);

  if (static_cast<std::uintmax_t>(status.st_size) > std::numeric_limits<std::size_t>::max()) {
    return std::string(kOutOfMemory);
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  FileBytes bytes;
  // No zero-fill: every byte handed on is one that was read.
  bytes.data.reset(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
  if (!bytes.data) return std::string(kOutOfMemory);
  auto read = read_up_to(fd, bytes.data.get(), size);
  if (auto* error = std::get_if<std::string>(&read)) return std::move(*error);
  // A file that shrank since fstat gives what it still holds.
  bytes.size = std::get<std::size_t>(read);
  return bytes;
}

}  // namespace pdfworker
