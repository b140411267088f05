#include "platform/fd_streams.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "text/utf8.h"

namespace pdfworker {

InputReader::InputReader(int fd) : fd_(fd), buffer_(new char[kStreamBufferSize]) {}

bool InputReader::refill() {
  begin_ = 0;
  end_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.get(), kStreamBufferSize);
    if (n > 0) {
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    error_ = true;
    return false;
  }
}

InputReader::LineStatus InputReader::read_line(std::string& line, std::size_t max_line_bytes) {
  const std::size_t old_size = line.size();
  error_ = false;
  bool found_newline = false;
  bool too_long = false;
  bool read_anything = false;
  // Once a line is too long its bytes are only checked, not kept.
  Utf8Validator dropped;
  BlankTextTracker dropped_blank;

  while (!found_newline) {
    if (begin_ == end_ && !refill()) break;
    read_anything = true;
    const char* chunk = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const void* newline = std::memchr(chunk, '\n', available);
    const std::size_t take =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - chunk) + 1
                : available;
    found_newline = newline != nullptr;
    begin_ += take;
    const std::string_view piece(chunk, take);

    if (!too_long) {
      const std::size_t content = (line.size() - old_size) + take - (found_newline ? 1 : 0);
      if (content <= max_line_bytes) {
        line.append(piece);
        continue;
      }
      too_long = true;
      const std::string_view kept = std::string_view(line).substr(old_size);
      dropped.feed(kept);
      dropped_blank.feed(kept);
      line.resize(old_size);
    }
    dropped.feed(piece);
    dropped_blank.feed(piece);
  }

  if (too_long) {
    if (error_) return LineStatus::kReadError;
    if (!dropped.complete()) return LineStatus::kInvalidUtf8;
    return dropped_blank.blank() ? LineStatus::kTooLongBlank : LineStatus::kTooLong;
  }
  if (!is_valid_utf8(std::string_view(line).substr(old_size))) {
    line.resize(old_size);
    return error_ ? LineStatus::kReadError : LineStatus::kInvalidUtf8;
  }
  if (error_) return LineStatus::kReadError;
  return read_anything ? LineStatus::kLine : LineStatus::kEnd;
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
