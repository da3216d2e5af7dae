/*
 * Formats a double as its shortest round-trip decimal. It takes the scientific form from
 * `to_chars` and splits it into a sign, the mantissa's digits without the point, and the exponent.
 * It then lays these out in plain notation for exponents from -4 to 15, or in exponent notation
 * otherwise.
 */
#include "engine/trace.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace engine {

std::string shortestDecimal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits first, then our own layout around them.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  const int exponent = std::atoi(sci.c_str() + e + 1);
  std::string sign;
  if (mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // For 0.0213, "2.13e-02" gives digits "213" and point -1, so the result is "0." then one zero
  // then "213".
  if (exponent >= -4 && exponent < 16) {
    const int point = exponent + 1;  // digits before the decimal point
    std::string out;
    if (point <= 0) {
      out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
      // For 12.0, "1.2e+01" gives digits "12" and point 2, so zeros pad the digits out to the
      // point and ".0" is added.
      out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<size_t>(point)) + "." +
            digits.substr(static_cast<size_t>(point));
    }
    return sign + out;
  }
  std::string out = digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  const int absexp = std::abs(exponent);
  out += exponent < 0 ? "e-" : "e+";
  // Pads the exponent to two digits: 9.5e-05 stays "9.5e-05".
  if (absexp < 10) out += '0';
  out += std::to_string(absexp);
  return sign + out;
}

}  // namespace engine
