#include "engines/builtin/annotation_drawing.h"

#include "engines/builtin/run_processor.h"

namespace pdfworker {
namespace {

constexpr int kHiddenFlag = 2;
constexpr int kNoRotateFlag = 16;
constexpr int kNoViewFlag = 32;
// NoZoom (8) is not applied: a rendering's scale is its resolution, not a viewer's zoom, and
// mutool and pdftoppm also scale such annotations with the page.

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

// Only the Hidden and NoView flags keep an annotation from being drawn; its optional content
// (/OC) is not consulted, as a host may rely on every other annotation being drawn.
bool is_shown(int flags) { return (flags & (kHiddenFlag | kNoViewFlag)) == 0; }

// The page-to-canvas map for one annotation. A NoRotate annotation stays upright on a turned
// page: the page's turn is undone about the upper-left corner of its /Rect, which stays put.
fz_matrix annotation_ctm(fz_context* ctx, fz_matrix ctm, const PageRecord& record, int flags,
                         pdf_obj* rect_object) {
  if ((flags & kNoRotateFlag) == 0 || record.quarter_turns == 0) return ctm;
  const fz_rect rect = pdf_to_rect(ctx, rect_object);
  const fz_point corner = fz_transform_point_xy(rect.x0, rect.y1, ctm);
  fz_matrix upright = fz_concat(ctm, fz_translate(-corner.x, -corner.y));
  upright = fz_concat(upright, fz_rotate(-90.0f * static_cast<float>(record.quarter_turns)));
  return fz_concat(upright, fz_translate(corner.x, corner.y));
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
    if (is_shown(flags) && pdf_is_array(ctx, rect) && appearance != nullptr) {
      const fz_matrix fit = appearance_fit(ctx, rect, appearance);
      const fz_matrix placed = annotation_ctm(ctx, ctm, page.record, flags, rect);
      processor = pdf_new_run_processor(ctx, device, placed, "View", nullptr, colorspaces, nullptr);
      processor->op_q(ctx, processor);
      processor->op_cm(ctx, processor, fit.a, fit.b, fit.c, fit.d, fit.e, fit.f);
      processor->op_Do_form(ctx, processor, "Annotation", appearance, page.resources);
      processor->op_Q(ctx, processor);
    }
  }
  fz_catch(ctx) { code = fz_caught(ctx); }
  return finish_processor(ctx, processor, code);
}

}  // namespace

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

}  // namespace pdfworker
