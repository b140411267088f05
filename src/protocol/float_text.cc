#include "protocol/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace pdfworker {
namespace {

// Lays out the shortest digits of `value` (taken from to_chars' scientific form) in plain
// notation when the decimal exponent lies in [plain_min, plain_max], in exponent form otherwise.
template <typename Float>
std::string_view layout(Float value, int plain_min, int plain_max,
                        char (&out)[kFloatTextCapacity]) {
  char* p = out;
  if (std::signbit(value)) *p++ = '-';
  if (value == 0) {
    std::memcpy(p, "0.0", 3);
    return {out, static_cast<std::size_t>(p + 3 - out)};
  }

  char scientific[kFloatTextCapacity];
  auto [end, ec] = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                                 std::chars_format::scientific);
  (void)ec;  // the buffer always suffices for a finite value

  // "d.ddde+XX" or "de-XX": collect the digits without the point, then the exponent.
  char digits[kFloatTextCapacity];
  int count = 0;
  const char* q = scientific;
  for (; q < end && *q != 'e'; ++q) {
    if (*q != '.') digits[count++] = *q;
  }
  int exponent = 0;
  std::from_chars(q + 1 + (q[1] == '+'), end, exponent);

  if (exponent < plain_min || exponent > plain_max) {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, count - 1);
      p += count - 1;
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    p = std::to_chars(p, out + kFloatTextCapacity, exponent < 0 ? -exponent : exponent).ptr;
  } else if (exponent >= count - 1) {
    std::memcpy(p, digits, count);
    p += count;
    for (int zeros = exponent - count + 1; zeros > 0; --zeros) *p++ = '0';
    *p++ = '.';
    *p++ = '0';
  } else if (exponent >= 0) {
    std::memcpy(p, digits, exponent + 1);
    p += exponent + 1;
    *p++ = '.';
    std::memcpy(p, digits + exponent + 1, count - exponent - 1);
    p += count - exponent - 1;
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int zeros = -exponent - 1; zeros > 0; --zeros) *p++ = '0';
    std::memcpy(p, digits, count);
    p += count;
  }
  return {out, static_cast<std::size_t>(p - out)};
}

}  // namespace

std::string_view shortest_float_text(float value, char (&out)[kFloatTextCapacity]) {
  return layout(value, -6, 12, out);
}

std::string_view double_text(double value, char (&out)[kFloatTextCapacity]) {
  return layout(value, -5, 15, out);
}

}  // namespace pdfworker
