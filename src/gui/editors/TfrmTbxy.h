#pragma once
// The technical response dialog: the tender's evaluation procedure on the left, the bid's PDFs
// with the pages that answer the focused factor in the middle, the selected PDF on the right.
//
// objectNames, for the window tests:
//   tvPbbz        the tree "评标步骤：" (columns 名称, 内容)
//   edtPages      "对应页码：" the page box
//   btnFillPages  "填写对应页码" (hidden when read-only)
//   lblPagesHint  how page lists are written
//   lvFiles       the list "响应文件列表" (columns 页码, 文件); a click on a page number shows
//                 that page
//   PdfView       the PDF view (read-only)
#include <QDialog>

#include <exception>
#include <filesystem>

#include "editors/TechnicalResponse.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tbm {

class PdfView;
class UserInterface;

class TfrmTbxy : public QDialog {
  Q_OBJECT
 public:
  // The model's page counter marks page numbers the file does not have; without one nothing
  // is marked.
  TfrmTbxy(bool readOnly, UserInterface& ui, TechnicalResponse::PageCounter pageCounter, QWidget* parent = nullptr);
  ~TfrmTbxy() override;

  // Loads tbxy.xml and the response files, fills the tree and the list and selects the first
  // file.
  void Load(const std::filesystem::path& workDir, const std::filesystem::path& configFile,
            const std::filesystem::path& tbxyFile);

  const TechnicalResponse& Response() const { return response_; }
  PdfView* View() const { return view_; }
  bool ReadOnly() const { return readOnly_; }
  // The error that closed the dialog, thrown again for the caller; nothing when none did.
  void RethrowError() const;

  // The page number under a point of the list's viewport; nothing when there is none.
  std::optional<int> PageAt(const QPoint& viewportPoint) const;

 public slots:
  void btnFillPagesClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* CreateTreePanel();
  QWidget* CreateFilesPanel();
  void FillTree();
  void FillFileRows();
  void ShowFileRowPages();
  void TreeRowSelected(QTreeWidgetItem* item);
  void FileRowSelected(QTreeWidgetItem* item);
  // A failure inside the dialog ends it; ExecTbxy logs it and passes it on.
  void Fail(std::exception_ptr error);

  const bool readOnly_;
  UserInterface& ui_;
  TechnicalResponse response_;
  std::exception_ptr error_;

  QTreeWidget* tvPbbz_ = nullptr;
  QLineEdit* edtPages_ = nullptr;
  QPushButton* btnFillPages_ = nullptr;
  QTreeWidget* lvFiles_ = nullptr;
  PdfView* view_ = nullptr;
};

// Runs the dialog modally, maximised. An error that ends it is written to the log as
// "uTbxyFrm.ExecTbxy() 调用错误信息：..." and passed on. An empty logFile logs nothing.
void ExecTbxy(const std::filesystem::path& workDir, const std::filesystem::path& configFile,
              const std::filesystem::path& tbxyFile, bool readOnly, UserInterface& ui,
              const std::filesystem::path& logFile, QWidget* parent);

}  // namespace tbm
