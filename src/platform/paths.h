#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdfworker {

// The running executable's path (/proc/self/exe), or nothing.
std::optional<std::string> own_executable_path();

// The path without its last component, or nothing when only a root (or nothing) is left.
std::optional<std::string> parent_directory(std::string_view path);

// Joins a directory and a file name: "/" between them unless the directory is empty or ends in
// '/'.
std::string append_path_component(std::string_view directory, std::string_view name);

// True when the path's metadata can be read (links followed). Any failure is "absent".
bool path_exists(const std::string& path);

// The entries of a search path in order, none dropped (an empty entry is the working
// directory): split at ':'.
std::vector<std::string> split_search_path(std::string_view value);

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> read_environment_variable(const char* name);

}  // namespace pdfworker
