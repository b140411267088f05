#include "platform/fd_streams.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace pdfworker {

InputReader::InputReader(int fd) : fd_(fd), buffer_(new char[kStreamBufferSize]) {}

InputReader::ReadStatus InputReader::refill() {
  begin_ = 0;
  end_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.get(), kStreamBufferSize);
    if (n > 0) {
      end_ = static_cast<std::size_t>(n);
      return ReadStatus::kBytes;
    }
    if (n == 0) return ReadStatus::kEnd;
    if (errno != EINTR) return ReadStatus::kError;
  }
}

OutputWriter::OutputWriter(int fd) : fd_(fd), buffer_(new char[kStreamBufferSize]) {}

OutputWriter::~OutputWriter() { flush(); }

std::size_t OutputWriter::write_all(const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    // As much as the system takes in one call: a pixel block goes out in few large writes.
    const ssize_t n = ::write(fd_, data + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // an error, or a write that took nothing
  }
  return written;
}

bool OutputWriter::write(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > kStreamBufferSize - used_ && !flush()) return false;
  if (bytes.size() < kStreamBufferSize) {
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
  }
  return write_all(bytes.data(), bytes.size()) == bytes.size();
}

bool OutputWriter::flush() {
  if (used_ == 0) return true;
  const std::size_t written = write_all(buffer_.get(), used_);
  if (written == used_) {
    used_ = 0;
    return true;
  }
  // Keep the unwritten tail at the front for the next attempt.
  std::memmove(buffer_.get(), buffer_.get() + written, used_ - written);
  used_ -= written;
  return false;
}

}  // namespace pdfworker
