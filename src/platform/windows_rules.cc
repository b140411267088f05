/*
 * Pure string rules for the Windows build, each standing alone with no shared state. A PATH value
 * is split at semicolons outside double quotes. A directory and a name are joined with a
 * backslash. The arguments are built into one command line that the usual Windows splitting turns
 * back into the same list.
 */
#include "platform/windows_rules.h"

#include <cctype>

namespace pdfworker {

std::vector<std::string> split_search_path_windows(std::string_view value) {
  // Starts with one empty entry, so an empty value gives one entry and a trailing ';' gives a last
  // empty one; `a;"b;c"` gives "a" and "b;c".
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      // An unclosed quote keeps every later ';' inside the current entry.
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

std::string append_path_component_windows(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  // In the verbatim form only backslashes separate components.
  const bool verbatim = directory.starts_with("\\\\?\\");
  const bool ends_in_separator =
      !directory.empty() && (directory.back() == '\\' || (!verbatim && directory.back() == '/'));
  // With "C:" alone no separator is added, so joining "C:" and "x" gives "C:x".
  const bool drive_only = directory.size() == 2 && directory[1] == ':' &&
                          std::isalpha(static_cast<unsigned char>(directory[0]));
  if (!directory.empty() && !ends_in_separator && !drive_only) joined += '\\';
  joined += name;
  return joined;
}

std::string windows_command_line(std::string_view program, std::span<const std::string> arguments) {
  std::string line;
  line += '"';
  line += program;
  line += '"';
  for (const std::string& argument : arguments) {
    line += ' ';
    // An empty argument is written as "" so that it still counts as one argument.
    const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
    if (quoted) line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // The backslashes before a quote are doubled, and one more escapes the quote itself.
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    // Trailing backslashes are doubled only where a closing quote follows them.
    line.append(quoted ? backslashes * 2 : backslashes, '\\');
    if (quoted) line += '"';
  }
  return line;
}

}  // namespace pdfworker
