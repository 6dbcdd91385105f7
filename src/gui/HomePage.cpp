/*
 * Paints the start page by hand on every paint event. It draws a diagonal pale-blue gradient with
 * a white glow, a translucent row of blocks and a crane along the bottom, then the application
 * icon with the program's name and version. Every size comes from the widget's current rectangle,
 * so the picture rescales with the page and needs no child widgets.
 */
#include "gui/HomePage.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>

#include "core/AppContext.h"
#include "gui/Icons.h"
#include "gui/QtText.h"

namespace tbm {

THomePage::THomePage(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("tsHome")); }

void THomePage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = rect();
  QLinearGradient sky(area.topLeft(), area.bottomRight());
  sky.setColorAt(0.0, QColor(0xf8, 0xfb, 0xff));
  sky.setColorAt(0.55, QColor(0xe3, 0xee, 0xf9));
  sky.setColorAt(1.0, QColor(0xc9, 0xdc, 0xef));
  painter.fillRect(area, sky);

  QRadialGradient glow(area.width() * 0.3, area.height() * 0.35, std::max(area.width(), area.height()) * 0.6);
  glow.setColorAt(0, QColor(255, 255, 255, 170));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  painter.fillRect(area, glow);

  // A faint skyline of buildings and a crane along the bottom edge.
  const qreal base = area.bottom();
  // The block unit is a fortieth of the width but never below 12 px. For example, 800 px wide
  // gives 20 and 300 px gives 12.
  const qreal unit = std::max<qreal>(area.width() / 40.0, 12.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x8f, 0xb1, 0xd3, 70));
  const qreal heights[] = {4, 7, 5, 9, 6, 3, 8, 11, 6, 4, 7, 5, 10, 6, 4, 8, 5, 3, 6, 9};
  qreal x = area.left();
  // The loop ends on x, not i. Step widths cycle 1.4, 1.9 and 2.4 units by i%3, heights cycle
  // through the 20-entry table, and a wide page repeats the pattern. Each block is drawn 0.15 unit
  // narrower than its step to leave a gap.
  for (int i = 0; x < area.right(); ++i) {
    const qreal w = unit * (1.4 + (i % 3) * 0.5);
    const qreal h = unit * heights[i % 20] * 0.55;
    painter.drawRect(QRectF(x, base - h, w - unit * 0.15, h));
    x += w;
  }
  painter.setBrush(QColor(0x6f, 0x97, 0xc0, 60));
  const qreal craneX = area.width() * 0.72;
  // The crane's mast is 9 units high. Its jib runs from 3 units left of the mast to 6 units right,
  // and a thin hook line hangs 2.5 units from 5 units right.
  const qreal craneTop = base - unit * 9;
  painter.drawRect(QRectF(craneX, craneTop, unit * 0.35, base - craneTop));
  painter.drawRect(QRectF(craneX - unit * 3, craneTop, unit * 9, unit * 0.3));
  painter.drawRect(QRectF(craneX + unit * 5, craneTop, unit * 0.12, unit * 2.5));

  // The program's name, with its icon, in the upper left third.
  const qreal iconSide = std::clamp<qreal>(area.height() * 0.12, 48, 96);
  const QPointF origin(area.width() * 0.12, area.height() * 0.26);
  // The icon side is 12% of the height, held between 48 and 96 px, so 600 px high gives 72. The
  // title and subtitle boxes are placed in multiples of that side.
  AppIcon().paint(&painter, QRect(origin.toPoint(), QSize(int(iconSide), int(iconSide))));

  QFont title = font();
  // The title font is 7.5% of the height, clamped to 28..54 px, so 600 px high gives 45.
  title.setPixelSize(int(std::clamp<qreal>(area.height() * 0.075, 28, 54)));
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(QColor(0x1e, 0x3a, 0x5f));
  // The title starts 0.3 icon sides right of the icon and is centred on the upper three quarters
  // of it.
  const QRectF titleBox(origin.x() + iconSide + iconSide * 0.3, origin.y() - iconSide * 0.1, area.width(),
                        iconSide * 0.75);
  painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kAppName));

  QFont subtitle = font();
  subtitle.setPixelSize(int(std::clamp<qreal>(area.height() * 0.03, 14, 22)));
  painter.setFont(subtitle);
  painter.setPen(QColor(0x47, 0x62, 0x82));
  const QString version = QString::fromUtf8(kAppVersion);
  // The subtitle box sits directly under the title box and is 0.45 icon sides high.
  const QRectF subtitleBox(titleBox.left(), titleBox.bottom(), area.width(), iconSide * 0.45);
  painter.drawText(subtitleBox, Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("电子投标文件编制工作台  ·  版本 %1").arg(version));
}

}  // namespace tbm
