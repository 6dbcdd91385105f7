// tbm: the desktop bid workbench.
#include <QApplication>

#include "core/AppContext.h"
#include "gui/TfrmTBMain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(tbm::kAppName));
  tbm::InitApplication(tbm::DefaultAppDir(QCoreApplication::applicationFilePath().toStdString()));
  tbm::TfrmTBMain window;
  window.show();
  return app.exec();
}
