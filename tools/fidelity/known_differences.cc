/*
 * Parses the known-differences text line by line into KnownDifference entries, and stops at the
 * first bad line with a message naming its number counted from 1. split_tabs splits at every tab,
 * so an extra or missing tab changes the field count and rejects the line.
 */
#include "fidelity/known_differences.h"

#include <charconv>

namespace pdfworker::fidelity {
namespace {

// "a\tb\tc" gives three fields, "a\t\tc" gives three with an empty middle one, and a line without
// a tab gives one field.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace

std::variant<std::vector<KnownDifference>, std::string> parse_known_differences(
    std::string_view text) {
  std::vector<KnownDifference> list;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read, and a final "\n" leaves nothing, so it adds no
    // empty line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Skipped lines are counted too, so the number in a message matches the line in the file.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    const std::vector<std::string_view> fields = split_tabs(line);
    if (fields.size() != 3) return where + "expected file, page and rule separated by tabs";
    std::uint32_t page = 0;
    const std::string_view page_text = fields[1];
    const auto [rest, error] =
        std::from_chars(page_text.data(), page_text.data() + page_text.size(), page);
    // For an unsigned page, from_chars accepts no sign or leading space; "3x" fails the `rest`
    // check, "0" is rejected, and a value too big for 32 bits sets an error.
    if (error != std::errc() || rest != page_text.data() + page_text.size() || page == 0) {
      return where + "the page is not a number from 1";
    }
    if (fields[0].empty() || fields[2].empty()) return where + "the file or the rule is empty";
    list.push_back({std::string(fields[0]), page, std::string(fields[2])});
  }
  return list;
}

}  // namespace pdfworker::fidelity
