#pragma once

#include <string>

namespace pdfworker {

// "{message} (os error {code})" for an errno value, with the system's message text.
std::string os_error_text(int error_code);

}  // namespace pdfworker
