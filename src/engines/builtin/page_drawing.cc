#include "engines/builtin/page_drawing.h"

#include "engines/builtin/alpha_mask_shading.h"

namespace pdfworker {
namespace {

constexpr int kHiddenFlag = 2;
constexpr int kNoViewFlag = 32;

fz_matrix to_fz_matrix(const PageTransform& t) {
  return fz_make_matrix(static_cast<float>(t.a), static_cast<float>(t.b), static_cast<float>(t.c),
                        static_cast<float>(t.d), static_cast<float>(t.e), static_cast<float>(t.f));
}

// Closes (which restores any graphics state the content left saved) and drops a processor;
// gives the first error code met, or 0, but a memory failure before any other.
int finish_processor(fz_context* ctx, pdf_processor* processor, int first_code) {
  if (processor == nullptr) return first_code;
  int close_code = 0;
  fz_var(close_code);
  fz_try(ctx) { pdf_close_processor(ctx, processor); }
  fz_catch(ctx) { close_code = fz_caught(ctx); }
  pdf_drop_processor(ctx, processor);
  if (close_code == FZ_ERROR_MEMORY) return close_code;
  return first_code != 0 ? first_code : close_code;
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

// The normal appearance: /N itself when a stream; for a dictionary of states the one /AS
// names, else /Off. Null when there is none.
pdf_obj* normal_appearance(fz_context* ctx, pdf_obj* annotation) {
  pdf_obj* normal = pdf_dict_get(ctx, pdf_dict_get(ctx, annotation, PDF_NAME(AP)), PDF_NAME(N));
  if (pdf_is_stream(ctx, normal)) return normal;
  if (!pdf_is_dict(ctx, normal)) return nullptr;
  pdf_obj* state = pdf_dict_get(ctx, annotation, PDF_NAME(AS));
  pdf_obj* chosen = pdf_is_name(ctx, state) ? pdf_dict_get(ctx, normal, state) : nullptr;
  if (chosen == nullptr) chosen = pdf_dict_get(ctx, normal, PDF_NAME(Off));
  return pdf_is_stream(ctx, chosen) ? chosen : nullptr;
}

// Maps the appearance's /BBox, transformed by its /Matrix, onto the annotation's /Rect.
fz_matrix appearance_fit(fz_context* ctx, pdf_obj* rect_object, pdf_obj* appearance) {
  const fz_rect rect = pdf_to_rect(ctx, rect_object);
  const fz_rect box = fz_transform_rect(pdf_dict_get_rect(ctx, appearance, PDF_NAME(BBox)),
                                        pdf_dict_get_matrix(ctx, appearance, PDF_NAME(Matrix)));
  const float sx = box.x1 == box.x0 ? 0 : (rect.x1 - rect.x0) / (box.x1 - box.x0);
  const float sy = box.y1 == box.y0 ? 0 : (rect.y1 - rect.y0) / (box.y1 - box.y0);
  return fz_make_matrix(sx, 0, 0, sy, rect.x0 - box.x0 * sx, rect.y0 - box.y0 * sy);
}

// Draws one annotation's normal appearance as a form; gives the caught error code or 0.
int run_annotation(fz_context* ctx, fz_device* device, fz_matrix ctm,
                   fz_default_colorspaces* colorspaces, const LoadedPage& page,
                   pdf_obj* annotation) {
  pdf_processor* processor = nullptr;
  int code = 0;
  fz_var(processor);
  fz_var(code);
  fz_try(ctx) {
    const int flags = pdf_dict_get_int(ctx, annotation, PDF_NAME(F));
    pdf_obj* rect = pdf_dict_get(ctx, annotation, PDF_NAME(Rect));
    pdf_obj* appearance = normal_appearance(ctx, annotation);
    if ((flags & (kHiddenFlag | kNoViewFlag)) == 0 && pdf_is_array(ctx, rect) &&
        appearance != nullptr) {
      const fz_matrix fit = appearance_fit(ctx, rect, appearance);
      processor = pdf_new_run_processor(ctx, device, ctm, "View", nullptr, colorspaces, nullptr);
      processor->op_q(ctx, processor);
      processor->op_cm(ctx, processor, fit.a, fit.b, fit.c, fit.d, fit.e, fit.f);
      processor->op_Do_form(ctx, processor, "Annotation", appearance, page.resources);
      processor->op_Q(ctx, processor);
    }
  }
  fz_catch(ctx) { code = fz_caught(ctx); }
  return finish_processor(ctx, processor, code);
}

// Annotations in /Annots order; stops only at memory exhaustion, whose code it gives.
int run_annotations(fz_context* ctx, fz_device* device, fz_matrix ctm,
                    fz_default_colorspaces* colorspaces, const LoadedPage& page) {
  pdf_obj* annotations = pdf_dict_get(ctx, page.page, PDF_NAME(Annots));
  const int count = pdf_array_len(ctx, annotations);
  for (int i = 0; i < count; ++i) {
    pdf_obj* annotation = pdf_array_get(ctx, annotations, i);
    if (!pdf_is_dict(ctx, annotation)) continue;
    if (run_annotation(ctx, device, ctm, colorspaces, page, annotation) == FZ_ERROR_MEMORY) {
      return FZ_ERROR_MEMORY;
    }
  }
  return 0;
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
  fz_device* draw_device = nullptr;
  fz_device* device = nullptr;
  fz_path* path = nullptr;
  fz_default_colorspaces* colorspaces = nullptr;
  bool out_of_memory = false;
  fz_var(colorspaces);
  fz_var(pixmap);
  fz_var(draw_device);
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
      draw_device = fz_new_draw_device(ctx, fz_identity, pixmap);
      device = new_alpha_mask_shading_device(ctx, draw_device);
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
    fz_drop_device(ctx, draw_device);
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
