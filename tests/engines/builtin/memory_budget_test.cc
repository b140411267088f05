#include "engines/builtin/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engines/builtin/builtin_engine.h"
#include "support/pdf_writer.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator ends the process on a request it cannot serve; the account has to
// see the null that the system allocator gives instead.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace pdfworker {
namespace {

using testing::PageSpec;
using testing::PdfWriter;

constexpr const char* kOpenOutOfMemory = "读取 PDF 失败：out of memory";
constexpr const char* kRenderOutOfMemory = "out of memory while drawing the page";

// Puts the process-wide hooks back however the test ends.
class HookReset {
 public:
  HookReset() = default;
  HookReset(const HookReset&) = delete;
  HookReset& operator=(const HookReset&) = delete;
  ~HookReset() {
    fail_nth_allocation_for_testing(0);
    set_memory_budget_for_testing(0);
  }
};

// --- The account on its own ---

TEST(MemoryAccount, TracksLiveBytesThroughAllocateReallocateAndRelease) {
  MemoryAccount account(1000);
  void* a = account.allocate(100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
  std::memset(a, 7, 100);
  void* b = account.allocate(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(account.live_bytes(), 100u);

  a = account.reallocate(a, 300);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(a)[99], 7);  // contents kept
  EXPECT_EQ(account.live_bytes(), 300u);
  a = account.reallocate(a, 50);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(account.live_bytes(), 50u);

  void* c = account.reallocate(nullptr, 25);  // a null block allocates
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(account.live_bytes(), 75u);
  account.release(a);
  account.release(b);
  account.release(c);
  account.release(nullptr);
  EXPECT_EQ(account.live_bytes(), 0u);
  EXPECT_FALSE(account.refused_allocation());
}

TEST(MemoryAccount, RefusesWhatWouldPassTheLimitAndKeepsTheOldBlock) {
  MemoryAccount account(1000);
  void* a = account.allocate(600);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(account.refused_allocation());
  EXPECT_EQ(account.allocate(401), nullptr);
  EXPECT_TRUE(account.refused_allocation());
  EXPECT_EQ(account.reallocate(a, 1001), nullptr);
  EXPECT_EQ(account.live_bytes(), 600u);
  EXPECT_EQ(account.allocate(SIZE_MAX), nullptr);  // header arithmetic must not wrap

  // Up to the limit exactly is allowed; shrinking always is.
  void* b = account.allocate(400);
  ASSERT_NE(b, nullptr);
  a = account.reallocate(a, 10);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(account.live_bytes(), 410u);

  // A new operation may add its budget to what is live now.
  account.begin_operation(100);
  EXPECT_FALSE(account.refused_allocation());
  EXPECT_EQ(account.allocate(101), nullptr);
  void* c = account.allocate(100);
  ASSERT_NE(c, nullptr);
  account.release(a);
  account.release(b);
  account.release(c);
}

TEST(MemoryAccount, NullFromTheSystemAllocatorIsARefusal) {
  // Within the budget, but more than any machine can give: malloc and realloc return null.
  constexpr std::size_t kImpossible = SIZE_MAX / 2;
  MemoryAccount account(UINT64_MAX);
  EXPECT_EQ(account.allocate(kImpossible), nullptr);
  EXPECT_TRUE(account.refused_allocation());
  EXPECT_EQ(account.live_bytes(), 0u);

  account.begin_operation(UINT64_MAX);
  void* block = account.allocate(64);
  ASSERT_NE(block, nullptr);
  std::memset(block, 7, 64);
  EXPECT_EQ(account.reallocate(block, kImpossible), nullptr);
  EXPECT_TRUE(account.refused_allocation());
  EXPECT_EQ(account.live_bytes(), 64u);
  EXPECT_EQ(static_cast<unsigned char*>(block)[63], 7);  // the old block stays as it was
  account.release(block);
  EXPECT_EQ(account.live_bytes(), 0u);
}

TEST(MemoryAccount, FailsOnlyTheChosenRequest) {
  HookReset reset;
  MemoryAccount account(1 << 20);
  fail_nth_allocation_for_testing(3);
  void* a = account.allocate(8);
  void* b = account.reallocate(nullptr, 8);
  EXPECT_TRUE(allocation_failure_pending_for_testing());
  EXPECT_EQ(account.allocate(8), nullptr);
  EXPECT_TRUE(account.refused_allocation());
  EXPECT_FALSE(allocation_failure_pending_for_testing());
  void* c = account.allocate(8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(c, nullptr);
  account.release(a);
  account.release(b);
  account.release(c);
}

// --- The engine under failing allocations ---

std::unique_ptr<BuiltInDocument> open_document(const testing::TempDir& dir, const std::string& name,
                                               const std::string& pdf) {
  auto result = load_builtin_document(dir.write_file(name, pdf));
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "open failed: " << *error;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<BuiltInDocument>>(result));
}

std::vector<std::uint8_t> pixels_of(const PixelBuffer& buffer) {
  return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.byte_len());
}

// Renders and gives the pixels; fails the test on a failure text.
std::vector<std::uint8_t> render_pixels(const BuiltInDocument& document, float scale) {
  auto result = document.render(0, scale);
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "render failed: " << *error;
    return {};
  }
  return pixels_of(std::get<PixelBuffer>(result));
}

// Text in a base-14 font over an axial shading, an inline image and a stroked path, so that a
// rendering goes through fonts, glyphs, shadings, image decoding and the rasteriser.
PageSpec busy_page() {
  PageSpec page;
  page.media_box = "[0 0 200 150]";
  page.resources =
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>"
      " /Shading << /Sh1 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0]"
      " /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >>";
  page.content =
      "q 0 0 200 80 re W n /Sh1 sh Q\n"
      "q 60 0 0 40 120 95 cm BI /W 2 /H 2 /CS /RGB /BPC 8 /F /AHx ID\n"
      "ff000000ff000000ffffff00> EI Q\n"
      "0 0 0 RG 3 w 10 140 m 190 100 l S\n"
      "BT /F1 18 Tf 10 110 Td (Memory budget) Tj ET\n";
  return page;
}

// A document with a page tree of three pages; with `options` it can be damaged so that MuPDF
// has to rebuild its object table.
std::string three_busy_pages(const PdfWriter::Options& options) {
  PdfWriter writer;
  const int root = writer.reserve();
  testing::add_catalog(writer, root);
  std::string kids;
  for (int i = 0; i < 3; ++i)
    kids += std::to_string(testing::add_page(writer, busy_page(), root)) + " 0 R ";
  writer.set(root, "<< /Type /Pages /Kids [" + kids + "] /Count 3 >>");
  return writer.finish(options);
}

// Generous: the sweeps end when a call makes fewer requests than this.
constexpr std::uint64_t kSweepGuard = 1000000;

TEST(OutOfMemory, EveryFailingAllocationOfAnOpenGivesTheFailureOrTheSameDocument) {
  HookReset reset;
  testing::TempDir dir;
  auto previous = open_document(dir, "previous.pdf", testing::simple_pdf(1, 100, 100));
  ASSERT_NE(previous, nullptr);
  const std::vector<std::uint8_t> previous_pixels = render_pixels(*previous, 1.0f);

  PdfWriter::Options wrong_startxref;
  wrong_startxref.startxref_shift = 17;
  PdfWriter::Options no_xref;
  no_xref.cross_reference = false;
  struct Case {
    const char* what;
    std::string pdf;
  };
  const std::vector<Case> cases = {
      {"intact", three_busy_pages({})},
      {"startxref offset wrong", three_busy_pages(wrong_startxref)},
      {"no xref, trailer or startxref", three_busy_pages(no_xref)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write_file("next.pdf", c.pdf);
    auto reference = load_builtin_document(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<BuiltInDocument>>(reference));
    const std::vector<PageSize> sizes =
        std::get<std::unique_ptr<BuiltInDocument>>(reference)->collect_page_sizes();

    std::uint64_t n = 1;
    for (; n < kSweepGuard; ++n) {
      SCOPED_TRACE("failing allocation " + std::to_string(n));
      fail_nth_allocation_for_testing(n);
      auto result = load_builtin_document(path);
      const bool reached = !allocation_failure_pending_for_testing();
      fail_nth_allocation_for_testing(0);
      // MuPDF may survive a failed request by dropping cached data, but it may also go on
      // without an object; a failure that was reached is therefore always reported.
      if (reached) {
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        EXPECT_EQ(std::get<std::string>(result), kOpenOutOfMemory);
      } else {
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<BuiltInDocument>>(result));
        EXPECT_EQ(std::get<std::unique_ptr<BuiltInDocument>>(result)->collect_page_sizes(), sizes);
      }
      ASSERT_EQ(render_pixels(*previous, 1.0f), previous_pixels);
      if (!reached) break;  // the open made fewer than n requests: every one has failed once
    }
    ASSERT_LT(n, kSweepGuard);
    std::cout << "[ sweep    ] open, " << c.what << ": " << n - 1 << " allocation requests\n";
  }
}

TEST(OutOfMemory, EveryFailingAllocationOfARenderGivesTheFailureOrTheSamePicture) {
  HookReset reset;
  testing::TempDir dir;
  auto document = open_document(dir, "busy.pdf", testing::pdf_with_pages({busy_page()}));
  ASSERT_NE(document, nullptr);
  const std::vector<std::uint8_t> expected = render_pixels(*document, 1.5f);
  ASSERT_FALSE(expected.empty());

  std::uint64_t n = 1;
  for (; n < kSweepGuard; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    fail_nth_allocation_for_testing(n);
    auto result = document->render(0, 1.5f);
    const bool reached = !allocation_failure_pending_for_testing();
    fail_nth_allocation_for_testing(0);
    if (reached) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result));
      EXPECT_EQ(std::get<std::string>(result), kRenderOutOfMemory);
    } else {
      ASSERT_TRUE(std::holds_alternative<PixelBuffer>(result));
      EXPECT_EQ(pixels_of(std::get<PixelBuffer>(result)), expected);
    }
    // The document is as it was: the next rendering is the same picture.
    ASSERT_EQ(render_pixels(*document, 1.5f), expected);
    if (!reached) break;
  }
  ASSERT_LT(n, kSweepGuard);
  std::cout << "[ sweep    ] render: " << n - 1 << " allocation requests\n";
}

TEST(OutOfMemory, RenderBeyondTheBudgetFailsAndASmallerOneStillWorks) {
  HookReset reset;
  testing::TempDir dir;
  auto document = open_document(dir, "busy.pdf", testing::pdf_with_pages({busy_page()}));
  ASSERT_NE(document, nullptr);
  const std::vector<std::uint8_t> small = render_pixels(*document, 0.4f);

  set_memory_budget_for_testing(std::uint64_t{1} << 20);
  auto large = document->render(0, 4.0f);
  ASSERT_TRUE(std::holds_alternative<std::string>(large));
  EXPECT_EQ(std::get<std::string>(large), kRenderOutOfMemory);
  EXPECT_EQ(render_pixels(*document, 0.4f), small);
  // The budget is counted per rendering, so failed ones leave nothing charged behind.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(std::get<std::string>(document->render(0, 4.0f)), kRenderOutOfMemory);
  EXPECT_EQ(render_pixels(*document, 0.4f), small);

  set_memory_budget_for_testing(0);
  EXPECT_FALSE(render_pixels(*document, 4.0f).empty());
}

TEST(OutOfMemory, OpenBeyondTheBudgetFails) {
  HookReset reset;
  testing::TempDir dir;
  const std::string path = dir.write_file("busy.pdf", three_busy_pages({}));
  set_memory_budget_for_testing(1024);
  auto result = load_builtin_document(path);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), kOpenOutOfMemory);
  set_memory_budget_for_testing(0);
  EXPECT_TRUE(
      std::holds_alternative<std::unique_ptr<BuiltInDocument>>(load_builtin_document(path)));
}

}  // namespace
}  // namespace pdfworker
