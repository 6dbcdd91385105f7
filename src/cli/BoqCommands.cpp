// tbm-cli boq: the checks a bill of quantities passes before it is added to a bid, and what
// the viewer shows of it.
#include <iostream>
#include <string>

#include "cli/BidCommands.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "quantities/QDProjectCheck.h"
#include "quantities/QDSchemaCheck.h"
#include "quantities/QDStandard.h"
#include "quantities/QDView.h"
#include "quantities/XmlStream.h"
#include "workspace/BidSession.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBoqUsage = "boq check FILE.xml [--bid BID] | boq show FILE.xml [PATH-CODE]";

// Unknown, and any value outside the enumerators, falls through to "未知".
const char* StandardName(QDStandard standard) {
  switch (standard) {
    case QDStandard::Zhejiang: return "浙江省标准";
    case QDStandard::Hangzhou: return "杭州市标准";
    case QDStandard::Unknown: break;
  }
  return "未知";
}

// One line per row: texts of several lines are kept on it.
std::string OneLine(std::string_view text) {
  // Each line break becomes a literal backslash-n, and a CR LF pair counts as one break. Tabs
  // become blanks so they cannot be mistaken for column separators: "a\r\nb\tc" prints as a\nb c.
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') line += "\\n";
    else if (text[i] == '\t') line += ' ';
    else line += text[i];
  }
  return line;
}

// The number the tool's report has always shown for a bill that fails its schema check.
std::string SchemaFailureCode(BillSchemaResult outcome) {
  // UnsupportedStandard reports 1, and every other failing outcome reports 2.
  return outcome == BillSchemaResult::UnsupportedStandard ? "1" : "2";
}

int CheckBill(CliContext& c, const fs::path& file) {
  const QDStandard standard = GetQDStandard(file, &c.ui);
  // Both the enum's numeric value and its name are printed, even for Unknown.
  std::cout << "标准\t" << static_cast<int>(standard) << "\t" << StandardName(standard) << "\n";
  // The schema check's log lines go to the application log; an empty logFile logs nothing.
  const QDSchemaResult schema = CheckQDSchema(
      file, c.app.TempDir, nullptr, [&c](const std::string& text) { WriteAppLogTo(c.logFile, text); }, c.control);
  std::cout << "XSD校验\t" << (schema.passed() ? "通过" : "不通过（" + SchemaFailureCode(schema.outcome) + "）")
            << "\n";
  if (!schema.passed()) std::cout << schema.report << "\n";
  // The exit status is 0 only when the schema check and, if --bid was given, the project check
  // both pass.
  bool passed = schema.passed();

  if (const auto bidArg = c.args.Value("--bid")) {
    // Only the project description is read: the bid opens without the key.
    BidSession bid(WorkspaceSetupOf(c.app));
    const fs::path bidFile = AbsolutePathArg(*bidArg);
    std::error_code ec;
    if (!fs::is_regular_file(bidFile, ec)) {
      c.ui.ShowMsgBox("文件不存在！", "提示", ErrorFlags());
      return 1;
    }
    if (!bid.LoadTBS(bidFile, c.ui, c.control)) return 1;
    // Compares the bill with the project description (XMXX) of the opened bid.
    const QDProjectResult project = CheckQDProject(file, bid.XMXX(), nullptr);
    std::cout << "标段检查\t" << (project.passed ? "通过" : "不通过") << "\n";
    if (!project.passed) std::cout << project.message;
    passed = passed && project.passed;
  }
  return passed ? 0 : 1;
}

// Indents two blanks per depth and recurses depth-first, so children follow their parent.
void PrintTree(const QDTreeRow& row) {
  std::cout << std::string(static_cast<std::size_t>(row.depth) * 2, ' ') << row.pathCode << "\t" << OneLine(row.text)
            << "\n";
  for (const QDTreeRow& child : row.children) PrintTree(child);
}

// Nesting shows as two blanks per level before the first cell.
void PrintRows(const QDPageInfo& page, const std::vector<QDRow>& rows) {
  std::string header;
  for (const QDColumn& column : page.columns) header += (header.empty() ? "" : "\t") + std::string(column.caption);
  std::cout << header << "\n";
  // Levels are filled in one pass, which relies on each parent coming before its children. Parents
  // [-1, 0, 1] give levels 0, 1, 2.
  std::vector<int> levels(rows.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].parent >= 0) levels[i] = levels[static_cast<std::size_t>(rows[i].parent)] + 1;
    std::string line(static_cast<std::size_t>(levels[i]) * 2, ' ');
    for (std::size_t column = 0; column < page.columns.size(); ++column)
      line += (column ? "\t" : "") + OneLine(rows[i].Cell(static_cast<int>(column)));
    std::cout << line << "\n";
  }
}

int ShowBill(CliContext& c, const fs::path& file) {
  const QDStandard standard = GetQDStandard(file, &c.ui);
  // Only the Zhejiang standard can be shown; any other gets the notice for that standard.
  if (standard != QDStandard::Zhejiang) {
    c.ui.ShowMsgBox(QDNoticeFor(standard), "提示", ErrorFlags());
    return 1;
  }
  // Without a path code, the whole project tree is printed.
  if (c.args.positionals.size() < 3) {
    PrintTree(LoadQDProjectTree(file, c.control, XmlReadExtent::WholeFile));
    return 0;
  }
  const auto selection = ParsePathCode(c.args.positionals[2]);
  if (!selection) return Usage("PATH-CODE 形如 0、0-1 或 0-1-0");
  QDNodeContent content;
  // Fills the content of every page for the selected node and returns the page the viewer would
  // show first.
  const QDPageId current = LoadQDNode(file, *selection, content, c.control);
  std::cout << "当前页\t" << QDPage(current).caption << "\n";
  for (const QDPageInfo& page : QDPages()) {
    const auto& shown = content[page.id];
    // Pages that the node does not show are skipped.
    if (!shown.visible) continue;
    std::cout << "\n== " << page.caption << " (" << page.objectName << ")\n";
    if (page.kind == QDPageKind::Fields) {
      for (const QDFieldValue& field : shown.fields) std::cout << field.name << "\t" << OneLine(field.value) << "\n";
    } else {
      PrintRows(page, shown.rows);
    }
  }
  return 0;
}

}  // namespace

int CmdBoq(CliContext& c) {
  const auto& p = c.args.positionals;
  if (p.size() < 2) return Usage(kBoqUsage);
  // check takes exactly the file; --bid is an option, so it does not count as a positional.
  const bool check = p[0] == "check" && p.size() == 2;
  const bool show = p[0] == "show" && (p.size() == 2 || p.size() == 3);
  if (!check && !show) return Usage(kBoqUsage);
  const fs::path file = AbsolutePathArg(p[1]);
  // An XmlReadError from either the check or the view is reported and turned into exit 1.
  try {
    return check ? CheckBill(c, file) : ShowBill(c, file);
  } catch (const XmlReadError& e) {
    ShowXmlLoadFailure(file, e, c.ui);
    return 1;
  }
}

}  // namespace tbm
