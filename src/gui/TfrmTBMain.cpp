#include "gui/TfrmTBMain.h"

#include <QLabel>

#include "core/AppContext.h"

namespace tbm {

TfrmTBMain::TfrmTBMain(QWidget* parent) : QMainWindow(parent) {
  setObjectName("TfrmTBMain");
  setWindowTitle(QString::fromUtf8(kAppName) + " " + QString::fromStdString(App().AppVersion));
  resize(1067, 602);
  auto* home = new QLabel(this);
  home->setObjectName("tsHome");
  setCentralWidget(home);
}

}  // namespace tbm
