#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pdfworker {

// The tool's file name.
inline constexpr const char* kToolFileName = "mutool";

// Looks for the tool beside the running executable, then in each PATH entry in order; the
// first candidate that exists (file or directory), exactly as built, or nothing.
std::optional<std::string> find_mutool();

// Whether a candidate path exists.
using ExistenceTest = std::function<bool(const std::string&)>;
// The search path's value, or nothing when it is unset.
using SearchPathReader = std::function<std::optional<std::string>()>;

// The search behind find_mutool, with its inputs given: the first existing candidate, exactly
// as built: the tool beside `executable_path`, then the tool in each search-path entry in order.
// The search path is read only when the first candidate is absent; unset or not valid UTF-8, it
// is not searched.
std::optional<std::string> search_for_tool(const std::optional<std::string>& executable_path,
                                           const SearchPathReader& read_search_path,
                                           const ExistenceTest& exists);

}  // namespace pdfworker
