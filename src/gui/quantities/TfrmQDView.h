#pragma once
// The bill-of-quantities viewer (清单内容查看): the project tree on the left, the tables of
// the clicked row on the right, one page each. The file is read off the window's thread and
// the grids fill while it is read, so a large bill keeps the window usable. Nothing is ever
// written to the file.
#include <QWidget>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "quantities/QDView.h"
#include "quantities/XmlStream.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSplitter;
class QTabWidget;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace tbm {

class TQDRowsModel;
class UserInterface;

class TfrmQDView : public QWidget {
  Q_OBJECT
 public:
  TfrmQDView(UserInterface& ui, QWidget* parent);
  ~TfrmQDView() override;

  // Builds the project tree of another file, then shows its project row; the same file again
  // does nothing.
  void LoadQDFile(const std::filesystem::path& file);
  // Shows the tables of the focused row of the project tree, read afresh from the file.
  void ShowQDNode();

  const std::filesystem::path& LoadedFile() const { return file_; }
  // Whether a reading of the file is under way.
  bool IsLoading() const { return loading_; }

  // Rows per batch handed from the reading to the grids.
  static constexpr std::size_t kBatchRows = 500;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  class Sink;

  void CreateLeftPanel(QSplitter* splitter);
  void CreateRightPanel(QSplitter* splitter);
  QWidget* CreateFieldsPage(const QDPageInfo& page);
  QWidget* CreateGridPage(const QDPageInfo& page);

  // Runs work on the reading thread after stopping any earlier reading. Calls posted with
  // Post() reach this window only while they belong to the latest reading.
  void StartReading(std::function<void(const OperationControl&, int generation)> work);
  void StopReading();
  void Post(int generation, std::function<void()> call);
  void ReadingEnded(int generation, const std::string& failure, const std::optional<XmlReadError>& unreadable);

  void TreeRead(const QDTreeRow& root);
  void PageShown(QDPageId page);
  void FieldsRead(QDPageId page, const std::vector<QDFieldValue>& values);
  void RowsRead(QDPageId page, std::vector<QDRow> rows);
  void NodeRead(QDPageId current);
  void ClearPages();
  void FindInCurrentGrid();
  void ShowStatus(const QString& text);

  UserInterface& ui_;
  std::filesystem::path file_;

  QTreeWidget* tlBQNodes_ = nullptr;
  QTabWidget* pgcBill_ = nullptr;
  QLineEdit* edtBQSearch_ = nullptr;
  QLabel* lblBQStatus_ = nullptr;
  std::array<QWidget*, kQDPageCount> pages_{};
  std::array<TQDRowsModel*, kQDPageCount> models_{};
  std::array<QTreeView*, kQDPageCount> grids_{};
  std::array<std::vector<std::pair<std::string, QWidget*>>, kQDPageCount> fieldBoxes_{};

  std::thread reading_;
  std::atomic<bool> cancel_{false};
  int generation_ = 0;
  bool loading_ = false;
  int lastPercent_ = -1;
};

}  // namespace tbm
