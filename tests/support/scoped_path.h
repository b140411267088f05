#pragma once

#include <optional>
#include <string>

namespace pdfworker::testing {

// Sets PATH to `value` for the life of the object, then puts back the old value, or its absence.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value);
  ~ScopedPath();
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace pdfworker::testing
