// A minimal host: starts the worker, opens a PDF, renders its first page, prints the replies and
// writes the page as a PNG file. Usage: pdf-worker-demo WORKER PDF OUTPUT.png [SCALE]
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "worker_client/child_process.h"
#include "worker_client/protocol_lines.h"

namespace {

// Swaps bytes 0 and 2 of each 4-byte pixel in place, so the worker's BGRA becomes the RGBA order
// that SPNG_TRUECOLOR_ALPHA at 8 bits expects; the caller's buffer is left changed. Returns true
// only when spng_encode_image returns 0, and returns false before any encoder is made when the
// file cannot be opened.
bool write_png(const char* path, unsigned width, unsigned height,
               std::vector<unsigned char>& bgra) {
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_png_file(ctx, file);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  int error = spng_encode_image(ctx, bgra.data(), bgra.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng_ctx_free(ctx);
  std::fclose(file);
  return error == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pdfworker::client;
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s WORKER PDF OUTPUT.png [SCALE]\n", argv[0]);
    return 2;
  }
  // The scale stays text and goes as it is into the render request; without a fourth argument it
  // is "1.0".
  const char* scale = argc > 4 ? argv[4] : "1.0";
  // The worker sees our own PATH, so scripts/demo decides whether it finds the tool.
  const char* path = std::getenv("PATH");
  ChildProcess worker(
      {.argv = {argv[1]}, .path_variable = path ? std::optional<std::string>(path) : std::nullopt});
  if (!worker.started()) {
    std::fprintf(stderr, "%s\n", worker.start_error().c_str());
    return 1;
  }

  const std::string open = open_request(argv[2]);
  const std::string render = render_request(0, scale);
  std::vector<unsigned char> pixels;
  const PieceSink keep_pixels = [&](const char* data, std::size_t size) {
    pixels.insert(pixels.end(), data, data + size);
  };
  Reply reply;
  bool rendered = false;
  // The open request goes first, and each reply is read in full before the next request is sent.
  // `rendered` is overwritten on every pass, so only the render reply decides it, and `reply`
  // still holds that reply's width and height afterwards.
  for (const std::string& request : {open, render}) {
    std::printf("> %s\n", request.c_str());
    worker.send(request);
    const ReadStatus status = read_reply(worker, reply, keep_pixels);
    std::printf("< %s\n", reply.line.c_str());
    if (!reply.well_formed()) std::printf("malformed reply: %s\n", reply.problem.c_str());
    rendered = status == ReadStatus::kDone && reply.is_render && reply.ok;
  }

  int result = 1;
  if (rendered) {
    const auto width = static_cast<unsigned>(reply.width);
    const auto height = static_cast<unsigned>(reply.height);
    if (write_png(argv[3], width, height, pixels)) {
      std::printf("wrote %s (%u x %u pixels)\n", argv[3], width, height);
      result = 0;
    }
  }
  // The quit request is sent even after a failed render, so the worker is always asked to end
  // before it is waited for.
  worker.send(kQuitRequest);
  worker.close_input();
  const auto exit_status = worker.wait();
  std::printf("worker exited with status %d\n",
              exit_status && !exit_status->by_signal ? exit_status->number : -1);
  return result;
}
