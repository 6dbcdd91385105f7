/*
 * Shows a PDF as one scrolling column of pages, painted from tiles that a PdfRenderer worker
 * draws, with text selection, search highlights and a seal placement preview on top. The worker
 * reports through Sink, which queues each answer onto the area's thread. Every answer carries the
 * generation it was requested for, and because Close and StartOpening bump generation_, answers
 * for an earlier file are dropped. PdfPageLayout supplies all geometry. ApplyLayout recomputes the
 * scale and the scroll ranges, and ScheduleRequests folds many changes into one RequestWork, which
 * sends the renderer only wanted-tile and wanted-text lists that have changed.
 */
#include "gui/pdf/PdfPagesArea.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tbm {

namespace fs = std::filesystem;

namespace {

const QColor kBackground(0x52, 0x56, 0x59);
const QColor kShadow(0, 0, 0, 70);
const QColor kSelection(0, 110, 220, 90);
const QColor kHit(255, 200, 0, 110);
const QColor kCurrentHit(255, 110, 0, 150);
constexpr double kPreviewOpacity = 0.6;
// There are 72 points to the inch and 25.4 mm to the inch, so 1 mm is about 2.835 points; a 40 mm
// seal is about 113.4 points wide.
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr int kPageStepOverlap = 40;  // pixels of the last screen still in sight after paging
// The percentages that ZoomIn and ZoomOut step through.
const double kZoomSteps[] = {25, 33.3, 50, 66.7, 75, 100, 125, 150, 200, 300, 400};

}  // namespace

// Hands the worker's answers to the area, on the area's thread.
class PdfPagesArea::Sink : public PdfRendererSink {
 public:
  explicit Sink(PdfPagesArea& area) : area_(area) {}
  void Opened(int generation, PdfOpenResult result) override {
    // The payload is captured by value, so the queued lambda owns its own copy once the worker's
    // call has returned.
    Post([a = &area_, generation, result] { a->Opened(generation, result); });
  }
  void TileRendered(int generation, PdfTileJob job, QImage image) override {
    Post([a = &area_, generation, job, image] { a->TileRendered(generation, job, image); });
  }
  void TextRead(int generation, int page, std::shared_ptr<const PdfPageText> text) override {
    Post([a = &area_, generation, page, text] { a->TextRead(generation, page, text); });
  }
  void Found(int generation, int search, int page, std::vector<QRectF> hits) override {
    Post([a = &area_, generation, search, page, hits] { a->Found(generation, search, page, hits); });
  }
  void SearchEnded(int generation, int search) override {
    Post([a = &area_, generation, search] { a->SearchEnded(generation, search); });
  }

 private:
  template <typename Call>
  void Post(Call call) {
    // A queued call to area_ runs in the thread area_ belongs to, after control returns to its
    // event loop, so the handlers never run on the worker's thread.
    QMetaObject::invokeMethod(&area_, std::move(call), Qt::QueuedConnection);
  }
  PdfPagesArea& area_;
};

PdfPagesArea::PdfPagesArea(QWidget* parent)
    : QAbstractScrollArea(parent),
      sink_(std::make_unique<Sink>(*this)),
      renderer_(std::make_unique<PdfRenderer>(*sink_)) {
  setObjectName(QStringLiteral("scrlbxPdfPages"));
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  // Always there, so that fitting the width never makes the bar come and go.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setMouseTracking(true);
  // paintEvent fills the whole viewport with kBackground before drawing anything else, so Qt need
  // not erase it first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  verticalScrollBar()->setSingleStep(30);
  horizontalScrollBar()->setSingleStep(30);

  // The notice is a child of the viewport and lies over the pages; it shows the text of a failed
  // open.
  notice_ = new QLabel(viewport());
  notice_->setObjectName(QStringLiteral("lblPdfNotice"));
  notice_->setAlignment(Qt::AlignCenter);
  notice_->setWordWrap(true);
  notice_->setStyleSheet(QStringLiteral("color: white;"));  // on the dark background, whatever the skin
  notice_->hide();
}

// The renderer holds a reference to sink_, so it is destroyed first, while the sink and the area
// it posts to still exist.
PdfPagesArea::~PdfPagesArea() { renderer_.reset(); }

// ---- opening ---------------------------------------------------------------------------

void PdfPagesArea::Open(const fs::path& file) {
  file_ = file;
  StartOpening(false);
}

void PdfPagesArea::Reload(bool keepPosition) {
  if (file_.empty()) return;
  // Records the page point under the top centre of the viewport, so that Opened can scroll that
  // same point back into place. This is done only when a document is already shown.
  if (keepPosition && state_ == State::Shown) restoreAfterOpen_ = AnchorAt(QPointF(viewport()->width() / 2.0, 0));
  StartOpening(keepPosition && state_ == State::Shown);
}

void PdfPagesArea::Close() {
  // After this increment, any tile, text or search answer still in flight fails the generation
  // check in its handler and is ignored.
  ++generation_;
  file_.clear();
  renderer_->Close();
  ClearFind();
  ClearSelection();
  CancelPlacement();
  texts_.clear();
  textOrder_.clear();
  cache_.Clear();
  sentTiles_.clear();
  sentText_.clear();
  restoreAfterOpen_.reset();
  pendingPage_.reset();
  layout_.SetPages({});
  state_ = State::Empty;
  notice_->hide();
  ApplyLayout(std::nullopt);
  SetCurrentPage(-1);
}

// With keepLayout, the old page sizes, tiles and scroll position stay on screen while the file
// reopens. Without it, the view is emptied at once.
void PdfPagesArea::StartOpening(bool keepLayout) {
  ++generation_;
  ClearFind();
  ClearSelection();
  CancelPlacement();
  texts_.clear();
  textOrder_.clear();
  sentTiles_.clear();
  sentText_.clear();
  pendingPage_.reset();
  if (!keepLayout) {
    restoreAfterOpen_.reset();
    cache_.Clear();
    layout_.SetPages({});
    ApplyLayout(std::nullopt);
    SetCurrentPage(-1);
  }
  state_ = State::Loading;
  notice_->hide();
  renderer_->Open(file_, generation_);
}

void PdfPagesArea::Opened(int generation, PdfOpenResult result) {
  if (generation != generation_) return;
  // Tiles from before the reopen are dropped here, even when keepLayout left them on screen until
  // now.
  cache_.Clear();
  sentTiles_.clear();
  std::optional<Anchor> keep = std::exchange(restoreAfterOpen_, std::nullopt);
  const int previousPage = currentPage_;
  // A non-empty failure text means the open failed: the view is emptied and the text is shown in
  // the notice.
  if (!result.failure.isEmpty()) {
    state_ = State::Failed;
    layout_.SetPages({});
    ApplyLayout(std::nullopt);
    SetCurrentPage(-1);
    ShowNotice(result.failure);
    emit documentOpened(false);
    return;
  }
  state_ = State::Shown;
  layout_.SetPages(std::move(result.pageSizes));
  // The reopened file may have fewer pages. For example, a kept page 9 becomes page 4 in a file of
  // 5 pages.
  if (keep) keep->page = std::min(keep->page, layout_.PageCount() - 1);
  ApplyLayout(keep);
  const auto pending = std::exchange(pendingPage_, std::nullopt);
  // A ShowPage request made while loading takes precedence over the kept anchor, and the kept
  // anchor takes precedence over showing the first page.
  if (pending) ShowPage(pending->first, pending->second);
  else if (keep) SetCurrentPage(std::clamp(previousPage, 0, layout_.PageCount() - 1));
  else ShowPage(0);
  emit documentOpened(true);
}

QString PdfPagesArea::Notice() const {
  // The notice text is reported while it is visible or after a failed open; otherwise the result
  // is empty.
  return notice_->isVisible() || state_ == State::Failed ? notice_->text() : QString();
}

void PdfPagesArea::ShowNotice(const QString& text) {
  notice_->setText(text);
  notice_->setGeometry(viewport()->rect().adjusted(24, 24, -24, -24));
  notice_->show();
}

// ---- geometry and zoom -----------------------------------------------------------------

double PdfPagesArea::PixelsPerPointAt100() const { return logicalDpiX() / 72.0; }

// In Percent mode the scale is logical DPI / 72 × percent / 100; for example 96 DPI at 150% gives
// 2.0 pixels per point. Any other mode divides the viewport width, less both margins, by the
// widest page; FitPage also limits this by height. For example, a 1000 px viewport and a 595-point
// page give 976 / 595 ≈ 1.64. Without pages the percent is used. The result is clamped to
// kMinPercent..kMaxPercent of the 100% scale.
double PdfPagesArea::ScaleFor(PdfZoomMode mode, double percent) const {
  const double atHundred = PixelsPerPointAt100();
  const QSizeF largest = layout_.LargestPage();
  double scale = atHundred * percent / 100.0;
  if (mode != PdfZoomMode::Percent && largest.width() > 0) {
    const double margins = 2.0 * PdfPageLayout::kMargin;
    scale = (viewport()->width() - margins) / largest.width();
    if (mode == PdfZoomMode::FitPage) scale = std::min(scale, (viewport()->height() - margins) / largest.height());
  }
  return std::clamp(scale, atHundred * kMinPercent / 100.0, atHundred * kMaxPercent / 100.0);
}

// The inverse of the Percent formula, so in a fit mode this reports the percent that fitting
// produced.
double PdfPagesArea::ZoomPercent() const { return layout_.Scale() / PixelsPerPointAt100() * 100.0; }

void PdfPagesArea::ApplyLayout(std::optional<Anchor> keep) {
  layout_.SetViewportWidth(viewport()->width());
  layout_.SetScale(ScaleFor(zoomMode_, zoomPercent_));
  const QSize content = layout_.ContentSize();
  // The flag tells scrollContentsBy that scrolling caused by a change of range is not user
  // scrolling, so the current page is left alone.
  scrollingByCode_ = true;
  // The range runs up to the content height minus the viewport height; for example 5000 px of
  // content in an 800 px viewport scrolls from 0 to 4200.
  verticalScrollBar()->setRange(0, std::max(0, content.height() - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  horizontalScrollBar()->setRange(0, std::max(0, content.width() - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  scrollingByCode_ = false;
  if (keep && layout_.PageCount() > 0) ScrollTo(*keep);
  viewport()->update();
  ScheduleRequests();
}

// Records which page lies nearest to a viewport point and where on that page, in points. After a
// change of scale, ScrollTo can then put the same page point back under the same viewport point.
PdfPagesArea::Anchor PdfPagesArea::AnchorAt(QPointF viewportPoint) const {
  Anchor anchor;
  anchor.viewport = viewportPoint;
  if (layout_.PageCount() == 0) return anchor;
  const QPointF content = viewportPoint + QPointF(Offset());
  anchor.page = layout_.NearestPage(content);
  anchor.points = layout_.ToPoints(anchor.page, content);
  return anchor;
}

void PdfPagesArea::ScrollTo(const Anchor& anchor) {
  // The page point is converted at the current scale. For example, the point (100, 200) at scale 2
  // lies (200, 400) px from the page's top-left. The scroll is then set so that this content point
  // lands on anchor.viewport.
  const QPointF content = layout_.ToContent(anchor.page, anchor.points);
  SetScroll(static_cast<int>(std::lround(content.x() - anchor.viewport.x())),
            static_cast<int>(std::lround(content.y() - anchor.viewport.y())));
}

void PdfPagesArea::SetScroll(int x, int y) {
  scrollingByCode_ = true;
  horizontalScrollBar()->setValue(x);
  verticalScrollBar()->setValue(y);
  scrollingByCode_ = false;
}

QPoint PdfPagesArea::Offset() const { return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()); }

QRect PdfPagesArea::PageRectInViewport(int index) const { return layout_.PageRect(index).translated(-Offset()); }

void PdfPagesArea::SetCurrentPage(int index) {
  if (index == currentPage_) return;
  currentPage_ = index;
  emit currentPageChanged(index);
}

// Zooming from the toolbar keeps the top centre of the view in place; ZoomAround keeps the given
// point, usually the mouse, in place instead.
void PdfPagesArea::SetZoom(PdfZoomMode mode, double percent) {
  const Anchor keep = AnchorAt(QPointF(viewport()->width() / 2.0, 0));
  zoomMode_ = mode;
  zoomPercent_ = std::clamp(percent, kMinPercent, kMaxPercent);
  ApplyLayout(keep);
  emit zoomChanged();
}

void PdfPagesArea::ZoomAround(double percent, QPointF viewportPoint) {
  const Anchor keep = AnchorAt(viewportPoint);
  zoomMode_ = PdfZoomMode::Percent;
  zoomPercent_ = std::clamp(percent, kMinPercent, kMaxPercent);
  ApplyLayout(keep);
  emit zoomChanged();
}

// Picks the first step more than half a percent above the current zoom, so both 100% and 100.3% go
// to 125%. If no step is above it, kMaxPercent is used.
void PdfPagesArea::ZoomIn() {
  const double now = ZoomPercent();
  double next = kMaxPercent;
  for (double step : kZoomSteps)
    if (step > now + 0.5) {
      next = step;
      break;
    }
  ZoomAround(next, QPointF(viewport()->rect().center()));
}

// Picks the last step more than half a percent below the current zoom, so 100% goes to 75%. If no
// step is below it, kMinPercent is used.
void PdfPagesArea::ZoomOut() {
  const double now = ZoomPercent();
  double next = kMinPercent;
  for (double step : kZoomSteps)
    if (step < now - 0.5) next = step;
  ZoomAround(next, QPointF(viewport()->rect().center()));
}

void PdfPagesArea::ShowPage(int index, double yPoints) {
  if (layout_.PageCount() == 0) {
    // A request made before the page sizes are known is kept and carried out by Opened. When
    // nothing is loading, the request is dropped.
    if (state_ == State::Loading) pendingPage_ = std::make_pair(index, yPoints);
    return;
  }
  index = std::clamp(index, 0, layout_.PageCount() - 1);
  const QRect page = layout_.PageRect(index);
  // With a height given in points, the view scrolls so that height is at the top; for example,
  // page top 1000, scale 2 and 50 points give 1100. Otherwise the view stops half a gap above the
  // page so its edge shows. Page 0 scrolls to 0 so the top margin shows.
  const int y = yPoints > 0 ? page.top() + static_cast<int>(std::lround(yPoints * layout_.Scale()))
                            : (index == 0 ? 0 : page.top() - PdfPageLayout::kGap / 2);
  SetScroll(horizontalScrollBar()->value(), y);
  SetCurrentPage(index);
}

void PdfPagesArea::PageDown() {
  if (layout_.PageCount() == 0) return;
  const int current = std::max(currentPage_, 0);
  const QRect page = layout_.PageRect(current);
  const int top = verticalScrollBar()->value(), height = viewport()->height();
  // below is how far the current page extends past the bottom of the view.
  const int below = page.bottom() - (top + height);
  if (below > 0) {
    // Scrolls one screen, keeping 40 px of the old view in sight, but no further than just past
    // the page bottom plus the gap. For example, with an 800 px view, below = 300 scrolls 310 px
    // and below = 2000 scrolls 760 px.
    SetScroll(horizontalScrollBar()->value(), top + std::min(height - kPageStepOverlap, below + PdfPageLayout::kGap));
  } else if (current + 1 < layout_.PageCount()) {
    ShowPage(current + 1);
  }
}

void PdfPagesArea::PageUp() {
  if (layout_.PageCount() == 0) return;
  const int current = std::max(currentPage_, 0);
  const QRect page = layout_.PageRect(current);
  const int top = verticalScrollBar()->value();
  // above is how far the view's top lies below where ShowPage would place this page. If it is
  // positive the view scrolls up within the page; otherwise it moves to the previous page.
  const int above = top - (page.top() - PdfPageLayout::kGap / 2);
  if (above > 0)
    SetScroll(horizontalScrollBar()->value(), top - std::min(viewport()->height() - kPageStepOverlap, above));
  else if (current > 0) ShowPage(current - 1);
}

// ---- the worker's answers --------------------------------------------------------------

void PdfPagesArea::TileRendered(int generation, const PdfTileJob& job, QImage image) {
  // Tiles are kept only while a document is shown and only for the current generation.
  if (generation != generation_ || state_ != State::Shown) return;
  cache_.Insert(job.key, {std::move(image), job.pixels});
  viewport()->update();
  ScheduleRequests();
}

void PdfPagesArea::TextRead(int generation, int page, std::shared_ptr<const PdfPageText> text) {
  if (generation != generation_) return;
  KeepText(page, std::move(text));
  if (!selection_.Empty()) viewport()->update();
  ScheduleRequests();
}

// Keeps the texts of at most kPageTextsKept pages in order of last use: the page moves to the back
// of textOrder_ and the oldest pages at the front are evicted.
void PdfPagesArea::KeepText(int page, std::shared_ptr<const PdfPageText> text) {
  texts_[page] = std::move(text);
  textOrder_.erase(std::remove(textOrder_.begin(), textOrder_.end(), page), textOrder_.end());
  textOrder_.push_back(page);
  while (textOrder_.size() > kPageTextsKept) {
    texts_.erase(textOrder_.front());
    textOrder_.erase(textOrder_.begin());
  }
}

// When the worker has not delivered a page's text yet, it is read synchronously through TextNow,
// because selection and copying need it at once.
std::shared_ptr<const PdfPageText> PdfPagesArea::TextOfPage(int page) {
  auto found = texts_.find(page);
  if (found != texts_.end()) return found->second;
  std::shared_ptr<const PdfPageText> text = renderer_->TextNow(page);
  KeepText(page, text);
  return text;
}

// ---- asking the worker -----------------------------------------------------------------

void PdfPagesArea::ScheduleRequests() {
  // However many changes happen in one pass of the event loop, they lead to a single RequestWork
  // queued behind them.
  if (requestsScheduled_) return;
  requestsScheduled_ = true;
  QMetaObject::invokeMethod(
      this, [this] { RequestWork(); }, Qt::QueuedConnection);
}

double PdfPagesArea::DevicePixelRatio() const { return viewport()->devicePixelRatioF(); }

// The tile resolution as an integer key: scale × device pixel ratio × 1000. For example, 1.5 px/pt
// on a 2× screen gives 3000, so tiles drawn at different zooms never share a key.
int PdfPagesArea::ScaleKey() const {
  return static_cast<int>(std::lround(layout_.Scale() * DevicePixelRatio() * 1000));
}

void PdfPagesArea::TilesOfPage(int page, const QRect& contentArea, bool includeCached,
                               std::vector<PdfTileJob>& out) const {
  const QRect pageRect = layout_.PageRect(page);
  // The requested area is clipped to the page and moved into page-local logical pixels, then
  // scaled to device pixels to match the tile grid.
  const QRect area = contentArea.intersected(pageRect).translated(-pageRect.topLeft());
  if (area.isEmpty()) return;
  const double ratio = DevicePixelRatio();
  const QSize pixels(static_cast<int>(std::lround(pageRect.width() * ratio)),
                     static_cast<int>(std::lround(pageRect.height() * ratio)));
  const PdfTileGrid grid(pixels);
  const QRectF areaPixels(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio);
  const int scaleKey = ScaleKey();
  for (int row = 0; row < grid.Rows(); ++row)
    for (int col = 0; col < grid.Cols(); ++col) {
      const QRect tile = grid.TileRect(col, row);
      if (!areaPixels.intersects(QRectF(tile))) continue;
      const PdfTileKey key{page, scaleKey, col, row};
      if (!includeCached && cache_.Contains(key)) continue;
      // The render resolution in dots per inch is 72 × pixels per point × device ratio; for
      // example scale 2 at ratio 1 gives 144. The last field is true when the page is split into
      // more than one tile.
      out.push_back({key, tile, 72.0 * layout_.Scale() * ratio, grid.Cols() * grid.Rows() > 1});
    }
}

std::vector<PdfTileJob> PdfPagesArea::TilesInSight(bool includeCached) const {
  std::vector<PdfTileJob> jobs;
  if (state_ != State::Shown || layout_.PageCount() == 0) return jobs;
  const QRect sight(Offset(), viewport()->size());
  // The walk starts at the page that covers the top of the view and stops at the first page whose
  // top lies below the view's bottom.
  for (int page = layout_.PageFromY(sight.top()); page < layout_.PageCount(); ++page) {
    if (layout_.PageRect(page).top() > sight.bottom()) break;
    TilesOfPage(page, sight, includeCached, jobs);
  }
  return jobs;
}

// True once every tile in sight is in the cache.
bool PdfPagesArea::SightRendered() const { return state_ == State::Shown && TilesInSight(false).empty(); }

void PdfPagesArea::RequestWork() {
  requestsScheduled_ = false;
  std::vector<PdfTileJob> jobs;
  std::vector<int> textPages;
  // The job list starts with the tiles in sight that are not cached; tiles for neighbouring pages
  // are added after them. Text is requested only for pages in sight that are not already kept.
  if (state_ == State::Shown && isVisible() && layout_.PageCount() > 0) {
    jobs = TilesInSight(false);
    const QRect sight(Offset(), viewport()->size());
    const int first = layout_.PageFromY(sight.top());
    int last = first;
    while (last + 1 < layout_.PageCount() && layout_.PageRect(last + 1).top() <= sight.bottom()) ++last;
    for (int page = first; page <= last; ++page)
      if (!texts_.count(page)) textPages.push_back(page);

    // The pages just before and after the ones in sight, while they fit well in the cache
    // beside what is in sight, so that paging shows them at once.
    auto bytesOf = [](const std::vector<PdfTileJob>& tiles) {
      std::size_t bytes = 0;
      for (const PdfTileJob& tile : tiles)
        bytes += static_cast<std::size_t>(tile.pixels.width()) * tile.pixels.height() * 4;
      return bytes;
    };
    // Tiles cost 4 bytes per pixel. For example, a 256 MB budget leaves 192 MB; with 40 MB in
    // sight, 152 MB of room remains. A 30 MB next page fits and leaves 122 MB for the previous
    // page. If the next page does not fit, the loop stops and the previous page is not tried.
    std::size_t room = cache_.Budget() * 3 / 4;
    const std::size_t inSight = bytesOf(TilesInSight(true));
    room = room > inSight ? room - inSight : 0;
    for (int page : {last + 1, first - 1}) {
      if (page < 0 || page >= layout_.PageCount()) continue;
      std::vector<PdfTileJob> whole;
      TilesOfPage(page, layout_.PageRect(page), true, whole);
      const std::size_t bytes = bytesOf(whole);
      if (bytes > room) break;
      room -= bytes;
      for (PdfTileJob& tile : whole)
        if (!cache_.Contains(tile.key)) jobs.push_back(tile);
    }
  }
  std::vector<PdfTileKey> keys;
  for (const PdfTileJob& job : jobs) keys.push_back(job.key);
  // The lists are compared in order, so the renderer is contacted only when the set or the order
  // of wanted tiles has changed.
  if (keys != sentTiles_) {
    sentTiles_ = keys;
    renderer_->SetWantedTiles(std::move(jobs));
  }
  if (textPages != sentText_) {
    sentText_ = textPages;
    renderer_->SetWantedText(textPages);
  }
}

void PdfPagesArea::SetCacheBudget(std::size_t bytes) {
  cache_.SetBudget(bytes);
  ScheduleRequests();
}

// ---- painting --------------------------------------------------------------------------

void PdfPagesArea::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), kBackground);
  if (layout_.PageCount() == 0) return;
  const QRect sight(Offset(), viewport()->size());
  for (int page = layout_.PageFromY(sight.top()); page < layout_.PageCount(); ++page) {
    if (layout_.PageRect(page).top() > sight.bottom()) break;
    PaintPage(painter, page);
    PaintHits(painter, page);
    PaintSelection(painter, page);
  }
  PaintSealPreview(painter);
}

void PdfPagesArea::PaintPage(QPainter& painter, int page) {
  const QRect rect = PageRectInViewport(page);
  painter.fillRect(rect.translated(2, 2), kShadow);
  painter.fillRect(rect, Qt::white);
  // Before a document is shown, and with no tiles cached, only the white sheet and its shadow are
  // drawn. During a keepLayout reopen the old tiles are still drawn.
  if (state_ != State::Shown && cache_.Count() == 0) return;

  const double ratio = DevicePixelRatio();
  const QRect sight(Offset(), viewport()->size());
  std::vector<PdfTileJob> tiles;
  TilesOfPage(page, sight, true, tiles);
  std::vector<const PdfTile*> present;
  bool missing = false;
  for (const PdfTileJob& job : tiles) {
    const PdfTile* tile = cache_.Find(job.key);
    if (tile) present.push_back(tile);
    else missing = true;
  }
  painter.save();
  painter.setClipRect(rect);
  // Tiles of this page at other scales are stretched into place first, and the current tiles are
  // painted over them.
  if (missing) {
    // What the page looked like at another zoom stands in until the new tiles come.
    const int scaleKey = ScaleKey();
    for (const auto& [key, tile] : cache_.TilesOfPage(page)) {
      if (key.scaleKey == scaleKey) continue;
      // For example, an old tile with key 1000, a current key of 2000 and ratio 1 give a factor of
      // 2, so a 256 px tile covers 512 logical px.
      const double factor = scaleKey / static_cast<double>(key.scaleKey) / ratio;
      const QRectF pixels(tile->pixels);
      painter.drawImage(QRectF(rect.topLeft() + pixels.topLeft() * factor, pixels.size() * factor), tile->image);
    }
  }
  for (const PdfTile* tile : present) {
    const QRectF pixels(tile->pixels);
    // Tile rectangles are in device pixels; dividing by the ratio gives logical pixels within the
    // page.
    painter.drawImage(QRectF(rect.topLeft() + pixels.topLeft() / ratio, pixels.size() / ratio), tile->image);
  }
  painter.restore();
}

void PdfPagesArea::PaintHits(QPainter& painter, int page) {
  auto found = hits_.find(page);
  if (found == hits_.end()) return;
  const QPointF origin = PageRectInViewport(page).topLeft();
  const double scale = layout_.Scale();
  for (std::size_t i = 0; i < found->second.size(); ++i) {
    const QRectF& box = found->second[i];
    // currentHit_ holds the page and the hit's index on that page; that hit gets the stronger
    // colour.
    const bool current = currentHit_ && currentHit_->first == page && currentHit_->second == static_cast<int>(i);
    // Hit boxes are in page points, so they are scaled and moved to the page's origin in the
    // viewport.
    painter.fillRect(QRectF(origin + box.topLeft() * scale, box.size() * scale), current ? kCurrentHit : kHit);
  }
}

void PdfPagesArea::PaintSelection(QPainter& painter, int page) {
  if (selection_.Empty()) return;
  auto text = texts_.find(page);
  if (text == texts_.end()) return;
  // Selection is painted only on pages whose text is already kept, and only for the range of
  // glyphs the selection covers on that page.
  const auto glyphs = selection_.GlyphsOn(page, static_cast<int>(text->second->size()));
  if (!glyphs) return;
  const QPointF origin = PageRectInViewport(page).topLeft();
  const double scale = layout_.Scale();
  for (const QRectF& box : LineBoxes(*text->second, glyphs->first, glyphs->second))
    painter.fillRect(QRectF(origin + box.topLeft() * scale, box.size() * scale), kSelection);
}

void PdfPagesArea::PaintSealPreview(QPainter& painter) {
  if (!placing_ || !mouse_ || layout_.PageCount() == 0) return;
  const double scale = layout_.Scale();
  const double widthPoints = sealWidthMm_ * kPointsPerMm;
  // The preview keeps the picture's aspect ratio; without a picture it is a circle as tall as it
  // is wide.
  const double heightPoints = seal_.isNull() ? widthPoints : widthPoints * seal_.height() / seal_.width();
  auto draw = [&](const QRectF& target, const QRectF& source) {
    if (seal_.isNull()) {
      // No picture yet: the seal's outline, at its size.
      painter.setPen(QPen(QColor(220, 0, 0), 2));
      painter.drawEllipse(target);
    } else {
      painter.drawImage(target, seal_, source);
    }
  };
  painter.save();
  painter.setOpacity(kPreviewOpacity);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPointF content = *mouse_ + QPointF(Offset());
  if (!across_) {
    // A single seal follows the mouse, centred on it, and is drawn only while the mouse is over a
    // page.
    if (layout_.PageAt(content) >= 0) {
      QRectF target(0, 0, widthPoints * scale, heightPoints * scale);
      target.moveCenter(*mouse_);
      draw(target, QRectF(seal_.rect()));
    }
  } else {
    // Each page carries its slice at its right edge, at the height of the mouse (kept
    // inside the page as the sealing keeps it).
    const int nearest = layout_.NearestPage(content);
    const double y = std::clamp(layout_.ToPoints(nearest, content).y(), 0.0, layout_.PagePoints(nearest).height());
    const int count = layout_.PageCount();
    // The seal's width is shared equally among all pages. For example, a 113.4-point seal over 4
    // pages gives 28.35 points per page, and page k shows the picture's columns from k × width / 4
    // onward.
    const double slicePoints = widthPoints / count;
    const double sliceSource = seal_.isNull() ? 0 : static_cast<double>(seal_.width()) / count;
    const QRect sight(Offset(), viewport()->size());
    for (int page = layout_.PageFromY(sight.top()); page < count; ++page) {
      if (layout_.PageRect(page).top() > sight.bottom()) break;
      const QSizeF size = layout_.PagePoints(page);
      // A page shorter than the seal gets the slice centred vertically. Otherwise the mouse height
      // is clamped so the whole seal stays on the page; for example, on an 842-point page with a
      // 113-point seal, a mouse at 20 gives a centre of 56.5.
      const double cy = size.height() <= heightPoints
                            ? size.height() / 2
                            : std::clamp(y, heightPoints / 2, size.height() - heightPoints / 2);
      const QPointF topLeft =
          layout_.ToContent(page, QPointF(size.width() - slicePoints, cy - heightPoints / 2)) - QPointF(Offset());
      const QRectF target(topLeft, QSizeF(slicePoints * scale, heightPoints * scale));
      if (seal_.isNull()) {
        painter.fillRect(target, QColor(220, 0, 0, 120));
      } else {
        draw(target, QRectF(sliceSource * page, 0, sliceSource, seal_.height()));
      }
    }
  }
  painter.restore();
}

// ---- events ----------------------------------------------------------------------------

void PdfPagesArea::resizeEvent(QResizeEvent* event) {
  // The anchor is taken before the base class handles the resize, so it describes the view as it
  // was.
  const Anchor keep = AnchorAt(QPointF(viewport()->width() / 2.0, 0));
  QAbstractScrollArea::resizeEvent(event);
  ApplyLayout(keep);
  if (notice_->isVisible()) notice_->setGeometry(viewport()->rect().adjusted(24, 24, -24, -24));
}

void PdfPagesArea::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  ScheduleRequests();
}

void PdfPagesArea::scrollContentsBy(int, int) {
  viewport()->update();
  // Only user scrolling changes the current page: it becomes the page under the point a quarter of
  // the way down the view. For example, in an 800 px view that is the scroll value plus 200.
  if (!scrollingByCode_ && layout_.PageCount() > 0)
    SetCurrentPage(layout_.PageFromY(verticalScrollBar()->value() + viewport()->height() / 4.0));
  ScheduleRequests();
}

void PdfPagesArea::keyPressEvent(QKeyEvent* event) {
  // Copy is checked first, so the copy shortcut never reaches the base class.
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    return;
  }
  const bool control = event->modifiers() & Qt::ControlModifier;
  switch (event->key()) {
    case Qt::Key_Escape:
      if (placing_) CancelPlacement();
      else if (HasSelection()) ClearSelection();
      else event->ignore();
      return;
    case Qt::Key_PageDown: PageDown(); return;
    case Qt::Key_PageUp: PageUp(); return;
    case Qt::Key_Home: ShowPage(0); return;
    case Qt::Key_End: ShowPage(layout_.PageCount() - 1); return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      if (control) {
        ZoomIn();
        return;
      }
      break;
    case Qt::Key_Minus:
      if (control) {
        ZoomOut();
        return;
      }
      break;
    default: break;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void PdfPagesArea::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    const int delta = event->angleDelta().y();
    if (delta != 0) {
      const double now = ZoomPercent();
      // Each wheel step multiplies or divides the zoom by 1.25, for example 100% → 125% → 156.25%,
      // or 100% → 80%. ZoomAround clamps the result and keeps the point under the mouse in place.
      ZoomAround(delta > 0 ? now * 1.25 : now / 1.25, event->position());
    }
    event->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(event);
}

void PdfPagesArea::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const QPointF content = event->position() + QPointF(Offset());
  if (placing_) {
    if (event->button() == Qt::RightButton) {
      CancelPlacement();
      return;
    }
    if (event->button() != Qt::LeftButton) return;
    // When sealing across pages, a click in a gap still picks the nearest page. A single seal must
    // land on a page.
    const int page = across_ ? layout_.NearestPage(content) : layout_.PageAt(content);
    if (page < 0) return;
    const QSizeF size = layout_.PagePoints(page);
    QPointF points = layout_.ToPoints(page, content);
    points = QPointF(std::clamp(points.x(), 0.0, size.width()), std::clamp(points.y(), 0.0, size.height()));
    // The click point is clamped inside the page. An across placement reports only its height; x
    // is set to 0.
    if (across_) points.setX(0);
    const bool across = across_;
    // Placement is finished before the signals are emitted, so handlers of those signals see the
    // area already out of placement mode.
    placing_ = false;
    mouse_.reset();
    UpdateCursor(event->position());
    viewport()->update();
    emit sealPlaced(page, points, across);
    emit placementEnded();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  ClearSelection();
  const int page = layout_.PageAt(content);
  if (page < 0 || state_ != State::Shown) return;
  // The glyph nearest the press becomes the fixed end of the selection. The selection itself
  // appears only after the mouse has moved the drag distance.
  const int glyph = GlyphNear(*TextOfPage(page), layout_.ToPoints(page, content));
  if (glyph < 0) return;
  anchorPlace_ = {page, glyph};
  pressPos_ = event->position().toPoint();
  selecting_ = true;
}

void PdfPagesArea::mouseMoveEvent(QMouseEvent* event) {
  UpdateCursor(event->position());
  if (placing_) {
    mouse_ = event->position();
    viewport()->update();
    return;
  }
  if (!selecting_) return;
  if (selection_.Empty() &&
      (event->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance())
    return;
  // Dragging past the top or bottom edge scrolls on.
  const int y = static_cast<int>(event->position().y());
  if (y < 0 || y > viewport()->height()) {
    // The view scrolls by the distance the mouse is past the edge; for example, 30 px below the
    // bottom scrolls 30 px down on each move.
    const int step = y < 0 ? y : y - viewport()->height();
    verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
  }
  const QPointF content = event->position() + QPointF(Offset());
  const int page = layout_.NearestPage(content);
  if (page < 0) return;
  const int glyph = GlyphNear(*TextOfPage(page), layout_.ToPoints(page, content));
  // A point with no glyph near it counts as glyph 0 of its page.
  selection_ = PdfTextRange(anchorPlace_, {page, std::max(glyph, 0)});
  viewport()->update();
  emit selectionChanged();
}

void PdfPagesArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !selecting_) return;
  selecting_ = false;
  QClipboard* clipboard = QApplication::clipboard();
  // On platforms with a primary selection, finishing a drag also fills it.
  if (HasSelection() && clipboard->supportsSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
}

bool PdfPagesArea::viewportEvent(QEvent* event) {
  // Once the mouse leaves the viewport the preview disappears until it comes back.
  if (event->type() == QEvent::Leave && placing_) {
    mouse_.reset();
    viewport()->update();
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void PdfPagesArea::UpdateCursor(QPointF viewportPoint) {
  const bool onPage = layout_.PageCount() > 0 && layout_.PageAt(viewportPoint + QPointF(Offset())) >= 0;
  // In across mode any point is acceptable, because a click there falls back to the nearest page.
  if (placing_) viewport()->setCursor(across_ || onPage ? Qt::CrossCursor : Qt::ForbiddenCursor);
  else viewport()->setCursor(onPage ? Qt::IBeamCursor : Qt::ArrowCursor);
}

// ---- selection -------------------------------------------------------------------------

QString PdfPagesArea::SelectedText() {
  // Each page's part of the selection is read, synchronously if needed, and the parts are joined
  // with line breaks.
  if (selection_.Empty()) return {};
  QStringList pieces;
  for (int page = selection_.FirstPage(); page <= selection_.LastPage(); ++page) {
    const std::shared_ptr<const PdfPageText> text = TextOfPage(page);
    if (const auto glyphs = selection_.GlyphsOn(page, static_cast<int>(text->size())))
      pieces << TextOf(*text, glyphs->first, glyphs->second);
  }
  return pieces.join(QLatin1Char('\n'));
}

void PdfPagesArea::CopySelection() {
  if (HasSelection()) QApplication::clipboard()->setText(SelectedText());
}

void PdfPagesArea::ClearSelection() {
  selecting_ = false;
  if (selection_.Empty()) return;
  selection_ = PdfTextRange();
  viewport()->update();
  emit selectionChanged();
}

// ---- search ----------------------------------------------------------------------------

void PdfPagesArea::Find(const QString& text) {
  ClearFind();
  findText_ = text;
  // A new search id is used so that Found answers for the previous search are discarded. The
  // search starts at the current page, and the first hit to arrive is shown.
  if (!text.isEmpty() && state_ == State::Shown) {
    searchRunning_ = true;
    showNextFound_ = true;
    renderer_->StartSearch(++searchId_, text, std::max(currentPage_, 0));
  }
  emit findStatusChanged();
}

void PdfPagesArea::ClearFind() {
  renderer_->StopSearch();
  // Incrementing the id makes late answers from the stopped search fail the id check in Found and
  // SearchEnded.
  ++searchId_;
  const bool had = !findText_.isEmpty() || hitCount_ > 0;
  findText_.clear();
  hits_.clear();
  hitCount_ = 0;
  currentHit_.reset();
  searchRunning_ = false;
  showNextFound_ = false;
  if (had) {
    viewport()->update();
    emit findStatusChanged();
  }
}

void PdfPagesArea::Found(int generation, int search, int page, std::vector<QRectF> hits) {
  if (generation != generation_ || search != searchId_) return;
  hitCount_ += static_cast<int>(hits.size());
  hits_[page] = std::move(hits);
  if (showNextFound_) {
    showNextFound_ = false;
    ShowHit(page, 0);
  }
  viewport()->update();
  emit findStatusChanged();
}

void PdfPagesArea::SearchEnded(int generation, int search) {
  if (generation != generation_ || search != searchId_) return;
  searchRunning_ = false;
  showNextFound_ = false;
  emit findStatusChanged();
}

void PdfPagesArea::FindNext() { MoveHit(true); }
void PdfPagesArea::FindPrevious() { MoveHit(false); }

void PdfPagesArea::MoveHit(bool forward) {
  if (hits_.empty()) {
    // With no hits yet, a request to move is remembered while the search runs, and the next page
    // of hits is shown when it arrives.
    showNextFound_ = searchRunning_;
    return;
  }
  if (!currentHit_) {
    // Without a current hit, forward moves to the first hit on or after the current page and
    // backward moves to the last hit on or before it, wrapping around the document in both cases.
    // For example, with hits on pages 2 and 7 and page 5 current, forward goes to 7 and backward
    // to 2.
    const int from = std::max(currentPage_, 0);
    if (forward) {
      auto it = hits_.lower_bound(from);
      if (it == hits_.end()) it = hits_.begin();
      ShowHit(it->first, 0);
    } else {
      auto it = hits_.upper_bound(from);
      if (it == hits_.begin()) it = hits_.end();
      --it;
      ShowHit(it->first, static_cast<int>(it->second.size()) - 1);
    }
    return;
  }
  const auto [page, index] = *currentHit_;
  const int onPage = static_cast<int>(hits_[page].size());
  if (forward) {
    // Within a page, the view steps from hit to hit; past either end it moves to the neighbouring
    // page that has hits, wrapping at the ends of the document.
    if (index + 1 < onPage) return ShowHit(page, index + 1);
    auto it = hits_.upper_bound(page);
    if (it == hits_.end()) it = hits_.begin();
    ShowHit(it->first, 0);
  } else {
    if (index > 0) return ShowHit(page, index - 1);
    auto it = hits_.lower_bound(page);
    if (it == hits_.begin()) it = hits_.end();
    --it;
    ShowHit(it->first, static_cast<int>(it->second.size()) - 1);
  }
}

int PdfPagesArea::FindCurrentNumber() const {
  if (!currentHit_) return 0;
  // The number counts across the whole document: the hits on earlier pages plus the index + 1. For
  // example, with 3 hits on page 2 and the second hit on page 7 current, this gives 3 + 2 = 5.
  int number = currentHit_->second + 1;
  for (const auto& [page, hits] : hits_) {
    if (page >= currentHit_->first) break;
    number += static_cast<int>(hits.size());
  }
  return number;
}

void PdfPagesArea::ShowHit(int page, int index) {
  currentHit_ = std::make_pair(page, index);
  ShowPagePoint(page, hits_[page].at(static_cast<std::size_t>(index)));
  SetCurrentPage(page);
  viewport()->update();
  emit findStatusChanged();
}

void PdfPagesArea::ShowPagePoint(int page, const QRectF& points) {
  const QPointF topLeft = layout_.ToContent(page, points.topLeft());
  const QRectF box(topLeft, points.size() * layout_.Scale());
  const QRectF sight(QPointF(Offset()), QSizeF(viewport()->size()));
  int x = horizontalScrollBar()->value(), y = verticalScrollBar()->value();
  // The view is centred on the box only along an axis where the box is not already fully in sight.
  if (box.top() < sight.top() || box.bottom() > sight.bottom())
    y = static_cast<int>(box.center().y() - sight.height() / 2);
  if (box.left() < sight.left() || box.right() > sight.right())
    x = static_cast<int>(box.center().x() - sight.width() / 2);
  SetScroll(x, y);
}

// ---- sealing by mouse ------------------------------------------------------------------

void PdfPagesArea::BeginPlacement(bool across, const QImage& seal, double widthMm) {
  // Placement starts only while a document is shown. If the cursor is already inside the viewport,
  // the preview appears at once; otherwise the point (-1, -1), which lies outside every page, is
  // used to set the cursor.
  if (state_ != State::Shown) return;
  ClearSelection();
  placing_ = true;
  across_ = across;
  seal_ = seal;
  sealWidthMm_ = widthMm;
  const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
  if (viewport()->rect().contains(cursor)) mouse_ = QPointF(cursor);
  UpdateCursor(mouse_.value_or(QPointF(-1, -1)));
  setFocus(Qt::OtherFocusReason);
  viewport()->update();
}

void PdfPagesArea::CancelPlacement() {
  // Does nothing when no placement is under way, so placementEnded is emitted once for each
  // placement.
  if (!placing_) return;
  placing_ = false;
  mouse_.reset();
  viewport()->unsetCursor();
  viewport()->update();
  emit placementEnded();
}

}  // namespace tbm
