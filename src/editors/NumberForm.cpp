/*
 * Turns amounts into the six-significant-digit text an inspection list stores, and reads decimal
 * text back. NumberForm lets to_chars round once in scientific form, then rearranges those six
 * digits into plain or exponent text. ParseDecimal trims blanks and a leading plus, then requires
 * from_chars to consume all the rest.
 */
#include "editors/NumberForm.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace tbm {

namespace {

constexpr int kDigits = 6;
// Rounded values from this power of ten on, and below the negative one, take the exponent form.
constexpr int kLargeExponent = 8;
constexpr int kSmallExponent = -2;

std::string WithoutTrailingZeros(std::string fraction) {
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string NumberForm(double value) {
  if (!std::isfinite(value)) throw std::domain_error("an amount that is no finite number has no text in a list");
  const std::string sign = std::signbit(value) && value != 0 ? "-" : "";
  // -0 compares equal to 0, so it also gets "0" with no sign.
  if (value == 0) return "0";

  // to_chars rounds the exact binary value, ties to even, and never looks at the locale.
  char buffer[64];
  // Precision kDigits - 1 gives one digit before the point and five after, so 12345.67 becomes
  // "1.23457e+04".
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, kDigits - 1);
  const std::string text(buffer, result.ptr);  // "d.ddddde+XX"
  const std::size_t e = text.find('e');
  // For that text the digits are "123457" and the exponent is 4. stoi accepts the signed "+04".
  const std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
  const int exponent = std::stoi(text.substr(e + 1));

  // The exponent is taken after rounding, so 99999999.7 becomes 1.00000e+08 and gives "1.00000E8"
  // with all six mantissa digits.
  if (exponent >= kLargeExponent) return sign + text.substr(0, e) + "E" + std::to_string(exponent);
  if (exponent < kSmallExponent) {
    // Here the mantissa loses its trailing zeros: 0.005 reads "5.00000e-03", its fraction is
    // empty, and the result is "5E-3".
    const std::string fraction = WithoutTrailingZeros(digits.substr(1));
    return sign + digits.substr(0, 1) + (fraction.empty() ? "" : "." + fraction) + "E" + std::to_string(exponent);
  }

  const int whole = exponent + 1;  // digits before the decimal point
  std::string integer, fraction;
  if (whole <= 0) {
    // 0.05 has whole -1, so the fraction is "0500000", which trims to ".05".
    fraction = std::string(static_cast<std::size_t>(-whole), '0') + digits;
  } else if (whole >= kDigits) {
    // A whole part of seven or more digits is padded with zeros: 1234567 gives "123457" plus "0".
    integer = digits + std::string(static_cast<std::size_t>(whole - kDigits), '0');
  } else {
    integer = digits.substr(0, static_cast<std::size_t>(whole));
    fraction = digits.substr(static_cast<std::size_t>(whole));
  }
  fraction = WithoutTrailingZeros(fraction);
  return sign + integer + (fraction.empty() ? "" : "." + fraction);
}

std::optional<double> ParseDecimal(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // from_chars accepts no leading plus, so it is dropped here. A minus right after it ("+-5")
  // would then be read as negative, so it is refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Trailing text such as "12abc" leaves ptr short of the end, and an out-of-range value sets ec.
  // Either gives nothing.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace tbm
