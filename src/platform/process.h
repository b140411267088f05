#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pdfworker {

// What a finished child left behind.
struct CapturedOutput {
  std::uint32_t exit_code = 0;  // a child ended by a signal counts as non-zero
  std::string standard_output;
  std::string standard_error;
};

// Largest total of captured standard output and standard error of one run.
inline constexpr std::size_t kMaxCapturedOutput = std::size_t{1} << 30;

// Largest address space of a child, in bytes (soft and hard limit, or lower if ours is lower).
// The largest page image that the PNG decoder takes needs about 1.7 GiB in `mutool draw`,
// which holds the pixels twice over and the compressed image besides; the rest is for what the
// page draws (images, fonts). A larger page fails at its first large allocation instead of
// growing until the system runs out of memory.
inline constexpr std::uint64_t kMaxChildAddressSpace = std::uint64_t{3} << 30;

// One run of a child whose standard output is read as a stream while its standard error is
// collected at the same time, so the child never stalls on a full error pipe. A run that is
// dropped before finish() ends its child and reaps it; no descriptor outlives the run. The
// child is killed when the thread that started it ends (in the worker: when the worker ends,
// however it ends), and its address space is capped at kMaxChildAddressSpace.
class ProcessRun {
 public:
  // What finish() does with standard output that read_output() did not take.
  enum class RestOfOutput { kKeep, kDiscard };

  ProcessRun();
  ~ProcessRun();
  ProcessRun(const ProcessRun&) = delete;
  ProcessRun& operator=(const ProcessRun&) = delete;

  // Starts `program` (exactly that path, no search) with `arguments` and standard input from
  // /dev/null. Gives the description of the failure, or nothing once the child runs. Call once.
  std::optional<std::string> start(const std::string& program,
                                   std::span<const std::string> arguments,
                                   std::size_t output_limit = kMaxCapturedOutput);

  // Waits until standard output has bytes, collecting standard error meanwhile, and copies up
  // to `capacity` of them into `buffer`. 0 once standard output has ended, or once the run has
  // failed (the child is then already ended and reaped; finish() gives the description).
  std::size_t read_output(void* buffer, std::size_t capacity) noexcept;

  // Reads both streams to their ends and waits for the child. The result holds the standard
  // output that read_output() did not take (kKeep) or none (kDiscard), and all of standard
  // error. Gives the description of the failure when the run could not be read or awaited, or
  // when its output passed the limit (the child is then ended and reaped).
  std::variant<CapturedOutput, std::string> finish(RestOfOutput rest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs `program` (exactly that path, no search) with `arguments`, standard input from /dev/null,
// both output streams captured whole, and waits for it to end; the child is bound as in
// ProcessRun. Gives the description of the
// failure when the child cannot be started or awaited, or when its output passes the limit
// (the child is then ended and reaped).
std::variant<CapturedOutput, std::string> run_and_capture_output(
    const std::string& program, std::span<const std::string> arguments,
    std::size_t output_limit = kMaxCapturedOutput);

}  // namespace pdfworker
