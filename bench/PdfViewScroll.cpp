// Scrolls the PDF view through every page of a file, a screen at a time, waiting each time
// until what is in sight is drawn, at fit width and then at 400 %; prints the time and the
// resident memory (peak and at the end) of the whole program.
//   tbm-bench-pdf-view FILE.pdf        (QT_QPA_PLATFORM=offscreen by default)
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "gui/QtText.h"
#include "gui/pdf/PdfView.h"
#include "support/ScriptedUserInterface.h"

namespace {

// A line of /proc/self/status in megabytes ("VmRSS", "VmHWM").
long StatusMegabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1)) / 1024;
  return -1;
}

// Sleeps until an event comes (a rendered tile, or the timer's tick that checks the time limit):
// polling would keep a core busy that the renderer's thread needs.
bool WaitDrawn(tbm::PdfPagesArea& pages) {
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  tick.start(100);
  while (!pages.SightRendered()) {
    if (clock.elapsed() > 30000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// One pass from the top to the bottom; returns the number of screens.
int ScrollThrough(tbm::PdfPagesArea& pages, long& peakRss) {
  QScrollBar* bar = pages.verticalScrollBar();
  bar->setValue(0);
  int screens = 0;
  for (;;) {
    if (!WaitDrawn(pages)) {
      std::cerr << "a screen was not drawn in time at " << bar->value() << "\n";
      return -1;
    }
    ++screens;
    peakRss = std::max(peakRss, StatusMegabytes("VmRSS"));
    if (bar->value() >= bar->maximum()) return screens;
    bar->setValue(bar->value() + bar->pageStep());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: tbm-bench-pdf-view FILE.pdf\n";
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("resident at start: %ld MB\n", StatusMegabytes("VmRSS"));
  tbm::ScriptedUserInterface ui;
  tbm::PdfView view(ui);
  view.resize(1280, 900);
  view.show();
  QElapsedTimer clock;
  clock.start();
  view.ShowPDFFile(tbm::FsPath(QString::fromLocal8Bit(argv[1])));
  while (view.IsOpening()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  if (!view.IsShown()) {
    std::cerr << "not shown: " << view.Notice().toStdString() << "\n";
    return 1;
  }
  std::printf("opened %d pages in %.2f s, resident %ld MB\n", view.PageCount(), clock.elapsed() / 1000.0,
              StatusMegabytes("VmRSS"));
  tbm::PdfPagesArea& pages = *view.Pages();
  long peakRss = 0;
  struct Pass {
    const char* name;
    tbm::PdfZoomMode mode;
    double percent;
  };
  for (const Pass pass :
       {Pass{"fit width", tbm::PdfZoomMode::FitWidth, 100}, Pass{"400 %", tbm::PdfZoomMode::Percent, 400}}) {
    view.SetZoom(pass.mode, pass.percent);
    clock.restart();
    const int screens = ScrollThrough(pages, peakRss);
    if (screens < 0) return 1;
    std::printf("%-9s %5d screens in %6.2f s, tile cache %3zu MB, resident %4ld MB (highest seen %ld MB)\n", pass.name,
                screens, clock.elapsed() / 1000.0, pages.CacheBytes() >> 20, StatusMegabytes("VmRSS"), peakRss);
  }
  std::printf("peak resident memory: %ld MB\n", StatusMegabytes("VmHWM"));
  return 0;
}
