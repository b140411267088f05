#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pdfworker {

// What a finished child left behind.
struct ToolOutput {
  std::uint32_t exit_code = 0;  // a child ended by a signal counts as non-zero
  std::string standard_output;
  std::string standard_error;
};

// Largest total of captured standard output and standard error of one run.
inline constexpr std::size_t kMaxCapturedOutput = std::size_t{1} << 30;

// Runs `program` (exactly that path, no search) with `arguments`, standard input from /dev/null,
// both output streams captured whole, and waits for it to end. Gives the description of the
// failure when the child cannot be started or awaited, or when its output passes the limit
// (the child is then ended and reaped).
std::variant<ToolOutput, std::string> run_tool_and_capture_output(
    const std::string& program, std::span<const std::string> arguments,
    std::size_t output_limit = kMaxCapturedOutput);

// The single command line a Windows child receives, quoted so that the usual Windows splitting
// gives `arguments` back: the program in double quotes, then each argument.
std::string windows_command_line(std::string_view program, std::span<const std::string> arguments);

}  // namespace pdfworker
