#pragma once
// The bid information dialog: the values the tender's evaluation method asks the bidder for,
// checked and stored in the record sgtbs.xml.
#include <QDialog>
#include <QLineEdit>

#include <filesystem>
#include <optional>
#include <vector>

#include "editors/BidInformation.h"

class QPushButton;
class QScrollArea;

namespace tbm {

class UserInterface;

// An amount or a count that may also be left empty, so that the confirmation can insist on
// it being filled in. It shows the grouped form ("1,234.50") and, while the person types,
// the bare number. Amounts take at most two decimals: the record is in yuan and fen.
class TNumberEdit : public QLineEdit {
  Q_OBJECT
 public:
  TNumberEdit(BidInfoRow::Kind kind, QWidget* parent);

  std::optional<double> Value() const { return value_; }
  void SetValue(std::optional<double> value);
  bool WholeNumbers() const { return kind_ == BidInfoRow::Kind::Whole; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowValue(bool typing);

  BidInfoRow::Kind kind_;
  std::optional<double> value_;
};

// Modal, made for one run. The rows come from the current evaluation method; each editor is
// named "FIELD_" + the field's code, the closing date row "FIELD_RQ".
class TfrmTbxx : public QDialog {
  Q_OBJECT
 public:
  TfrmTbxx(std::filesystem::path pbbfFile, std::filesystem::path sgtbsFile, bool readOnly, UserInterface& ui,
           QWidget* parent = nullptr);

  // Builds the rows from the method file, locks them in read-only mode and shows the answers
  // of the record when it exists.
  void BuildRows();

  bool ReadOnly() const { return readOnly_; }
  const BidInformation& Information() const { return info_; }

 public slots:
  // 确定: read-only, it only closes; otherwise the answers must all be filled in and saved.
  void btnOKClick();

 private:
  QWidget* NewEditor(const BidInfoRow& row, QWidget* client);
  void LayOutRows();
  void ApplyReadOnly();
  void ReadEditors();

  const std::filesystem::path pbbfFile_;
  const std::filesystem::path sgtbsFile_;
  const bool readOnly_;
  UserInterface& ui_;
  BidInformation info_;
  std::vector<QWidget*> editors_;  // one per row of info_, in row order

  QScrollArea* scrlbxClient_ = nullptr;
  QPushButton* btnOK_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

// Shows the dialog modally; true when it was closed with 确定 (and, editable, the record was
// saved).
bool ExecTbxx(const std::filesystem::path& pbbfFile, const std::filesystem::path& sgtbsFile, bool readOnly,
              UserInterface& ui, QWidget* parent);

}  // namespace tbm
