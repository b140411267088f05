/*
 * Writes an RgbPicture to a PNG file with libspng. It opens the file, attaches an encoder context,
 * sets an 8-bit truecolor header from the picture's size, and encodes all pixel bytes in one
 * finalizing call; any failing step returns false.
 */
#include "fidelity/png_file.h"

#include <spng.h>

#include <cstdio>
#include <memory>

namespace pdfworker::fidelity {

bool write_png_file(const std::string& path, const RgbPicture& picture) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) return false;
  // Declared after `file`, so on every return the encoder is freed before the file is closed.
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                     &spng_ctx_free);
  if (!ctx || spng_set_png_file(ctx.get(), file.get()) != 0) return false;
  spng_ihdr ihdr{};
  ihdr.width = picture.width;
  ihdr.height = picture.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (spng_set_ihdr(ctx.get(), &ihdr) != 0) return false;
  return spng_encode_image(ctx.get(), picture.pixels.data(), picture.pixels.size(), SPNG_FMT_PNG,
                           SPNG_ENCODE_FINALIZE) == 0;
}

}  // namespace pdfworker::fidelity
