#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "worker_client/child_process.h"

namespace pdfworker::client {

// Request lines, without their newline. The path is escaped as a JSON string needs.
std::string open_request(std::string_view path);
// `scale` is written as given ("0.4", "1", "1.5").
std::string render_request(std::uint64_t page, std::string_view scale);
inline constexpr std::string_view kQuitRequest = R"({"cmd":"quit"})";

// One reply line, read strictly: one compact JSON object whose members are exactly those of an
// open reply ("ok","pages","engine","sizes","error") or of a render reply
// ("ok","page","width","height","byte_len","error"), in that order, with the types and the
// consistency a host relies on (one size pair per page, byte_len = width × height × 4, a failure
// with an error text and nothing else). Anything else is a fault of the worker, named in `problem`.
struct Reply {
  std::string line;     // as the worker wrote it, without its newline
  std::string problem;  // why `line` is not a well-formed reply; empty when it is
  bool is_render = false;
  bool ok = false;
  std::string error;  // decoded; empty when the reply's error is null
  // Open replies.
  std::uint64_t pages = 0;
  std::string engine;
  // Render replies; byte_len pixel bytes follow the line.
  std::uint64_t page = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t byte_len = 0;

  bool well_formed() const { return problem.empty(); }
};

Reply parse_reply(std::string_view line);

// Reads one reply: its line, parsed into `reply`, and, after a successful rendering, its
// `byte_len` pixel bytes, handed to `pixels` piece by piece. After a line that is not a
// well-formed reply nothing more is read: kDone with `reply.problem` set.
ReadStatus read_reply(ChildProcess& worker, Reply& reply, const PieceSink& pixels,
                      const ReadLimits& limits = {});

}  // namespace pdfworker::client
