#pragma once
// The pages of a PDF file one below the other in a scrolling area: rendered off the window's
// thread in tiles (PdfRenderer), with zoom, keyboard paging, text selection, search
// highlights and the placing of a seal by mouse. PdfView puts the tool bar, the find bar and
// the signatures beside it; this class knows pages, points and pixels.
//
// Pages are counted from 0 here. Positions on a page are in points (1/72 inch) from the
// top-left corner of the page as it is shown (its rotation applied, within its crop box),
// which is how the sealing measures them.
#include <QAbstractScrollArea>
#include <QImage>
#include <QPointF>
#include <QTimer>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "gui/pdf/PdfPageLayout.h"
#include "gui/pdf/PdfRenderer.h"
#include "gui/pdf/PdfText.h"
#include "gui/pdf/PdfTileCache.h"

class QLabel;

namespace tbm {

enum class PdfZoomMode { FitWidth, FitPage, Percent };

class PdfPagesArea : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr double kMinPercent = 25;
  static constexpr double kMaxPercent = 400;
  static constexpr std::size_t kDefaultCacheBytes = 80u << 20;
  static constexpr std::size_t kPageTextsKept = 48;

  enum class State { Empty, Loading, Shown, Failed };

  explicit PdfPagesArea(QWidget* parent = nullptr);
  ~PdfPagesArea() override;

  // Shows a file from its first page; a file that cannot be shown leaves a notice on the area.
  void Open(const std::filesystem::path& file);
  // Reads the file again (it changed on disk); keepPosition keeps the page and the place on
  // it in sight, else the first page is shown.
  void Reload(bool keepPosition);
  void Close();
  const std::filesystem::path& File() const { return file_; }
  State GetState() const { return state_; }
  QString Notice() const;

  int PageCount() const { return layout_.PageCount(); }
  int CurrentPage() const { return currentPage_; }
  // Brings a page into sight: the point yPoints below its top edge at the top of the area.
  void ShowPage(int index, double yPoints = 0);
  QSizeF PagePoints(int index) const { return layout_.PagePoints(index); }
  // Where a page lies in the viewport now, in its pixels.
  QRect PageRectInViewport(int index) const;

  void SetZoom(PdfZoomMode mode, double percent = 100);
  PdfZoomMode ZoomMode() const { return zoomMode_; }
  // The zoom in effect, also in the fit modes (100 % shows a page at its size on paper).
  double ZoomPercent() const;
  void ZoomIn();
  void ZoomOut();
  double PixelsPerPoint() const { return layout_.Scale(); }

  // Search, ignoring case, from the current page on; the first match is shown when found.
  void Find(const QString& text);
  void FindNext();
  void FindPrevious();
  void ClearFind();
  const QString& FindText() const { return findText_; }
  int FindHitCount() const { return hitCount_; }
  // The shown match counted from 1 in document order, 0 when none is shown.
  int FindCurrentNumber() const;
  bool FindRunning() const { return searchRunning_; }

  QString SelectedText();
  void CopySelection();
  void ClearSelection();
  bool HasSelection() const { return !selection_.Empty(); }

  // Sealing by mouse: a translucent seal of widthMm follows the mouse until a click on a page
  // places it (sealPlaced) or Esc, a right click or CancelPlacement gives up. across previews
  // the slices at the right edge of every page instead.
  void BeginPlacement(bool across, const QImage& seal, double widthMm);
  void CancelPlacement();
  bool Placing() const { return placing_; }

  void SetCacheBudget(std::size_t bytes);
  std::size_t CacheBytes() const { return cache_.Bytes(); }
  // Whether every tile in sight is rendered (tests and the memory bench wait for it).
  bool SightRendered() const;

 signals:
  void documentOpened(bool shown);
  void currentPageChanged(int index);
  void zoomChanged();
  void findStatusChanged();
  void selectionChanged();
  // A seal was placed: the page and the seal centre's point on it (across: only y counts).
  void sealPlaced(int page, QPointF points, bool across);
  void placementEnded();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  class Sink;
  // A place in the document that a change of zoom or size keeps at the same spot of the area.
  struct Anchor {
    int page = 0;
    QPointF points;
    QPointF viewport;
  };

  void StartOpening(bool keepLayout);
  void Opened(int generation, PdfOpenResult result);
  void TileRendered(int generation, const PdfTileJob& job, QImage image);
  void TextRead(int generation, int page, std::shared_ptr<const PdfPageText> text);
  void Found(int generation, int search, int page, std::vector<QRectF> hits);
  void SearchEnded(int generation, int search);

  double ScaleFor(PdfZoomMode mode, double percent) const;
  double PixelsPerPointAt100() const;
  void ApplyLayout(std::optional<Anchor> keep);
  Anchor AnchorAt(QPointF viewportPoint) const;
  void ScrollTo(const Anchor& anchor);
  void SetScroll(int x, int y);
  void SetCurrentPage(int index);
  QPoint Offset() const;
  void ShowNotice(const QString& text);

  void ScheduleRequests();
  void RequestWork();
  std::vector<PdfTileJob> TilesInSight(bool includeCached) const;
  void TilesOfPage(int page, const QRect& contentArea, bool includeCached, std::vector<PdfTileJob>& out) const;
  int ScaleKey() const;
  double DevicePixelRatio() const;

  void PaintPage(QPainter& painter, int page);
  void PaintSelection(QPainter& painter, int page);
  void PaintHits(QPainter& painter, int page);
  void PaintSealPreview(QPainter& painter);

  std::shared_ptr<const PdfPageText> TextOfPage(int page);
  void KeepText(int page, std::shared_ptr<const PdfPageText> text);
  void ShowHit(int page, int index);
  void ShowPagePoint(int page, const QRectF& pointsRect);
  void MoveHit(bool forward);
  void PageDown();
  void PageUp();
  void ZoomAround(double percent, QPointF viewportPoint);
  void UpdateCursor(QPointF viewportPoint);

  std::filesystem::path file_;
  State state_ = State::Empty;
  int generation_ = 0;
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<PdfRenderer> renderer_;
  PdfPageLayout layout_;
  PdfTileCache cache_{kDefaultCacheBytes};
  std::vector<PdfTileKey> sentTiles_;
  std::vector<int> sentText_;
  bool requestsScheduled_ = false;
  std::optional<Anchor> restoreAfterOpen_;
  std::optional<std::pair<int, double>> pendingPage_;  // asked for while the file was opening
  QLabel* notice_ = nullptr;

  PdfZoomMode zoomMode_ = PdfZoomMode::FitWidth;
  double zoomPercent_ = 100;
  int currentPage_ = -1;
  bool scrollingByCode_ = false;

  std::map<int, std::shared_ptr<const PdfPageText>> texts_;
  std::vector<int> textOrder_;  // most recently read last

  QString findText_;
  int searchId_ = 0;
  bool searchRunning_ = false;
  std::map<int, std::vector<QRectF>> hits_;
  int hitCount_ = 0;
  std::optional<std::pair<int, int>> currentHit_;
  bool showNextFound_ = false;

  PdfTextPlace anchorPlace_;
  PdfTextRange selection_;
  bool selecting_ = false;
  QPoint pressPos_;

  bool placing_ = false;
  bool across_ = false;
  QImage seal_;
  double sealWidthMm_ = 0;
  std::optional<QPointF> mouse_;
};

}  // namespace tbm
