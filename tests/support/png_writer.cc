/*
 * Produces PNG bytes for tests in two ways. encode_png checks a sample-by-sample spec, packs it
 * into libspng's row layout and lets libspng write the whole file. png_signature, png_chunk and
 * png_ihdr_data instead let a test assemble a file chunk by chunk, with any type and data.
 * find_png_chunk walks an existing file's chunk list so a test can locate a chunk to alter.
 */
#include "support/png_writer.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace pdfworker::testing {
namespace {

std::size_t channel_count(PngColorType color_type) {
  switch (color_type) {
    case PngColorType::kGrey:
    // An indexed pixel is a single palette index.
    case PngColorType::kIndexed:
      return 1;
    case PngColorType::kGreyAlpha:
      return 2;
    case PngColorType::kRgb:
      return 3;
    case PngColorType::kRgba:
      return 4;
  }
  return 0;
}

void append_u32_be(std::string& out, std::uint32_t value) {
  // Most significant byte first, the order PNG uses for lengths and dimensions.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint32_t crc32_of(std::string_view bytes) {
  // Bitwise CRC-32, the checksum each PNG chunk ends with. `0u - (crc & 1u)` is all ones when the
  // low bit is set and zero otherwise, so the polynomial is XORed in only then.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// The samples in libspng's host-endian PNG layout: bits packed from the high end of each byte
// below 8 bits, native 16-bit words at 16 bits, each row starting on a byte boundary.
std::vector<std::uint8_t> pack_samples(const PngImageSpec& spec, std::size_t channels) {
  const std::size_t row_samples = std::size_t{spec.width} * channels;
  // Rounds up to whole bytes: 3 one-channel samples at 2 bits take 6 bits, so each row is one
  // byte.
  const std::size_t row_bytes = (row_samples * spec.bit_depth + 7) / 8;
  // Zero-filled because samples below 8 bits are ORed into place.
  std::vector<std::uint8_t> packed(row_bytes * spec.height, 0);
  for (std::size_t y = 0; y < spec.height; ++y) {
    std::uint8_t* row = packed.data() + y * row_bytes;
    for (std::size_t i = 0; i < row_samples; ++i) {
      const std::uint16_t value = spec.samples[y * row_samples + i];
      if (spec.bit_depth == 16) {
        std::memcpy(row + 2 * i, &value, 2);
      } else if (spec.bit_depth == 8) {
        row[i] = static_cast<std::uint8_t>(value);
      } else {
        const std::size_t bit = i * spec.bit_depth;
        // In the 2-bit example, sample 1 starts at bit 2 and is shifted left by 8 - 2 - 2 = 4,
        // which puts it in the byte's second-highest bit pair.
        const int shift = 8 - spec.bit_depth - static_cast<int>(bit % 8);
        row[bit / 8] |= static_cast<std::uint8_t>(value << shift);
      }
    }
  }
  return packed;
}

struct ContextDeleter {
  // Lets the unique_ptr below free the context on every return path.
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

}  // namespace

std::string encode_png(const PngImageSpec& spec) {
  const std::size_t channels = channel_count(spec.color_type);
  const std::size_t expected = std::size_t{spec.width} * spec.height * channels;
  if (spec.samples.size() != expected) {
    ADD_FAILURE() << "encode_png: " << spec.samples.size() << " samples given, " << expected
                  << " needed";
    return {};
  }
  for (std::uint16_t value : spec.samples) {
    // At 16 bits every uint16_t fits, so only smaller depths are checked; at 1 bit, only 0 and 1
    // pass.
    if (spec.bit_depth < 16 && value >= (1u << spec.bit_depth)) {
      ADD_FAILURE() << "encode_png: sample " << value << " does not fit in " << int{spec.bit_depth}
                    << " bits";
      return {};
    }
  }

  std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_ctx* ctx = context.get();
  // Each later step runs only while `error` is still zero, so the first libspng failure is the one
  // reported.
  int error = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);

  spng_ihdr ihdr{};
  ihdr.width = spec.width;
  ihdr.height = spec.height;
  ihdr.bit_depth = spec.bit_depth;
  ihdr.color_type = static_cast<std::uint8_t>(spec.color_type);
  ihdr.interlace_method = spec.interlaced ? 1 : 0;
  if (!error) error = spng_set_ihdr(ctx, &ihdr);

  if (!error && !spec.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(spec.palette.size());
    for (std::size_t i = 0; i < spec.palette.size() && i < 256; ++i) {
      // Palette entries are written fully opaque; any transparency comes only from tRNS.
      plte.entries[i] = {spec.palette[i][0], spec.palette[i][1], spec.palette[i][2], 255};
    }
    error = spng_set_plte(ctx, &plte);
  }

  if (!error && !spec.transparency.empty()) {
    spng_trns trns{};
    const auto& key = spec.transparency;
    // Grey uses only the first value and RGB needs exactly three. Every other case, indexed
    // included, is written as one alpha per palette entry.
    if (spec.color_type == PngColorType::kGrey) {
      trns.gray = key[0];
    } else if (spec.color_type == PngColorType::kRgb && key.size() == 3) {
      trns.red = key[0];
      trns.green = key[1];
      trns.blue = key[2];
    } else {
      trns.n_type3_entries = static_cast<std::uint32_t>(key.size());
      for (std::size_t i = 0; i < key.size() && i < 256; ++i) {
        trns.type3_alpha[i] = static_cast<std::uint8_t>(key[i]);
      }
    }
    error = spng_set_trns(ctx, &trns);
  }

  std::vector<std::uint8_t> packed = pack_samples(spec, channels);
  if (!error) {
    error =
        spng_encode_image(ctx, packed.data(), packed.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (error) {
    ADD_FAILURE() << "encode_png: " << spng_strerror(error);
    return {};
  }

  std::size_t length = 0;
  // Asked for only after the finalizing encode, since the context was set to encode into its own
  // buffer.
  void* buffer = spng_get_png_buffer(ctx, &length, &error);
  if (buffer == nullptr) {
    ADD_FAILURE() << "encode_png: " << spng_strerror(error);
    return {};
  }
  std::string png(static_cast<const char*>(buffer), length);
  std::free(buffer);  // the buffer is handed over to the caller, allocated with malloc
  return png;
}

std::string png_signature() { return std::string("\x89PNG\r\n\x1a\n", 8); }

std::string png_chunk(std::string_view type, std::string_view data) {
  std::string chunk;
  append_u32_be(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.append(type);
  chunk.append(data);
  // The CRC covers the type and data but not the four length bytes, hence substr(4); empty data
  // gives a 12-byte chunk.
  append_u32_be(chunk, crc32_of(std::string_view(chunk).substr(4)));
  return chunk;
}

std::string png_ihdr_data(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                          PngColorType color_type, bool interlaced) {
  std::string data;
  append_u32_be(data, width);
  append_u32_be(data, height);
  data.push_back(static_cast<char>(bit_depth));
  data.push_back(static_cast<char>(color_type));
  data.push_back(0);  // compression: deflate
  data.push_back(0);  // filter method 0
  data.push_back(interlaced ? 1 : 0);
  return data;
}

std::size_t find_png_chunk(std::string_view png, std::string_view type) {
  // Starts right after the 8-byte signature, which is not checked.
  std::size_t offset = 8;
  // Each chunk takes its data length plus 12 bytes (length, type, CRC). The walk stops once fewer
  // than 12 bytes remain, and a match is returned even if its data runs past the end.
  while (offset + 12 <= png.size()) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
      length = (length << 8) | static_cast<unsigned char>(png[offset + i]);
    }
    if (png.substr(offset + 4, 4) == type) return offset;
    offset += std::size_t{12} + length;
  }
  return std::string::npos;
}

}  // namespace pdfworker::testing
