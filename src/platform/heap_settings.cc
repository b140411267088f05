#include "platform/heap_settings.h"

#include <malloc.h>

namespace pdfworker {
namespace {

constexpr int kKeptFreeMemoryBytes = 256 << 20;
// Blocks up to this size (the allocator's maximum) come from the kept memory.
constexpr int kLargestHeapBlockBytes = 32 << 20;

}  // namespace

void keep_freed_memory_for_reuse() {
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlockBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeMemoryBytes);
}

}  // namespace pdfworker
