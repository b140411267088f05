// Micro-benchmarks of the worker's hot pieces beside their reference points.
// BENCH_PNG names the page image (PNG, 288 dpi) for the decode benchmarks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/request_line.h"
#include "engines/external_tool/png_image.h"
#include "engines/pixels/pixel_buffer.h"
#include "platform/fd_streams.h"
#include "protocol/reply.h"
#include "protocol/request.h"
#include "text/utf8.h"

namespace pdfworker {
namespace {

// 32 << 20 = 33,554,432 bytes. The copy, in-place and memcpy benchmarks share this size, so their
// bandwidths compare directly.
constexpr std::size_t kBlock = std::size_t{32} << 20;

void BM_ParseRenderLine(benchmark::State& state) {
  const std::string line = R"({"cmd":"render","page":12,"scale":1.5})";
  for (auto _ : state) {
    ParseResult result = parse_request(line);
    benchmark::DoNotOptimize(result);
  }
  // One item per parsed line, so the reported items per second is lines per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseRenderLine);

void BM_ParseOpenLine200(benchmark::State& state) {
  // "reports/" is repeated, then cut to 196 characters, and ".pdf" is added, for a 200-character
  // path.
  std::string path = "/home/user/Documents/";
  while (path.size() < 196) path += "reports/";
  path.resize(196);
  path += ".pdf";
  const std::string line = R"({"cmd":"open","path":")" + path + R"("})";
  for (auto _ : state) {
    ParseResult result = parse_request(line);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseOpenLine200);

// The longest line the loop serves: an open whose path fills 1 MiB.
void BM_ParseOpenLine1MiB(benchmark::State& state) {
  const std::string head = R"({"cmd":"open","path":"/docs/)";
  const std::string tail = R"(.pdf"})";
  std::string line = head;
  while (line.size() < (std::size_t{1} << 20) - tail.size()) line += "reports-2026/";
  line.resize((std::size_t{1} << 20) - tail.size());
  line += tail;
  for (auto _ : state) {
    ParseResult result = parse_request(line);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_ParseOpenLine1MiB);

// A line beyond the limit is only validated, in the reader's 8192-byte pieces.
void BM_Utf8ValidatorPieces(benchmark::State& state) {
  std::string text;
  // At least 4 MiB of mixed one-, two- and three-byte UTF-8. The 8192-byte pieces can end inside a
  // multibyte sequence.
  while (text.size() < (std::size_t{4} << 20))
    text += "abcdefghijklmnopqrstuvwxyz/r\xC3\xA9sum\xC3\xA9-\xE4\xB8\xAD/";
  for (auto _ : state) {
    Utf8Validator validator;
    for (std::size_t i = 0; i < text.size(); i += 8192) {
      // substr clips the last piece to the bytes that remain.
      validator.feed(std::string_view(text).substr(i, 8192));
    }
    benchmark::DoNotOptimize(validator.complete());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ValidatorPieces);

// The loop's input side: request lines read and judged from a memory file through the
// 8192-byte reader, as standard input is. Arg 0: short lines (4 MiB in all); arg 1: one line
// of text beyond the limit (8 MiB), read to its end and dropped; arg 2: the same with a line of
// Unicode white space only.
std::string request_lines(std::int64_t kind) {
  // Kinds 1 and 2 are a single line of at least 8 MiB, ended by one newline.
  if (kind > 0) {
    const std::string_view piece = kind == 1 ? "  r\xC3\xA9sum\xC3\xA9-\xE4\xB8\xAD/reports "
                                             : " \t\xC2\xA0\xE3\x80\x80\xE2\x80\x83";
    std::string line;
    while (line.size() < (std::size_t{8} << 20)) line += piece;
    return line + "\n";
  }
  std::string lines;
  // Each round adds a render line, an open line ending in CRLF, and an empty line.
  while (lines.size() < (std::size_t{4} << 20)) {
    lines += "{\"cmd\":\"render\",\"page\":12,\"scale\":1.5}\n";
    lines +=
        "{\"cmd\":\"open\",\"path\":\"/home/user/Documents/reports/r\xC3\xA9sum\xC3\xA9.pdf\"}\r\n";
    lines += "\n";
  }
  return lines;
}

void BM_ReadRequestLines(benchmark::State& state) {
  const std::string input = request_lines(state.range(0));
  const int fd = memfd_create("bench-lines", MFD_CLOEXEC);
  // The whole input must go in with one write; otherwise the benchmark is skipped.
  if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    state.SkipWithError("memfd");
    return;
  }
  std::string line;
  for (auto _ : state) {
    // Rewind and build a fresh reader on each iteration, so no buffered bytes carry over from the
    // last pass.
    lseek(fd, 0, SEEK_SET);
    InputReader reader(fd);
    std::size_t requests = 0;
    for (;;) {
      // line keeps its capacity across reads and is emptied before each one.
      line.clear();
      const RequestLine request_line = read_request_line(reader, line, kMaxRequestLineBytes);
      if (request_line.kind == LineKind::kEnd) break;
      // Only kRequest lines are counted; every other kind is read and passed over until kEnd.
      requests += request_line.kind == LineKind::kRequest;
    }
    benchmark::DoNotOptimize(requests);
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_ReadRequestLines)->Arg(0)->Arg(1)->Arg(2);

// The writers go through the real buffered writer to /dev/null, flushing once per reply as
// the loop does.
class NullOutput {
 public:
  // fd_ is declared before out_, so it is opened before out_ is built on it.
  NullOutput() : fd_(open("/dev/null", O_WRONLY | O_CLOEXEC)), out_(fd_) {}
  ~NullOutput() { close(fd_); }
  OutputWriter& writer() { return out_; }

 private:
  int fd_;
  OutputWriter out_;
};

void BM_WriteRenderReply(benchmark::State& state) {
  NullOutput null_out;
  RenderReply reply;
  reply.ok = true;
  reply.page = 12;
  reply.width = 1190;
  reply.height = 1683;
  // 1190 × 1683 × 4 = 8,011,080, computed in unsigned long long.
  reply.byte_len = 1190ull * 1683 * 4;
  for (auto _ : state) {
    benchmark::DoNotOptimize(write_render_reply(null_out.writer(), reply));
    null_out.writer().flush();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteRenderReply);

void BM_WriteOpenReply(benchmark::State& state) {
  NullOutput null_out;
  OpenReply reply;
  reply.ok = true;
  reply.engine = "PDF Worker (MuPDF)";
  const PageSize kinds[] = {{595.2756f, 841.8898f}, {612.0f, 792.0f}, {841.8898f, 595.2756f}};
  // The range argument is the page count, 14 or 20,000; the three sizes are cycled.
  for (std::int64_t i = 0; i < state.range(0); ++i) reply.sizes.push_back(kinds[i % 3]);
  for (auto _ : state) {
    benchmark::DoNotOptimize(write_open_reply(null_out.writer(), reply));
    null_out.writer().flush();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteOpenReply)->Arg(14)->Arg(20000);

std::unique_ptr<std::uint8_t[]> filled_block() {
  auto block = std::make_unique<std::uint8_t[]>(kBlock);
  // i * 31 truncated to a byte gives a repeating pattern. Filling the block also touches every
  // page of it before timing starts.
  for (std::size_t i = 0; i < kBlock; ++i) block[i] = static_cast<std::uint8_t>(i * 31);
  return block;
}

void BM_RgbaToBgraCopy(benchmark::State& state) {
  auto src = filled_block();
  auto dst = filled_block();
  for (auto _ : state) {
    rgba_to_bgra(std::span<const std::uint8_t>(src.get(), kBlock), dst.get());
    // ClobberMemory makes the compiler treat the written block as observed, so the conversion is
    // not optimised away.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_RgbaToBgraCopy)->UseRealTime();

void BM_RgbaToBgraInPlace(benchmark::State& state) {
  auto block = filled_block();
  for (auto _ : state) {
    rgba_to_bgra(std::span<std::uint8_t>(block.get(), kBlock));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_RgbaToBgraInPlace)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
  auto src = filled_block();
  auto dst = filled_block();
  for (auto _ : state) {
    std::memcpy(dst.get(), src.get(), kBlock);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_Memcpy)->UseRealTime();

std::string page_png() {
  // An unset variable and an unreadable file both give an empty string, which the decode
  // benchmarks report as skipped.
  const char* path = std::getenv("BENCH_PNG");
  if (path == nullptr) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_DecodePngWorker(benchmark::State& state) {
  const std::string png = page_png();
  if (png.empty()) {
    state.SkipWithError("BENCH_PNG is not set or unreadable");
    return;
  }
  std::uint64_t out_bytes = 0;
  for (auto _ : state) {
    auto result = decode_png_to_rgba8(png);
    if (auto* image = std::get_if<RgbaImage>(&result)) {
      // Width × height × 4 is computed in 64 bits; out_bytes from the last iteration sets the
      // bytes processed.
      out_bytes = std::uint64_t{image->width} * image->height * 4;
    } else {
      // The first decode error ends the benchmark with that message.
      state.SkipWithError(std::get<std::string>(result).c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out_bytes));
}
BENCHMARK(BM_DecodePngWorker)->UseRealTime();

void BM_DecodePngLibpng(benchmark::State& state) {
  const std::string png = page_png();
  if (png.empty()) {
    state.SkipWithError("BENCH_PNG is not set or unreadable");
    return;
  }
  std::uint64_t out_bytes = 0;
  for (auto _ : state) {
    png_image image;
    // The simplified libpng API needs a zeroed png_image with version set before begin_read.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
      state.SkipWithError(image.message);
      return;
    }
    image.format = PNG_FORMAT_RGBA;
    // With the format set to 8-bit RGBA and row stride 0 meaning packed rows, PNG_IMAGE_SIZE is
    // height × width × 4.
    out_bytes = PNG_IMAGE_SIZE(image);
    // make_unique_for_overwrite skips zero-filling, so only allocation and decoding are timed.
    auto pixels = std::make_unique_for_overwrite<png_byte[]>(out_bytes);
    if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr)) {
      state.SkipWithError(image.message);
      return;
    }
    benchmark::DoNotOptimize(pixels.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out_bytes));
}
BENCHMARK(BM_DecodePngLibpng)->UseRealTime();

}  // namespace
}  // namespace pdfworker

// Defines main, which parses the benchmark flags and runs every benchmark registered above.
BENCHMARK_MAIN();
