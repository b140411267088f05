#pragma once

#include <cstddef>
#include <string>
#include <thread>

namespace pdfworker::testing {

// Writes into a FIFO from a thread, as another process would: waits up to 10 s for a reader to
// open it, then writes `content` once, or over and over until the reader closes its end.
class FifoFeeder {
 public:
  enum class Repeat { kOnce, kForever };

  FifoFeeder(std::string path, std::string content, Repeat repeat);
  ~FifoFeeder();
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

  // Waits for the writing to end; gives the number of bytes the reader took.
  std::size_t join();

 private:
  void feed();

  std::string path_;
  std::string content_;
  Repeat repeat_;
  std::size_t written_ = 0;
  std::thread thread_;
};

}  // namespace pdfworker::testing
