#pragma once
#include <QMainWindow>

namespace tbm {

// The workbench's main window.
class TfrmTBMain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmTBMain(QWidget* parent = nullptr);
};

}  // namespace tbm
