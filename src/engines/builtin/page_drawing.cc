#include "engines/builtin/page_drawing.h"

#include <cstddef>

#include "engines/builtin/alpha_mask_shading.h"
#include "engines/builtin/annotation_drawing.h"
#include "engines/builtin/page_setup.h"
#include "engines/builtin/run_processor.h"

namespace pdfworker {
namespace {

fz_matrix to_fz_matrix(const PageTransform& t) {
  return fz_make_matrix(static_cast<float>(t.a), static_cast<float>(t.b), static_cast<float>(t.c),
                        static_cast<float>(t.d), static_cast<float>(t.e), static_cast<float>(t.f));
}

// Runs the page's content with its (inherited) resources; gives the caught error code or 0.
int run_contents(fz_context* ctx, pdf_document* doc, fz_device* device, fz_matrix ctm,
                 fz_default_colorspaces* colorspaces, const LoadedPage& page) {
  pdf_processor* processor = nullptr;
  int code = 0;
  fz_var(processor);
  fz_var(code);
  fz_try(ctx) {
    pdf_obj* contents = pdf_dict_get(ctx, page.page, PDF_NAME(Contents));
    processor = pdf_new_run_processor(ctx, device, ctm, "View", nullptr, colorspaces, nullptr);
    pdf_process_contents(ctx, processor, doc, page.resources, contents, nullptr);
  }
  fz_catch(ctx) { code = fz_caught(ctx); }
  return finish_processor(ctx, processor, code);
}

// Copies a pixmap without alpha into `pixels` as opaque BGRA.
void copy_opaque(fz_context* ctx, fz_pixmap* pixmap, std::uint8_t* pixels) {
  const int width = fz_pixmap_width(ctx, pixmap);
  const int height = fz_pixmap_height(ctx, pixmap);
  const int n = fz_pixmap_components(ctx, pixmap);
  const std::ptrdiff_t stride = fz_pixmap_stride(ctx, pixmap);
  const unsigned char* samples = fz_pixmap_samples(ctx, pixmap);
  for (int y = 0; y < height; ++y) {
    const unsigned char* from = samples + y * stride;
    for (int x = 0; x < width; ++x, from += n, pixels += 4) {
      pixels[0] = from[0];
      pixels[1] = from[1];
      pixels[2] = from[2];
      pixels[3] = 255;
    }
  }
}

}  // namespace

DrawStatus draw_page(fz_context* ctx, pdf_document* doc, const LoadedPage& page, float scale,
                     std::uint8_t* pixels, int width, int height) {
  const Box box = visible_box(page.record);
  const bool empty = !(box.x1 > box.x0) || !(box.y1 > box.y0);
  const fz_matrix ctm = to_fz_matrix(page_initial_transform(page.record, scale));
  const fz_rect area = fz_make_rect(static_cast<float>(box.x0), static_cast<float>(box.y0),
                                    static_cast<float>(box.x1), static_cast<float>(box.y1));
  fz_pixmap* pixmap = nullptr;
  fz_device* draw_device = nullptr;
  fz_device* device = nullptr;
  fz_path* path = nullptr;
  PageSetup setup;
  bool out_of_memory = false;
  fz_var(pixmap);
  fz_var(draw_device);
  fz_var(setup);
  fz_var(device);
  fz_var(path);
  fz_var(out_of_memory);
  fz_try(ctx) {
    if (!empty) prepare_page_setup(ctx, doc, page, &setup);
    // A page group or overprint simulation composites onto the pixmap at the end; MuPDF's draw
    // tool does that onto a pixmap without alpha, whose rounding differs, so such pages are
    // drawn on one too and copied out opaque.
    const bool without_alpha = setup.transparency_group || setup.separations != nullptr;
    if (without_alpha) {
      pixmap = fz_new_pixmap(ctx, fz_device_bgr(ctx), width, height, setup.separations, 0);
    } else {
      // The pixmap borrows `pixels`: MuPDF draws straight into the caller's buffer.
      pixmap = fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), width, height, nullptr, 1,
                                       width * 4, pixels);
    }
    fz_clear_pixmap_with_value(ctx, pixmap, 255);
    if (!empty) {
      draw_device = fz_new_draw_device(ctx, fz_identity, pixmap);
      device = new_alpha_mask_shading_device(ctx, draw_device);
      fz_set_default_colorspaces(ctx, device, setup.colorspaces);
      path = fz_new_path(ctx);
      fz_rectto(ctx, path, area.x0, area.y0, area.x1, area.y1);
      fz_clip_path(ctx, device, path, 0, ctm, fz_infinite_rect);
      // The page's content is one isolated group, composited onto the paper as a whole.
      if (setup.transparency_group) {
        fz_begin_group(ctx, device, fz_transform_rect(area, ctm), setup.group_colorspace, 1, 0,
                       FZ_BLEND_NORMAL, 1);
      }
      const int contents_code = run_contents(ctx, doc, device, ctm, setup.colorspaces, page);
      if (setup.transparency_group) fz_end_group(ctx, device);
      if (contents_code == FZ_ERROR_MEMORY ||
          run_annotations(ctx, device, ctm, setup.colorspaces, page) == FZ_ERROR_MEMORY) {
        out_of_memory = true;
      }
      fz_pop_clip(ctx, device);
      fz_close_device(ctx, device);
    }
    if (without_alpha) copy_opaque(ctx, pixmap, pixels);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_device(ctx, draw_device);
    fz_drop_path(ctx, path);
    fz_drop_pixmap(ctx, pixmap);
    drop_page_setup(ctx, &setup);
  }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) out_of_memory = true;
  }
  // Nothing is kept for the next rendering.
  fz_empty_store(ctx);
  fz_purge_glyph_cache(ctx);
  return out_of_memory ? DrawStatus::kOutOfMemory : DrawStatus::kOk;
}

}  // namespace pdfworker
