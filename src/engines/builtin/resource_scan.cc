/*
 * Walks a page's resource dictionary to answer three questions. It checks whether a graphics state
 * sets a blend mode other than /Normal or a form XObject is a transparency group, whether a
 * graphics state turns /OP on, and which spot colorants its /Separation and /DeviceN colour spaces
 * name. The blending and overprint checks share one recursive walk (resources_use) through
 * graphics states, patterns and XObjects that stops at the first hit. The spot-colour scan walks
 * the same tree twice, once per finder, adding into one separations list. Each walk allocates its
 * own mark bits, drops them in fz_always even when it throws, and passes errors on to the caller.
 */
#include "engines/builtin/resource_scan.h"

#include <cstring>

namespace pdfworker {
namespace {

// Deeper nesting than this is not followed: it only guards the stack against hostile files.
constexpr int kMaxNesting = 100;

// Which question a walk answers; graphics_state_uses and xobject_uses branch on it.
enum class Use { kBlending, kOverprint };

// One walk: the objects already looked at (each indirect object is looked at once) and how deep
// the walk is.
struct Walk {
  // Allocated per scan in scan_resources and dropped there, so nothing marked survives into the
  // next scan.
  pdf_mark_bits* seen;
  Use use;
  // Raised only around nested resource dictionaries, so it counts resource levels, not objects
  // visited.
  int depth;
};

// False when `object` was met before on this walk or the walk is too deep.
bool enter(fz_context* ctx, Walk* walk, pdf_obj* object) {
  // The depth test comes first, so an object met too deep is not marked; pdf_mark_bits_set both
  // tests and records the visit, so passing this check uses up the object's one visit.
  return walk->depth < kMaxNesting && !pdf_mark_bits_set(ctx, walk->seen, object);
}

// A missing /BM counts as Normal, so only a present value other than /Normal counts, e.g. /BM
// /Multiply gives true; for overprint only a true /OP counts, and an absent one gives 0.
bool graphics_state_uses(fz_context* ctx, pdf_obj* state, Use use) {
  if (use == Use::kBlending) {
    pdf_obj* mode = pdf_dict_get(ctx, state, PDF_NAME(BM));
    return mode != nullptr && !pdf_name_eq(ctx, mode, PDF_NAME(Normal));
  }
  return pdf_to_bool(ctx, pdf_dict_get(ctx, state, PDF_NAME(OP))) != 0;
}

// Declared ahead because patterns and XObjects recurse back into it.
bool resources_use(fz_context* ctx, Walk* walk, pdf_obj* resources);

// A nested object's own resources, one level deeper.
bool nested_resources_use(fz_context* ctx, Walk* walk, pdf_obj* resources) {
  // Depth is restored after the nested call, so sibling XObjects of one dictionary start at the
  // same level.
  ++walk->depth;
  const bool found = resources_use(ctx, walk, resources);
  --walk->depth;
  return found;
}

// A pattern counts when its own resources do, or when its /ExtGState entry, read as one graphics
// state, does.
bool pattern_uses(fz_context* ctx, Walk* walk, pdf_obj* pattern) {
  if (!enter(ctx, walk, pattern)) return false;
  return nested_resources_use(ctx, walk, pdf_dict_get(ctx, pattern, PDF_NAME(Resources))) ||
         graphics_state_uses(ctx, pdf_dict_get(ctx, pattern, PDF_NAME(ExtGState)), walk->use);
}

bool xobject_uses(fz_context* ctx, Walk* walk, pdf_obj* xobject) {
  if (!enter(ctx, walk, xobject)) return false;
  // For blending, a transparency group answers at once, without looking into its resources; for
  // overprint the group is not looked at.
  if (walk->use == Use::kBlending &&
      pdf_name_eq(ctx, pdf_dict_getp(ctx, xobject, "Group/S"), PDF_NAME(Transparency))) {
    return true;
  }
  return nested_resources_use(ctx, walk, pdf_dict_get(ctx, xobject, PDF_NAME(Resources)));
}

bool resources_use(fz_context* ctx, Walk* walk, pdf_obj* resources) {
  // A dictionary met again, shared by several XObjects or looping back, gives false here, since
  // its first visit decides the answer.
  if (resources == nullptr || !enter(ctx, walk, resources)) return false;
  pdf_obj* states = pdf_dict_get(ctx, resources, PDF_NAME(ExtGState));
  // Graphics states are checked first, then patterns, then XObjects, and the first hit ends the
  // whole walk.
  for (int i = 0, n = pdf_dict_len(ctx, states); i < n; ++i) {
    if (graphics_state_uses(ctx, pdf_dict_get_val(ctx, states, i), walk->use)) return true;
  }
  pdf_obj* patterns = pdf_dict_get(ctx, resources, PDF_NAME(Pattern));
  for (int i = 0, n = pdf_dict_len(ctx, patterns); i < n; ++i) {
    if (pattern_uses(ctx, walk, pdf_dict_get_val(ctx, patterns, i))) return true;
  }
  pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
  for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i) {
    if (xobject_uses(ctx, walk, pdf_dict_get_val(ctx, xobjects, i))) return true;
  }
  return false;
}

// Null resources give false without allocating mark bits.
bool scan_resources(fz_context* ctx, pdf_document* doc, pdf_obj* resources, Use use) {
  if (resources == nullptr) return false;
  Walk walk{pdf_new_mark_bits(ctx, doc), use, 0};
  bool found = false;
  // fz_var keeps found valid across the jump that fz_try uses to report an error.
  fz_var(found);
  fz_try(ctx) { found = resources_use(ctx, &walk, resources); }
  // Mark bits are dropped on success and failure alike; the error then goes on to the caller.
  fz_always(ctx) { pdf_drop_mark_bits(ctx, walk.seen); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return found;
}

// Colorants that every process-colour rendering has already, or that are no colorant.
bool is_process_colorant(const char* name) {
  static const char* const kNames[] = {"Black", "Cyan", "Magenta", "Yellow", "All", "None"};
  for (const char* known : kNames) {
    if (std::strcmp(name, known) == 0) return true;
  }
  return false;
}

// A search by name keeps a colorant from being added twice; the list is still null before the
// first addition.
bool has_separation(fz_context* ctx, fz_separations* separations, const char* name) {
  for (int i = 0, n = fz_count_separations(ctx, separations); i < n; ++i) {
    if (std::strcmp(name, fz_separation_name(ctx, separations, i)) == 0) return true;
  }
  return false;
}

// Adds colorant `name`, channel `channel` of `space`; a colour space that does not load is
// left out.
void add_colorant(fz_context* ctx, fz_separations** separations, pdf_obj* space, const char* name,
                  int channel) {
  fz_colorspace* loaded = nullptr;
  fz_var(loaded);
  // Only memory failures leave this function; any other load error returns before the list is
  // touched, so that colorant is left out.
  fz_try(ctx) { loaded = pdf_load_colorspace(ctx, space); }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    return;
  }
  fz_try(ctx) {
    // The list is created on first use, so resources with no spot colours leave it null, which
    // resources_spot_colors hands back as none.
    if (*separations == nullptr) *separations = fz_new_separations(ctx, 0);
    fz_add_separation(ctx, *separations, name, loaded, channel);
  }
  // The reference from pdf_load_colorspace is dropped here whether the addition succeeds or
  // throws.
  fz_always(ctx) { fz_drop_colorspace(ctx, loaded); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// The spot-colour counterpart of Walk: it also carries the list being filled, and its depth counts
// XObject nesting only.
struct SpotWalk {
  pdf_mark_bits* seen;
  fz_separations** separations;
  int depth;
};

using ColorantFinder = void (*)(fz_context*, SpotWalk*, pdf_obj*);

// /Separation spaces, also inside /Indexed bases and /DeviceN colorant dictionaries.
void find_separations(fz_context* ctx, SpotWalk* walk, pdf_obj* space) {
  // A space already marked on this pass is skipped, so one space reached through several resources
  // is looked at once.
  if (space == nullptr || pdf_mark_bits_set(ctx, walk->seen, space)) return;
  pdf_obj* family = pdf_array_get(ctx, space, 0);
  if (pdf_name_eq(ctx, family, PDF_NAME(Separation))) {
    const char* name = pdf_to_name(ctx, pdf_array_get(ctx, space, 1));
    // Process names and names already listed add nothing, e.g. /Separation /Cyan is skipped.
    if (is_process_colorant(name) || has_separation(ctx, *walk->separations, name)) return;
    add_colorant(ctx, walk->separations, space, name, 0);
  } else if (pdf_name_eq(ctx, family, PDF_NAME(Indexed))) {
    // Index 1 of an /Indexed array is its base space, which may itself be a /Separation.
    find_separations(ctx, walk, pdf_array_get(ctx, space, 1));
  } else if (pdf_name_eq(ctx, family, PDF_NAME(DeviceN))) {
    // The /Colorants dictionary lives in the attributes dictionary at index 4 of the /DeviceN
    // array; each of its values is a /Separation space.
    pdf_obj* colorants = pdf_dict_get(ctx, pdf_array_get(ctx, space, 4), PDF_NAME(Colorants));
    for (int i = 0, n = pdf_dict_len(ctx, colorants); i < n; ++i) {
      find_separations(ctx, walk, pdf_dict_get_val(ctx, colorants, i));
    }
  }
}

// Each colorant of a /DeviceN space that no separation has given yet.
void find_device_n(fz_context* ctx, SpotWalk* walk, pdf_obj* space) {
  if (space == nullptr || pdf_mark_bits_set(ctx, walk->seen, space)) return;
  // Any other family, /Indexed included, adds nothing in this pass.
  if (!pdf_name_eq(ctx, pdf_array_get(ctx, space, 0), PDF_NAME(DeviceN))) return;
  pdf_obj* names = pdf_array_get(ctx, space, 1);
  // The channel is the colorant's position in the names array, e.g. /DeviceN [/Cyan /Gold /Silver]
  // adds Gold as channel 1 and Silver as channel 2.
  for (int j = 0, m = pdf_array_len(ctx, names); j < m; ++j) {
    const char* name = pdf_to_name(ctx, pdf_array_get(ctx, names, j));
    if (is_process_colorant(name) || has_separation(ctx, *walk->separations, name)) continue;
    add_colorant(ctx, walk->separations, space, name, j);
  }
}

// The colour spaces of a resource dictionary, its shadings and its XObjects, and of the
// resources of those XObjects.
void scan_spot_colors(fz_context* ctx, SpotWalk* walk, pdf_obj* resources, ColorantFinder find) {
  // Depth is checked before marking, so resources past the cap stay unmarked.
  if (resources == nullptr || walk->depth >= kMaxNesting ||
      pdf_mark_bits_set(ctx, walk->seen, resources)) {
    return;
  }
  pdf_obj* spaces = pdf_dict_get(ctx, resources, PDF_NAME(ColorSpace));
  for (int i = 0, n = pdf_dict_len(ctx, spaces); i < n; ++i) {
    find(ctx, walk, pdf_dict_get_val(ctx, spaces, i));
  }
  pdf_obj* shadings = pdf_dict_get(ctx, resources, PDF_NAME(Shading));
  for (int i = 0, n = pdf_dict_len(ctx, shadings); i < n; ++i) {
    // A shading's own /ColorSpace entry is passed on; when it is missing the finders get null and
    // return.
    find(ctx, walk, pdf_dict_get(ctx, pdf_dict_get_val(ctx, shadings, i), PDF_NAME(ColorSpace)));
  }
  pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
  for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i) {
    pdf_obj* xobject = pdf_dict_get_val(ctx, xobjects, i);
    // An XObject already seen is skipped whole, its colour space and its resources both.
    if (pdf_mark_bits_set(ctx, walk->seen, xobject)) continue;
    // The XObject's own /ColorSpace is passed to the finder first; its resources are then scanned
    // one level deeper.
    find(ctx, walk, pdf_dict_get(ctx, xobject, PDF_NAME(ColorSpace)));
    ++walk->depth;
    scan_spot_colors(ctx, walk, pdf_dict_get(ctx, xobject, PDF_NAME(Resources)), find);
    --walk->depth;
  }
}

// One pass with `find` over everything the resources reach.
void add_spot_colors(fz_context* ctx, pdf_document* doc, pdf_obj* resources, ColorantFinder find,
                     fz_separations** separations) {
  // Fresh mark bits for each pass, so the /DeviceN pass is not blocked by spaces that the
  // /Separation pass already marked.
  SpotWalk walk{pdf_new_mark_bits(ctx, doc), separations, 0};
  fz_try(ctx) { scan_spot_colors(ctx, &walk, resources, find); }
  fz_always(ctx) { pdf_drop_mark_bits(ctx, walk.seen); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

}  // namespace

bool resources_use_blending(fz_context* ctx, pdf_document* doc, pdf_obj* resources) {
  return scan_resources(ctx, doc, resources, Use::kBlending);
}

bool resources_use_overprint(fz_context* ctx, pdf_document* doc, pdf_obj* resources) {
  return scan_resources(ctx, doc, resources, Use::kOverprint);
}

// Null resources give null without scanning.
fz_separations* resources_spot_colors(fz_context* ctx, pdf_document* doc, pdf_obj* resources) {
  if (resources == nullptr) return nullptr;
  fz_separations* separations = nullptr;
  fz_var(separations);
  fz_try(ctx) {
    // Separations first: a DeviceN colorant may be defined by one of them.
    add_spot_colors(ctx, doc, resources, find_separations, &separations);
    add_spot_colors(ctx, doc, resources, find_device_n, &separations);
  }
  fz_catch(ctx) {
    // On any error the partly filled list is dropped, so the caller gets either the whole list or
    // the error.
    fz_drop_separations(ctx, separations);
    fz_rethrow(ctx);
  }
  return separations;
}

}  // namespace pdfworker
