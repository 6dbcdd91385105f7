#pragma once
#include <QDialog>

#include <filesystem>
#include <optional>

#include "lifecycle/FormalBid.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tbm {

class BidSession;
class CertDevice;
class UserInterface;

// The generation dialog: asks for the key, offers the unencrypted copy, and runs the
// generation behind the waiting window. Closes with OK once the formal bid is written.
class TfrmGenerateTBS : public QDialog {
  Q_OBJECT
 public:
  TfrmGenerateTBS(BidSession& bid, CertDevice& key, std::filesystem::path proposedTarget, UserInterface& ui,
                  QWidget* parent = nullptr);

  // The formal bid written, with the checks it passed; nothing when none was written.
  const std::optional<FormalBidOutput>& Output() const { return output_; }

 public slots:
  void btnGenTBSClick();

 private:
  BidSession& bid_;
  CertDevice& key_;
  std::filesystem::path proposedTarget_;
  UserInterface& ui_;
  QLabel* lbl1_ = nullptr;
  QCheckBox* chkGenTbs2NoEnc_ = nullptr;
  QPushButton* btnGenTBS_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
  std::optional<FormalBidOutput> output_;
};

}  // namespace tbm
