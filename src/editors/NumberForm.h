#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tbm {

// The text an inspection list stores for a number: six significant digits, rounded to the
// nearest with ties to even. Whole values have no decimal point (digits past the sixth become
// zeros), fractions lose their trailing zeros and a value below 1 starts with the point.
// Values below 0.01 and values that reach 100000000 once rounded take the exponent form;
// above, the mantissa keeps all six digits. 12345.67 -> "12345.7", 0.5 -> ".5",
// 0.005 -> "5E-3", 123456789 -> "1.23457E8", 0 and -0 -> "0". An infinity or NaN has no
// form: it throws std::domain_error, so a list never holds "INF" or "NAN"; callers refuse
// such an amount before they store anything.
std::string NumberForm(double value);

// A decimal number typed by the person or read from a list: optional sign, digits with "."
// as the decimal point, an optional exponent, surrounding blanks ignored. Nothing for any
// other text, including the empty text, infinities and NaN.
std::optional<double> ParseDecimal(std::string_view text);

}  // namespace tbm
