#include "engines/builtin/page_setup.h"

#include "engines/builtin/resource_scan.h"

namespace pdfworker {
namespace {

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

// The appearance MuPDF checks for blending: /N itself when a stream, else the state /AS names.
pdf_obj* checked_appearance(fz_context* ctx, pdf_obj* annotation) {
  pdf_obj* normal = pdf_dict_get(ctx, pdf_dict_get(ctx, annotation, PDF_NAME(AP)), PDF_NAME(N));
  if (pdf_is_stream(ctx, normal)) return normal;
  return pdf_dict_get(ctx, normal, pdf_dict_get(ctx, annotation, PDF_NAME(AS)));
}

// Whether an existing appearance of an annotation blends, as MuPDF's page runner asks it before
// choosing the page group: links and pop-ups are left out of the question, Hidden ones are not.
bool annotations_use_blending(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
  pdf_obj* annotations = pdf_dict_get(ctx, page, PDF_NAME(Annots));
  for (int i = 0, n = pdf_array_len(ctx, annotations); i < n; ++i) {
    pdf_obj* annotation = pdf_array_get(ctx, annotations, i);
    if (!pdf_is_dict(ctx, annotation)) continue;
    pdf_obj* subtype = pdf_dict_get(ctx, annotation, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Link)) || pdf_name_eq(ctx, subtype, PDF_NAME(Popup))) {
      continue;
    }
    pdf_obj* appearance = checked_appearance(ctx, annotation);
    if (appearance != nullptr &&
        resources_use_blending(ctx, doc, pdf_dict_get(ctx, appearance, PDF_NAME(Resources)))) {
      return true;
    }
  }
  return false;
}

bool needs_transparency_group(fz_context* ctx, pdf_document* doc, const LoadedPage& page) {
  return pdf_name_eq(ctx, pdf_dict_getp(ctx, page.page, "Group/S"), PDF_NAME(Transparency)) ||
         resources_use_blending(ctx, doc, page.resources) ||
         annotations_use_blending(ctx, doc, page.page);
}

// The /CS of the page's /Group when it loads and can be blended in; with no /Group, the output
// intent. Null means the canvas's own space.
fz_colorspace* group_colorspace(fz_context* ctx, pdf_obj* page,
                                fz_default_colorspaces* colorspaces) {
  pdf_obj* group = pdf_dict_get(ctx, page, PDF_NAME(Group));
  if (group == nullptr) return fz_keep_colorspace(ctx, fz_default_output_intent(ctx, colorspaces));
  pdf_obj* entry = pdf_dict_get(ctx, group, PDF_NAME(CS));
  if (entry == nullptr) return nullptr;
  fz_colorspace* space = nullptr;
  fz_var(space);
  fz_try(ctx) { space = pdf_load_colorspace(ctx, entry); }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    return nullptr;
  }
  if (fz_is_valid_blend_colorspace(ctx, space)) return space;
  fz_drop_colorspace(ctx, space);
  return nullptr;
}

// What MuPDF's draw tool gives its canvas: the page's spot colours, each simulated through its
// process equivalent; else no separations at all but overprint simulation still on, when the
// page uses overprint or the output intent is not RGB like the canvas.
fz_separations* simulated_separations(fz_context* ctx, pdf_document* doc, const LoadedPage& page,
                                      fz_default_colorspaces* colorspaces) {
  fz_separations* spots = resources_spot_colors(ctx, doc, page.resources);
  if (spots != nullptr) {
    for (int i = 0, n = fz_count_separations(ctx, spots); i < n; ++i) {
      fz_set_separation_behavior(ctx, spots, i, FZ_SEPARATION_COMPOSITE);
    }
    return spots;
  }
  fz_colorspace* intent = fz_default_output_intent(ctx, colorspaces);
  if (resources_use_overprint(ctx, doc, page.resources) ||
      (intent != nullptr && fz_colorspace_n(ctx, intent) != 3)) {
    return fz_new_separations(ctx, 0);
  }
  return nullptr;
}

// Runs a check that may fail on damaged objects: such a failure counts as "no"; memory
// failures are thrown.
bool damaged_means_no(fz_context* ctx, bool (*check)(fz_context*, pdf_document*, const LoadedPage&),
                      pdf_document* doc, const LoadedPage& page) {
  bool result = false;
  fz_var(result);
  fz_try(ctx) { result = check(ctx, doc, page); }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    result = false;
  }
  return result;
}

}  // namespace

void prepare_page_setup(fz_context* ctx, pdf_document* doc, const LoadedPage& page,
                        PageSetup* setup) {
  setup->colorspaces = page_colorspaces(ctx, doc, page.resources);
  setup->transparency_group = damaged_means_no(ctx, needs_transparency_group, doc, page);
  if (setup->transparency_group) {
    setup->group_colorspace = group_colorspace(ctx, page.page, setup->colorspaces);
  }
  fz_try(ctx) { setup->separations = simulated_separations(ctx, doc, page, setup->colorspaces); }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    setup->separations = nullptr;
  }
}

void drop_page_setup(fz_context* ctx, PageSetup* setup) {
  fz_drop_separations(ctx, setup->separations);
  fz_drop_colorspace(ctx, setup->group_colorspace);
  fz_drop_default_colorspaces(ctx, setup->colorspaces);
  *setup = PageSetup{};
}

}  // namespace pdfworker
