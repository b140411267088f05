// The built-in engine on arbitrary file bytes: open, then draw every page at the smallest scale.
// No allocation budget is set yet, so a decompression bomb shows up as an out-of-memory report.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engines/builtin/builtin_engine.h"
#include "fuzz_check.h"
#include "text/utf8.h"

namespace {

// Keeps one input within libFuzzer's time limit when a page tree claims a huge count.
constexpr std::uint64_t kMaxPagesDrawn = 16;

void check_document(const pdfworker::BuiltInDocument& document) {
  std::uint64_t pages = document.page_count();
  std::vector<pdfworker::PageSize> sizes = document.collect_page_sizes();
  FUZZ_CHECK(sizes.size() == pages, "one size per page");
  for (std::uint64_t page = 0; page < std::min(pages, kMaxPagesDrawn); ++page) {
    auto drawn = document.render(page, 0.4f);
    if (const auto* failure = std::get_if<std::string>(&drawn)) {
      FUZZ_CHECK(!failure->empty() && pdfworker::is_valid_utf8(*failure), "failure text");
      continue;
    }
    const auto& pixels = std::get<pdfworker::PixelBuffer>(drawn);
    const std::uint8_t* bytes = pixels.data();
    for (std::uint64_t i = 3; i < pixels.byte_len(); i += 4) {
      FUZZ_CHECK(bytes[i] == 0xFF, "drawn on opaque white");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("fuzz-pdf", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0, "memfd_create");
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    FUZZ_CHECK(n > 0, "writing the document");
    done += static_cast<std::size_t>(n);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto loaded = pdfworker::load_builtin_document(path);
  if (const auto* failure = std::get_if<std::string>(&loaded)) {
    FUZZ_CHECK(
        failure->rfind("PDF 解析失败：", 0) == 0 || failure->rfind("读取 PDF 失败：", 0) == 0,
        failure->c_str());
  } else {
    const auto& document = std::get<std::unique_ptr<pdfworker::BuiltInDocument>>(loaded);
    FUZZ_CHECK(document != nullptr, "a loaded document");
    check_document(*document);
  }
  close(fd);
  return 0;
}
