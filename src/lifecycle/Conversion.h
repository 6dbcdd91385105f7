#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/Progress.h"

namespace tbm {

class BidSession;
class IniFile;
class UserInterface;

// Shows the bid information dialog for the method file and the record; returns true when
// the person confirmed it (and the record was saved).
using BidInfoDialog =
    std::function<bool(const std::filesystem::path& pbbfFile, const std::filesystem::path& sgtbsFile, bool readOnly)>;

// Makes sure the record sgtbs.xml exists beside the bid information node and lets the
// person confirm it. A confirmed editable run links the node to the record and marks the
// bid changed. Read-only runs return true and change nothing.
bool ConfirmBidInformation(BidSession& bid, bool readOnly, const BidInfoDialog& dialog, UserInterface& ui);

// How far a conversion got: before the bid file was touched, after it was saved, or done.
enum class ConversionResult { NotConfirmed, Failed, Converted };

// The conversion after the bid information was confirmed: saves the editable bid, strips the
// tender side from the description and packs the bid ready for sealing into target. A failure
// of the save is thrown with nothing changed; any failure or cancel after it is told to the
// person and gives Failed, whose FinishConversion opens the saved bid again.
ConversionResult ConvertConfirmedBid(BidSession& bid, const std::filesystem::path& target, UserInterface& ui,
                                     const OperationControl& control = {});

// The first step of a conversion: the bid information must be confirmed; tells the person
// when it was not. Runs the dialog, so a window calls it on its own thread.
bool ConfirmForConversion(BidSession& bid, const BidInfoDialog& dialog, UserInterface& ui);

// The whole conversion as the person starts it.
ConversionResult ConvertForSealing(BidSession& bid, const std::filesystem::path& target, const BidInfoDialog& dialog,
                                   UserInterface& ui, const OperationControl& control = {});

// After a conversion: a converted bid is announced and opened; a conversion that failed
// after the bid was saved opens the saved bid again (not cancellable; when that fails the
// document is closed), so the open document matches its file; one that was not confirmed
// leaves the open document as it is. Returns the opened target, or empty.
std::filesystem::path FinishConversion(BidSession& bid, ConversionResult result, const std::filesystem::path& target,
                                       UserInterface& ui, const OperationControl& control = {});

// Converts the open editable bid into "<name>(投标签章).tbz" in UserData and opens it.
std::filesystem::path ConvertAndOpen(BidSession& bid, const BidInfoDialog& dialog, UserInterface& ui,
                                     const OperationControl& control = {});

// Where sgtbs.xml lives for the open bid: the element-name path of SGTBS below TBS.
std::filesystem::path BidInformationFile(const BidSession& bid);

// The watermark that conversion prepares for sealed PDFs (section WaterMark of the settings;
// ReadWatermarkSettings fills it, with the defaults of the settings table).
struct WatermarkSettings {
  int count = 0;
  int red = 0, green = 0, blue = 0;
  std::string fontName;
  int fontSize = 0;
  int textRepeat = 0;
  std::string prefix;
  std::string datePattern;
  std::string suffix;
  std::vector<std::pair<int, int>> positions;

  // prefix + the time in datePattern + suffix, repeated textRepeat times.
  std::string Text(std::chrono::system_clock::time_point when) const;
};
WatermarkSettings ReadWatermarkSettings(const IniFile& settings);
// Formats a local time with a pattern of YYYY/YY, MM, DD, HH, NN, SS and ZZZ (any case);
// other characters are copied.
std::string FormatDateTime(const std::string& pattern, std::chrono::system_clock::time_point when);

}  // namespace tbm
