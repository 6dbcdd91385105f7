/*
 * Turns the current evaluation method's field list into editable bid-information rows and converts
 * each row's value between typed, displayed and stored text. Build must run first: it reads the
 * method file, keeps the fields whose TBRTX is "1", and appends one date row last. LoadAnswers
 * then lays values from an existing record over those rows, matching them by CODE; the date row
 * takes the record root's DATE attribute. Save reads the method file again, writes the row values
 * into its SGTBS element, and saves a copy of that element as the record.
 */
#include "editors/BidInformation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "core/AppContext.h"
#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/UserInterface.h"
#include "editors/EvaluationMethod.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// Message flags with no icon and an OK button; Tell uses them for every message this file shows.
MsgFlags PlainFlags() { return {MsgIcon::None, MsgButtons::Ok, false, MsgResult::Ok}; }

void Tell(UserInterface& ui, const std::string& text) { ui.ShowMsgBox(text, kAppName, PlainFlags()); }

// The comparison is exact and case-sensitive, so an empty, lower-case or unknown TYPE gives a text
// row.
BidInfoRow::Kind KindOf(const std::string& type) {
  if (type == "DOUBLE") return BidInfoRow::Kind::Decimal;
  if (type == "NUMBER") return BidInfoRow::Kind::Whole;
  if (type == "DATE") return BidInfoRow::Kind::Date;
  return BidInfoRow::Kind::Text;
}

// Accepts only text that strtod consumes completely after trimming, so "12abc" gives nothing.
// "inf" and "nan" parse but are dropped by the isfinite check, and blank text gives nothing.
std::optional<double> ParseNumber(const std::string& text) {
  std::string trimmed = TrimAscii(text);
  if (trimmed.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(trimmed.c_str(), &end);
  if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Empty text does not count as digits, so a blank year, month or day part fails.
bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// February allows 29 days in Gregorian leap years: 2000 is a leap year because it divides by 400,
// and 1900 is not because it divides by 100. The year has no upper bound.
bool ValidDate(int y, int m, int d) {
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Digits grouped by thousands: "1234567" -> "1,234,567".
std::string Grouped(const std::string& digits) {
  // Walks from the last digit and puts a comma in front before every third digit counted. For
  // "1234" the string grows "4", "34", "234", then count is 3, so ",234" and finally "1,234".
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (count && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++count;
  }
  return out;
}

// Text content is a child node, so an element holding only text does not count as empty.
bool IsEmptyElement(XmlNode node) { return !node.first_attribute() && !node.first_child(); }

}  // namespace

// Takes the local calendar date; tm_year counts from 1900 and tm_mon from 0, hence the offsets.
BidDate BidDate::Today() {
  std::time_t now = std::time(nullptr);
  const std::tm local = LocalTimeOf(now);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string BidDate::StoredForm() const {
  char text[40];
  // Fields are zero-padded to 4, 2 and 2 digits, and the time is always midnight with a Z suffix,
  // whatever the local zone.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT00:00:00Z", year, month, day);
  return text;
}

std::optional<BidDate> ParseStoredDate(const std::string& text) {
  // Reads fixed positions 0-3, 5-6 and 8-9. The characters at 4 and 7 are not examined, and
  // anything after position 9, such as the time part of the stored form, is ignored.
  if (text.size() < 10) return std::nullopt;
  std::string y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!IsDigits(y) || !IsDigits(m) || !IsDigits(d)) return std::nullopt;
  BidDate date{std::atoi(y.c_str()), std::atoi(m.c_str()), std::atoi(d.c_str())};
  if (!ValidDate(date.year, date.month, date.day)) return std::nullopt;
  return date;
}

std::string StoredNumber(double value) {
  char text[64];
  // %.15G keeps up to 15 significant digits without trailing zeros: 1234.5 gives "1234.5", and
  // 1e15 gives "1E+15", which the next step shortens to "1E15".
  std::snprintf(text, sizeof text, "%.15G", value);
  std::string out = text;
  // "1E+15" -> "1E15", "1E-05" -> "1E-5": the exponent without sign padding.
  auto e = out.find('E');
  if (e != std::string::npos) {
    std::string mantissa = out.substr(0, e);
    int exponent = std::atoi(out.c_str() + e + 1);
    out = mantissa + "E" + std::to_string(exponent);
  }
  // Negative zero prints as "-0", so it is mapped to "0".
  if (out == "-0") out = "0";
  return out;
}

bool BidInfoRow::IsFilled() const {
  switch (kind) {
    // Date rows always count as filled because the date defaults to today.
    case Kind::Text: return !TrimAscii(text).empty();
    case Kind::Decimal:
    case Kind::Whole: return number.has_value();
    case Kind::Date: return true;
  }
  return true;
}

std::string BidInfoRow::StoredValue() const {
  switch (kind) {
    case Kind::Text: return text;
    case Kind::Decimal:
    // An unfilled numeric row stores an empty string.
    case Kind::Whole: return number ? StoredNumber(*number) : std::string();
    case Kind::Date: return date.StoredForm();
  }
  return {};
}

std::string BidInfoRow::DisplayValue() const {
  switch (kind) {
    case Kind::Text: return text;
    case Kind::Decimal: {
      if (!number) return {};
      // Halves round away from zero, as a person reading an amount expects.
      long long cents = std::llround(std::fabs(*number) * 100);
      char fraction[8];
      std::snprintf(fraction, sizeof fraction, ".%02lld", cents % 100);
      return std::string(*number < 0 ? "-" : "") + Grouped(std::to_string(cents / 100)) + fraction;
    }
    case Kind::Whole: {
      if (!number) return {};
      // Whole rows round to an integer and show negatives in parentheses: -1234 gives "(1,234)".
      std::string digits = std::to_string(static_cast<long long>(std::llround(std::fabs(*number))));
      return *number < 0 ? "(" + Grouped(digits) + ")" : Grouped(digits);
    }
    case Kind::Date: {
      char text[16];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
      return text;
    }
  }
  return {};
}

std::optional<std::string> BidInfoRow::SetFromText(const std::string& typed) {
  switch (kind) {
    case Kind::Text: text = typed; return std::nullopt;
    case Kind::Decimal:
    case Kind::Whole: {
      // Blank input clears the number without an error, so IsFilled then reports the row as
      // unfilled.
      if (TrimAscii(typed).empty()) {
        number.reset();
        return std::nullopt;
      }
      auto value = ParseNumber(typed);
      // The range is 0 to kMaxNumber inclusive. Whole rows also refuse fractions: 12.5 fails the
      // floor check. The error text repeats the row name and the text as typed.
      bool whole = value && std::floor(*value) == *value;
      if (!value || *value < 0 || *value > kMaxNumber || (kind == Kind::Whole && !whole))
        return name + "：" + typed + " 不是有效的" + (kind == Kind::Whole ? "整数" : "数值") +
               "（范围 0 到 99,999,999,999）";
      number = value;
      return std::nullopt;
    }
    case Kind::Date: {
      // The trimmed text must be exactly 10 characters. The stored form, which ParseStoredDate
      // accepts, is therefore refused here.
      auto parsed = ParseStoredDate(TrimAscii(typed));
      if (!parsed || TrimAscii(typed).size() != 10) return name + "：" + typed + " 不是有效的日期（YYYY-MM-DD）";
      date = *parsed;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void BidInformation::Build(const fs::path& pbbfFile, UserInterface& ui) {
  // Rows are cleared first. A missing file, a missing current method, or an empty or absent field
  // list returns before the date row is added, so the form ends up with no rows.
  rows_.clear();
  std::error_code ec;
  if (!fs::exists(pbbfFile, ec)) return;
  auto pbbf = NewXmlDoc("PBBFLB");
  LoadXmlDoc(*pbbf, pbbfFile, true, &ui);
  XmlNode method = FirstCurrentMethod(*pbbf);
  if (!method) {
    Tell(ui, "加载失败，无法定位当前评标办法设置！");
    return;
  }
  XmlNode fields = method.child("SGTBS").child("SGTBSFIELDS");
  if (!fields || IsEmptyElement(fields)) return;
  for (XmlNode field : fields.children()) {
    // Only element children whose TBRTX is exactly "1" become rows, in document order.
    if (field.type() != pugi::node_element || Attr(field, "TBRTX") != "1") continue;
    BidInfoRow row;
    row.code = Attr(field, "CODE");
    row.name = Attr(field, "NAME");
    row.kind = KindOf(Attr(field, "TYPE"));
    rows_.push_back(row);
  }
  // The date row is always last and has code "RQ". dateRow makes LoadAnswers and Save use the
  // SGTBS root's DATE attribute instead of the field list.
  BidInfoRow date;
  date.code = "RQ";
  date.name = "日期";
  date.kind = BidInfoRow::Kind::Date;
  date.dateRow = true;
  rows_.push_back(date);
}

void BidInformation::LoadAnswers(const fs::path& sgtbsFile) {
  std::error_code ec;
  if (!fs::exists(sgtbsFile, ec)) return;
  auto record = NewXmlDoc("SGTBS");
  // A record that fails to load leaves the rows unchanged; with no ui given, no message is shown
  // here.
  if (!LoadXmlDoc(*record, sgtbsFile, false, nullptr)) return;
  XmlNode root = RootOf(*record);
  XmlNode fields = root.child("SGTBSFIELDS");
  // This return comes before the row loop, so a record without a field list leaves even the date
  // row untouched.
  if (!fields) return;
  for (auto& row : rows_) {
    if (row.dateRow) {
      // An absent or unreadable DATE keeps the row's current date.
      if (auto date = ParseStoredDate(Attr(root, "DATE"))) row.date = *date;
      continue;
    }
    // Every field with the row's CODE is applied, so with duplicate codes the last non-blank value
    // wins.
    for (XmlNode field : fields.children()) {
      if (field.type() != pugi::node_element || Attr(field, "CODE") != row.code) continue;
      std::string value = Attr(field, "VALUE");
      // Blank stored values are skipped, so the row keeps what it held.
      if (TrimAscii(value).empty()) continue;
      switch (row.kind) {
        case BidInfoRow::Kind::Text: row.text = value; break;
        case BidInfoRow::Kind::Decimal:
        // A stored value that does not parse becomes 0 instead of leaving the row unfilled.
        case BidInfoRow::Kind::Whole: row.number = ParseNumber(value).value_or(0.0); break;
        case BidInfoRow::Kind::Date: row.date = ParseStoredDate(value).value_or(BidDate::Today()); break;
      }
    }
  }
}

bool BidInformation::CheckFilled(UserInterface& ui) const {
  for (const auto& row : rows_) {
    if (!row.IsFilled()) {
      // Stops at the first unfilled row, so one message is shown however many rows are empty.
      Tell(ui, std::string("投标信息所有内容") + "必须填写" + "\r\n");
      return false;
    }
  }
  return true;
}

bool BidInformation::Save(const fs::path& pbbfFile, const fs::path& sgtbsFile, UserInterface& ui) const {
  auto pbbf = NewXmlDoc("PBBFLB");
  std::error_code ec;
  bool present = fs::exists(pbbfFile, ec);
  // A missing file does not count as invalid here; it goes on and fails when the method is looked
  // up.
  if (!LoadXmlDoc(*pbbf, pbbfFile, true, &ui) && present) {
    // The method file is there but cannot be read: nothing to build the record from.
    Tell(ui, "无效的评标办法模版！");
    return false;
  }
  XmlNode method = FirstCurrentMethod(*pbbf);
  if (!method) {
    Tell(ui, "保存失败，无法定位当前评标办法设置！");
    return false;
  }
  XmlNode answered = method.child("SGTBS");
  // A method without SGTBS counts as success, and nothing is written.
  if (!answered) return true;
  XmlNode fields = answered.child("SGTBSFIELDS");
  // Values go into the freshly read method document, which is never saved; only the copy below
  // reaches disk. With an empty field list even DATE is not set, and SGTBS is copied as it stands.
  if (fields && !IsEmptyElement(fields)) {
    for (const auto& row : rows_) {
      if (row.dateRow) {
        SetAttr(answered, "DATE", row.date.StoredForm());
        continue;
      }
      for (XmlNode field : fields.children())
        if (field.type() == pugi::node_element && Attr(field, "CODE") == row.code)
          SetAttr(field, "VALUE", row.StoredValue());
    }
  }
  // The record holds only a declaration and a deep copy of SGTBS, so SGTBS becomes the root that
  // LoadAnswers reads.
  XmlDoc record;
  record.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
  record.append_copy(answered);
  try {
    SaveXmlDoc(record, sgtbsFile);
  } catch (const XmlError& e) {
    Tell(ui, e.what());
    return false;
  }
  return true;
}

// Returns the first row with that code. The pointer points into rows_, so it is no longer valid
// after Build runs again.
BidInfoRow* BidInformation::Find(const std::string& code) {
  for (auto& row : rows_)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace tbm
