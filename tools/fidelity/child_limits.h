#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace pdfworker::fidelity {

// While it lives, children started by this process inherit at most `cpu_seconds` of processor
// time. The limit is lowered as a soft limit of this process and put back on destruction, so
// keep one only around starting a child: the program runner caps a child's memory but not its
// time, and a hostile file can make mutool spin.
class ChildLimits {
 public:
  explicit ChildLimits(std::uint64_t cpu_seconds);
  ~ChildLimits();
  ChildLimits(const ChildLimits&) = delete;
  ChildLimits& operator=(const ChildLimits&) = delete;

 private:
  rlimit saved_cpu_{};
  bool cpu_set_ = false;
};

}  // namespace pdfworker::fidelity
