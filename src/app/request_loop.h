#pragma once

#include <cstddef>

namespace pdfworker {

class InputReader;
class OutputWriter;

// Longest request line served; a longer one is read to its end, dropped and answered with an
// invalid-request reply.
inline constexpr std::size_t kMaxRequestLineBytes = std::size_t{1} << 20;

// Serves request lines from `input` until "quit", the end of input, a read failure or a line
// that is not valid UTF-8. Every reply is flushed before the next line is read.
void serve_requests(InputReader& input, OutputWriter& output);

// The worker's whole life on standard input and output.
void run_request_loop();

}  // namespace pdfworker
