/*
 * Computes the pixel geometry of one column of pages from their sizes in points. SetPages,
 * SetScale and SetViewportWidth each rerun Relayout, which caches every page's top and the column
 * width. PageRect, PageFromY and the conversions then read that cache. PageFromY binary-searches
 * tops_, which stays ascending because each page adds at least one pixel plus kGap.
 */
#include "gui/pdf/PdfPageLayout.h"

#include <algorithm>
#include <cmath>

namespace tbm {

namespace {

// Rounds to the nearest pixel and never returns less than 1, so a page of zero size still gets a
// one-pixel rectangle; for example 595 points at scale 1.5 gives 892.5, rounded to 893.
int Pixels(double points, double scale) { return std::max(1, static_cast<int>(std::lround(points * scale))); }

}  // namespace

void PdfPageLayout::SetPages(std::vector<QSizeF> pagePoints) {
  points_ = std::move(pagePoints);
  largest_ = QSizeF();
  for (const QSizeF& size : points_)
    largest_ = QSizeF(std::max(largest_.width(), size.width()), std::max(largest_.height(), size.height()));
  Relayout();
}

void PdfPageLayout::SetScale(double pixelsPerPoint) {
  scale_ = pixelsPerPoint;
  Relayout();
}

void PdfPageLayout::SetViewportWidth(int width) {
  viewportWidth_ = width;
  Relayout();
}

void PdfPageLayout::Relayout() {
  tops_.resize(points_.size());
  int y = kMargin;
  columnWidth_ = 0;
  for (std::size_t i = 0; i < points_.size(); ++i) {
    tops_[i] = y;
    y += Pixels(points_[i].height(), scale_) + kGap;
    columnWidth_ = std::max(columnWidth_, Pixels(points_[i].width(), scale_));
  }
  // The trailing gap is taken off and the bottom margin added. For example, two pages 100 px high
  // give tops 12 and 122 and a final y of 232, so the height is 232 - 10 + 12 = 234.
  height_ = points_.empty() ? 0 : y - kGap + kMargin;
}

QRect PdfPageLayout::PageRect(int index) const {
  const QSizeF& size = points_.at(static_cast<std::size_t>(index));
  const int width = Pixels(size.width(), scale_), height = Pixels(size.height(), scale_);
  // Each page is centred in whichever is wider, the viewport or the column with its margins. For
  // example, a 600 px page in an 800 px viewport with a 600 px column gets x = (800 - 600) / 2 =
  // 100.
  const int area = std::max(viewportWidth_, columnWidth_ + 2 * kMargin);
  return QRect((area - width) / 2, tops_[static_cast<std::size_t>(index)], width, height);
}

QSize PdfPageLayout::ContentSize() const {
  if (points_.empty()) return QSize(0, 0);
  return QSize(columnWidth_ + 2 * kMargin, height_);
}

int PdfPageLayout::PageFromY(double y) const {
  if (points_.empty()) return -1;
  // The first page whose top lies below y, then one back when y is still inside that one.
  auto next = std::upper_bound(tops_.begin(), tops_.end(), y);
  int index = static_cast<int>(next - tops_.begin());
  // QRect::bottom() is top + height - 1, so bottom() + 1 is the first row below the page.
  if (index > 0 && y < PageRect(index - 1).bottom() + 1) return index - 1;
  // A y above the first page's top gives index 0; a y past the last top gives PageCount(), which
  // is clamped to the last page.
  return std::min(index, PageCount() - 1);
}

int PdfPageLayout::PageAt(QPointF content) const {
  const int index = PageFromY(content.y());
  if (index < 0) return -1;
  return QRectF(PageRect(index)).contains(content) ? index : -1;
}

int PdfPageLayout::NearestPage(QPointF content) const {
  const int index = PageFromY(content.y());
  if (index <= 0) return index;
  // In the gap above a page: the closer of the two.
  const double above = content.y() - (PageRect(index - 1).bottom() + 1);
  const double below = PageRect(index).top() - content.y();
  // below is positive only when y lies in the gap above page index. If y lies inside that page,
  // below is zero or less and the page itself is returned.
  return below > 0 && above < below ? index - 1 : index;
}

QPointF PdfPageLayout::ToPoints(int index, QPointF content) const {
  return (content - QPointF(PageRect(index).topLeft())) / scale_;
}

QPointF PdfPageLayout::ToContent(int index, QPointF points) const {
  return QPointF(PageRect(index).topLeft()) + points * scale_;
}

}  // namespace tbm
