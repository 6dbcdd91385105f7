#pragma once
// The Song typeface the editors' titles are set in, with the CJK serif of free desktops
// standing in where SimSun is not installed.
#include <QFont>

namespace tbm {

inline QFont SongFont(int pixels, bool bold = false) {
  QFont font;
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace tbm
