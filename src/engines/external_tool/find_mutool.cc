/*
 * Finds the mutool executable, first beside the running program and then in each PATH entry.
 * find_mutool supplies the live inputs to search_for_tool: the program's own path, a PATH reader
 * and a filesystem existence test. search_for_tool takes these as parameters and reads no process
 * state itself.
 */
#include "engines/external_tool/find_mutool.h"

#include "platform/paths.h"
#include "text/utf8.h"

namespace pdfworker {

std::optional<std::string> search_for_tool(const std::optional<std::string>& executable_path,
                                           const SearchPathReader& read_search_path,
                                           const ExistenceTest& exists) {
  // An unknown executable path, or one with no parent directory, goes straight to the search path.
  if (executable_path) {
    if (std::optional<std::string> directory = parent_directory(*executable_path)) {
      std::string beside = append_path_component(*directory, kToolFileName);
      if (exists(beside)) return beside;
    }
  }
  const std::optional<std::string> search_path = read_search_path();
  // A value that is not text is not searched at all, whatever its entries hold.
  if (!search_path || !is_valid_utf8(*search_path)) return std::nullopt;
  // Entries are tried in the order they are split, and the first candidate that exists wins.
  for (const std::string& entry : split_search_path(*search_path)) {
    std::string candidate = append_path_component(entry, kToolFileName);
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_mutool() {
  return search_for_tool(
      own_executable_path(), [] { return read_environment_variable("PATH"); }, path_exists);
}

}  // namespace pdfworker
