#include "engines/external_tool/png_image.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace pdfworker {
namespace {

constexpr char kPngSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};

// First column and column step of each Adam7 pass.
constexpr std::size_t kAdam7FirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::size_t kAdam7ColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

// The one place where decoder error codes become the texts the host sees. Hosts match these texts
// byte for byte: keep them exactly, odd as they look.
std::string describe_decode_failure(int code) {
  switch (code) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
      return "unexpected end of file";
    case SPNG_ESIGNATURE:
      return "Format error decoding Png: Invalid PNG signature.";
    case SPNG_EMEM:
    case SPNG_EOVERFLOW:  // sizes from the header too large to compute
    case SPNG_ECHUNK_LIMITS:
      return "Memory limit exceeded";
    case SPNG_IO_ERROR:
    case SPNG_EIO:
      return "failed to fill whole buffer";
    default:
      return std::string("Format error decoding Png: ") + spng_strerror(code);
  }
}

struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// Bytes per pixel of the layout the image expands to: palettes become RGB, a tRNS chunk adds an
// alpha channel to grey, RGB and palette images, 16-bit samples stay 16-bit.
std::uint64_t decoded_bytes_per_pixel(const spng_ihdr& ihdr, bool has_transparency) {
  std::uint64_t channels = 0;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      channels = has_transparency ? 2 : 1;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
    case SPNG_COLOR_TYPE_INDEXED:
      channels = has_transparency ? 4 : 3;
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      channels = 2;
      break;
    default:
      channels = 4;
      break;
  }
  return channels * (ihdr.bit_depth == 16 ? 2 : 1);
}

// The 8-bit value nearest to sample * 255 / 65535.
inline std::uint8_t to_8_bits(std::uint16_t sample) {
  return static_cast<std::uint8_t>((sample + 128u) / 257u);
}

// libspng narrows 16-bit samples by dropping the low byte, which is not the nearest value, so
// 16-bit images are decoded one row at a time at 16 bits (tRNS keys compared at full depth) and
// each row is narrowed straight into `out`.
int decode_16_bit_rows(spng_ctx* ctx, const spng_ihdr& ihdr, std::uint8_t* out,
                       bool& out_of_memory) {
  int error = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA16,
                                SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
  if (error) return error;
  const std::size_t width = ihdr.width;
  std::unique_ptr<std::uint16_t[]> row(new (std::nothrow) std::uint16_t[width * 4]);
  if (!row) {
    out_of_memory = true;
    return SPNG_OK;
  }
  for (;;) {
    spng_row_info info{};
    error = spng_get_row_info(ctx, &info);
    // When the last pass of an interlaced image is not the seventh (an image one row high),
    // libspng gives its last row back as an ordinary one; the end then shows only here.
    if (error == SPNG_EOI) return SPNG_OK;
    if (error) return error;
    error = spng_decode_row(ctx, row.get(), width * 4 * sizeof(std::uint16_t));
    if (error != SPNG_OK && error != SPNG_EOI) return error;
    // A pass of an interlaced image fills only its own columns of the row.
    std::size_t first = 0;
    std::size_t step = 1;
    if (ihdr.interlace_method != 0 && info.pass >= 0 && info.pass < 7) {
      first = kAdam7FirstColumn[info.pass];
      step = kAdam7ColumnStep[info.pass];
    }
    std::uint8_t* target = out + std::size_t{info.row_num} * width * 4;
    const std::uint16_t* source = row.get();
    for (std::size_t x = first; x < width; x += step) {
      for (std::size_t c = 4 * x; c < 4 * x + 4; ++c) target[c] = to_8_bits(source[c]);
    }
    if (error == SPNG_EOI) return SPNG_OK;
  }
}

// Serves the decoder's many small reads (a few KiB each) from large reads of the source, and
// lets the signature be looked at before the decoder sees it.
class BufferedReader {
 public:
  explicit BufferedReader(PngByteSource& source) : source_(source) {}

  bool allocate() {
    buffer_.reset(new (std::nothrow) char[kCapacity]);
    return buffer_ != nullptr;
  }

  // The first `length` bytes of the stream, without consuming them; fewer at its end.
  std::string_view peek(std::size_t length) {
    while (end_ - begin_ < length && refill()) {
    }
    return std::string_view(buffer_.get() + begin_, std::min(length, end_ - begin_));
  }

  // Fills `target` with exactly `length` bytes; false when the stream ends first.
  bool read_exact(char* target, std::size_t length) {
    while (length > 0) {
      if (begin_ == end_ && !refill()) return false;
      const std::size_t taken = std::min(length, end_ - begin_);
      std::memcpy(target, buffer_.get() + begin_, taken);
      begin_ += taken;
      target += taken;
      length -= taken;
    }
    return true;
  }

  static int read_for_decoder(spng_ctx*, void* user, void* target, std::size_t length) {
    auto* reader = static_cast<BufferedReader*>(user);
    return reader->read_exact(static_cast<char*>(target), length) ? 0 : SPNG_IO_EOF;
  }

 private:
  static constexpr std::size_t kCapacity = std::size_t{256} << 10;

  // Appends what the source has now; false at its end. Room is always left: the buffer is
  // refilled only once empty, or while the signature (8 bytes) is looked at.
  bool refill() {
    if (begin_ == end_) begin_ = end_ = 0;
    const std::size_t got = source_.read(buffer_.get() + end_, kCapacity - end_);
    end_ += got;
    return got > 0;
  }

  PngByteSource& source_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Serves a whole buffer, so in-memory input takes the same path as a stream.
class ViewSource final : public PngByteSource {
 public:
  explicit ViewSource(std::string_view bytes) : rest_(bytes) {}
  std::size_t read(void* buffer, std::size_t capacity) noexcept override {
    const std::size_t taken = std::min(capacity, rest_.size());
    std::memcpy(buffer, rest_.data(), taken);
    rest_.remove_prefix(taken);
    return taken;
  }

 private:
  std::string_view rest_;
};

}  // namespace

std::variant<RgbaImage, std::string> decode_png_stream_to_rgba8(PngByteSource& source) {
  BufferedReader reader(source);
  if (!reader.allocate()) return describe_decode_failure(SPNG_EMEM);
  // Checked here because libspng reads the signature and the header in one piece and would
  // report a short non-PNG input as a truncated one.
  const std::string_view signature = reader.peek(sizeof kPngSignature);
  if (signature.size() < sizeof kPngSignature) return describe_decode_failure(SPNG_EOF);
  if (std::memcmp(signature.data(), kPngSignature, sizeof kPngSignature) != 0) {
    return describe_decode_failure(SPNG_ESIGNATURE);
  }

  std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(0));
  spng_ctx* ctx = context.get();
  if (ctx == nullptr) return describe_decode_failure(SPNG_EMEM);
  // Ancillary chunks are cached by the decoder; hold them to the same limit as the image.
  int error = spng_set_chunk_limits(ctx, kPngMemoryLimit, kPngMemoryLimit);
  // libspng drops an ancillary chunk with a wrong checksum by default; a damaged chunk of any
  // kind is a damaged image (a dropped tRNS would turn transparent pixels opaque).
  if (!error) error = spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (!error) error = spng_set_png_stream(ctx, &BufferedReader::read_for_decoder, &reader);

  spng_ihdr ihdr{};
  if (!error) error = spng_get_ihdr(ctx, &ihdr);
  if (error) return describe_decode_failure(error);

  spng_trns transparency{};
  error = spng_get_trns(ctx, &transparency);
  const bool has_transparency = error == SPNG_OK;
  if (error != SPNG_OK && error != SPNG_ECHUNKAVAIL) return describe_decode_failure(error);

  // Decided from the header alone, before any pixel memory is taken.
  const std::uint64_t pixel_count = std::uint64_t{ihdr.width} * ihdr.height;
  if (pixel_count > kPngMemoryLimit / decoded_bytes_per_pixel(ihdr, has_transparency)) {
    return describe_decode_failure(SPNG_EMEM);
  }

  const std::size_t rgba_length = static_cast<std::size_t>(pixel_count) * 4;
  std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[rgba_length]);
  if (!pixels) return describe_decode_failure(SPNG_EMEM);

  bool out_of_memory = false;
  if (ihdr.bit_depth == 16) {
    error = decode_16_bit_rows(ctx, ihdr, pixels.get(), out_of_memory);
  } else {
    // Every layout up to 8 bits expands exactly as wanted, so it goes straight into the result.
    error = spng_decode_image(ctx, pixels.get(), rgba_length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  if (out_of_memory) return describe_decode_failure(SPNG_EMEM);
  // Reading on to the end verifies the checksum of the last image data chunk and the chunks
  // after it.
  if (!error) error = spng_decode_chunks(ctx);
  if (error) return describe_decode_failure(error);

  return RgbaImage{ihdr.width, ihdr.height, std::move(pixels)};
}

std::variant<RgbaImage, std::string> decode_png_to_rgba8(std::string_view png_bytes) {
  ViewSource source(png_bytes);
  return decode_png_stream_to_rgba8(source);
}

}  // namespace pdfworker
