#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pdfworker::fidelity {

// A page whose difference from mutool comes from one of our own rules.
struct KnownDifference {
  std::string file;        // the PDF's file name
  std::uint32_t page = 0;  // counted from 1
  std::string rule;        // which rule of ours makes it differ
};

// Reads the list: one page a line as "file<TAB>page<TAB>rule"; blank lines and lines starting
// with '#' are skipped. On a malformed line gives "line N: " and what is wrong.
std::variant<std::vector<KnownDifference>, std::string> parse_known_differences(
    std::string_view text);

}  // namespace pdfworker::fidelity
