#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/XmlUtil.h"

namespace tbm {

class UserInterface;

// A PDF of the bid that can answer evaluation factors: a file node below TBS of config.xml.
struct TTbsWjjd {
  std::string WJM;   // stored file name
  std::string YWJM;  // the name the list shows (fcWjm), the key by which responses are found
  std::string WJLJ;  // path inside the working folder, "/" separators
  std::string WJLX;
  std::uint64_t size = 0;  // fnWjdx
  std::string WJKZM;
};

// A row of the evaluation procedure tree: a standard (PBBZ), a subject (PBKM) or a factor
// (PBYS), linked to its element of tbxy.xml.
struct ResponseTreeRow {
  enum class Kind { Standard, Subject, Factor };
  Kind kind = Kind::Standard;
  XmlNode element;
  std::string code, name;
  std::string text;  // the factor's TEXT (内容); empty for standards and subjects
  ResponseTreeRow* parent = nullptr;
  std::vector<std::unique_ptr<ResponseTreeRow>> children;

  bool IsFactor() const { return kind == Kind::Factor; }
};

// A row of the response file list: one per response file, with the pages of the factor shown
// and the response element (TBWJXY) they come from, if any.
struct ResponseFileRow {
  std::size_t file = 0;  // index into Files()
  std::string pages;     // 页码
  XmlNode link;
};

// A piece of a page list as the list shows it: a page or a run of pages (first-last), or the
// text between them. Pages are counted from 1.
struct PageListPiece {
  std::string text;
  std::optional<int> firstPage;  // the page a click on the piece goes to
  bool outsideFile = false;      // names a page the file does not have
};
// Splits a stored page list at its commas; "6-8" is a run from 6 to 8. A piece that is no
// page number ("a", "-3", an empty piece) is kept as text without a page. With the file's page
// count, a piece naming a page below 1 or above the count is marked.
std::vector<PageListPiece> SplitPageList(const std::string& pages, std::optional<int> pageCount);

// The technical response (投标响应): for every evaluation factor of the tender's procedure, on
// which pages of which PDF of the bid it is answered. The answers live in tbxy.xml beside the
// procedure copied there when the bid was made; every accepted page list is written to the
// file at once.
class TechnicalResponse {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // How many pages a PDF has; nothing when it cannot be read.
  using PageCounter = std::function<std::optional<int>(const std::filesystem::path&)>;

  explicit TechnicalResponse(Clock clock = std::chrono::system_clock::now, PageCounter pageCounter = {});

  // Loads tbxy.xml and the response files of config.xml; failures were told with the loading
  // messages and leave the tree or the list empty. The first file row is selected.
  void Load(const std::filesystem::path& workDir, const std::filesystem::path& configFile,
            const std::filesystem::path& tbxyFile, bool readOnly, UserInterface& ui);

  bool ReadOnly() const { return readOnly_; }
  const std::vector<std::unique_ptr<ResponseTreeRow>>& Tree() const { return tree_; }
  const std::vector<TTbsWjjd>& Files() const { return files_; }
  const std::vector<ResponseFileRow>& FileRows() const { return rows_; }
  const std::string& FileRowName(std::size_t row) const { return files_[rows_[row].file].YWJM; }

  // The focused tree row changed. A factor fills the list's pages from its responses; any
  // other row leaves the list as it is. Returns whether "填写对应页码" is enabled now.
  bool SelectTreeRow(const ResponseTreeRow* row);
  const ResponseTreeRow* FocusedRow() const { return focused_; }
  bool CanFillPages() const;

  // The file row selected in the list; -1 for none.
  void SelectFileRow(int row) { selectedFileRow_ = row; }
  int SelectedFileRow() const { return selectedFileRow_; }
  // The PDF a file row shows: inside the working folder, existing, with a .pdf extension in any
  // letter case; nothing otherwise (the viewer is then emptied).
  std::optional<std::filesystem::path> FileToShow(std::size_t row) const;

  // "填写对应页码": the typed pages, trimmed and normalised, become the focused factor's
  // response for the selected file row, written to tbxy.xml at once. Returns false when
  // nothing is to be done (no factor focused, no file row selected, read-only). Throws
  // XmlError when tbxy.xml cannot be written; the document and the list are then as before.
  bool FillPages(const std::string& typed);

  // The pieces of a file row's pages, marked against its file's page count.
  std::vector<PageListPiece> PagePieces(std::size_t row) const;
  // The page count of a file row's PDF (read once); nothing when it cannot be read.
  std::optional<int> PageCountOf(std::size_t row) const;
  // "第 15、20-22 页不在文件中（文件共 12 页）" for a row naming pages its file does not have;
  // empty otherwise.
  std::string OutsidePagesNote(std::size_t row) const;

  // Every factor in tree order, and the first with a code.
  std::vector<const ResponseTreeRow*> Factors() const;
  const ResponseTreeRow* FindFactor(const std::string& code) const;
  // The stored responses of a factor (its TBWJXY children) in document order.
  static std::vector<XmlNode> ResponsesOf(const ResponseTreeRow& factor);

 private:
  void LoadTree(UserInterface& ui);
  void LoadFiles(UserInterface& ui);
  XmlNode NewResponse(const ResponseTreeRow& factor, const TTbsWjjd& file) const;

  Clock clock_;
  PageCounter pageCounter_;
  std::filesystem::path workDir_, configFile_, tbxyFile_;
  bool readOnly_ = true;
  std::unique_ptr<XmlDoc> doc_;
  XmlNode procedure_;
  std::vector<std::unique_ptr<ResponseTreeRow>> tree_;
  std::vector<TTbsWjjd> files_;
  std::vector<ResponseFileRow> rows_;
  const ResponseTreeRow* focused_ = nullptr;
  int selectedFileRow_ = -1;
  mutable std::vector<std::optional<std::optional<int>>> pageCounts_;  // per file, once read
};

// What the command "投标响应" works on: the open bid's file, working folder and descriptions,
// and whether the response may only be browsed (a formal bid).
struct TechnicalResponseTarget {
  std::filesystem::path tbsFile, workDir, configFile, tbxyFile;
  bool readOnly = true;
};
// The command around the dialog. The refusals (no bid open, tbxy.xml missing) are told to the
// person; otherwise runDialog runs and markModified is called when tbxy.xml changed, also when
// the dialog ended with an error (which is passed on). digest gives the digest text of a file's
// content (MD5).
void RunTechnicalResponse(const TechnicalResponseTarget& target,
                          const std::function<void(const TechnicalResponseTarget&)>& runDialog,
                          const std::function<std::string(const std::filesystem::path&)>& digest,
                          const std::function<void()>& markModified, UserInterface& ui);

// What ExecTbxy writes to the log when an error leaves the dialog.
std::string TbxyErrorLogText(const std::string& error);

}  // namespace tbm
