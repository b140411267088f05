#include "engines/builtin/builtin_engine.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <new>
#include <span>
#include <utility>

#include "engines/builtin/memory_budget.h"
#include "engines/builtin/page_drawing.h"
#include "engines/builtin/page_geometry.h"
#include "engines/builtin/page_list.h"
#include "engines/builtin/pdf_loading.h"
#include "platform/files.h"

namespace pdfworker {
namespace {

// The prefixes of failed opens, in Chinese with full-width colons. Hosts match these texts byte for
// byte: keep them exactly, odd as they look.
constexpr const char* kReadFailurePrefix = "读取 PDF 失败：";
constexpr const char* kLoadFailurePrefix = "PDF 解析失败：";

// MuPDF reports warnings and errors through these; nothing may reach stderr.
void discard_message(void*, const char*) {}

std::string load_failure_text(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::kMissingIdEntry:
      return std::string(kLoadFailurePrefix) + "Decryption(MissingIDEntry)";
    case LoadFailure::kPasswordProtected:
      return std::string(kLoadFailurePrefix) + "Decryption(PasswordProtected)";
    case LoadFailure::kInvalidEncryption:
      return std::string(kLoadFailurePrefix) + "Decryption(InvalidEncryption)";
    case LoadFailure::kUnsupportedAlgorithm:
      return std::string(kLoadFailurePrefix) + "Decryption(UnsupportedAlgorithm)";
    case LoadFailure::kOutOfMemory:
      // Memory for taking in the document could not be had.
      return std::string(kReadFailurePrefix) + "out of memory";
    case LoadFailure::kNone:
    case LoadFailure::kInvalid:
      break;
  }
  return std::string(kLoadFailurePrefix) + "Invalid";
}

// The account behind one MuPDF context, and the allocator record that the context points to;
// both must outlive the context.
struct ContextMemory {
  MemoryAccount account{mupdf_memory_budget()};
  fz_alloc_context allocator{};
};

void* allocate_block(void* user, std::size_t size) {
  return static_cast<MemoryAccount*>(user)->allocate(size);
}
void* reallocate_block(void* user, void* block, std::size_t size) {
  return static_cast<MemoryAccount*>(user)->reallocate(block, size);
}
void release_block(void* user, void* block) { static_cast<MemoryAccount*>(user)->release(block); }

// A context whose allocations are charged to `memory`; null when it cannot be made.
fz_context* new_budgeted_context(ContextMemory* memory) {
  memory->allocator =
      fz_alloc_context{&memory->account, allocate_block, reallocate_block, release_block};
  return fz_new_context(&memory->allocator, nullptr, FZ_STORE_DEFAULT);
}

// Owns, in release order, the page list, the document, its MuPDF context with the context's
// memory account, and the file bytes that the document reads from.
class MupdfDocument final : public BuiltInDocument {
 public:
  MupdfDocument(FileBytes bytes, std::unique_ptr<ContextMemory> memory, fz_context* ctx,
                pdf_document* doc, PageList pages)
      : bytes_(std::move(bytes)), memory_(std::move(memory)), ctx_(ctx), doc_(doc), pages_(pages) {}

  ~MupdfDocument() override {
    drop_page_list(ctx_, &pages_);
    pdf_drop_document(ctx_, doc_);
    fz_drop_context(ctx_);
  }

  MupdfDocument(const MupdfDocument&) = delete;
  MupdfDocument& operator=(const MupdfDocument&) = delete;

  std::uint64_t page_count() const override { return pages_.count; }

  std::vector<PageSize> collect_page_sizes() const override {
    std::vector<PageSize> sizes;
    sizes.reserve(pages_.count);
    for (std::size_t i = 0; i < pages_.count; ++i) {
      sizes.push_back(page_size_in_points(pages_.pages[i].record));
    }
    return sizes;
  }

  std::variant<PixelBuffer, std::string> render(std::uint64_t page, float scale) const override {
    if (page >= pages_.count) return "page " + std::to_string(page) + " out of range";
    const LoadedPage& loaded = pages_.pages[page];
    const PixelSize size = pixel_size_for_scale(page_size_in_points(loaded.record), scale);
    const std::uint64_t byte_count = std::uint64_t{size.width} * size.height * 4;
    if (byte_count > kMaxPixelBytes) {
      return "page too large: " + std::to_string(size.width) + " x " + std::to_string(size.height) +
             " pixels need " + std::to_string(byte_count) + " bytes, more than the limit of " +
             std::to_string(kMaxPixelBytes);
    }
    if (byte_count == 0) return PixelBuffer(size.width, size.height, nullptr);

    std::unique_ptr<std::uint8_t[]> pixels;
    try {
      pixels.reset(new std::uint8_t[byte_count]);  // no zero-fill: the page is drawn over all
    } catch (const std::bad_alloc&) {
      return "out of memory: the page needs " + std::to_string(byte_count) + " bytes";
    }
    // What the document holds now is its own; the rendering may add the budget on top.
    memory_->account.begin_operation(mupdf_memory_budget());
    const DrawStatus status =
        draw_page(ctx_, doc_, loaded, scale, pixels.get(), static_cast<int>(size.width),
                  static_cast<int>(size.height));
    // MuPDF leaves out some parts whose memory it could not get without saying so; a picture
    // that may miss them is not the page.
    if (status == DrawStatus::kOutOfMemory || memory_->account.refused_allocation())
      return std::string("out of memory while drawing the page");
    // The canvas starts opaque, but soft masks can round an alpha down to 254; the page is
    // shown on white, so composite what is left onto it.
    composite_onto_white(std::span<std::uint8_t>(pixels.get(), byte_count));
    return PixelBuffer(size.width, size.height, std::move(pixels));
  }

 private:
  FileBytes bytes_;
  std::unique_ptr<ContextMemory> memory_;
  fz_context* ctx_;
  pdf_document* doc_;
  PageList pages_;
};

}  // namespace

std::variant<std::unique_ptr<BuiltInDocument>, std::string> load_builtin_document(
    const std::string& path) {
  auto read = read_whole_file(path);
  if (auto* error = std::get_if<std::string>(&read)) return kReadFailurePrefix + *error;
  FileBytes bytes = std::move(std::get<FileBytes>(read));

  std::unique_ptr<ContextMemory> memory;
  try {
    memory = std::make_unique<ContextMemory>();
  } catch (const std::bad_alloc&) {
    return load_failure_text(LoadFailure::kOutOfMemory);
  }
  fz_context* ctx = new_budgeted_context(memory.get());
  if (ctx == nullptr) return load_failure_text(LoadFailure::kOutOfMemory);
  fz_set_warning_callback(ctx, discard_message, nullptr);
  fz_set_error_callback(ctx, discard_message, nullptr);

  pdf_document* doc = nullptr;
  pdf_obj* tree_root = nullptr;
  LoadFailure failure = open_pdf(ctx, bytes.data.get(), bytes.size, &doc, &tree_root);
  PageList pages;
  if (failure == LoadFailure::kNone) {
    switch (build_page_list(ctx, doc, tree_root, &pages)) {
      case PageListStatus::kOk:
        break;
      case PageListStatus::kInvalid:
        failure = LoadFailure::kInvalid;
        break;
      case PageListStatus::kOutOfMemory:
        failure = LoadFailure::kOutOfMemory;
        break;
    }
  }
  // MuPDF skips objects it could not load for want of memory as if they were damaged, which
  // would show up as a missing page or "Invalid"; either way it is a memory failure.
  if (memory->account.refused_allocation()) failure = LoadFailure::kOutOfMemory;
  if (failure != LoadFailure::kNone) {
    drop_page_list(ctx, &pages);
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return load_failure_text(failure);
  }
  try {
    return std::unique_ptr<BuiltInDocument>(
        new MupdfDocument(std::move(bytes), std::move(memory), ctx, doc, pages));
  } catch (const std::bad_alloc&) {
    drop_page_list(ctx, &pages);
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return load_failure_text(LoadFailure::kOutOfMemory);
  }
}

}  // namespace pdfworker
