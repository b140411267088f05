#include "engines/builtin/page_list.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pdfworker {
namespace {

// Values a page takes from the nearest inner node above it that sets them.
struct Inherited {
  bool has_media;
  Box media;
  bool has_crop;
  Box crop;
  bool has_rotate;
  int quarter_turns;
  pdf_obj* resources;  // kept; null when none
};

// One inner node being walked: its /Kids array (kept) and the position in it.
struct Frame {
  pdf_obj* kids;
  int next;
  int count;
  Inherited inherited;
};

// Everything the walk owns, so that a throw can release it in one place.
struct WalkState {
  Frame* frames;
  int depth;
  int frame_capacity;
  unsigned char* met;  // one flag per object number
  int met_size;
  PageList list;
  std::size_t list_capacity;
};

// A box entry counts when it is an array whose first four elements are numbers.
bool read_box(fz_context* ctx, pdf_obj* node, pdf_obj* key, Box* box) {
  pdf_obj* value = pdf_dict_get(ctx, node, key);
  if (!pdf_is_array(ctx, value) || pdf_array_len(ctx, value) < 4) return false;
  float numbers[4];
  for (int i = 0; i < 4; ++i) {
    pdf_obj* item = pdf_array_get(ctx, value, i);
    if (!pdf_is_number(ctx, item)) return false;
    numbers[i] = pdf_to_real(ctx, item);
  }
  *box = box_from_numbers(numbers[0], numbers[1], numbers[2], numbers[3]);
  return true;
}

// /Rotate counts when it is an integer, or a real truncated toward zero, within int32.
bool read_rotate(fz_context* ctx, pdf_obj* node, int* quarter_turns) {
  pdf_obj* value = pdf_dict_get(ctx, node, PDF_NAME(Rotate));
  std::int64_t rotate;
  if (pdf_is_int(ctx, value)) {
    rotate = pdf_to_int64(ctx, value);
  } else if (pdf_is_real(ctx, value)) {
    const double truncated = std::trunc(static_cast<double>(pdf_to_real(ctx, value)));
    if (!(truncated >= INT32_MIN && truncated <= INT32_MAX)) return false;
    rotate = static_cast<std::int64_t>(truncated);
  } else {
    return false;
  }
  if (rotate < INT32_MIN || rotate > INT32_MAX) return false;
  *quarter_turns = quarter_turns_for_rotate(rotate);
  return true;
}

// The values below `node`: its own where they count, else those from above.
Inherited inherit_from(fz_context* ctx, pdf_obj* node, const Inherited& above) {
  Inherited result = above;
  Box box;
  if (read_box(ctx, node, PDF_NAME(MediaBox), &box)) {
    result.has_media = true;
    result.media = box;
  }
  if (read_box(ctx, node, PDF_NAME(CropBox), &box)) {
    result.has_crop = true;
    result.crop = box;
  }
  int turns;
  if (read_rotate(ctx, node, &turns)) {
    result.has_rotate = true;
    result.quarter_turns = turns;
  }
  pdf_obj* resources = pdf_dict_get(ctx, node, PDF_NAME(Resources));
  if (pdf_is_dict(ctx, resources)) result.resources = resources;
  return result;
}

void append_page(fz_context* ctx, WalkState* state, pdf_obj* page, const Inherited& own) {
  if (state->list.count == state->list_capacity) {
    const std::size_t grown = state->list_capacity == 0 ? 16 : state->list_capacity * 2;
    state->list.pages = fz_realloc_array(ctx, state->list.pages, grown, LoadedPage);
    state->list_capacity = grown;
  }
  LoadedPage* entry = &state->list.pages[state->list.count];
  entry->record.media_box = own.has_media ? own.media : kDefaultMediaBox;
  entry->record.crop_box = own.has_crop ? own.crop : entry->record.media_box;
  entry->record.quarter_turns = own.has_rotate ? own.quarter_turns : 0;
  entry->page = pdf_keep_obj(ctx, page);
  entry->resources = pdf_keep_obj(ctx, own.resources);
  ++state->list.count;
}

// Pushes an inner node's /Kids; the frame keeps the array and the inherited resources.
void push_frame(fz_context* ctx, WalkState* state, pdf_obj* kids, const Inherited& inherited) {
  if (state->depth == state->frame_capacity) {
    const int grown = state->frame_capacity == 0 ? 16 : state->frame_capacity * 2;
    state->frames = fz_realloc_array(ctx, state->frames, grown, Frame);
    state->frame_capacity = grown;
  }
  Frame* frame = &state->frames[state->depth];
  frame->kids = pdf_keep_obj(ctx, kids);
  frame->next = 0;
  frame->count = pdf_array_len(ctx, kids);
  frame->inherited = inherited;
  frame->inherited.resources = pdf_keep_obj(ctx, inherited.resources);
  ++state->depth;
}

void pop_frame(fz_context* ctx, WalkState* state) {
  Frame* frame = &state->frames[--state->depth];
  pdf_drop_obj(ctx, frame->kids);
  pdf_drop_obj(ctx, frame->inherited.resources);
}

// Resolves a kid; null when it was met before, cannot be resolved or is not a dictionary.
pdf_obj* visit_kid(fz_context* ctx, WalkState* state, pdf_obj* kid) {
  if (pdf_is_indirect(ctx, kid)) {
    const int number = pdf_to_num(ctx, kid);
    if (number <= 0 || number >= state->met_size || state->met[number]) return nullptr;
    state->met[number] = 1;
    kid = pdf_resolve_indirect_chain(ctx, kid);
  }
  return pdf_is_dict(ctx, kid) ? kid : nullptr;
}

// Depth-first walk with an explicit stack. Gives false when the root is unusable.
bool walk_tree(fz_context* ctx, pdf_document* doc, pdf_obj* tree_root, WalkState* state) {
  pdf_obj* root = pdf_resolve_indirect_chain(ctx, tree_root);
  if (!pdf_is_dict(ctx, root)) return false;
  pdf_obj* kids = pdf_resolve_indirect_chain(ctx, pdf_dict_get(ctx, root, PDF_NAME(Kids)));
  if (!pdf_is_array(ctx, kids)) return false;

  state->met_size = pdf_xref_len(ctx, doc);
  state->met = static_cast<unsigned char*>(fz_calloc(ctx, state->met_size + 1, 1));
  if (pdf_is_indirect(ctx, tree_root)) {
    const int number = pdf_to_num(ctx, tree_root);
    if (number > 0 && number < state->met_size) state->met[number] = 1;
  }
  const Inherited nothing{};
  push_frame(ctx, state, kids, inherit_from(ctx, root, nothing));

  while (state->depth > 0) {
    Frame* frame = &state->frames[state->depth - 1];
    if (frame->next >= frame->count) {
      pop_frame(ctx, state);
      continue;
    }
    pdf_obj* kid = visit_kid(ctx, state, pdf_array_get(ctx, frame->kids, frame->next++));
    if (kid == nullptr) continue;
    const Inherited values = inherit_from(ctx, kid, frame->inherited);
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Type)), PDF_NAME(Pages))) {
      pdf_obj* inner = pdf_resolve_indirect_chain(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Kids)));
      if (pdf_is_array(ctx, inner)) push_frame(ctx, state, inner, values);
    } else {
      append_page(ctx, state, kid, values);
    }
  }
  return true;
}

struct ScanEntry {
  std::int64_t position;  // file offset of the object, or of its object stream
  int index;              // -1 for a plain object, else its place in the object stream
  int number;
};

int compare_scan_entries(const void* left, const void* right) {
  const auto* a = static_cast<const ScanEntry*>(left);
  const auto* b = static_cast<const ScanEntry*>(right);
  if (a->position != b->position) return a->position < b->position ? -1 : 1;
  if (a->index != b->index) return a->index < b->index ? -1 : 1;
  return a->number < b->number ? -1 : (a->number > b->number ? 1 : 0);
}

// Loads one object for the scan; null when it cannot be loaded (memory failures rethrown).
pdf_obj* load_for_scan(fz_context* ctx, pdf_document* doc, int number) {
  pdf_obj* object = nullptr;
  fz_var(object);
  fz_try(ctx) { object = pdf_load_object(ctx, doc, number); }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    object = nullptr;
  }
  return object;
}

// Every dictionary with /Contents, in file order, each with its own entries only.
void scan_objects(fz_context* ctx, pdf_document* doc, WalkState* state, ScanEntry** entries_out) {
  const int length = pdf_xref_len(ctx, doc);
  ScanEntry* entries = fz_malloc_array(ctx, length > 0 ? length : 1, ScanEntry);
  *entries_out = entries;
  int count = 0;
  for (int number = 1; number < length; ++number) {
    pdf_xref_entry* entry = pdf_get_xref_entry(ctx, doc, number);
    if (entry == nullptr) continue;
    if (entry->type == 'n') {
      entries[count++] = ScanEntry{entry->ofs, -1, number};
    } else if (entry->type == 'o') {
      const std::int64_t container = entry->ofs;
      const int index = entry->gen;
      std::int64_t position = INT64_MAX;
      if (container > 0 && container < length) {
        pdf_xref_entry* stream = pdf_get_xref_entry(ctx, doc, static_cast<int>(container));
        if (stream != nullptr && stream->type == 'n') position = stream->ofs;
      }
      entries[count++] = ScanEntry{position, index, number};
    }
  }
  std::qsort(entries, count, sizeof(ScanEntry), compare_scan_entries);

  const Inherited nothing{};
  for (int i = 0; i < count; ++i) {
    pdf_obj* object = load_for_scan(ctx, doc, entries[i].number);
    if (object == nullptr) continue;
    fz_try(ctx) {
      if (pdf_is_dict(ctx, object) && pdf_dict_get(ctx, object, PDF_NAME(Contents)) != nullptr) {
        append_page(ctx, state, object, inherit_from(ctx, object, nothing));
      }
    }
    fz_always(ctx) { pdf_drop_obj(ctx, object); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  }
}

}  // namespace

PageListStatus build_page_list(fz_context* ctx, pdf_document* doc, pdf_obj* tree_root,
                               PageList* out) {
  WalkState state{};
  ScanEntry* scan_entries = nullptr;
  bool failed = false;
  fz_var(state);
  fz_var(scan_entries);
  fz_var(failed);
  fz_try(ctx) {
    if (!walk_tree(ctx, doc, tree_root, &state)) {
      scan_objects(ctx, doc, &state, &scan_entries);
      if (state.list.count == 0) failed = true;
    }
  }
  fz_always(ctx) {
    while (state.depth > 0) pop_frame(ctx, &state);
    fz_free(ctx, state.frames);
    fz_free(ctx, state.met);
    fz_free(ctx, scan_entries);
  }
  fz_catch(ctx) {
    drop_page_list(ctx, &state.list);
    return fz_caught(ctx) == FZ_ERROR_MEMORY ? PageListStatus::kOutOfMemory
                                             : PageListStatus::kInvalid;
  }
  if (failed) {
    drop_page_list(ctx, &state.list);
    return PageListStatus::kInvalid;
  }
  *out = state.list;
  return PageListStatus::kOk;
}

void drop_page_list(fz_context* ctx, PageList* list) {
  for (std::size_t i = 0; i < list->count; ++i) {
    pdf_drop_obj(ctx, list->pages[i].page);
    pdf_drop_obj(ctx, list->pages[i].resources);
  }
  fz_free(ctx, list->pages);
  *list = PageList{};
}

}  // namespace pdfworker
