// The view's arithmetic without a window: the tile cache's budget, cutting pages into tiles,
// where pages lie, and text selection over glyphs.
#include <gtest/gtest.h>

#include <QRegion>

#include "gui/pdf/PdfPageLayout.h"
#include "gui/pdf/PdfText.h"
#include "gui/pdf/PdfTileCache.h"

namespace tbm {
namespace {

PdfTile TileOf(int width, int height) {
  return {QImage(width, height, QImage::Format_ARGB32), QRect(0, 0, width, height)};
}

// The budget holds: the least recently used tile goes first, a Find counts as a use, and a
// tile alone over the budget is still kept (it is the one in sight).
TEST(PdfTileCacheTest, KeepsTheRecentlyUsedWithinItsBudget) {
  const std::size_t tile = 100 * 100 * 4;
  PdfTileCache cache(3 * tile);
  cache.Insert({0, 1000, 0, 0}, TileOf(100, 100));
  cache.Insert({1, 1000, 0, 0}, TileOf(100, 100));
  cache.Insert({2, 1000, 0, 0}, TileOf(100, 100));
  ASSERT_NE(cache.Find({0, 1000, 0, 0}), nullptr);  // page 0 is now the most recent
  cache.Insert({3, 1000, 0, 0}, TileOf(100, 100));
  EXPECT_FALSE(cache.Contains({1, 1000, 0, 0}));
  EXPECT_TRUE(cache.Contains({0, 1000, 0, 0}));
  EXPECT_EQ(cache.Bytes(), 3 * tile);

  cache.Insert({4, 1000, 0, 0}, TileOf(400, 400));
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_TRUE(cache.Contains({4, 1000, 0, 0}));

  cache.SetBudget(1 << 30);
  cache.Insert({4, 2000, 1, 0}, TileOf(10, 10));
  cache.Insert({5, 1000, 0, 0}, TileOf(10, 10));
  EXPECT_EQ(cache.TilesOfPage(4).size(), 2u);
  EXPECT_EQ(cache.TilesOfPage(6).size(), 0u);
}

// Tiles cover a page exactly once, and none is larger than the limit.
TEST(PdfTileGridTest, TilesCoverThePageOnce) {
  for (const QSize page : {QSize(800, 1131), QSize(2048, 2049), QSize(5000, 3000), QSize(1, 1)}) {
    SCOPED_TRACE(QString("%1x%2").arg(page.width()).arg(page.height()).toStdString());
    const PdfTileGrid grid(page);
    QRegion covered;
    long long area = 0;
    for (int row = 0; row < grid.Rows(); ++row)
      for (int col = 0; col < grid.Cols(); ++col) {
        const QRect tile = grid.TileRect(col, row);
        EXPECT_LE(tile.width(), PdfTileGrid::kMaxTileSide);
        EXPECT_LE(tile.height(), PdfTileGrid::kMaxTileSide);
        area += static_cast<long long>(tile.width()) * tile.height();
        covered += tile;
      }
    EXPECT_EQ(covered, QRegion(QRect(QPoint(0, 0), page)));
    EXPECT_EQ(area, static_cast<long long>(page.width()) * page.height());
  }
}

// Pages of different sizes in one column: which page a height belongs to in a gap, beside the
// pages and past the end, and points of a page back and forth.
TEST(PdfPageLayoutTest, FindsPagesAndPoints) {
  PdfPageLayout layout;
  layout.SetPages({QSizeF(595, 842), QSizeF(842, 595), QSizeF(595, 842)});
  layout.SetScale(0.5);
  layout.SetViewportWidth(1000);
  const QRect first = layout.PageRect(0), second = layout.PageRect(1), third = layout.PageRect(2);
  EXPECT_EQ(first.top(), PdfPageLayout::kMargin);
  EXPECT_EQ(second.top(), first.bottom() + 1 + PdfPageLayout::kGap);
  EXPECT_EQ(first.center().x(), 500 - 1);  // centred in the viewport
  EXPECT_EQ(second.width(), 421);

  EXPECT_EQ(layout.PageFromY(0), 0);
  EXPECT_EQ(layout.PageFromY(first.bottom()), 0);
  EXPECT_EQ(layout.PageFromY(first.bottom() + 2), 1);  // in the gap: the page below
  EXPECT_EQ(layout.PageFromY(third.bottom() + 500), 2);
  EXPECT_EQ(layout.PageAt(QPointF(second.left() - 5, second.center().y())), -1);
  EXPECT_EQ(layout.PageAt(QPointF(first.bottom() + 3, first.bottom() + 3)), -1);
  EXPECT_EQ(layout.NearestPage(QPointF(500, first.bottom() + 2)), 0);
  EXPECT_EQ(layout.NearestPage(QPointF(500, second.top() - 1)), 1);

  const QPointF points(100, 200);
  EXPECT_EQ(layout.ToPoints(1, layout.ToContent(1, points)), points);
  EXPECT_EQ(layout.ContentSize(), QSize(421 + 2 * PdfPageLayout::kMargin, third.bottom() + 1 + PdfPageLayout::kMargin));
}

// Two words on a line and one on the next: "ab cd" / "e".
PdfPageText TwoLines() {
  PdfPageText text;
  auto glyph = [&](const char* c, double x, double y) {
    text.push_back({QString::fromLatin1(c), QRectF(x, y, 6, 10)});
  };
  glyph("a", 10, 10);
  glyph("b", 16, 10);
  text.back().spaceAfter = true;
  glyph("c", 26, 10);
  glyph("d", 32, 10);
  text.back().lineEnd = true;
  glyph("e", 10, 25);
  text.back().lineEnd = true;
  return text;
}

TEST(PdfTextTest, CopiesWordsAndLinesAndHighlightsPerLine) {
  const PdfPageText text = TwoLines();
  EXPECT_EQ(TextOf(text, 0, 4), QStringLiteral("ab cd\ne"));
  EXPECT_EQ(TextOf(text, 1, 2), QStringLiteral("b c"));
  const std::vector<QRectF> boxes = LineBoxes(text, 1, 4);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], QRectF(16, 10, 22, 10));
  EXPECT_EQ(boxes[1], QRectF(10, 25, 6, 10));

  EXPECT_EQ(GlyphNear(text, QPointF(28, 15)), 2);   // on "c"
  EXPECT_EQ(GlyphNear(text, QPointF(200, 14)), 3);  // right of the first line: its end
  EXPECT_EQ(GlyphNear(text, QPointF(0, 30)), 4);
  EXPECT_EQ(GlyphNear({}, QPointF(0, 0)), -1);
}

// A range picked backwards over three pages covers the end of the first page, all of the
// middle one and the start of the last.
TEST(PdfTextTest, RangeOverPagesInEitherOrder) {
  const PdfTextRange range(PdfTextPlace{4, 2}, PdfTextPlace{2, 3});
  EXPECT_EQ(range.GlyphsOn(2, 10), std::make_pair(3, 9));
  EXPECT_EQ(range.GlyphsOn(3, 7), std::make_pair(0, 6));
  EXPECT_EQ(range.GlyphsOn(4, 10), std::make_pair(0, 2));
  EXPECT_EQ(range.GlyphsOn(3, 0), std::nullopt);
  EXPECT_EQ(range.GlyphsOn(5, 10), std::nullopt);
  EXPECT_TRUE(PdfTextRange().Empty());
}

}  // namespace
}  // namespace tbm
