#pragma once
// The inspection list quotation (检（监）测清单及报价), embedded on the main window's page of
// the tender's list (read-only) or of the bid's own list (priced by the bidder).
#include <QWidget>

#include <array>
#include <filesystem>
#include <string>

#include "editors/InspectionList.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace tbm {

class UserInterface;
class TInspectionGrid;

// Two pages, 检测信息 and 监测信息, each with the table's 合价 and 填报日期 above a tree grid
// of its rows; "保存" in the bottom band. Only the unit price and the line total of priced
// lines can be edited, and nothing when read-only: the grids are then money green and
// "保存" is hidden.
class TfrmJJCQDBJ : public QWidget {
  Q_OBJECT
 public:
  TfrmJJCQDBJ(UserInterface& ui, QWidget* parent = nullptr);
  ~TfrmJJCQDBJ() override;

  // The caption "检（监）测清单及报价管理" followed by the suffix ("（招标）", "（投标）"),
  // shown as the window title and in the title band.
  void SetTitleSuffix(const std::string& suffix);
  void SetReadOnly(bool readOnly);
  // Loads the list file into both grids; a missing or unreadable file has been told and
  // leaves the grids empty.
  bool LoadFile(const std::filesystem::path& file);
  // The three steps the main window takes when it first shows a list.
  void Open(const std::filesystem::path& file, bool readOnly, const std::string& titleSuffix);

  QString Caption() const { return windowTitle(); }
  bool ReadOnly() const { return list_.ReadOnly(); }
  bool Modified() const { return list_.Modified(); }
  const InspectionList& List() const { return list_; }

  // "保存": writes the list and tells the main window (Saved). A failure is told; the file
  // and the modified flag stay as they were.
  bool Save();
  // Writes unsaved prices for a save of the whole bid: an entry still being typed counts.
  // Throws XmlError when the list cannot be written. Sends no notification: the bid's own
  // save follows.
  void WritePendingPrices();
  // Asks "数据已修改，是否保存？..." when there are unsaved prices; Yes saves them.
  enum class ClosingOutcome { NothingToSave, Saved, Discarded, SaveFailed };
  ClosingOutcome AskToSaveBeforeClosing();

  // Finishes the entry being typed, as leaving the cell would.
  void CommitOpenEntry();

 signals:
  // The list was written by its own "保存".
  void Saved();
  // A price or line total was changed (the list now has unsaved changes).
  void Edited();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildPage(InspectionTable table);
  void ShowTableBoxes(InspectionTable table);
  void Fill();

  UserInterface& ui_;
  InspectionList list_;
  QLabel* lblTitle_ = nullptr;
  QTabWidget* pcJJCQD_ = nullptr;
  QPushButton* btnSave_ = nullptr;
  std::array<TInspectionGrid*, 2> grids_{};
  std::array<QLineEdit*, 2> totals_{};
  std::array<QLineEdit*, 2> dates_{};
  bool readOnly_ = true;
};

}  // namespace tbm
