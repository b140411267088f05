#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pdfworker {

// Whether a candidate path exists.
using ExistenceTest = std::function<bool(const std::string&)>;
// The search path's value, or nothing when it is unset.
using SearchPathReader = std::function<std::optional<std::string>()>;

// The first existing candidate, exactly as built: the tool beside `executable_path`, then the
// tool in each search-path entry in order. The search path is read only when the first
// candidate is absent; unset or not valid UTF-8, it is not searched.
std::optional<std::string> search_for_tool(const std::optional<std::string>& executable_path,
                                           const SearchPathReader& read_search_path,
                                           const ExistenceTest& exists);

}  // namespace pdfworker
