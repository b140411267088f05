#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace pdfworker::fidelity {

// While it lives, children started by this process inherit at most `cpu_seconds` of processor
// time and `address_space_bytes` of address space. The limits are lowered as soft limits of
// this process and put back on destruction, so keep one only around starting a child: the
// program runner has no limits of its own, and a hostile file can make mutool spin or grow.
class ChildLimits {
 public:
  ChildLimits(std::uint64_t cpu_seconds, std::uint64_t address_space_bytes);
  ~ChildLimits();
  ChildLimits(const ChildLimits&) = delete;
  ChildLimits& operator=(const ChildLimits&) = delete;

 private:
  rlimit saved_cpu_{};
  rlimit saved_address_space_{};
  bool cpu_set_ = false;
  bool address_space_set_ = false;
};

}  // namespace pdfworker::fidelity
