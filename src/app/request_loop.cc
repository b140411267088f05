/*
 * Serves the worker's protocol: it reads standard input one line at a time, parses each line into
 * an open or a render request, passes it to the engine state, and writes one reply line per
 * request, followed for a successful render by its pixel bytes. A single EngineState lasts across
 * all requests, so an open decides what later renders draw. Blank lines get no reply; end of
 * input, a read error, invalid UTF-8 or a quit request end the loop.
 */
#include "app/request_loop.h"

#include <unistd.h>

#include <string>
#include <variant>

#include "app/request_line.h"
#include "engines/engine_state.h"
#include "platform/fd_streams.h"
#include "protocol/reply.h"
#include "protocol/request.h"

namespace pdfworker {
namespace {

// Write failures are dropped: the host may have gone, and the loop still serves its input.
void send_reply(OutputWriter& output, const OpenReply& reply) {
  write_open_reply(output, reply);
  output.write("\n");
  output.flush();
}

void send_reply(OutputWriter& output, const RenderReply& reply, const PixelBuffer* pixels) {
  // Pixels follow the reply's newline and go out in the same flush, so the host reads the reply
  // line first and then the bytes.
  write_render_reply(output, reply);
  output.write("\n");
  if (pixels != nullptr && pixels->byte_len() > 0) output.write(pixels->data(), pixels->byte_len());
  output.flush();
}

std::string too_long_text() {
  return "invalid request: line longer than " + std::to_string(kMaxRequestLineBytes) + " bytes";
}

}  // namespace

void serve_requests(InputReader& input, OutputWriter& output) {
  EngineState state = NoDocument{};
  std::string line;
  for (;;) {
    // read_request_line appends to `line`, so it must start empty each time.
    line.clear();
    const RequestLine request_line = read_request_line(input, line, kMaxRequestLineBytes);
    switch (request_line.kind) {
      case LineKind::kRequest:
        break;
      case LineKind::kBlank:
        continue;  // no reply
      case LineKind::kTooLong:
        // Overlong lines and parse errors are answered with an open-shaped failure reply, and the
        // loop goes on.
        send_reply(output, OpenReply::failure(too_long_text()));
        continue;
      case LineKind::kEnd:
      case LineKind::kReadError:
      case LineKind::kInvalidUtf8:
        return;
    }

    ParseResult parsed = parse_request(request_line.text);
    if (const auto* error = std::get_if<RequestParseError>(&parsed)) {
      send_reply(output, OpenReply::failure("invalid request: " + error->description()));
      continue;
    }
    // Not a parse error, so the variant holds a Request.
    const Request& request = std::get<Request>(parsed);
    if (const auto* open = std::get_if<Open>(&request)) {
      send_reply(output, handle_open(state, open->path));
    } else if (const auto* render = std::get_if<Render>(&request)) {
      RenderOutcome outcome = handle_render(state, render->page, render->scale);
      // Pixels are passed only when the outcome has them.
      send_reply(output, outcome.reply, outcome.pixels ? &*outcome.pixels : nullptr);
    } else {
      return;  // quit
    }
  }
}

void run_request_loop() {
  InputReader input(STDIN_FILENO);
  OutputWriter output(STDOUT_FILENO);
  serve_requests(input, output);
}

}  // namespace pdfworker
