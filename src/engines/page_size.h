#pragma once

namespace pdfworker {

// A page's size in points, as both engines report it at open.
struct PageSize {
  float width = 0;
  float height = 0;
  bool operator==(const PageSize&) const = default;
};

}  // namespace pdfworker
