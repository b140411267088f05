#pragma once

// The Windows build's rules for PATH, path joins and command lines; unused on Linux, tested here.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pdfworker {

// The entries of a search path in order, none dropped (an empty entry is the working
// directory): split at ';' outside double quotes, the quotes removed.
std::vector<std::string> split_search_path_windows(std::string_view value);

// Joins a directory and a file name: '\' between them unless the directory is empty, ends in
// '\' or '/' (only '\' in the verbatim form), or is a drive letter and colon alone.
std::string append_path_component_windows(std::string_view directory, std::string_view name);

// The single command line a Windows child receives, quoted so that the usual Windows splitting
// gives `arguments` back: the program in double quotes, then each argument.
std::string windows_command_line(std::string_view program, std::span<const std::string> arguments);

}  // namespace pdfworker
