/*
 * Draws a round red seal onto a square ARGB cairo surface and returns it as PNG bytes. The ring
 * comes first, then the star, then the bold serif font is selected for the name along the rim and
 * the optional line under the star. All sizes are fractions of the side length.
 */
#include "certificates/SealPicture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/Errors.h"

namespace tbm {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRed[3] = {0.88, 0.08, 0.08};
// Chinese seals are cut in Song type; the Noto serif face is Debian's, SimSun Windows'.
#if defined(_WIN32)
constexpr const char* kSealFont = "SimSun";
#else
// A family name only; cairo falls back to another face when this one is not installed.
constexpr const char* kSealFont = "Noto Serif CJK SC";
#endif

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// The UTF-8 text cut into its characters, each as its own UTF-8 string.
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The length comes from the UTF-8 lead byte; a stray continuation byte counts as one, and the
    // min stops a truncated sequence at the end of the text.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - i);
    std::string ch = text.substr(i, length);
    // Only a single ASCII space is dropped, so "中 国" becomes two characters and leaves no gap on
    // the rim.
    if (ch != " ") out.push_back(ch);
    i += length;
  }
  return out;
}

// Draws one character centred on the origin, its em box centred vertically.
void CentredCharacter(cairo_t* cr, const std::string& ch, double fontSize) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, ch.c_str(), &extents);
  // Half the advance to the left centres the glyph horizontally; a baseline 0.36 of the size below
  // the origin roughly centres the em box vertically.
  cairo_move_to(cr, -extents.x_advance / 2, fontSize * 0.36);
  cairo_show_text(cr, ch.c_str());
}

void DrawRing(cairo_t* cr, double centre, double radius, double width) {
  cairo_set_line_width(cr, width);
  cairo_arc(cr, centre, centre, radius, 0, 2 * kPi);
  cairo_stroke(cr);
}

void DrawStar(cairo_t* cr, double cx, double cy, double outer) {
  const double inner = outer * 0.382;
  // Ten vertices alternate between outer and inner radius, 36 degrees apart, starting straight up
  // at -90 degrees.
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 == 0 ? outer : inner;
    const double angle = -kPi / 2 + i * kPi / 5;
    const double x = cx + r * std::cos(angle), y = cy + r * std::sin(angle);
    if (i == 0) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
  }
  cairo_close_path(cr);
  cairo_fill(cr);
}

// The name along the upper rim: characters evenly spread over at most 240 degrees, centred
// on the top, each upright towards the rim. Long names are condensed, then made smaller.
void DrawRimText(cairo_t* cr, const std::vector<std::string>& chars, double centre, double radius, double fontSize) {
  if (chars.empty()) return;
  const int n = static_cast<int>(chars.size());
  // Each step is at most 36 degrees for fewer than 6 characters and 26 otherwise, and the whole
  // name never spans more than 240; 4 characters get 36 degrees each, 12 get 20.
  const double step = std::min(n < 6 ? 36.0 : 26.0, 240.0 / n) * kPi / 180;
  double size = fontSize;
  // The arc available per character, divided by the font size, gives the horizontal scale, capped
  // at 0.85. At 600 px the radius is 246 and the size 78, so 12 characters get 0.85, while 30
  // characters (8 degrees each) get about 0.42, below the 0.5 floor, so the size shrinks to about
  // 65 at 0.5.
  double squeeze = std::min(0.85, radius * step * 0.95 / size);
  if (squeeze < 0.5) {
    size *= squeeze / 0.5;
    squeeze = 0.5;
  }
  const double textRadius = radius - size / 2;
  cairo_set_font_size(cr, size);
  for (int i = 0; i < n; ++i) {
    cairo_save(cr);
    cairo_translate(cr, centre, centre);
    // Symmetric rotation centres the run on the top; positive angles turn clockwise because
    // cairo's y axis points down, so the name reads clockwise.
    cairo_rotate(cr, (i - (n - 1) / 2.0) * step);
    cairo_translate(cr, 0, -textRadius);
    cairo_scale(cr, squeeze, 1);
    CentredCharacter(cr, chars[i], size);
    cairo_restore(cr);
  }
}

void DrawBottomLine(cairo_t* cr, const std::string& text, double centre, double y, double fontSize, double maxWidth) {
  if (text.empty()) return;
  cairo_set_font_size(cr, fontSize);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  const double squeeze = extents.x_advance > 0 ? std::min(0.9, maxWidth / extents.x_advance) : 1;
  cairo_save(cr);
  cairo_translate(cr, centre, y);
  cairo_scale(cr, squeeze, 1);
  cairo_move_to(cr, -extents.x_advance / 2, fontSize * 0.36);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
}

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string DrawSealPicture(const std::string& organisation, const std::string& bottomLine, int pixels) {
  // The side is clamped to 64 through 4096 pixels, whatever is asked.
  const int size = std::clamp(pixels, 64, 4096);
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
  // A surface that could not be created yields a context in an error state, so this one check
  // covers both.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) throw TbmError("无法绘制印章图片");

  const double s = size, centre = s / 2;
  const double ringWidth = s * 0.04;
  const double ringRadius = centre - ringWidth / 2 - s * 0.01;
  cairo_set_source_rgb(cr.get(), kRed[0], kRed[1], kRed[2]);
  DrawRing(cr.get(), centre, ringRadius, ringWidth);

  const bool withBottom = !bottomLine.empty();
  // The star moves up by 2 percent of the side when a bottom line is drawn, to leave room below
  // it.
  DrawStar(cr.get(), centre, withBottom ? centre - s * 0.02 : centre, s * 0.17);

  cairo_select_font_face(cr.get(), kSealFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  DrawRimText(cr.get(), Characters(organisation), centre, ringRadius - ringWidth / 2 - s * 0.04, s * 0.13);
  DrawBottomLine(cr.get(), bottomLine, centre, centre + s * 0.25, s * 0.085, s * 0.5);

  cairo_surface_flush(surface.get());
  std::string png;
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_write_to_png_stream(surface.get(), AppendToString, &png) != CAIRO_STATUS_SUCCESS)
    throw TbmError("无法绘制印章图片");
  return png;
}

}  // namespace tbm
