#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/XmlUtil.h"

namespace tbm {

class UserInterface;

// A calendar date as the bid information keeps it (the time is always midnight).
struct BidDate {
  int year = 0, month = 0, day = 0;
  bool operator==(const BidDate&) const = default;
  static BidDate Today();
  // "YYYY-MM-DDT00:00:00Z", the form the record stores.
  std::string StoredForm() const;
};

// One row of the bid information: a field the tender asks the bidder to fill in, or the
// date row that every record ends with.
struct BidInfoRow {
  enum class Kind { Text, Decimal, Whole, Date };
  std::string code;
  std::string name;
  Kind kind = Kind::Text;
  std::string text;                 // Text rows
  std::optional<double> number;     // Decimal and Whole rows; empty until filled
  BidDate date = BidDate::Today();  // Date rows
  bool dateRow = false;             // the record's own date, stored on the root as DATE

  // The largest amount the numeric boxes accept.
  static constexpr double kMaxNumber = 99999999999.0;
  // Text and numeric rows must hold something before the record may be confirmed.
  bool IsFilled() const;
  // The value as the record stores it.
  std::string StoredValue() const;
  // The value as a person sees it: numbers grouped ("1,234.50", "(1,234)" for negative
  // whole numbers), dates as YYYY-MM-DD.
  std::string DisplayValue() const;
  // Sets the row from typed text ("." decimal point, dates YYYY-MM-DD). Returns an error
  // text when the value does not fit the row.
  std::optional<std::string> SetFromText(const std::string& typed);
};

// The bid information form: rows built from the current evaluation method, answers loaded
// from and saved to the record sgtbs.xml.
class BidInformation {
 public:
  // Builds the rows (fields with TBRTX "1", then the date row). A missing method file gives
  // no rows; a method file without a current method is told to the person.
  void Build(const std::filesystem::path& pbbfFile, UserInterface& ui);
  // Takes the answers of an answered record; a missing record or one without field list
  // (the placeholder) leaves the rows as they are.
  void LoadAnswers(const std::filesystem::path& sgtbsFile);
  // Tells the person and returns false when a text or numeric row is empty.
  bool CheckFilled(UserInterface& ui) const;
  // Writes the answered record from a fresh read of the method file. Returns false (after
  // telling the person) when it could not be written.
  bool Save(const std::filesystem::path& pbbfFile, const std::filesystem::path& sgtbsFile, UserInterface& ui) const;

  std::vector<BidInfoRow>& Rows() { return rows_; }
  const std::vector<BidInfoRow>& Rows() const { return rows_; }
  BidInfoRow* Find(const std::string& code);

 private:
  std::vector<BidInfoRow> rows_;
};

// Number text of the record: shortest general form with up to 15 significant digits.
std::string StoredNumber(double value);
// Reads "YYYY-MM-DD..." by fixed positions; nothing when the date part is not a date.
std::optional<BidDate> ParseStoredDate(const std::string& text);

}  // namespace tbm
