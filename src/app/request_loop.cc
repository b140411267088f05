#include "app/request_loop.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <variant>

#include "engines/engine_state.h"
#include "platform/fd_streams.h"
#include "protocol/reply.h"
#include "protocol/request.h"
#include "text/utf8.h"

namespace pdfworker {
namespace {

// Large enough that a page of pixels crosses the pipe in few system calls.
constexpr int kOutputPipeBytes = 1 << 20;

// Memory freed after a render stays with the process up to this much, so the next render does
// not pay the kernel's page faults again for its buffers and the engine's working memory.
constexpr int kKeptFreeMemoryBytes = 256 << 20;
// Blocks up to this size (the allocator's maximum) come from that kept memory.
constexpr int kLargestHeapBlockBytes = 32 << 20;

// Write failures are dropped: the host may have gone, and the loop still serves its input.
void send_reply(OutputWriter& output, const OpenReply& reply) {
  write_open_reply(output, reply);
  output.write("\n");
  output.flush();
}

void send_reply(OutputWriter& output, const RenderReply& reply, const PixelBuffer* pixels) {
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
    line.clear();
    switch (input.read_line(line, kMaxRequestLineBytes)) {
      case InputReader::LineStatus::kLine:
        break;
      case InputReader::LineStatus::kTooLong:
        send_reply(output, OpenReply::failure(too_long_text()));
        continue;
      case InputReader::LineStatus::kTooLongBlank:
        continue;  // blank lines get no reply, however long
      case InputReader::LineStatus::kEnd:
      case InputReader::LineStatus::kReadError:
      case InputReader::LineStatus::kInvalidUtf8:
        return;
    }

    std::string_view text = trim_whitespace(line);
    if (text.empty()) continue;

    ParseResult parsed = parse_request(text);
    if (const auto* error = std::get_if<RequestParseError>(&parsed)) {
      send_reply(output, OpenReply::failure("invalid request: " + error->description()));
      continue;
    }
    const Request& request = std::get<Request>(parsed);
    if (const auto* open = std::get_if<Open>(&request)) {
      send_reply(output, handle_open(state, open->path));
    } else if (const auto* render = std::get_if<Render>(&request)) {
      RenderOutcome outcome = handle_render(state, render->page, render->scale);
      send_reply(output, outcome.reply, outcome.pixels ? &*outcome.pixels : nullptr);
    } else {
      return;  // quit
    }
  }
}

void run_request_loop() {
  // A host that closes our standard output must not end the worker.
  std::signal(SIGPIPE, SIG_IGN);
  fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kOutputPipeBytes);  // refused when not a pipe: fine
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlockBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeMemoryBytes);

  InputReader input(STDIN_FILENO);
  OutputWriter output(STDOUT_FILENO);
  serve_requests(input, output);
}

int start_runtime(void (*entry)()) {
  try {
    entry();
    return 0;
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "pdf-worker: internal fault: %s\n", fault.what());
  } catch (...) {
    std::fprintf(stderr, "pdf-worker: internal fault\n");
  }
  return 101;
}

}  // namespace pdfworker
