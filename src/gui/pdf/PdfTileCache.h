#pragma once
// Rendered pieces of pages, kept while they fit in a budget of bytes. A page rendered at one
// resolution is cut into tiles of at most kMaxTileSide pixels a side, so a page at high zoom
// is never rendered, or kept, as one image of tens of megabytes; only the tiles in sight are.
#include <QImage>
#include <QRect>
#include <QSize>

#include <compare>
#include <cstddef>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace tbm {

struct PdfTileKey {
  int page = 0;      // from 0
  int scaleKey = 0;  // device pixels per point, times 1000, rounded
  int col = 0;
  int row = 0;
  friend auto operator<=>(const PdfTileKey&, const PdfTileKey&) = default;
};

// How a page of pagePixels device pixels is cut: equal tiles, none wider or higher than
// kMaxTileSide.
class PdfTileGrid {
 public:
  static constexpr int kMaxTileSide = 2048;
  explicit PdfTileGrid(QSize pagePixels);
  int Cols() const { return cols_; }
  int Rows() const { return rows_; }
  // The tile's rectangle in the page's device pixels.
  QRect TileRect(int col, int row) const;

 private:
  QSize page_;
  int cols_ = 1, rows_ = 1;
  int tileWidth_ = 1, tileHeight_ = 1;
};

// A rendered tile: its picture and where it lies in the page rendered at its resolution.
struct PdfTile {
  QImage image;
  QRect pixels;
};

// Least recently used tiles go first once the images together exceed the budget.
class PdfTileCache {
 public:
  explicit PdfTileCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

  // The tile, marked as just used; null when it is not kept.
  const PdfTile* Find(const PdfTileKey& key);
  bool Contains(const PdfTileKey& key) const { return index_.count(key) != 0; }
  void Insert(const PdfTileKey& key, PdfTile tile);
  void Clear();
  void SetBudget(std::size_t budgetBytes);

  // Every tile of a page, at any resolution: a stand-in while the right one is rendered.
  std::vector<std::pair<PdfTileKey, const PdfTile*>> TilesOfPage(int page) const;

  std::size_t Bytes() const { return bytes_; }
  std::size_t Budget() const { return budget_; }
  std::size_t Count() const { return index_.size(); }

 private:
  using Entry = std::pair<PdfTileKey, PdfTile>;
  void Trim();

  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::list<Entry> recent_;  // most recently used first
  std::map<PdfTileKey, std::list<Entry>::iterator> index_;
};

}  // namespace tbm
