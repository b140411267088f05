#include "platform/os_error.h"

#include <string.h>

namespace pdfworker {
namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); both are
// thread-safe, unlike strerror.
[[maybe_unused]] const char* message_from(const char* gnu_result, const char*) {
  return gnu_result;
}
[[maybe_unused]] const char* message_from(int xsi_result, const char* buffer) {
  return xsi_result == 0 ? buffer : "Unknown error";
}

}  // namespace

// "{message} (os error {code})": hosts match this form byte for byte.
std::string os_error_text(int error_code) {
  char buffer[256] = {};
  const char* message = message_from(strerror_r(error_code, buffer, sizeof buffer), buffer);
  return std::string(message) + " (os error " + std::to_string(error_code) + ")";
}

}  // namespace pdfworker
