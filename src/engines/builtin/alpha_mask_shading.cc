/*
 * Wraps a MuPDF device so that, while an alpha soft mask is being defined, a function-based
 * shading in a DeviceN space is filled as a gray copy instead; every other call goes straight to
 * the target. begin_mask and end_mask keep a stack of mask kinds that fill_shade reads to choose
 * between the two paths. The constructor installs the callbacks and keeps a reference to the
 * target, and drop_device releases that reference together with the stack.
 */
#include "engines/builtin/alpha_mask_shading.h"

#include <cstring>

namespace pdfworker {
namespace {

// The record MuPDF allocates for the device; the kind stack in it grows by doubling in begin_mask
// and shrinks in end_mask.
struct AlphaMaskShadingDevice {
  fz_device super;  // first, so a device pointer is one of these
  fz_device* target;
  // For each mask being defined, innermost last: 1 for an alpha mask, 0 for a luminosity one.
  unsigned char* mask_kinds;
  int mask_depth;
  int mask_capacity;
};

// This cast is only valid because super comes first and the device was allocated with
// sizeof(AlphaMaskShadingDevice).
AlphaMaskShadingDevice* self_of(fz_device* device) {
  return reinterpret_cast<AlphaMaskShadingDevice*>(device);
}

fz_device* target_of(fz_device* device) { return self_of(device)->target; }

// Only the innermost mask counts. Example: an alpha mask with a luminosity mask inside gives kinds
// [1, 0] and depth 2, so the answer is false; after the inner end_mask the depth is 1 and it is
// true again.
bool defining_alpha_mask(const AlphaMaskShadingDevice* self) {
  return self->mask_depth > 0 && self->mask_kinds[self->mask_depth - 1] != 0;
}

// What fz_paint_shade cannot draw into a pixmap without colour space: it converts the shading
// through its function from the DeviceN space to the destination's, and there is none.
bool crashes_without_colorspace(fz_context* ctx, const fz_shade* shade) {
  return shade->use_function && fz_colorspace_is_device_n(ctx, shade->colorspace);
}

// A copy of `shade` in DeviceGray that shares its geometry, function samples' alpha, extension
// and background flag. Function-based sampling takes one input whatever the colour space, so
// the mesh data decode alike. It borrows the original's buffers and must only be freed.
fz_shade* gray_twin(fz_context* ctx, const fz_shade* shade) {
  // fz_malloc_struct throws rather than returning null. The memcpy copies pointer members as they
  // are, so the twin points at the original's buffers.
  fz_shade* twin = fz_malloc_struct(ctx, fz_shade);
  std::memcpy(twin, shade, sizeof(*twin));
  twin->storable.refs = -1;  // never freed through a keep or drop: its parts are not its own
  // The gray space is taken without a keep. Since the twin is released with fz_free and never
  // dropped, no matching drop happens either.
  twin->colorspace = fz_device_gray(ctx);
  // n is the original's colorant count. For a three-ink DeviceN, n is 3, so each sample's alpha at
  // index 3 moves to index 1, right after sample[0], which now serves as the gray value.
  const int n = fz_colorspace_n(ctx, shade->colorspace);
  // Each sample holds its colours, then its alpha; gray has one colour.
  for (auto& sample : twin->function) sample[1] = sample[n];
  return twin;
}

void fill_shade(fz_context* ctx, fz_device* device, fz_shade* shade, fz_matrix ctm, float alpha,
                fz_color_params params) {
  AlphaMaskShadingDevice* self = self_of(device);
  // Outside an alpha mask, or for a shading the target can convert, the original is passed through
  // unchanged.
  if (!defining_alpha_mask(self) || !crashes_without_colorspace(ctx, shade)) {
    fz_fill_shade(ctx, self->target, shade, ctm, alpha, params);
    return;
  }
  fz_shade* twin = gray_twin(ctx, shade);
  // The target sees only the twin; the original shading object is not changed by this call.
  fz_try(ctx) { fz_fill_shade(ctx, self->target, twin, ctm, alpha, params); }
  // The twin is freed with fz_free whether the fill returns or throws, so its borrowed buffers are
  // never released through it; the error then goes on to the caller.
  fz_always(ctx) { fz_free(ctx, twin); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

void begin_mask(fz_context* ctx, fz_device* device, fz_rect area, int luminosity,
                fz_colorspace* colorspace, const float* backdrop, fz_color_params params) {
  AlphaMaskShadingDevice* self = self_of(device);
  // Forwarding first means a throw from the target leaves the kind stack as it was.
  fz_begin_mask(ctx, self->target, area, luminosity, colorspace, backdrop, params);
  if (self->mask_depth == self->mask_capacity) {
    // The capacity goes 0 → 8 → 16 → 32. fz_realloc_array throws on failure, and then mask_kinds
    // and mask_capacity keep their old values.
    const int capacity = self->mask_capacity == 0 ? 8 : self->mask_capacity * 2;
    self->mask_kinds = fz_realloc_array(ctx, self->mask_kinds, capacity, unsigned char);
    self->mask_capacity = capacity;
  }
  self->mask_kinds[self->mask_depth++] = luminosity ? 0 : 1;
}

void end_mask(fz_context* ctx, fz_device* device) {
  AlphaMaskShadingDevice* self = self_of(device);
  // The guard keeps an unmatched end_mask from taking the depth below zero; the target receives
  // the call either way.
  if (self->mask_depth > 0) --self->mask_depth;
  fz_end_mask(ctx, self->target);
}

// Everything else goes to the target as it came.

void close_device(fz_context* ctx, fz_device* device) { fz_close_device(ctx, target_of(device)); }

// Releases what the record owns: the reference to the target taken at creation and the kind stack.
void drop_device(fz_context* ctx, fz_device* device) {
  AlphaMaskShadingDevice* self = self_of(device);
  fz_drop_device(ctx, self->target);
  fz_free(ctx, self->mask_kinds);
}

void fill_path(fz_context* ctx, fz_device* device, const fz_path* path, int even_odd, fz_matrix ctm,
               fz_colorspace* colorspace, const float* color, float alpha, fz_color_params params) {
  fz_fill_path(ctx, target_of(device), path, even_odd, ctm, colorspace, color, alpha, params);
}

void stroke_path(fz_context* ctx, fz_device* device, const fz_path* path,
                 const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* colorspace,
                 const float* color, float alpha, fz_color_params params) {
  fz_stroke_path(ctx, target_of(device), path, stroke, ctm, colorspace, color, alpha, params);
}

void clip_path(fz_context* ctx, fz_device* device, const fz_path* path, int even_odd, fz_matrix ctm,
               fz_rect scissor) {
  fz_clip_path(ctx, target_of(device), path, even_odd, ctm, scissor);
}

void clip_stroke_path(fz_context* ctx, fz_device* device, const fz_path* path,
                      const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
  fz_clip_stroke_path(ctx, target_of(device), path, stroke, ctm, scissor);
}

void fill_text(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm,
               fz_colorspace* colorspace, const float* color, float alpha, fz_color_params params) {
  fz_fill_text(ctx, target_of(device), text, ctm, colorspace, color, alpha, params);
}

void stroke_text(fz_context* ctx, fz_device* device, const fz_text* text,
                 const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* colorspace,
                 const float* color, float alpha, fz_color_params params) {
  fz_stroke_text(ctx, target_of(device), text, stroke, ctm, colorspace, color, alpha, params);
}

void clip_text(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm,
               fz_rect scissor) {
  fz_clip_text(ctx, target_of(device), text, ctm, scissor);
}

void clip_stroke_text(fz_context* ctx, fz_device* device, const fz_text* text,
                      const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
  fz_clip_stroke_text(ctx, target_of(device), text, stroke, ctm, scissor);
}

void ignore_text(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm) {
  fz_ignore_text(ctx, target_of(device), text, ctm);
}

void fill_image(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm, float alpha,
                fz_color_params params) {
  fz_fill_image(ctx, target_of(device), image, ctm, alpha, params);
}

void fill_image_mask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
                     fz_colorspace* colorspace, const float* color, float alpha,
                     fz_color_params params) {
  fz_fill_image_mask(ctx, target_of(device), image, ctm, colorspace, color, alpha, params);
}

void clip_image_mask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
                     fz_rect scissor) {
  fz_clip_image_mask(ctx, target_of(device), image, ctm, scissor);
}

void pop_clip(fz_context* ctx, fz_device* device) { fz_pop_clip(ctx, target_of(device)); }

void begin_group(fz_context* ctx, fz_device* device, fz_rect area, fz_colorspace* colorspace,
                 int isolated, int knockout, int blendmode, float alpha) {
  fz_begin_group(ctx, target_of(device), area, colorspace, isolated, knockout, blendmode, alpha);
}

void end_group(fz_context* ctx, fz_device* device) { fz_end_group(ctx, target_of(device)); }

// The target's result is passed back unchanged.
int begin_tile(fz_context* ctx, fz_device* device, fz_rect area, fz_rect view, float xstep,
               float ystep, fz_matrix ctm, int id) {
  return fz_begin_tile_id(ctx, target_of(device), area, view, xstep, ystep, ctm, id);
}

void end_tile(fz_context* ctx, fz_device* device) { fz_end_tile(ctx, target_of(device)); }

void render_flags(fz_context* ctx, fz_device* device, int set, int clear) {
  fz_render_flags(ctx, target_of(device), set, clear);
}

void set_default_colorspaces(fz_context* ctx, fz_device* device,
                             fz_default_colorspaces* colorspaces) {
  fz_set_default_colorspaces(ctx, target_of(device), colorspaces);
}

void begin_layer(fz_context* ctx, fz_device* device, const char* name) {
  fz_begin_layer(ctx, target_of(device), name);
}

void end_layer(fz_context* ctx, fz_device* device) { fz_end_layer(ctx, target_of(device)); }

}  // namespace

// The record starts with mask_kinds null and depth and capacity 0, as the code relies on, so the
// first begin_mask allocates the stack.
fz_device* new_alpha_mask_shading_device(fz_context* ctx, fz_device* target) {
  auto* self = reinterpret_cast<AlphaMaskShadingDevice*>(
      fz_new_device_of_size(ctx, sizeof(AlphaMaskShadingDevice)));
  fz_device& device = self->super;
  // The interpreter reads these from the device it is given; let it see the target's.
  device.hints = target->hints;
  device.flags = target->flags;
  device.close_device = close_device;
  device.drop_device = drop_device;
  device.fill_path = fill_path;
  device.stroke_path = stroke_path;
  device.clip_path = clip_path;
  device.clip_stroke_path = clip_stroke_path;
  device.fill_text = fill_text;
  device.stroke_text = stroke_text;
  device.clip_text = clip_text;
  device.clip_stroke_text = clip_stroke_text;
  device.ignore_text = ignore_text;
  device.fill_shade = fill_shade;
  device.fill_image = fill_image;
  device.fill_image_mask = fill_image_mask;
  device.clip_image_mask = clip_image_mask;
  device.pop_clip = pop_clip;
  device.begin_mask = begin_mask;
  device.end_mask = end_mask;
  device.begin_group = begin_group;
  device.end_group = end_group;
  device.begin_tile = begin_tile;
  device.end_tile = end_tile;
  device.render_flags = render_flags;
  device.set_default_colorspaces = set_default_colorspaces;
  device.begin_layer = begin_layer;
  device.end_layer = end_layer;
  // The keep is taken last, after assignments that cannot throw. The caller still holds its own
  // reference, which is why draw_page drops both the wrapper and the draw device.
  self->target = fz_keep_device(ctx, target);
  // &device is the record's own address, because super is its first member.
  return &device;
}

}  // namespace pdfworker
