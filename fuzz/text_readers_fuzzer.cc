// The "Pages:" reader of the tool's info output and the lossy UTF-8 decoder on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/external_tool/page_count.h"
#include "fuzz_check.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Every later check reads the decoded text, so the page-count reader is only given valid UTF-8.
  std::string text = pdfworker::text_from_bytes_lossy(bytes);
  FUZZ_CHECK(pdfworker::is_valid_utf8(text), "lossy decoding gives valid UTF-8");
  if (pdfworker::is_valid_utf8(bytes)) FUZZ_CHECK(text == bytes, "valid input is kept as it is");
  // Decoding an already decoded text must leave it unchanged.
  FUZZ_CHECK(pdfworker::text_from_bytes_lossy(text) == text, "decoding twice changes nothing");

  std::optional<std::uint64_t> pages = pdfworker::page_count_from_info_output(text);
  if (pages) {
    // The checks only ask that "Pages:" and the digits appear somewhere. Example: a count of 12
    // passes if "12" occurs anywhere in the text.
    FUZZ_CHECK(*pages > 0, "zero pages is no count");
    FUZZ_CHECK(text.find("Pages:") != std::string::npos, "a count comes from a Pages: line");
    FUZZ_CHECK(text.find(std::to_string(*pages)) != std::string::npos,
               "the count's digits stand in the output");
  }
  return 0;
}
