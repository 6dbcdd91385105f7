#pragma once
// The poppler side of the PDF view. One thread owns the open document and does all of
// poppler's work for one view (opening, rendering tiles, reading a page's text, searching):
// a poppler document must not be used from two threads at once, and none of this work may
// hold up the window. The view asks through the methods below and hears back through a sink
// that is called on the worker's thread; every answer carries the generation of the Open it
// belongs to, so answers about a file the view no longer shows can be told apart.
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/pdf/PdfText.h"
#include "gui/pdf/PdfTileCache.h"

namespace tbm {

// A tile to render: which one, where it lies in the page rendered at dpi, and whether it is
// only a part of that page (the page is cut into several tiles at this resolution).
struct PdfTileJob {
  PdfTileKey key;
  QRect pixels;
  double dpi = 72;
  bool partOfPage = false;
};

struct PdfOpenResult {
  std::vector<QSizeF> pageSizes;  // in points, as shown (rotation applied, crop box)
  QString failure;                // why the file cannot be shown; empty when it can
};

class PdfRendererSink {
 public:
  virtual ~PdfRendererSink() = default;
  virtual void Opened(int generation, PdfOpenResult result) = 0;
  virtual void TileRendered(int generation, PdfTileJob job, QImage image) = 0;
  virtual void TextRead(int generation, int page, std::shared_ptr<const PdfPageText> text) = 0;
  // Matches of a search on one page, in points of the shown page; pages without any are not told.
  virtual void Found(int generation, int search, int page, std::vector<QRectF> hits) = 0;
  virtual void SearchEnded(int generation, int search) = 0;
};

class PdfRenderer {
 public:
  explicit PdfRenderer(PdfRendererSink& sink);
  ~PdfRenderer();  // abandons the work under way and waits for the thread
  PdfRenderer(const PdfRenderer&) = delete;
  PdfRenderer& operator=(const PdfRenderer&) = delete;

  // Opens the file afresh (the same file again too: it may have changed) and drops all work
  // asked for earlier.
  void Open(const std::filesystem::path& file, int generation);
  void Close();

  // The tiles wanted now, the most wanted first. Replaces the earlier list; a tile being
  // rendered that is no longer wanted is abandoned.
  void SetWantedTiles(std::vector<PdfTileJob> tiles);
  // Pages whose text is read when no tile is waiting.
  void SetWantedText(std::vector<int> pages);
  // A page's text at once, waiting for the worker (the mouse is about to select on it).
  // Empty text when no document is open.
  std::shared_ptr<const PdfPageText> TextNow(int page);

  // Searches every page, from fromPage on and round to the page before it, ignoring case.
  void StartSearch(int search, const QString& text, int fromPage);
  void StopSearch();

 private:
  struct TextRequest {
    int page;
    std::promise<std::shared_ptr<const PdfPageText>> reply;
  };
  struct Search {
    int id = 0;
    QString text;
    int nextPage = 0;
    int pagesLeft = 0;
  };

  void Run();
  bool HasWork() const;
  static bool ShouldAbort(const QVariant& closure);

  PdfRendererSink& sink_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool openPending_ = false;
  std::filesystem::path openFile_;  // empty: close
  int openGeneration_ = 0;
  bool documentOpen_ = false;
  std::deque<PdfTileJob> tiles_;
  bool rendering_ = false;
  PdfTileKey renderingKey_;
  std::atomic<bool> abortRender_{false};
  std::deque<int> wantedText_;
  std::deque<TextRequest> textNow_;
  Search search_;
  std::thread thread_;
};

}  // namespace tbm
