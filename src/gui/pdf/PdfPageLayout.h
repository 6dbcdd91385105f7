#pragma once
// Where the pages of a document lie in the continuous view: one column of pages, each centred,
// a gap between them, all at one scale (pixels per PDF point). Rectangles are in the view's
// content coordinates (logical pixels before scrolling) and rounded to whole pixels, so that
// rendered pages land on the pixel grid.
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <vector>

namespace tbm {

class PdfPageLayout {
 public:
  static constexpr int kMargin = 12;  // around the column
  static constexpr int kGap = 10;     // between two pages

  // The pages' sizes in points as they are shown (rotation applied, crop box).
  void SetPages(std::vector<QSizeF> pagePoints);
  void SetScale(double pixelsPerPoint);
  // Pages narrower than the viewport are centred in it.
  void SetViewportWidth(int width);

  int PageCount() const { return static_cast<int>(points_.size()); }
  double Scale() const { return scale_; }
  QSizeF PagePoints(int index) const { return points_.at(static_cast<std::size_t>(index)); }
  // The widest width and the tallest height among the pages.
  QSizeF LargestPage() const { return largest_; }

  QRect PageRect(int index) const;
  QSize ContentSize() const;
  // The page under a content point, or -1 in a gap or beside the pages.
  int PageAt(QPointF content) const;
  // The first page whose bottom edge lies below y; the last page for y past the end.
  int PageFromY(double y) const;
  // The page nearest to a content point (the one under it, else the closer neighbour).
  int NearestPage(QPointF content) const;

  // Between content pixels and the points of a page, measured from its top-left corner.
  QPointF ToPoints(int index, QPointF content) const;
  QPointF ToContent(int index, QPointF points) const;

 private:
  void Relayout();

  std::vector<QSizeF> points_;
  std::vector<int> tops_;
  QSizeF largest_;
  double scale_ = 1.0;
  int viewportWidth_ = 0;
  int columnWidth_ = 0;
  int height_ = 0;
};

}  // namespace tbm
