/*
 * Charges each allocation to a MemoryAccount. A header in front of the returned pointer stores the
 * requested size, so release and reallocate can subtract it from live_, and admit compares the
 * request with limit_ before malloc is called. A refusal sets refused_, which stays set until
 * begin_operation. Two process-wide atomics let tests change the budget or make one chosen request
 * fail.
 */
#include "engines/builtin/memory_budget.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace pdfworker {
namespace {

// Keeps every block as aligned as malloc's own (16 bytes on the platforms we build for).
constexpr std::size_t kHeaderSize = 16;
static_assert(kHeaderSize >= alignof(std::max_align_t) && kHeaderSize >= sizeof(std::size_t));

std::atomic<std::uint64_t> g_budget_override{0};
// 0 means disarmed. Otherwise it counts down one per admitted request.
std::atomic<std::uint64_t> g_failure_countdown{0};

// Counts a request against the armed failure; true for the one that is to fail.
bool chosen_to_fail() {
  std::uint64_t left = g_failure_countdown.load();
  while (left != 0) {
    // A failed exchange reloads left, so racing threads each take a distinct value. Example: armed
    // with 3, requests see 3, 2 and 1 in turn; only the third fails, and the counter then stays at
    // 0.
    if (g_failure_countdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

unsigned char* header_of(void* block) { return static_cast<unsigned char*>(block) - kHeaderSize; }

std::size_t size_of(void* block) {
  std::size_t size;
  std::memcpy(&size, header_of(block), sizeof size);
  return size;
}

void* finish_block(void* raw, std::size_t size) {
  std::memcpy(raw, &size, sizeof size);
  return static_cast<unsigned char*>(raw) + kHeaderSize;
}

}  // namespace

bool MemoryAccount::admit(std::size_t old_size, std::size_t size) {
  // A shrink or same-size request fits even when nothing is left. Example: limit 100 and live 90:
  // growing a block from 20 to 35 needs 15 > 10 and is refused, while shrinking it from 20 to 10
  // always fits.
  const std::uint64_t room = live_ < limit_ ? limit_ - live_ : 0;
  const bool fits = size <= old_size || size - old_size <= room;
  // chosen_to_fail runs first, so every request counts toward the armed failure. The SIZE_MAX
  // check keeps kHeaderSize + size from wrapping.
  if (!chosen_to_fail() && fits && size <= SIZE_MAX - kHeaderSize) return true;
  refused_ = true;
  return false;
}

void* MemoryAccount::allocate(std::size_t size) {
  if (!admit(0, size)) return nullptr;
  void* raw = std::malloc(kHeaderSize + size);
  if (raw == nullptr) {
    refused_ = true;
    return nullptr;
  }
  live_ += size;
  return finish_block(raw, size);
}

void* MemoryAccount::reallocate(void* block, std::size_t size) {
  if (block == nullptr) return allocate(size);
  const std::size_t old_size = size_of(block);
  if (!admit(old_size, size)) return nullptr;
  // If realloc fails the old block and live_ stay as they were, matching the header's promise.
  void* raw = std::realloc(header_of(block), kHeaderSize + size);
  if (raw == nullptr) {
    refused_ = true;
    return nullptr;
  }
  live_ = live_ - old_size + size;
  return finish_block(raw, size);
}

void MemoryAccount::release(void* block) {
  if (block == nullptr) return;
  live_ -= size_of(block);
  std::free(header_of(block));
}

void MemoryAccount::begin_operation(std::uint64_t budget) {
  // Saturates instead of wrapping: live_ + budget is capped at UINT64_MAX.
  limit_ = budget > UINT64_MAX - live_ ? UINT64_MAX : live_ + budget;
  refused_ = false;
}

std::uint64_t mupdf_memory_budget() {
  const std::uint64_t override_bytes = g_budget_override.load();
  return override_bytes != 0 ? override_bytes : kMupdfMemoryBudget;
}

void set_memory_budget_for_testing(std::uint64_t bytes) { g_budget_override.store(bytes); }

void fail_nth_allocation_for_testing(std::uint64_t n) { g_failure_countdown.store(n); }

bool allocation_failure_pending_for_testing() { return g_failure_countdown.load() != 0; }

}  // namespace pdfworker
