// PNG decoding and the conversion to 8-bit RGBA on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "engines/external_tool/png_image.h"
#include "fuzz_check.h"
#include "text/utf8.h"

// Any input passes unless the decoder crashes, trips a sanitizer or breaks one of the checks
// below; a failure string must still be usable in a reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = pdfworker::decode_png_to_rgba8(bytes);
  if (const auto* failure = std::get_if<std::string>(&decoded)) {
    FUZZ_CHECK(!failure->empty(), "a decode failure needs a description");
    FUZZ_CHECK(pdfworker::is_valid_utf8(*failure), "the description goes into a JSON reply");
    return 0;
  }
  const auto& image = std::get<pdfworker::RgbaImage>(decoded);
  // Widening width first keeps the product from wrapping: 70000 by 70000 gives 19600000000 bytes,
  // beyond 32 bits.
  std::uint64_t byte_len = std::uint64_t{image.width} * image.height * 4;
  FUZZ_CHECK(byte_len <= pdfworker::kPngMemoryLimit, "decoded beyond the memory limit");
  FUZZ_CHECK(byte_len == 0 || image.pixels != nullptr, "pixels for a non-empty image");
  // Touch every byte so a short buffer is caught by AddressSanitizer.
  unsigned sum = 0;
  for (std::uint64_t i = 0; i < byte_len; ++i) sum += image.pixels[i];
  // The volatile store keeps the reads from being removed as unused.
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
