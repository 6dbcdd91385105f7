#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "editors/NumberForm.h"

namespace tbm {
namespace {

TEST(NumberForm, SixSignificantDigitsInTheListsOwnForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      // The examples lists are written with.
      {12345.67, "12345.7"},
      {37037.01, "37037"},
      {1234567.89, "1234570"},
      {0.5, ".5"},
      {0.005, "5E-3"},
      {123456789, "1.23457E8"},
      {100000000, "1.00000E8"},
      // Zero, whichever its sign.
      {0.0, "0"},
      {-0.0, "0"},
      // The smallest value in fixed form, and the first below it.
      {0.01, ".01"},
      {0.0099999, "9.9999E-3"},
      {0.00123456789, "1.23457E-3"},
      {0.0099999951, ".01"},  // rounds up to the fixed form
      // Ties go to the even digit.
      {99999950, "1.00000E8"},
      {999999.5, "1000000"},
      {100000.5, "100000"},
      {123456.5, "123456"},
      {123457.5, "123458"},
      {99999949, "99999900"},
      // Plain values.
      {37.5, "37.5"},
      {1, "1"},
      {10, "10"},
      {0.1, ".1"},
      {2.50, "2.5"},
      {1e12, "1.00000E12"},
      {-37.5, "-37.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberForm(c.value), c.text) << "value " << c.value;
}

TEST(NumberForm, AnAmountThatIsNoFiniteNumberHasNoText) {
  for (double value : {HUGE_VAL, -HUGE_VAL, std::nan("")})
    EXPECT_THROW(NumberForm(value), std::domain_error) << "value " << value;
  // The largest amount there is still has its six digits.
  EXPECT_EQ(NumberForm(1.7976931348623157e308), "1.79769E308");
}

TEST(ParseDecimal, ReadsDecimalsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"12.5", 12.5},
      {" 3 ", 3.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"+2", 2.0},
      {"-1", -1.0},
      {"1E3", 1000.0},
      {"5E-3", 0.005},
      {"0.0", 0.0},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"abc", std::nullopt},
      {"12a", std::nullopt},
      {"1,5", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << "text \"" << c.text << "\"";
}

}  // namespace
}  // namespace tbm
