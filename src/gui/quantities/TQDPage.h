#pragma once
// What the main window's bill-of-quantities page (tsGCLQD) shows: the viewer for a file of
// the Zhejiang province standard, or a notice that the file cannot be shown.
#include <QWidget>

#include <filesystem>

class QLabel;

namespace tbm {

class TfrmQDView;
class UserInterface;

class TQDPage : public QWidget {
  Q_OBJECT
 public:
  TQDPage(UserInterface& ui, QWidget* parent);

  // Recognises the file's standard: the viewer (made on first use) loads a Zhejiang file,
  // other files get the notice.
  void ShowQDFile(const std::filesystem::path& file);

  TfrmQDView* Viewer() const { return viewer_; }

 private:
  void ShowNotice(const QString& text);

  UserInterface& ui_;
  QLabel* pnlGCLQDTips_ = nullptr;
  TfrmQDView* viewer_ = nullptr;
};

}  // namespace tbm
