#pragma once

// Byte accounting for the PDF library's working memory: a budget of live bytes per operation,
// and test hooks that make a chosen allocation request fail.

#include <cstddef>
#include <cstdint>

namespace pdfworker {

// Most working memory (bytes) MuPDF may hold for one open, and may add on top of the document's
// for one rendering; a request beyond it fails as out of memory. The pixel block is apart.
inline constexpr std::uint64_t kMupdfMemoryBudget = std::uint64_t{2} << 30;

// Allocates with std::malloc behind a 16-byte header that holds the block's size, and refuses
// (gives null for) any request that would take the live bytes past the current limit.
class MemoryAccount {
 public:
  // The first operation (the open) may hold up to `budget` bytes.
  explicit MemoryAccount(std::uint64_t budget) : limit_(budget) {}
  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;

  void* allocate(std::size_t size);
  // A null `block` allocates; on refusal the old block stays as it was.
  void* reallocate(void* block, std::size_t size);
  void release(void* block);

  std::uint64_t live_bytes() const { return live_; }
  // Starts an operation that may add up to `budget` bytes to what is live now; forgets earlier
  // refusals.
  void begin_operation(std::uint64_t budget);
  // True when a request of this operation was refused. MuPDF goes on without some objects it
  // could not load, and whether it got the memory on a retry cannot be told from here, so the
  // operation counts as failed.
  bool refused_allocation() const { return refused_; }

 private:
  // Counts a new request; gives false when it is to be refused.
  bool admit(std::size_t old_size, std::size_t size);

  std::uint64_t live_ = 0;
  std::uint64_t limit_;
  bool refused_ = false;
};

// The budget that operations starting now get: kMupdfMemoryBudget unless a test set another.
std::uint64_t mupdf_memory_budget();

// Test hooks, process-wide; every account obeys them.
// Budget for operations that begin from now on; 0 restores kMupdfMemoryBudget.
void set_memory_budget_for_testing(std::uint64_t bytes);
// Makes the nth allocation request from now on (1: the next one) fail, once; 0 disarms.
void fail_nth_allocation_for_testing(std::uint64_t n);
// True while the failure asked for has not happened yet.
bool allocation_failure_pending_for_testing();

}  // namespace pdfworker
