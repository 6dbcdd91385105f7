/*
 * Cuts pages into tiles and keeps the rendered tiles within a byte budget. recent_ owns the tiles
 * in order of use, and index_ maps each key to its list position. Lookups go by key, eviction
 * takes the list's tail, and every method keeps the two holding the same keys. bytes_ stays the
 * sum of the held images' sizes.
 */
#include "gui/pdf/PdfTileCache.h"

#include <algorithm>
#include <climits>

namespace tbm {

namespace {

// Rounds the quotient up, for positive a and b: CeilDiv(5000, 2048) = 3.
int CeilDiv(int a, int b) { return (a + b - 1) / b; }

std::size_t BytesOf(const PdfTile& tile) { return static_cast<std::size_t>(tile.image.sizeInBytes()); }

}  // namespace

// A zero or negative size is widened to 1, so the grid always has at least one tile. The tiles are
// made equal rather than full-size plus a remainder: a page 5000 pixels wide gives 3 columns of
// 1667, and the last of them is 1666 wide.
PdfTileGrid::PdfTileGrid(QSize pagePixels) : page_(pagePixels.expandedTo(QSize(1, 1))) {
  cols_ = CeilDiv(page_.width(), kMaxTileSide);
  rows_ = CeilDiv(page_.height(), kMaxTileSide);
  tileWidth_ = CeilDiv(page_.width(), cols_);
  tileHeight_ = CeilDiv(page_.height(), rows_);
}

QRect PdfTileGrid::TileRect(int col, int row) const {
  const int x = col * tileWidth_, y = row * tileHeight_;
  // The last column and row are cut to what is left of the page.
  return QRect(x, y, std::min(tileWidth_, page_.width() - x), std::min(tileHeight_, page_.height() - y));
}

const PdfTile* PdfTileCache::Find(const PdfTileKey& key) {
  auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  // The entry moves to the front without being copied, so the iterator kept in the map stays
  // valid.
  recent_.splice(recent_.begin(), recent_, found->second);
  return &found->second->second;
}

void PdfTileCache::Insert(const PdfTileKey& key, PdfTile tile) {
  auto found = index_.find(key);
  // Replacing a key first takes out the old entry and its bytes.
  if (found != index_.end()) {
    bytes_ -= BytesOf(found->second->second);
    recent_.erase(found->second);
    index_.erase(found);
  }
  bytes_ += BytesOf(tile);
  recent_.emplace_front(key, std::move(tile));
  index_[key] = recent_.begin();
  Trim();
}

void PdfTileCache::Clear() {
  recent_.clear();
  index_.clear();
  bytes_ = 0;
}

void PdfTileCache::SetBudget(std::size_t budgetBytes) {
  budget_ = budgetBytes;
  Trim();
}

void PdfTileCache::Trim() {
  // The newest tile stays even when it alone is over the budget: it is the one in sight.
  while (bytes_ > budget_ && recent_.size() > 1) {
    bytes_ -= BytesOf(recent_.back().second);
    index_.erase(recent_.back().first);
    recent_.pop_back();
  }
}

std::vector<std::pair<PdfTileKey, const PdfTile*>> PdfTileCache::TilesOfPage(int page) const {
  std::vector<std::pair<PdfTileKey, const PdfTile*>> tiles;
  // Keys sort by page first, so INT_MIN in the other fields reaches the page's lowest key, and the
  // walk stops at the first key of another page.
  for (auto it = index_.lower_bound(PdfTileKey{page, INT_MIN, INT_MIN, INT_MIN});
       it != index_.end() && it->first.page == page; ++it)
    tiles.emplace_back(it->first, &it->second->second);
  return tiles;
}

}  // namespace tbm
