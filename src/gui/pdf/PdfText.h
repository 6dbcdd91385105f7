#pragma once
// The text of a page as the view selects and copies it: glyphs in reading order with their
// boxes in points of the shown page, and the stretch of text between two places the mouse
// picked.
#include <QRectF>
#include <QString>

#include <compare>
#include <optional>
#include <utility>
#include <vector>

namespace tbm {

struct PdfGlyph {
  QString text;             // one character; a whole word when its characters have no boxes of their own
  QRectF box;               // in points from the shown page's top-left corner
  bool spaceAfter = false;  // the last glyph of a word followed by a space
  bool lineEnd = false;     // the last glyph of a line
};
using PdfPageText = std::vector<PdfGlyph>;

// The glyph under a point of the page, else the nearest one (a point beside a line picks the
// line's end); -1 for a page without text.
int GlyphNear(const PdfPageText& text, QPointF points);

// A place in the document's text: a glyph of a page, both from 0.
struct PdfTextPlace {
  int page = 0;
  int glyph = 0;
  friend auto operator<=>(const PdfTextPlace&, const PdfTextPlace&) = default;
};

// The text between two places, both included, in whichever order they were picked.
class PdfTextRange {
 public:
  PdfTextRange() = default;
  PdfTextRange(PdfTextPlace anchor, PdfTextPlace focus)
      : first_(std::min(anchor, focus)), last_(std::max(anchor, focus)), empty_(false) {}
  bool Empty() const { return empty_; }
  int FirstPage() const { return first_.page; }
  int LastPage() const { return last_.page; }
  // The glyphs [first, last] of a page of glyphCount glyphs that the range covers.
  std::optional<std::pair<int, int>> GlyphsOn(int page, int glyphCount) const;

 private:
  PdfTextPlace first_, last_;
  bool empty_ = true;
};

// Glyphs first to last as text: words spaced as on the page, lines ending in a line break.
QString TextOf(const PdfPageText& text, int first, int last);

// Boxes to highlight glyphs first to last: one box per run of glyphs on the same line.
std::vector<QRectF> LineBoxes(const PdfPageText& text, int first, int last);

}  // namespace tbm
