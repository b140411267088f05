#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pdfworker {

std::optional<std::string> own_executable_path() {
  // readlink does not say whether it truncated, so grow until the result fits with room left.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> parent_directory(std::string_view path) {
  // Separators at the end belong to no component.
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return std::nullopt;  // empty, or only the root
  const std::size_t separator = path.rfind('/', end);
  if (separator == std::string_view::npos) return std::string();  // a bare name: the working dir
  const std::size_t parent_end = path.find_last_not_of('/', separator);
  if (parent_end == std::string_view::npos) return std::string("/");
  return std::string(path.substr(0, parent_end + 1));
}

std::string append_path_component(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

bool path_exists(const std::string& path) {
  // A NUL would cut the path short and test another one.
  if (path.find('\0') != std::string::npos) return false;
  struct stat ignored;
  return ::stat(path.c_str(), &ignored) == 0;
}

std::vector<std::string> split_search_path(std::string_view value) {
  std::vector<std::string> entries;
  for (;;) {
    const std::size_t separator = value.find(':');
    entries.emplace_back(value.substr(0, separator));
    if (separator == std::string_view::npos) return entries;
    value.remove_prefix(separator + 1);
  }
}

std::optional<std::string> read_environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace pdfworker
