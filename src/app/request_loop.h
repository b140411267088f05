#pragma once

namespace pdfworker {

class InputReader;
class OutputWriter;

// Serves request lines from `input` until "quit", the end of input, a read failure or a line
// that is not valid UTF-8. Every reply is flushed before the next line is read.
void serve_requests(InputReader& input, OutputWriter& output);

// The worker's whole life on standard input and output.
void run_request_loop();

}  // namespace pdfworker
