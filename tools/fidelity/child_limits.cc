#include "fidelity/child_limits.h"

#include <algorithm>

namespace pdfworker::fidelity {
namespace {

// Lowers the soft limit of `resource` to `value` (never above the hard limit); true when set.
bool lower_soft_limit(int resource, rlim_t value, rlimit& saved) {
  if (getrlimit(resource, &saved) != 0) return false;
  rlimit lowered = saved;
  lowered.rlim_cur = saved.rlim_max == RLIM_INFINITY ? value : std::min(value, saved.rlim_max);
  return setrlimit(resource, &lowered) == 0;
}

}  // namespace

ChildLimits::ChildLimits(std::uint64_t cpu_seconds) {
  // A child starts with no processor time of its own, but the limit is also ours while it is
  // lowered: count the time this process has used already.
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  const auto own_seconds = static_cast<std::uint64_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec);
  cpu_set_ = lower_soft_limit(RLIMIT_CPU, own_seconds + 1 + cpu_seconds, saved_cpu_);
}

ChildLimits::~ChildLimits() {
  if (cpu_set_) setrlimit(RLIMIT_CPU, &saved_cpu_);
}

}  // namespace pdfworker::fidelity
