#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "worker_client/child_process.h"

namespace pdfworker::client {

// Request lines, without their newline. The path is escaped as a JSON string needs.
std::string open_request(std::string_view path);
// `scale` is written as given ("0.4", "1", "1.5").
std::string render_request(std::uint64_t page, std::string_view scale);
inline constexpr std::string_view kQuitRequest = R"({"cmd":"quit"})";

// The text of member `key` of a compact reply line: a string's content without its quotes
// (escapes left as they are), or the text of a number, literal or array; nothing when absent.
std::optional<std::string> reply_field(std::string_view reply, std::string_view key);
// Member `key` as an unsigned number; nothing when absent or not one.
std::optional<std::uint64_t> reply_number(std::string_view reply, std::string_view key);

// Reads one reply: its line and, after a successful rendering, its `byte_len` pixel bytes,
// handed to `pixels` piece by piece.
ReadStatus read_reply(ChildProcess& worker, std::string& line, const PieceSink& pixels,
                      const ReadLimits& limits = {});

}  // namespace pdfworker::client
