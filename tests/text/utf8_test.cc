/*
 * Tests the UTF-8 helpers against shared tables. is_valid_utf8 is checked directly and at every
 * alignment of its eight-byte fast path. Utf8Validator must agree with it however the input is
 * split into pieces. text_from_bytes_lossy and next_code_point are both checked against one table
 * of replacements, and trim_whitespace against a table of which characters count as white space at
 * either end.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pdfworker {
namespace {

using namespace std::string_view_literals;

// One validity row: a label for failure messages, the raw bytes and the expected verdict.
struct ValidityCase {
  const char* what;
  std::string_view bytes;
  bool valid;
};

// Each row is also run with ASCII padding around it, so the eight-byte fast path meets it at
// every alignment.
const ValidityCase kValidityCases[] = {
    {"empty", ""sv, true},
    {"ascii", "hello, world"sv, true},
    {"nul byte", "a\0b"sv, true},
    {"two-byte", "\xC3\xA9"sv, true},
    {"three-byte", "\xE4\xB8\xAD\xE6\x96\x87"sv, true},
    {"four-byte", "\xF0\x9F\x98\x80"sv, true},
    {"U+0080 lowest two-byte", "\xC2\x80"sv, true},
    {"U+0800 lowest three-byte", "\xE0\xA0\x80"sv, true},
    {"U+D7FF below surrogates", "\xED\x9F\xBF"sv, true},
    {"U+E000 above surrogates", "\xEE\x80\x80"sv, true},
    {"U+FFFF", "\xEF\xBF\xBF"sv, true},
    {"U+10000 lowest four-byte", "\xF0\x90\x80\x80"sv, true},
    {"U+10FFFF highest", "\xF4\x8F\xBF\xBF"sv, true},
    {"stray continuation", "\x80"sv, false},
    {"continuation after ascii", "a\xBF"sv, false},
    {"overlong C0", "\xC0\xAF"sv, false},
    {"overlong C1", "\xC1\xBF"sv, false},
    {"overlong three-byte", "\xE0\x80\xAF"sv, false},
    {"overlong three-byte upper edge", "\xE0\x9F\xBF"sv, false},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF"sv, false},
    {"surrogate D800", "\xED\xA0\x80"sv, false},
    {"surrogate DFFF", "\xED\xBF\xBF"sv, false},
    {"above U+10FFFF", "\xF4\x90\x80\x80"sv, false},
    {"F5 lead", "\xF5\x80\x80\x80"sv, false},
    {"FF byte", "\xFF"sv, false},
    {"FE byte", "\xFE"sv, false},
    {"truncated two-byte", "\xC3"sv, false},
    {"truncated three-byte", "\xE4\xB8"sv, false},
    {"truncated four-byte", "\xF0\x9F\x98"sv, false},
    {"lead interrupted by ascii", "\xE4\x41\xAD"sv, false},
    {"four-byte interrupted by a lead", "\xF0\x9F\xC3\xA9"sv, false},
    {"too many continuations", "\xC3\xA9\xA9"sv, false},
};

TEST(IsValidUtf8, TableAtEveryAlignment) {
  for (const auto& c : kValidityCases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.what;
    // Paddings of 0 to 8 bytes put the row's first byte at every position within an eight-byte
    // block. The ten digits after the row mean it never ends the input.
    for (std::size_t pad = 0; pad < 9; ++pad) {
      const std::string padded = std::string(pad, 'x') + std::string(c.bytes) + "0123456789";
      EXPECT_EQ(is_valid_utf8(padded), c.valid) << c.what << " after " << pad << " bytes";
    }
  }
}

TEST(IsValidUtf8, LongAsciiWithOneBadByteAnywhere) {
  // A hundred bytes span several eight-byte blocks plus a tail, so the bad byte lands both in the
  // fast path and in the leftover bytes.
  std::string text(100, 'a');
  ASSERT_TRUE(is_valid_utf8(text));
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string bad = text;
    bad[i] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(bad)) << "bad byte at " << i;
  }
}

// The validator must agree with the one-piece check wherever the input is cut.
TEST(Utf8Validator, AgreesWithWholeCheckAtEverySplit) {
  for (const auto& c : kValidityCases) {
    // The row sits between ASCII and a valid three-byte sequence, so cuts fall inside the row and
    // inside a known-good sequence. The expected verdict comes from the whole check on these same
    // bytes.
    const std::string bytes = "ab" + std::string(c.bytes) + "\xE4\xB8\xAD" + "z";
    const bool expected = is_valid_utf8(bytes);
    // The cut runs up to size() inclusive, so either piece of a pair can be empty.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      Utf8Validator v;
      v.feed(std::string_view(bytes).substr(0, cut));
      v.feed(std::string_view(bytes).substr(cut));
      EXPECT_EQ(v.complete(), expected) << c.what << " cut at " << cut;
    }
    // One byte per piece.
    Utf8Validator v;
    for (char b : bytes) v.feed(std::string_view(&b, 1));
    EXPECT_EQ(v.complete(), expected) << c.what << " byte by byte";
  }
}

TEST(Utf8Validator, IncompleteAtEndIsNotComplete) {
  Utf8Validator v;
  // feed() returns true while the input so far could still be completed; only complete() rejects
  // the unfinished sequence.
  EXPECT_TRUE(v.feed("ok \xF0\x9F"));
  EXPECT_FALSE(v.complete());
  EXPECT_TRUE(v.feed("\x98\x80"));
  EXPECT_TRUE(v.complete());
}

TEST(Utf8Validator, FailureSticks) {
  Utf8Validator v;
  // Once a feed has failed, later valid pieces do not clear the failure.
  EXPECT_FALSE(v.feed("\xC0\xAF"));
  EXPECT_FALSE(v.feed("fine"));
  EXPECT_FALSE(v.complete());
}

TEST(Utf8Validator, SplitSequenceCheckedAgainstNarrowRanges) {
  // The second byte of E0 / ED / F0 / F4 has a narrower range; the split must keep it.
  const std::string_view bad[] = {"\xE0\x80\x80"sv, "\xED\xA0\x80"sv, "\xF0\x80\x80\x80"sv,
                                  "\xF4\x90\x80\x80"sv};
  for (auto bytes : bad) {
    Utf8Validator v;
    v.feed(bytes.substr(0, 1));
    v.feed(bytes.substr(1));
    EXPECT_FALSE(v.complete()) << ::testing::PrintToString(std::string(bytes));
  }
}

struct LossyCase {
  const char* what;
  std::string_view bytes;
  std::string_view text;
};

// R spells the replacement character once, so each R in an expected text stands for one replaced
// subpart. The ""sv after a trailing R gives the joined literals their suffix.
#define R "\xEF\xBF\xBD"
const LossyCase kLossyCases[] = {
    {"valid unchanged", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"sv,
     "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"sv},
    {"empty", ""sv, ""sv},
    {"lone continuation", "a\x80z"sv, "a" R "z"sv},
    {"two continuations are two subparts", "\x80\xBF"sv, R R ""sv},
    {"truncated three-byte is one subpart", "\xE4\xB8z"sv, R "z"sv},
    {"truncated four-byte is one subpart", "\xF0\x9F\x98z"sv, R "z"sv},
    {"truncated at end", "ab\xF0\x9F\x98"sv, "ab" R ""sv},
    {"overlong C0 AF: each byte", "\xC0\xAF"sv, R R ""sv},
    {"overlong E0 80 AF: each byte", "\xE0\x80\xAF"sv, R R R ""sv},
    {"surrogate ED A0 80: each byte", "\xED\xA0\x80"sv, R R R ""sv},
    {"above range F4 90 80 80: each byte", "\xF4\x90\x80\x80"sv, R R R R ""sv},
    {"F5..FF each byte", "\xF5\xFF"sv, R R ""sv},
    // The Unicode Standard's example, table 3-8: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
    {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"sv,
     "a" R R R "b" R "c" R R "d"sv},
    {"valid sequence after a cut one", "\xE4\xB8\xE4\xB8\xAD"sv, R "\xE4\xB8\xAD"sv},
};
#undef R

TEST(TextFromBytesLossy, Table) {
  for (const auto& c : kLossyCases) {
    // Besides matching the table, the lossy output must also pass the validator.
    EXPECT_EQ(text_from_bytes_lossy(c.bytes), c.text) << c.what;
    EXPECT_TRUE(is_valid_utf8(text_from_bytes_lossy(c.bytes))) << c.what;
  }
}

// Every scalar value is written in its shortest form and read back whole.
TEST(NextCodePoint, EveryScalarValueRoundTrips) {
  std::string text;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // D800 to DFFF are surrogates, not scalar values, so the loop jumps over them.
    if (cp == 0xD800) cp = 0xE000;
    text.clear();
    append_utf8(text, cp);
    std::size_t pos = 0;
    const char32_t read = next_code_point(text, pos);
    // FAIL() ends the test at the first bad value instead of reporting up to about 1.1 million
    // failures.
    if (!is_valid_utf8(text) || read != cp || pos != text.size()) {
      FAIL() << "U+" << std::hex << static_cast<std::uint32_t>(cp) << " read as U+"
             << static_cast<std::uint32_t>(read);
    }
  }
}

// Walking malformed bytes character by character steps over each maximal subpart as one
// U+FFFD, as lossy decoding does.
TEST(NextCodePoint, StepsOverInvalidSequencesLikeLossyDecoding) {
  for (const auto& c : kLossyCases) {
    std::string text;
    // next_code_point advances pos itself, so the loop has no increment; if it failed to advance
    // over bad bytes, the loop would never end.
    for (std::size_t pos = 0; pos < c.bytes.size();)
      append_utf8(text, next_code_point(c.bytes, pos));
    EXPECT_EQ(text, c.text) << c.what;
  }
}

struct TrimCase {
  const char* what;
  std::string_view text;
  std::string_view trimmed;
};

// The row names give the rule: ASCII 09 to 0D, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000 are trimmed at the ends. U+FEFF, U+200B, U+200C, U+180E and
// other control bytes stay.
const TrimCase kTrimCases[] = {
    {"nothing to trim", "a b"sv, "a b"sv},
    {"empty", ""sv, ""sv},
    {"only white space", " \t\r\n"sv, ""sv},
    {"ascii controls 09..0D", "\x09\x0A\x0B\x0C\x0Dx\x0D\x0C\x0B\x0A\x09"sv, "x"sv},
    {"CRLF line end", "{\"cmd\":\"quit\"}\r\n"sv, "{\"cmd\":\"quit\"}"sv},
    {"U+0085 next line", "\xC2\x85x\xC2\x85"sv, "x"sv},
    {"U+00A0 no-break space", "\xC2\xA0x\xC2\xA0"sv, "x"sv},
    {"U+1680 ogham space", "\xE1\x9A\x80x\xE1\x9A\x80"sv, "x"sv},
    {"U+2000 en quad", "\xE2\x80\x80x\xE2\x80\x80"sv, "x"sv},
    {"U+200A hair space", "\xE2\x80\x8Ax\xE2\x80\x8A"sv, "x"sv},
    {"U+2028 line separator", "\xE2\x80\xA8x\xE2\x80\xA8"sv, "x"sv},
    {"U+2029 paragraph separator", "\xE2\x80\xA9x\xE2\x80\xA9"sv, "x"sv},
    {"U+202F narrow no-break space", "\xE2\x80\xAFx\xE2\x80\xAF"sv, "x"sv},
    {"U+205F math space", "\xE2\x81\x9Fx\xE2\x81\x9F"sv, "x"sv},
    {"U+3000 ideographic space", "\xE3\x80\x80x\xE3\x80\x80"sv, "x"sv},
    {"mixed run", " \xE3\x80\x80\t\xC2\xA0x y\xE2\x80\xAF\r\n"sv, "x y"sv},
    {"inner white space kept", "a \xE3\x80\x80 b"sv, "a \xE3\x80\x80 b"sv},
    {"U+FEFF kept", "\xEF\xBB\xBFx\xEF\xBB\xBF"sv, "\xEF\xBB\xBFx\xEF\xBB\xBF"sv},
    {"U+200B kept", "\xE2\x80\x8Bx\xE2\x80\x8B"sv, "\xE2\x80\x8Bx\xE2\x80\x8B"sv},
    {"U+0000 kept", "\0x\0"sv, "\0x\0"sv},
    {"U+001F kept", "\x1Fx\x1F"sv, "\x1Fx\x1F"sv},
    {"U+200C kept (just past the space range)", "\xE2\x80\x8C"sv, "\xE2\x80\x8C"sv},
    {"U+180E kept (no longer white space)", "\xE1\xA0\x8E"sv, "\xE1\xA0\x8E"sv},
    {"U+0084 kept (neighbour of U+0085)", "\xC2\x84"sv, "\xC2\x84"sv},
    {"trailing non-space multibyte", "  \xE4\xB8\xAD"sv, "\xE4\xB8\xAD"sv},
};

TEST(TrimWhitespace, Table) {
  for (const auto& c : kTrimCases) {
    EXPECT_EQ(trim_whitespace(c.text), c.trimmed) << c.what;
  }
}

TEST(TrimWhitespace, ResultIsAViewIntoTheInput) {
  const std::string text = "  x  ";
  const std::string_view trimmed = trim_whitespace(text);
  // Pointer equality shows the result points into `text` rather than into a copy, so it is valid
  // only while the input lives.
  EXPECT_EQ(trimmed.data(), text.data() + 2);
}

}  // namespace
}  // namespace pdfworker
