// The bid's inspection list from the command line: printed, or priced like the grid.
#include <iostream>
#include <optional>
#include <set>
#include <vector>

#include "cli/BidCommands.h"
#include "editors/InspectionList.h"
#include "workspace/BidSession.h"
#include "workspace/DocumentTypes.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// Title given to every message box this command shows.
constexpr const char* kCaption = "检（监）测清单";
constexpr const char* kUsageText =
    "inspection FILE [--table JC1|JC2]\n"
    "inspection FILE --price ROW-PATH=VALUE ... [--total ROW-PATH=VALUE ...]";

// One requested cell change: the row path before '=', the column chosen by the option (--price
// gives kColUnitPrice, --total gives kColTotal) and the text after '='.
struct CellEdit {
  std::string path;
  int column;
  std::string value;
};

// Compares the code with each layout's code in kInspectionTables order; an unknown code gives
// nothing, which CmdInspection turns into the usage text.
std::optional<InspectionTable> TableByCode(const std::string& code) {
  for (InspectionTable table : kInspectionTables)
    if (code == LayoutOf(table).code) return table;
  return std::nullopt;
}

// The quotation file of the bid's own list (TBJJCGL), when the bid has one.
std::optional<fs::path> BidListFile(CliContext& c, BidSession& bid) {
  // EnsureLinkedFiles runs before LinkedFile is asked for the path. A missing node, an unlinked
  // node and a path that is not a regular file all end in the same message and nothing; the
  // error_code keeps is_regular_file from throwing on a path it cannot examine.
  const XmlNode node = FindDescendant(bid.TBS(), "TBJJCGL");
  if (node) bid.EnsureLinkedFiles({node}, c.control);
  std::optional<fs::path> file = node ? bid.LinkedFile(node) : std::nullopt;
  std::error_code ec;
  if (file && fs::is_regular_file(*file, ec)) return file;
  c.ui.ShowMsgBox("投标书中没有检（监）测清单", kCaption, ErrorFlags());
  return std::nullopt;
}

// Prints one tab-separated line per row: its path, then number, name, quantity, unit price and
// total as CellText gives them. A row whose quantity is not a number also raises an info box
// saying its total counts as 0. A last line gives the table code, its total (HJ) and its date
// (TBRQ).
void PrintTable(CliContext& c, const InspectionList& list, InspectionTable table) {
  const std::string code = LayoutOf(table).code;
  for (const InspectionRow* row : list.AllRows(table)) {
    std::cout << row->path;
    for (int column : {kColNumber, kColName, kColQuantity, kColUnitPrice, kColTotal})
      std::cout << "\t" << list.CellText(*row, column);
    std::cout << "\n";
    if (list.QuantityIsNoNumber(*row))
      c.ui.ShowMsgBox(row->path + "：数量不是数字，合价按 0 计", kCaption, InfoFlags());
  }
  std::cout << code << "\tHJ=" << list.TableTotal(table) << "\tTBRQ=" << list.TableDate(table) << "\n";
}

// The --price and --total arguments in that order; nothing when one is not PATH=VALUE.
std::optional<std::vector<CellEdit>> ReadEdits(CliContext& c) {
  std::vector<CellEdit> edits;
  // All --price edits come before all --total edits, whatever order they were typed in. Example:
  // "1.2=35" under --price gives path "1.2", column kColUnitPrice and value "35". "=35" is refused
  // because eq is 0, while "1.2=" passes with an empty value.
  for (const auto& [option, column] : {std::pair{"--price", kColUnitPrice}, std::pair{"--total", kColTotal}}) {
    auto given = c.args.options.find(option);
    if (given == c.args.options.end()) continue;
    for (const std::string& text : given->second) {
      const auto eq = text.find('=');
      if (eq == std::string::npos || eq == 0) {
        c.ui.ShowMsgBox(std::string(option) + " 需要 ROW-PATH=VALUE：" + text, kCaption, ErrorFlags());
        return std::nullopt;
      }
      edits.push_back({text.substr(0, eq), column, text.substr(eq + 1)});
    }
  }
  return edits;
}

// Applies the edits like the grid; stops at the first that is refused. Returns the tables
// that changed, or nothing after a refusal.
std::optional<std::set<InspectionTable>> ApplyEdits(CliContext& c, InspectionList& list,
                                                    const std::vector<CellEdit>& edits) {
  // Edits are applied one by one to the list in memory. The first unknown path, non-editable cell
  // or Refused outcome returns nothing, and CmdInspection then exits without saving any of them.
  // Only a Changed outcome marks the row's table; other outcomes let the loop go on without
  // marking it.
  std::set<InspectionTable> changed;
  for (const CellEdit& edit : edits) {
    InspectionRow* row = list.FindRow(edit.path);
    if (!row) {
      c.ui.ShowMsgBox("清单中没有这一行：" + edit.path, kCaption, ErrorFlags());
      return std::nullopt;
    }
    if (!list.CanEdit(*row, edit.column)) {
      c.ui.ShowMsgBox(edit.path + " 是分组行，不能报价", kCaption, ErrorFlags());
      return std::nullopt;
    }
    const EditOutcome outcome = list.Edit(row, edit.column, edit.value, c.ui);
    if (outcome == EditOutcome::Refused) return std::nullopt;
    if (outcome == EditOutcome::Changed) changed.insert(row->table);
    if (list.QuantityIsNoNumber(*row))
      c.ui.ShowMsgBox(edit.path + "：数量不是数字，合价按 0 计", kCaption, InfoFlags());
  }
  return changed;
}

}  // namespace

int CmdInspection(CliContext& c) {
  // Exactly one positional (the bid file) and only the three known options are accepted; anything
  // else prints the usage.
  if (c.args.positionals.size() != 1) return Usage(kUsageText);
  for (const auto& [option, values] : c.args.options)
    if (option != "--table" && option != "--price" && option != "--total") return Usage(kUsageText);
  const auto edits = ReadEdits(c);
  if (!edits) return 1;
  // Any --price or --total switches to editing. --table only narrows printing, so combining it
  // with edits, or giving an unknown code, is a usage error.
  const bool editing = !edits->empty();
  std::optional<InspectionTable> only;
  if (auto code = c.args.Value("--table")) {
    only = TableByCode(*code);
    if (!only || editing) return Usage(kUsageText);
  }

  BidSession bid = NewSession(c);
  if (!OpenBidArg(c, bid)) return 1;
  // Edits are refused unless the opened bid's type is kTypeTbt; printing works on any bid
  // OpenBidArg accepts.
  if (editing && bid.FBSType() != kTypeTbt) {
    c.ui.ShowMsgBox("只有可编辑投标文件 (.tbt) 的检（监）测清单可以报价", kCaption, ErrorFlags());
    return 1;
  }
  const auto file = BidListFile(c, bid);
  if (!file) return 1;
  InspectionList list;
  // Load's second argument is true only when this run prints without editing.
  if (!list.Load(*file, !editing, c.ui)) return 1;

  std::set<InspectionTable> shown;
  if (editing) {
    const auto changed = ApplyEdits(c, list, *edits);
    if (!changed) return 1;
    // Nothing is written unless the list reports a modification. When it does, the list file is
    // saved first, then the bid is told of the change and its package is rewritten to its own
    // file.
    if (list.Modified()) {
      list.Save();
      bid.NotifyDocumentChanged();
      bid.SaveBidPackage(bid.FTBSFile(), c.control);
    }
    // After edits, only the tables that changed are printed. Otherwise every table the list has is
    // printed, narrowed to --table when given, in the std::set's order.
    shown = *changed;
  } else {
    for (InspectionTable table : kInspectionTables)
      if (list.HasTable(table) && (!only || *only == table)) shown.insert(table);
  }
  for (InspectionTable table : shown) PrintTable(c, list, table);
  return 0;
}

}  // namespace tbm
