/*
 * Prints or changes a bid's information rows and converts an editable bid for sealing. Both
 * commands open the bid through OpenBidArg, then pass a lambda in place of the dialog that
 * ConfirmBidInformation or ConvertForSealing would show. bidinfo feeds that lambda the --set and
 * --date answers, then runs the dialog's own check and save. convert accepts only information that
 * was confirmed before and is fully filled.
 */
#include <iostream>
#include <system_error>

#include "cli/BidCommands.h"
#include "core/AppLog.h"
#include "core/CommUtil.h"
#include "core/Paths.h"
#include "editors/BidInformation.h"
#include "lifecycle/Conversion.h"
#include "workspace/BidSession.h"
#include "workspace/DocumentTypes.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// Gives the type word printed in the third column of each row.
const char* KindName(BidInfoRow::Kind kind) {
  switch (kind) {
    case BidInfoRow::Kind::Text: return "TEXT";
    case BidInfoRow::Kind::Decimal: return "DOUBLE";
    case BidInfoRow::Kind::Whole: return "NUMBER";
    case BidInfoRow::Kind::Date: return "DATE";
  }
  // Reached only when kind holds a value outside the four enumerators.
  return "";
}

// Applies the --set CODE=VALUE and --date answers to the rows; tells the person and returns
// false at the first that does not fit.
bool ApplyAnswers(CliContext& c, BidInformation& info) {
  // Every --set is split before any row is touched, so a malformed one stops the command with the
  // rows unchanged.
  std::vector<std::pair<std::string, std::string>> answers;
  if (auto sets = c.args.options.find("--set"); sets != c.args.options.end()) {
    for (const auto& set : sets->second) {
      // The first '=' splits the pair, so the value may itself hold '=': "A=1=2" gives code "A"
      // and value "1=2".
      auto eq = set.find('=');
      if (eq == std::string::npos) {
        c.ui.ShowMsgBox("--set 需要 CODE=VALUE：" + set, "投标信息", ErrorFlags());
        return false;
      }
      answers.emplace_back(set.substr(0, eq), set.substr(eq + 1));
    }
  }
  // Every row with the code is set, not just the first. Date rows are skipped, so a code that
  // matches only a date row is reported as not found.
  for (const auto& [code, value] : answers) {
    bool found = false;
    for (auto& row : info.Rows()) {
      if (row.code != code || row.dateRow) continue;
      found = true;
      if (auto problem = row.SetFromText(value)) {
        c.ui.ShowMsgBox(*problem, "投标信息", ErrorFlags());
        return false;
      }
    }
    if (!found) {
      c.ui.ShowMsgBox("投标信息中没有代码为 " + code + " 的项目", "投标信息", ErrorFlags());
      return false;
    }
  }
  // Value gives the last --date, and it goes to every date row.
  if (auto date = c.args.Value("--date")) {
    for (auto& row : info.Rows()) {
      if (!row.dateRow) continue;
      if (auto problem = row.SetFromText(*date)) {
        c.ui.ShowMsgBox(*problem, "投标信息", ErrorFlags());
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int CmdBidInfo(CliContext& c) {
  if (c.args.positionals.size() != 1) return Usage("bidinfo FILE [--set CODE=VALUE ...] [--date YYYY-MM-DD]");
  BidSession bid = NewSession(c);
  if (!OpenBidArg(c, bid)) return 1;
  const bool changing = c.args.Has("--set") || c.args.Has("--date");

  // Without answers, the rows are printed with the values stored in the bid's information record.
  if (!changing) {
    BidInformation info;
    info.Build(bid.FPbbfFile(), c.ui);
    info.LoadAnswers(BidInformationFile(bid));
    for (const auto& row : info.Rows())
      std::cout << row.code << "\t" << row.name << "\t" << KindName(row.kind) << "\t" << row.StoredValue() << "\n";
    return 0;
  }
  if (bid.FBSType() != kTypeTbt) {
    c.ui.ShowMsgBox("只有可编辑投标文件 (.tbt) 的投标信息可以修改", "投标信息", ErrorFlags());
    return 1;
  }
  // The command line stands in for the dialog: the answers given, then the dialog's own
  // check and save.
  BidInfoDialog dialog = [&](const fs::path& pbbf, const fs::path& record, bool) {
    BidInformation info;
    info.Build(pbbf, c.ui);
    info.LoadAnswers(record);
    // The && chain stops at the first failure, so a rejected answer or an unfilled row means
    // nothing is saved and ConfirmBidInformation fails.
    return ApplyAnswers(c, info) && info.CheckFilled(c.ui) && info.Save(pbbf, record, c.ui);
  };
  // On failure the bid is not saved and the command exits 1.
  if (!ConfirmBidInformation(bid, false, dialog, c.ui)) return 1;
  SaveBid(c, bid);
  return 0;
}

int CmdConvert(CliContext& c) {
  if (c.args.positionals.size() != 1) return Usage("convert FILE [-o TARGET]");
  BidSession bid = NewSession(c);
  if (!OpenBidArg(c, bid)) return 1;
  if (!bid.CanConvert()) {
    c.ui.ShowMsgBox("只有可编辑投标文件 (.tbt) 可以转换", "转换", ErrorFlags());
    return 1;
  }
  // Without a person to ask, the bid information counts as confirmed when it was confirmed
  // before (the node links its record) and every row is filled.
  BidInfoDialog dialog = [&](const fs::path& pbbf, const fs::path& record, bool) {
    // An empty WJM attribute on the SGTBS node means the information was never confirmed, so
    // conversion is refused.
    if (Attr(bid.SGTBS(), "WJM").empty()) return false;
    BidInformation info;
    info.Build(pbbf, c.ui);
    info.LoadAnswers(record);
    return info.CheckFilled(c.ui) && info.Save(pbbf, record, c.ui);
  };
  fs::path target;
  if (auto o = c.args.Value("-o")) {
    target = AbsolutePathArg(*o);
  } else {
    // Without -o, the target name is derived from the bid file and the user data folder.
    target = SealNameFromBid(bid.FTBSFile(), bid.Setup().userDataDir, true);
  }
  TimedLogEntry logEntry(c.logFile, "转换投标书", bid.FTBSFile());
  logEntry.SetTarget(target);
  ConversionResult result = ConvertForSealing(bid, target, dialog, c.ui, c.control);
  // Success is logged only when FinishConversion returns a non-empty path. The printed path is the
  // requested target.
  if (!logEntry.Finished(!FinishConversion(bid, result, target, c.ui, c.control).empty())) return 1;
  std::cout << PathToUtf8(target) << "\n";
  return 0;
}

}  // namespace tbm
