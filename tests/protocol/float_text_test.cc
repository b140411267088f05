/*
 * Checks the shortest text that reads back as the same float or double, and where the layout
 * switches from plain digits to exponent form. Floats are plain for decimal exponents from -6 to
 * 12 and doubles from -5 to 15. Outside that range the text is mantissa, "e" and a signed,
 * unpadded exponent. Whole numbers always gain ".0", and negative zero keeps its minus sign.
 */
#include "protocol/float_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace pdfworker {
namespace {

struct FloatCase {
  const char* what;
  float value;
  const char* text;
};

TEST(ShortestFloatText, LaysOutDigitsByExponent) {
  // Near 2^21, floats are 0.25 apart, so both 2097152.2 and 2097152.3 read back as 2097152.25,
  // each 0.05 away; the even last digit wins.
  const FloatCase cases[] = {
      {"whole number gets .0", 595.0f, "595.0"},
      {"A4 width", 595.27557373046875f, "595.2756"},
      {"A4 height", 841.8897705078125f, "841.8898"},
      {"fraction below one", 0.4f, "0.4"},
      {"small plain", 0.000123f, "0.000123"},
      {"smallest plain exponent", 0.000001f, "0.000001"},
      {"largest plain exponent", 1e12f, "1000000000000.0"},
      {"exponent form from 1e13", 1e13f, "1e+13"},
      {"exponent form below 1e-6", 1.5e-7f, "1.5e-7"},
      {"float max", std::numeric_limits<float>::max(), "3.4028235e+38"},
      {"smallest subnormal", std::numeric_limits<float>::denorm_min(), "1e-45"},
      {"nearest float to 123456789", 123456789.0f, "123456790.0"},
      {"tie goes to even digit", 2097152.25f, "2097152.2"},
      {"zero", 0.0f, "0.0"},
      {"negative zero keeps its sign", -0.0f, "-0.0"},
      {"negative value", -2.5f, "-2.5"},
      {"longest text", -0.0000012345678f, "-0.0000012345678"},
  };
  for (const FloatCase& c : cases) {
    // A fresh buffer of kFloatTextCapacity per case; the "longest text" row, 16 characters, shows
    // what it must hold.
    char buffer[kFloatTextCapacity];
    EXPECT_EQ(shortest_float_text(c.value, buffer), c.text) << c.what;
  }
}

struct DoubleCase {
  const char* what;
  double value;
  const char* text;
};

TEST(DoubleText, LaysOutDigitsByExponent) {
  const DoubleCase cases[] = {
      {"whole number", 1.0, "1.0"},
      {"thousand", 1e3, "1000.0"},
      {"smallest plain exponent", 0.00001, "0.00001"},
      {"exponent form below 1e-5", 1e-6, "1e-6"},
      {"largest plain exponent", 1e15, "1000000000000000.0"},
      {"exponent form from 1e16", 1e16, "1e+16"},
      {"just above u64", 18446744073709551616.0, "1.8446744073709552e+19"},
      {"negative zero", -0.0, "-0.0"},
      {"fraction", 1.5, "1.5"},
  };
  for (const DoubleCase& c : cases) {
    char buffer[kFloatTextCapacity];
    EXPECT_EQ(double_text(c.value, buffer), c.text) << c.what;
  }
}

}  // namespace
}  // namespace pdfworker
