#pragma once
#include <QDialog>

#include <filesystem>

#include "workspace/WorkspaceSetup.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tbm {

class UserInterface;

// The new-bid wizard: the person picks a published tender file, sees the name the new bid
// will get, and OK turns the tender's bid seed into an editable bid document. The new bid is
// proposed in the setup's data folder.
class TfrmNewTBS : public QDialog {
  Q_OBJECT
 public:
  TfrmNewTBS(WorkspaceSetup setup, UserInterface& ui, QWidget* parent = nullptr);

  // Fills in a tender file handed over from outside (a double-click, a drop) and the name the
  // new bid will get, as choosing it in the file dialog does.
  void SetTenderFile(const std::filesystem::path& tender);

  // The bid document written by OK; empty before.
  const std::filesystem::path& CreatedFile() const { return created_; }

 public slots:
  void edtZBWJButtonClick();
  void edtTBWJButtonClick();
  void btnOKClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowTarget(const QString& tenderPath);

  WorkspaceSetup setup_;
  UserInterface& ui_;
  QLabel* lblZBWJ_;
  QLineEdit* edtZBWJ_;
  QLabel* lblTBWJ_;
  QLineEdit* edtTBWJ_;
  QPushButton* btnOK_;
  QPushButton* btnCancel_;
  // The tender path the target shown in edtTBWJ was derived from.
  QString targetFor_;
  std::filesystem::path created_;
};

// Shows the wizard modally, with the tender file filled in when one is given. Returns the new
// bid document when the wizard closed with OK and the file exists, else an empty path.
std::filesystem::path RunNewBidWizard(const WorkspaceSetup& setup, UserInterface& ui, QWidget* parent,
                                      const std::filesystem::path& tender = {});

}  // namespace tbm
