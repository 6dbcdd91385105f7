#pragma once
#include <QDialog>

#include <filesystem>

namespace tbm {

class UserInterface;

// The certificate records of the open bid, one tab per record, read-only.
class TfrmShowCAInfo : public QDialog {
  Q_OBJECT
 public:
  TfrmShowCAInfo(const std::filesystem::path& caInfoFile, UserInterface& ui, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// Builds and shows the dialog modally.
int ShowCertificateInfo(const std::filesystem::path& caInfoFile, UserInterface& ui, QWidget* parent);

}  // namespace tbm
