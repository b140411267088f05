#include "engines/builtin/page_drawing.h"

#include "engines/builtin/annotation_drawing.h"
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

// The page's default colour spaces (the document's output intent, the page's /DefaultGray,
// /DefaultRGB, /DefaultCMYK), as MuPDF sets them up for its own pages; its interpreter also
// relies on having them when it converts colours in soft masks.
fz_default_colorspaces* page_colorspaces(fz_context* ctx, pdf_document* doc, pdf_obj* resources) {
  fz_default_colorspaces* base = fz_new_default_colorspaces(ctx);
  fz_default_colorspaces* result = nullptr;
  fz_var(result);
  fz_try(ctx) {
    fz_colorspace* intent = pdf_document_output_intent(ctx, doc);
    if (intent != nullptr) fz_set_default_output_intent(ctx, base, intent);
    result = pdf_update_default_colorspaces(ctx, base, resources);
  }
  fz_catch(ctx) {
    // A damaged colour space entry leaves the plain defaults in place.
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) {
      fz_drop_default_colorspaces(ctx, base);
      fz_rethrow(ctx);
    }
    result = nullptr;
  }
  if (result == nullptr) return base;
  fz_drop_default_colorspaces(ctx, base);
  return result;
}

}  // namespace

DrawStatus draw_page(fz_context* ctx, pdf_document* doc, const LoadedPage& page, float scale,
                     std::uint8_t* pixels, int width, int height) {
  const Box box = visible_box(page.record);
  const bool empty = !(box.x1 > box.x0) || !(box.y1 > box.y0);
  const fz_matrix ctm = to_fz_matrix(page_initial_transform(page.record, scale));
  fz_pixmap* pixmap = nullptr;
  fz_device* device = nullptr;
  fz_path* path = nullptr;
  fz_default_colorspaces* colorspaces = nullptr;
  bool out_of_memory = false;
  fz_var(colorspaces);
  fz_var(pixmap);
  fz_var(device);
  fz_var(path);
  fz_var(out_of_memory);
  fz_try(ctx) {
    // The pixmap borrows `pixels`: MuPDF draws straight into the caller's buffer.
    pixmap = fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), width, height, nullptr, 1, width * 4,
                                     pixels);
    fz_clear_pixmap_with_value(ctx, pixmap, 255);
    if (!empty) {
      colorspaces = page_colorspaces(ctx, doc, page.resources);
      device = fz_new_draw_device(ctx, fz_identity, pixmap);
      path = fz_new_path(ctx);
      fz_rectto(ctx, path, static_cast<float>(box.x0), static_cast<float>(box.y0),
                static_cast<float>(box.x1), static_cast<float>(box.y1));
      fz_clip_path(ctx, device, path, 0, ctm, fz_infinite_rect);
      if (run_contents(ctx, doc, device, ctm, colorspaces, page) == FZ_ERROR_MEMORY ||
          run_annotations(ctx, device, ctm, colorspaces, page) == FZ_ERROR_MEMORY) {
        out_of_memory = true;
      }
      fz_pop_clip(ctx, device);
      fz_close_device(ctx, device);
    }
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_path(ctx, path);
    fz_drop_pixmap(ctx, pixmap);
    fz_drop_default_colorspaces(ctx, colorspaces);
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
