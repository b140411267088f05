#include "text/utf8.h"

#include <cstring>

namespace pdfworker {
namespace {

// What a lead byte promises: how many continuation bytes follow, and the range allowed for the
// first of them (the narrower ranges rule out overlong forms, surrogates and values past
// U+10FFFF). `continuations` is 0 for ASCII; `valid` is false for bytes that start nothing.
struct Lead {
  bool valid;
  unsigned char continuations;
  unsigned char first_low;
  unsigned char first_high;
};

constexpr Lead lead_of(unsigned char b) {
  if (b < 0x80) return {true, 0, 0, 0};
  if (b < 0xC2) return {false, 0, 0, 0};  // stray continuation byte, or overlong C0/C1
  if (b < 0xE0) return {true, 1, 0x80, 0xBF};
  if (b == 0xE0) return {true, 2, 0xA0, 0xBF};
  if (b == 0xED) return {true, 2, 0x80, 0x9F};  // D800..DFFF excluded
  if (b < 0xF0) return {true, 2, 0x80, 0xBF};
  if (b == 0xF0) return {true, 3, 0x90, 0xBF};
  if (b < 0xF4) return {true, 3, 0x80, 0xBF};
  if (b == 0xF4) return {true, 3, 0x80, 0x8F};
  return {false, 0, 0, 0};
}

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the sequence starting at `pos`. When it is valid, `valid` is set and the length is
// the whole sequence; otherwise the length is that of its maximal subpart (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t pos, bool& valid) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const Lead lead = lead_of(p[pos]);
  valid = false;
  if (!lead.valid) return 1;
  std::size_t len = 1;
  for (unsigned i = 0; i < lead.continuations; ++i) {
    if (pos + len >= s.size()) return len;
    const unsigned char c = p[pos + len];
    const bool in_range =
        i == 0 ? (c >= lead.first_low && c <= lead.first_high) : is_continuation(c);
    if (!in_range) return len;
    ++len;
  }
  valid = true;
  return len;
}

// Code point of a valid sequence of `len` bytes at `p`.
char32_t decode(const unsigned char* p, std::size_t len) {
  switch (len) {
    case 1:
      return p[0];
    case 2:
      return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t pos = 0;
  while (pos < n) {
    // ASCII runs are the common case (request lines, tool output): test eight bytes at once.
    while (pos + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    while (pos < n && static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      if ((pos & 7) == 0) break;  // back to the word loop
    }
    if (pos >= n) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) continue;
    bool valid = false;
    pos += sequence_at(bytes, pos, valid);
    if (!valid) return false;
  }
  return true;
}

bool Utf8Validator::feed(std::string_view bytes) {
  if (failed_) return false;
  std::size_t pos = 0;
  // Finish a sequence left open by the previous piece, byte by byte.
  while (remaining_ != 0 && pos < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[pos++]);
    if (c < low_ || c > high_) {
      failed_ = true;
      return false;
    }
    --remaining_;
    low_ = 0x80;
    high_ = 0xBF;
  }
  if (remaining_ != 0) return true;
  const std::string_view rest = bytes.substr(pos);
  // The whole-sequence part goes through the fast check; only a sequence cut off at the end of
  // the piece is carried over.
  std::size_t tail = rest.size();
  std::size_t back = 0;
  while (tail > 0 && back < 3 && is_continuation(static_cast<unsigned char>(rest[tail - 1]))) {
    --tail;
    ++back;
  }
  std::size_t cut = rest.size();
  if (tail > 0) {
    const auto lead_byte = static_cast<unsigned char>(rest[tail - 1]);
    const Lead lead = lead_of(lead_byte);
    if (lead.valid && lead.continuations > back) cut = tail - 1;  // an unfinished sequence
  }
  if (!is_valid_utf8(rest.substr(0, cut))) {
    failed_ = true;
    return false;
  }
  if (cut == rest.size()) return true;
  // Check the unfinished sequence's bytes so far and remember what it still needs.
  const auto* p = reinterpret_cast<const unsigned char*>(rest.data()) + cut;
  const Lead lead = lead_of(p[0]);
  const std::size_t have = rest.size() - cut - 1;
  for (std::size_t i = 0; i < have; ++i) {
    const bool ok =
        i == 0 ? (p[1] >= lead.first_low && p[1] <= lead.first_high) : is_continuation(p[1 + i]);
    if (!ok) {
      failed_ = true;
      return false;
    }
  }
  remaining_ = lead.continuations - static_cast<unsigned>(have);
  low_ = have == 0 ? lead.first_low : 0x80;
  high_ = have == 0 ? lead.first_high : 0xBF;
  return true;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  bool valid = false;
  const std::size_t len = sequence_at(text, pos, valid);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  pos += len;
  return valid ? decode(p, len) : U'\uFFFD';
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string text_from_bytes_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 2);
  std::size_t pos = 0;
  std::size_t run_start = 0;  // start of the valid bytes not yet copied
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    bool valid = false;
    const std::size_t len = sequence_at(bytes, pos, valid);
    if (!valid) {
      text.append(bytes.substr(run_start, pos - run_start));
      text.append(kReplacement);
      run_start = pos + len;
    }
    pos += len;
  }
  text.append(bytes.substr(run_start));
  return text;
}

std::string_view trim_whitespace(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0;
  while (begin < text.size()) {
    bool valid = false;
    const std::size_t len = sequence_at(text, begin, valid);
    if (!valid || !is_white_space(decode(p + begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last character.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(p[start])) --start;
    bool valid = false;
    const std::size_t len = sequence_at(text, start, valid);
    if (!valid || start + len != end || !is_white_space(decode(p + start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

void BlankTextTracker::feed(std::string_view piece) {
  if (!blank_) return;
  carried_.append(piece);
  const std::string_view rest = trim_whitespace(carried_);
  bool valid = false;
  // What trimming leaves is either nothing, the start of a character still arriving (a valid
  // lead whose sequence runs to the end), or a character that is not white space.
  if (!rest.empty() && lead_of(static_cast<unsigned char>(rest[0])).continuations > 0 &&
      sequence_at(rest, 0, valid) == rest.size() && !valid) {
    carried_.erase(0, carried_.size() - rest.size());
    return;
  }
  blank_ = rest.empty();
  carried_.clear();
}

}  // namespace pdfworker
