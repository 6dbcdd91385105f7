/*
 * Works out geometry over a page's glyph list: the glyph nearest a point, a text range cut to one
 * page, and a run of glyph indices turned into text or into highlight boxes. TextOf and LineBoxes
 * clamp first to 0 and stop at the list's end rather than failing on indices out of range.
 */
#include "gui/pdf/PdfText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tbm {

namespace {

// How far a point is from a box: first by height, then along the line, so that a point beside
// a line picks that line's nearest glyph however long the lines above and below are.
double Distance(const QRectF& box, QPointF p) {
  // The horizontal gap to the box, 0 when x lies within it; dy below is the same vertically.
  const double dx = std::max({box.left() - p.x(), 0.0, p.x() - box.right()});
  const double dy = std::max({box.top() - p.y(), 0.0, p.y() - box.bottom()});
  // Weighting height by a million lets any vertical gap outweigh any horizontal one. A point in a
  // line's band but 500 points to its right scores 500, while a point 1 point above another line
  // scores 1000000 or more.
  return dy * 1e6 + dx;
}

bool SameLine(const QRectF& a, const QRectF& b) {
  // The boxes share a line when their vertical overlap exceeds half the shorter height. With
  // heights 10 and 12, an overlap of 6 counts and an overlap of 5 does not.
  const double overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
  return overlap > 0.5 * std::min(a.height(), b.height());
}

}  // namespace

int GlyphNear(const PdfPageText& text, QPointF points) {
  // Stays -1 for an empty page.
  int best = -1;
  double bestDistance = std::numeric_limits<double>::max();
  for (int i = 0; i < static_cast<int>(text.size()); ++i) {
    const double d = Distance(text[static_cast<std::size_t>(i)].box, points);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
    // A distance of 0 means the point is inside this box, and nothing can be nearer. Because the
    // test is strictly less, the first glyph wins a tie.
    if (d == 0) break;
  }
  return best;
}

std::optional<std::pair<int, int>> PdfTextRange::GlyphsOn(int page, int glyphCount) const {
  // No glyphs for an empty range, for a page outside it, or for a page without glyphs.
  if (empty_ || page < first_.page || page > last_.page || glyphCount <= 0) return std::nullopt;
  const int first = page == first_.page ? first_.glyph : 0;
  // The end is clamped to the page's glyphs. A range ending at glyph 40 on a page of 30 glyphs
  // gives a last glyph of 29.
  const int last = page == last_.page ? std::min(last_.glyph, glyphCount - 1) : glyphCount - 1;
  // The start can lie past the page's last glyph, for example glyph 35 on a page of 30.
  if (first > last) return std::nullopt;
  return std::make_pair(first, last);
}

QString TextOf(const PdfPageText& text, int first, int last) {
  QString out;
  for (int i = std::max(first, 0); i <= last && i < static_cast<int>(text.size()); ++i) {
    const PdfGlyph& glyph = text[static_cast<std::size_t>(i)];
    out += glyph.text;
    // No separator follows the last glyph, so a selection that ends at a line's end has no
    // trailing line break.
    if (i == last) break;
    if (glyph.lineEnd) out += QLatin1Char('\n');
    else if (glyph.spaceAfter) out += QLatin1Char(' ');
  }
  return out;
}

std::vector<QRectF> LineBoxes(const PdfPageText& text, int first, int last) {
  std::vector<QRectF> boxes;
  bool newLine = true;
  for (int i = std::max(first, 0); i <= last && i < static_cast<int>(text.size()); ++i) {
    const PdfGlyph& glyph = text[static_cast<std::size_t>(i)];
    // A glyph widens the current box only when the previous glyph did not end a line, when
    // SameLine holds, and when it does not start left of the box. Otherwise it opens a new box.
    // boxes.back() is only read once a box exists, because newLine starts true.
    const bool joins = !newLine && SameLine(boxes.back(), glyph.box) && glyph.box.left() >= boxes.back().left();
    if (joins) boxes.back() = boxes.back().united(glyph.box);
    else boxes.push_back(glyph.box);
    newLine = glyph.lineEnd;
  }
  return boxes;
}

}  // namespace tbm
