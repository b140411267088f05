/*
 * Swaps the process's PATH for one object's lifetime, then restores it, or unsets it when it was
 * absent before.
 */
#include "support/scoped_path.h"

#include <cstdlib>

namespace pdfworker::testing {

ScopedPath::ScopedPath(const std::string& value) {
  if (const char* old = std::getenv("PATH")) old_ = old;
  setenv("PATH", value.c_str(), 1);
}

ScopedPath::~ScopedPath() {
  if (old_) {
    setenv("PATH", old_->c_str(), 1);
  } else {
    unsetenv("PATH");
  }
}

}  // namespace pdfworker::testing
