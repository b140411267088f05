#include "engines/builtin/builtin_engine.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <new>
#include <span>
#include <utility>

#include "engines/builtin/page_drawing.h"
#include "engines/builtin/page_geometry.h"
#include "engines/builtin/page_list.h"
#include "engines/builtin/pdf_loading.h"
#include "platform/files.h"

namespace pdfworker {
namespace {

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

// Owns, in release order, the page list, the document, its MuPDF context and the file bytes
// that the document reads from.
class MupdfDocument final : public BuiltinDocument {
 public:
  MupdfDocument(FileBytes bytes, fz_context* ctx, pdf_document* doc, PageList pages)
      : bytes_(std::move(bytes)), ctx_(ctx), doc_(doc), pages_(pages) {}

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
    const DrawStatus status =
        draw_page(ctx_, doc_, loaded, scale, pixels.get(), static_cast<int>(size.width),
                  static_cast<int>(size.height));
    if (status == DrawStatus::kOutOfMemory)
      return std::string("out of memory while drawing the page");
    // The canvas starts opaque, but soft masks can round an alpha down to 254; the page is
    // shown on white, so composite what is left onto it.
    composite_onto_white(std::span<std::uint8_t>(pixels.get(), byte_count));
    return PixelBuffer(size.width, size.height, std::move(pixels));
  }

 private:
  FileBytes bytes_;
  fz_context* ctx_;
  pdf_document* doc_;
  PageList pages_;
};

}  // namespace

std::variant<std::unique_ptr<BuiltinDocument>, std::string> load_builtin_document(
    const std::string& path) {
  auto read = read_whole_file(path);
  if (auto* error = std::get_if<std::string>(&read)) return kReadFailurePrefix + *error;
  FileBytes bytes = std::move(std::get<FileBytes>(read));

  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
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
  if (failure != LoadFailure::kNone) {
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return load_failure_text(failure);
  }
  try {
    return std::unique_ptr<BuiltinDocument>(new MupdfDocument(std::move(bytes), ctx, doc, pages));
  } catch (const std::bad_alloc&) {
    drop_page_list(ctx, &pages);
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return load_failure_text(LoadFailure::kOutOfMemory);
  }
}

}  // namespace pdfworker
