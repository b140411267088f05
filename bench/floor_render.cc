// The lower bound the worker is measured against: MuPDF used directly, in one process.
//
//   floor_render render FILE PAGE SCALE REPS   one line per run: render_ns transfer_ns width height
//   floor_render open FILE REPS                one line per run: open_ns pages
//
// Rendering opens the document from memory once; before every run the store and the glyph
// cache are emptied so that nothing drawn or decoded before is reused, as in the worker.
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "platform/heap_settings.h"

namespace pdfworker::bench {
namespace {

void ignore_message(void*, const char*) {}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Time to move `size` bytes from a writer thread to a reader through a pipe enlarged to 1 MiB,
// the reader taking 1 MiB pieces.
std::int64_t time_pipe_transfer(const unsigned char* data, std::size_t size) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  enlarge_pipe(fds[1]);
  std::vector<char> scratch(kPieceSize);
  const std::int64_t start = now_ns();
  std::thread writer([&] {
    write_all(fds[1], data, size);
    close(fds[1]);
  });
  const std::int64_t got = drain(fds[0], scratch);
  const std::int64_t end = now_ns();
  writer.join();
  close(fds[0]);
  return got == static_cast<std::int64_t>(size) ? end - start : -1;
}

struct Raster {
  fz_pixmap* pixmap = nullptr;
  bool failed = false;
};

// Loads page `page_index` and draws it at `scale` onto white, at the size the worker gives:
// the page's bounds times the scale in 32-bit floats, truncated.
Raster draw_page(fz_context* ctx, fz_document* doc, int page_index, float scale) {
  Raster result;
  fz_page* page = nullptr;
  fz_device* dev = nullptr;
  fz_pixmap* pix = nullptr;
  fz_var(page);
  fz_var(dev);
  fz_var(pix);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, page_index);
    const fz_rect bounds = fz_bound_page(ctx, page);
    const float w = (bounds.x1 - bounds.x0) * scale;
    const float h = (bounds.y1 - bounds.y0) * scale;
    const int width = static_cast<int>(w < 0 ? 0 : (w > 65535 ? 65535 : w));
    const int height = static_cast<int>(h < 0 ? 0 : (h > 65535 ? 65535 : h));
    pix = fz_new_pixmap(ctx, fz_device_bgr(ctx), width, height, nullptr, 1);
    fz_clear_pixmap_with_value(ctx, pix, 255);
    const fz_matrix ctm = fz_pre_translate(fz_scale(scale, scale), -bounds.x0, -bounds.y0);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    fz_run_page(ctx, page, dev, ctm, nullptr);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, pix);
    pix = nullptr;
    result.failed = true;
  }
  result.pixmap = pix;
  return result;
}

int run_render(fz_context* ctx, const char* path, int page_index, float scale, int reps) {
  const std::string bytes = read_file(path);
  fz_document* doc = nullptr;
  fz_buffer* buf = nullptr;
  fz_stream* stm = nullptr;
  fz_var(doc);
  fz_var(buf);
  fz_var(stm);
  fz_try(ctx) {
    buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                                         bytes.size());
    stm = fz_open_buffer(ctx, buf);
    doc = fz_open_document_with_stream(ctx, "application/pdf", stm);
  }
  fz_always(ctx) { fz_drop_stream(ctx, stm); }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, buf);
    std::fprintf(stderr, "floor_render: cannot open %s\n", path);
    return 1;
  }

  int status = 0;
  for (int i = 0; i < reps && status == 0; ++i) {
    fz_empty_store(ctx);
    fz_purge_glyph_cache(ctx);
    const std::int64_t start = now_ns();
    Raster raster = draw_page(ctx, doc, page_index, scale);
    const std::int64_t render_ns = now_ns() - start;
    if (raster.failed) {
      std::fprintf(stderr, "floor_render: page %d failed\n", page_index);
      status = 1;
      break;
    }
    const int w = fz_pixmap_width(ctx, raster.pixmap);
    const int h = fz_pixmap_height(ctx, raster.pixmap);
    const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    const std::int64_t transfer_ns =
        size == 0 ? 0 : time_pipe_transfer(fz_pixmap_samples(ctx, raster.pixmap), size);
    fz_drop_pixmap(ctx, raster.pixmap);
    std::printf("%lld %lld %d %d\n", static_cast<long long>(render_ns),
                static_cast<long long>(transfer_ns), w, h);
  }
  fz_drop_document(ctx, doc);
  fz_drop_buffer(ctx, buf);
  return status;
}

// One open as the worker does it: read the file, load it, count pages, read every page's
// boxes and rotation. Gives the page count, or -1.
int open_once(fz_context* ctx, const char* path) {
  const std::string bytes = read_file(path);
  fz_document* doc = nullptr;
  fz_stream* stm = nullptr;
  int pages = -1;
  bool tree_loaded = false;
  fz_var(doc);
  fz_var(stm);
  fz_var(pages);
  fz_var(tree_loaded);
  fz_try(ctx) {
    stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    doc = fz_open_document_with_stream(ctx, "application/pdf", stm);
    pdf_document* pdf = pdf_specifics(ctx, doc);
    const int count = fz_count_pages(ctx, doc);
    // The page map makes each lookup direct, the cheapest way through a large tree. (MuPDF
    // 1.21 keeps some page objects after pdf_drop_page_tree: LeakSanitizer reports them.)
    pdf_load_page_tree(ctx, pdf);
    tree_loaded = true;
    float checksum = 0;
    for (int i = 0; i < count; ++i) {
      fz_rect mediabox;
      fz_matrix ctm;
      pdf_page_obj_transform(ctx, pdf_lookup_page_obj(ctx, pdf, i), &mediabox, &ctm);
      checksum += mediabox.x1 - mediabox.x0;
    }
    if (checksum >= 0) pages = count;
  }
  fz_always(ctx) {
    if (tree_loaded) pdf_drop_page_tree(ctx, pdf_specifics(ctx, doc));
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) { pages = -1; }
  return pages;
}

int run_open(fz_context* ctx, const char* path, int reps) {
  for (int i = 0; i < reps; ++i) {
    fz_empty_store(ctx);
    const std::int64_t start = now_ns();
    const int pages = open_once(ctx, path);
    const std::int64_t open_ns = now_ns() - start;
    if (pages < 0) {
      std::fprintf(stderr, "floor_render: cannot open %s\n", path);
      return 1;
    }
    std::printf("%lld %d\n", static_cast<long long>(open_ns), pages);
  }
  return 0;
}

}  // namespace
}  // namespace pdfworker::bench

int main(int argc, char** argv) {
  using namespace pdfworker::bench;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "render" && argc == 6) || (mode == "open" && argc == 4))) {
    std::fprintf(stderr,
                 "usage: floor_render render FILE PAGE SCALE REPS | floor_render open FILE REPS\n");
    return 2;
  }
  // The worker's allocator settings, so the floor keeps freed memory as the worker does.
  pdfworker::keep_freed_memory_for_reuse();
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx == nullptr) return 1;
  fz_set_warning_callback(ctx, ignore_message, nullptr);
  fz_set_error_callback(ctx, ignore_message, nullptr);
  fz_register_document_handlers(ctx);
  const int status = mode == "render"
                         ? run_render(ctx, argv[2], std::atoi(argv[3]),
                                      std::strtof(argv[4], nullptr), std::atoi(argv[5]))
                         : run_open(ctx, argv[2], std::atoi(argv[3]));
  fz_drop_context(ctx);
  return status;
}
