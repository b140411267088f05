#pragma once

#include <string_view>

namespace pdfworker {

// Longest text either function makes, sign included.
inline constexpr int kFloatTextCapacity = 32;

// Shortest round-trip text of a finite 32-bit float as the replies write it:
// plain notation for decimal exponents -6..12 with ".0" on whole numbers (595.0, 0.000001),
// exponent form otherwise (1e+13, 1.5e-7). Writes into `out` and returns the text.
std::string_view shortest_float_text(float value, char (&out)[kFloatTextCapacity]);

// Shortest round-trip text of a 64-bit float as the request reader describes found values:
// plain notation for decimal exponents -5..15 (1.0, 0.00001), exponent form otherwise
// (1e+16, 1e-6); negative zero is "-0.0".
std::string_view double_text(double value, char (&out)[kFloatTextCapacity]);

}  // namespace pdfworker
