/*
 * Edits the bid's answers to an evaluation procedure stored in tbxy.xml. Load reads the PBLC tree
 * (PBBZ, PBKM, PBYS) and the PDF file nodes of config.xml; the files are read only when a
 * procedure exists. Focusing a factor copies the Pages of its TBWJXY children onto the file rows
 * whose YWJM matches. FillPages creates or updates one such child and saves the whole document at
 * once, undoing the change when the save fails. Page counts are read lazily, cached per file, and
 * used to flag out-of-range pages. RunTechnicalResponse wraps the dialog and compares file digests
 * to report a change.
 */
#include "editors/TechnicalResponse.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "core/UserInterface.h"
#include "editors/InspectionList.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// One child of a factor element per answered file, holding that file's pages.
constexpr const char* kResponseElement = "TBWJXY";

// A whole page number: digits only, nothing else.
std::optional<int> PageNumber(const std::string& text) {
  // Nine digits at most keeps every accepted value within int, since 999999999 is below 2^31.
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "12" or "6-8": the pages the piece names, first to last as written.
std::optional<std::pair<int, int>> PageRun(const std::string& piece) {
  // A plain number is a run of one page. Otherwise exactly one dash must split two plain numbers,
  // so "-3" and "6-" give nothing.
  if (auto page = PageNumber(piece)) return std::pair{*page, *page};
  const auto dash = piece.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto first = PageNumber(piece.substr(0, dash));
  const auto last = PageNumber(piece.substr(dash + 1));
  if (!first || !last) return std::nullopt;
  return std::pair{*first, *last};
}

// Puts an attribute back as it was before an edit, removing it when it was absent, so a failed
// save leaves no trace in the document.
void RestoreAttr(XmlNode node, const char* name, const std::optional<std::string>& previous) {
  if (previous) SetAttr(node, name, *previous);
  else node.remove_attribute(name);
}

std::optional<std::string> AttrIfPresent(XmlNode node, const char* name) {
  if (!node.attribute(name)) return std::nullopt;
  return Attr(node, name);
}

template <typename Row>
void CollectFactors(const std::vector<std::unique_ptr<Row>>& rows, std::vector<const ResponseTreeRow*>& out) {
  for (const auto& row : rows) {
    if (row->IsFactor()) out.push_back(row.get());
    CollectFactors(row->children, out);
  }
}

}  // namespace

// "3,6-8,a" with 7 pages gives "3" (page 3), ",", "6-8" (page 6, marked because 8 > 7), "," and
// "a" (no page). Each comma becomes its own piece, and empty text between commas adds nothing.
std::vector<PageListPiece> SplitPageList(const std::string& pages, std::optional<int> pageCount) {
  std::vector<PageListPiece> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = pages.find(',', start);
    const std::string text = pages.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!text.empty()) {
      PageListPiece piece{text, std::nullopt, false};
      if (const auto run = PageRun(text)) {
        piece.firstPage = run->first;
        // The lambda is only called after pageCount was checked, so the dereference always finds a
        // value.
        const auto outside = [&](int page) { return page < 1 || page > *pageCount; };
        piece.outsideFile = pageCount && (outside(run->first) || outside(run->second));
      }
      pieces.push_back(std::move(piece));
    }
    if (comma == std::string::npos) break;
    pieces.push_back({",", std::nullopt, false});
    start = comma + 1;
  }
  return pieces;
}

TechnicalResponse::TechnicalResponse(Clock clock, PageCounter pageCounter)
    : clock_(std::move(clock)), pageCounter_(std::move(pageCounter)) {}

void TechnicalResponse::Load(const fs::path& workDir, const fs::path& configFile, const fs::path& tbxyFile,
                             bool readOnly, UserInterface& ui) {
  // Every piece of state from an earlier Load is reset before loading, so rows and cached counts
  // from another bid cannot remain.
  workDir_ = workDir;
  configFile_ = configFile;
  tbxyFile_ = tbxyFile;
  readOnly_ = readOnly;
  tree_.clear();
  files_.clear();
  rows_.clear();
  pageCounts_.clear();
  focused_ = nullptr;
  selectedFileRow_ = -1;
  LoadTree(ui);
  // Without a procedure there is nothing to answer, and no file is offered either.
  if (!procedure_) return;
  LoadFiles(ui);
  if (!rows_.empty()) selectedFileRow_ = 0;
}

void TechnicalResponse::LoadTree(UserInterface& ui) {
  doc_ = NewXmlDoc("TBXY");
  LoadXmlDoc(*doc_, tbxyFile_, true, &ui);
  procedure_ = RootOf(*doc_).child("PBLC");
  if (!procedure_) return;
  // The returned pointer stays valid as the vector grows, because the row lives behind its
  // unique_ptr.
  auto addRow = [](ResponseTreeRow::Kind kind, XmlNode element, ResponseTreeRow* parent,
                   std::vector<std::unique_ptr<ResponseTreeRow>>& rows) {
    auto row = std::make_unique<ResponseTreeRow>();
    row->kind = kind;
    row->element = element;
    row->code = Attr(element, "CODE");
    row->name = Attr(element, "NAME");
    if (kind == ResponseTreeRow::Kind::Factor) row->text = Attr(element, "TEXT");
    row->parent = parent;
    rows.push_back(std::move(row));
    return rows.back().get();
  };
  // Only PBBZ, then PBKM, then PBYS nesting is read. Other children are not shown.
  for (XmlNode standard : procedure_.children("PBBZ")) {
    ResponseTreeRow* standardRow = addRow(ResponseTreeRow::Kind::Standard, standard, nullptr, tree_);
    for (XmlNode subject : standard.children("PBKM")) {
      ResponseTreeRow* subjectRow = addRow(ResponseTreeRow::Kind::Subject, subject, standardRow, standardRow->children);
      for (XmlNode factor : subject.children("PBYS"))
        addRow(ResponseTreeRow::Kind::Factor, factor, subjectRow, subjectRow->children);
    }
  }
}

void TechnicalResponse::LoadFiles(UserInterface& ui) {
  auto config = NewXmlDoc("QVRDZBS");
  LoadXmlDoc(*config, configFile_, true, &ui);
  const XmlNode tbs = RootOf(*config).child("XMXX").child("TBS");
  std::vector<XmlNode> nodes;
  if (tbs) ListFileNodesUnder(tbs, nodes);
  for (XmlNode node : nodes) {
    // Only nodes whose WJKZM is ".pdf" in any letter case become file rows.
    if (ToLowerAscii(Attr(node, "WJKZM")) != ".pdf") continue;
    TTbsWjjd file;
    file.WJM = Attr(node, "WJM");
    file.YWJM = Attr(node, "fcWjm");
    file.WJLJ = Attr(node, "WJLJ");
    file.WJLX = Attr(node, "WJLX");
    file.size = node.attribute("fnWjdx").as_ullong();
    file.WJKZM = Attr(node, "WJKZM");
    files_.push_back(std::move(file));
    // File rows follow files_ one to one, starting with no pages and no link.
    rows_.push_back({files_.size() - 1, {}, {}});
  }
  // One empty cache slot per file, meaning its count is not read yet.
  pageCounts_.resize(files_.size());
}

bool TechnicalResponse::SelectTreeRow(const ResponseTreeRow* row) {
  focused_ = row;
  if (row && row->IsFactor()) {
    // Every row is cleared first, so a file the new factor never answered shows no pages left from
    // the previous factor.
    for (ResponseFileRow& fileRow : rows_) {
      fileRow.pages.clear();
      fileRow.link = XmlNode();
    }
    // Responses are found again by the name the list shows; a later one of the same name wins.
    for (XmlNode response : ResponsesOf(*row))
      for (ResponseFileRow& fileRow : rows_)
        if (files_[fileRow.file].YWJM == Attr(response, "YWJM")) {
          fileRow.pages = Attr(response, "Pages");
          fileRow.link = response;
        }
  }
  return CanFillPages();
}

bool TechnicalResponse::CanFillPages() const {
  // Needs a focused factor with a parent subject, because NewResponse copies that subject's code
  // and name.
  return !readOnly_ && !tree_.empty() && focused_ && focused_->IsFactor() && focused_->parent && !rows_.empty();
}

std::optional<fs::path> TechnicalResponse::FileToShow(std::size_t row) const {
  if (row >= rows_.size()) return std::nullopt;
  // Nothing when WJLJ does not resolve, is not a regular file (the error_code keeps the check from
  // throwing), or lacks a .pdf extension.
  const std::optional<fs::path> file = ResolveInside(workDir_, files_[rows_[row].file].WJLJ);
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) return std::nullopt;
  if (ToLowerAscii(PathToUtf8(file->extension())) != ".pdf") return std::nullopt;
  return file;
}

XmlNode TechnicalResponse::NewResponse(const ResponseTreeRow& factor, const TTbsWjjd& file) const {
  // The factor's place in the procedure, from the procedure element down, by element names
  // and by their MC captions.
  std::vector<XmlNode> chain;
  // Walks up from the factor to the procedure element, stopping at the document node if no such
  // element is met.
  for (XmlNode node = factor.element; node && node.type() == pugi::node_element; node = node.parent()) {
    chain.push_back(node);
    if (std::string(node.name()) == procedure_.name()) break;
  }
  std::reverse(chain.begin(), chain.end());
  std::string codePath, namePath;
  for (XmlNode node : chain) {
    // Each step ends in a backslash, e.g. "PBLC\PBBZ\PBKM\PBYS\", and namePath holds the matching
    // MC captions.
    codePath += std::string(node.name()) + "\\";
    namePath += Attr(node, "MC") + "\\";
  }
  // A non-const copy of the handle to the same element, so a child can be appended through it.
  XmlNode factorElement = factor.element;
  XmlNode response = factorElement.append_child(kResponseElement);
  SetAttr(response, "PBBFLJCODE", codePath);
  SetAttr(response, "PBBFLJNAME", namePath);
  SetAttr(response, "PBKMCODE", factor.parent->code);
  SetAttr(response, "PBKMNAME", factor.parent->name);
  SetAttr(response, "PBYSCODE", factor.code);
  SetAttr(response, "PBYSNAME", factor.name);
  SetAttr(response, "WJLJ", file.WJLJ);
  SetAttr(response, "WJM", file.WJM);
  SetAttr(response, "YWJM", file.YWJM);
  return response;
}

bool TechnicalResponse::FillPages(const std::string& typed) {
  if (!CanFillPages() || selectedFileRow_ < 0 || selectedFileRow_ >= static_cast<int>(rows_.size())) return false;
  ResponseFileRow& row = rows_[selectedFileRow_];
  // Prior values are captured before any change, so the rollback below can restore them.
  const bool created = !row.link;
  XmlNode response = created ? NewResponse(*focused_, files_[row.file]) : row.link;
  const auto previousPages = AttrIfPresent(response, "Pages");
  const auto previousEdit = AttrIfPresent(response, "LastEdit");

  const std::string pages = NormalizePageList(TrimAscii(typed));
  SetAttr(response, "Pages", pages);
  // The stamp comes from the injected clock, and is given in the list's own date-time text.
  SetAttr(response, "LastEdit", ListDateTimeText(clock_()));
  try {
    SaveXmlDoc(*doc_, tbxyFile_);
  } catch (const XmlError&) {
    // The file was not replaced: the document goes back to what the file holds.
    if (created) {
      XmlNode factor = focused_->element;
      factor.remove_child(response);
    } else {
      RestoreAttr(response, "Pages", previousPages);
      RestoreAttr(response, "LastEdit", previousEdit);
    }
    throw;
  }
  // The link is stored only after the save succeeded.
  row.link = response;
  // File rows sharing a YWJM were all linked to the same response by SelectTreeRow, so each of
  // them shows the new pages.
  for (ResponseFileRow& other : rows_)
    if (other.link == response) other.pages = pages;
  return true;
}

std::optional<int> TechnicalResponse::PageCountOf(std::size_t row) const {
  // Without a counter nothing is cached, so a counter would still be asked later.
  if (row >= rows_.size() || !pageCounter_) return std::nullopt;
  auto& count = pageCounts_[rows_[row].file];
  if (!count) {
    const auto file = FileToShow(row);
    // An unreadable or missing file is cached as an empty inner value, so the counter is asked
    // once per file.
    count = file ? pageCounter_(*file) : std::nullopt;
  }
  return *count;
}

std::vector<PageListPiece> TechnicalResponse::PagePieces(std::size_t row) const {
  if (row >= rows_.size()) return {};
  // An empty page list needs no pieces, and the file's pages are not counted for it.
  if (rows_[row].pages.empty()) return {};
  return SplitPageList(rows_[row].pages, PageCountOf(row));
}

std::string TechnicalResponse::OutsidePagesNote(std::size_t row) const {
  std::string outside;
  for (const PageListPiece& piece : PagePieces(row))
    if (piece.outsideFile) outside += (outside.empty() ? "" : "、") + piece.text;
  const std::optional<int> count = PageCountOf(row);
  if (outside.empty() || !count) return {};
  return "第 " + outside + " 页不在文件中（文件共 " + std::to_string(*count) + " 页）";
}

std::vector<const ResponseTreeRow*> TechnicalResponse::Factors() const {
  std::vector<const ResponseTreeRow*> factors;
  CollectFactors(tree_, factors);
  return factors;
}

const ResponseTreeRow* TechnicalResponse::FindFactor(const std::string& code) const {
  // A linear search in tree order, so the first of two factors sharing a code wins.
  for (const ResponseTreeRow* factor : Factors())
    if (factor->code == code) return factor;
  return nullptr;
}

std::vector<XmlNode> TechnicalResponse::ResponsesOf(const ResponseTreeRow& factor) {
  std::vector<XmlNode> responses;
  // Static, as it reads only the factor's element.
  for (XmlNode response : factor.element.children(kResponseElement)) responses.push_back(response);
  return responses;
}

void RunTechnicalResponse(const TechnicalResponseTarget& target,
                          const std::function<void(const TechnicalResponseTarget&)>& runDialog,
                          const std::function<std::string(const fs::path&)>& digest,
                          const std::function<void()>& markModified, UserInterface& ui) {
  // The checks run in order, an open bid and then an existing tbxy.xml, each refused with its own
  // message before the dialog runs.
  if (target.tbsFile.empty()) {
    ui.ShowMsgBox("请先打开电子标书", "提示", InfoFlags());
    return;
  }
  std::error_code ec;
  if (target.tbxyFile.empty() || !fs::is_regular_file(target.tbxyFile, ec)) {
    ui.ShowMsgBox("投标响应配置文件丢失！\r\n请重新创建投标书。", "配置文件丢失", ErrorFlags());
    return;
  }
  // The digest before the dialog is the baseline. A file missing afterwards counts as empty text,
  // so a deletion counts as a change.
  const std::string before = digest(target.tbxyFile);
  // A list written before the dialog failed is in the working folder all the same: the bid
  // counts as changed whichever way the dialog ended.
  auto markWhenChanged = [&] {
    std::error_code missing;
    const std::string after = fs::exists(target.tbxyFile, missing) ? digest(target.tbxyFile) : std::string();
    if (after != before && markModified) markModified();
  };
  try {
    runDialog(target);
  } catch (...) {
    // The nested try makes sure a failing digest cannot replace the dialog's exception, which is
    // rethrown unchanged.
    try {
      markWhenChanged();
    } catch (...) {
      // The dialog's own error is the one to report.
    }
    throw;
  }
  markWhenChanged();
}

// The error text after a fixed prefix naming the routine, separated by CRLF.
std::string TbxyErrorLogText(const std::string& error) { return "uTbxyFrm.ExecTbxy() 调用错误信息：\r\n" + error; }

}  // namespace tbm
