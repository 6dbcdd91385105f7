#pragma once
// What the PDF view tests share: PDFs whose text is known to the point, a shown view with a
// scripted person at the screen, and mouse and key input on its pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/SampleTender.h"
#include "gui/QtText.h"
#include "gui/pdf/PdfPagesArea.h"
#include "gui/pdf/PdfSignaturesPanel.h"
#include "gui/pdf/PdfView.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "support/WidgetLookup.h"

// Test messages show QStrings as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tbm::test {

// Where the fixture's text lies, in points from a page's top-left corner: A4 pages (595 x
// 842) with a 16 pt heading on the baseline 62 and 11 pt lines on the baselines 102 and 117,
// all starting at x = 72.
inline constexpr double kLeft = 72;
inline constexpr double kFirstLineY = 99;    // inside the first body line
inline constexpr double kSecondLineY = 114;  // inside the second body line

// Pages "Chapter N" with the lines "Sample page N of the view test." and a second line that
// says "Zebra crossing near the gate." on the pages listed in zebraPages (from 1).
inline std::string ChapterPdf(int pages, const std::vector<int>& zebraPages = {}) {
  std::vector<fixtures::detail::PdfPage> list;
  for (int n = 1; n <= pages; ++n) {
    const bool zebra = std::find(zebraPages.begin(), zebraPages.end(), n) != zebraPages.end();
    list.push_back({"Chapter " + std::to_string(n),
                    {"Sample page " + std::to_string(n) + " of the view test.",
                     zebra ? "Zebra crossing near the gate." : "Nothing to find here."}});
  }
  return fixtures::detail::BuildPdf("View test", list);
}

// Waiting as the window tests do, with the longer time a PDF may take to draw.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  return WaitFor(condition, timeoutMs);
}

// How many pixels of a part of an image look a certain way.
inline int CountPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& looks) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.rect().contains(x, y) && looks(image.pixelColor(x, y))) ++count;
  return count;
}

inline void SendMouse(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

class PdfViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = NewScratchFolder();
    view = std::make_unique<PdfView>(ui);
    view->resize(1000, 760);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
  void TearDown() override { view.reset(); }

  PdfPagesArea& Pages() { return *view->Pages(); }
  QWidget* Viewport() { return view->Pages()->viewport(); }

  // Shows a file and waits until it is open and what is in sight is drawn.
  bool Show(const std::filesystem::path& file) {
    view->ShowPDFFile(file);
    return WaitUntil([&] { return !view->IsOpening(); }) && (!view->IsShown() || Rendered());
  }
  bool Rendered() {
    return WaitUntil([&] { return Pages().SightRendered(); });
  }

  std::filesystem::path WritePdf(const std::string& name, const std::string& bytes) {
    const std::filesystem::path file = scratch / name;
    WriteFile(file, bytes);
    return file;
  }

  // A point of a page (index from 0, in points from its top-left corner) in the viewport.
  QPointF At(int page, QPointF points) {
    return QPointF(Pages().PageRectInViewport(page).topLeft()) + points * Pages().PixelsPerPoint();
  }

  void Drag(QPointF from, QPointF to) {
    SendMouse(Viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    SendMouse(Viewport(), QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    SendMouse(Viewport(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    SendMouse(Viewport(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }
  void Hover(QPointF at) { SendMouse(Viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }
  void Click(QPointF at) {
    SendMouse(Viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    SendMouse(Viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  }

  std::filesystem::path scratch;
  ScriptedUserInterface ui;
  std::unique_ptr<PdfView> view;
};

}  // namespace tbm::test
