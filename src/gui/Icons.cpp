#include "gui/Icons.h"

#include <QFont>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QLinearGradient>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "workspace/ContentTree.h"

namespace tbm {

namespace {

// Every picture is drawn on a 64 by 64 canvas and scaled to the size asked for.
using Drawing = std::function<void(QPainter&)>;

void Fade(QImage& image) {
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = line[x];
      const int grey = 110 + qGray(px) / 2;
      line[x] = qRgba(grey, grey, grey, qAlpha(px) * 11 / 20);
    }
  }
}

class PaintedIconEngine : public QIconEngine {
 public:
  PaintedIconEngine(QString name, Drawing drawing) : name_(std::move(name)), drawing_(std::move(drawing)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap picture = pixmap(rect.size() * ratio, mode, state);
    picture.setDevicePixelRatio(ratio);
    painter->drawPixmap(rect, picture);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    const QString cacheKey =
        QStringLiteral("tbm:%1:%2x%3:%4").arg(name_).arg(size.width()).arg(size.height()).arg(int(mode));
    QPixmap picture;
    if (QPixmapCache::find(cacheKey, &picture)) return picture;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setRenderHint(QPainter::TextAntialiasing);
      const qreal side = std::min(size.width(), size.height());
      painter.translate((size.width() - side) / 2.0, (size.height() - side) / 2.0);
      painter.scale(side / 64.0, side / 64.0);
      drawing_(painter);
    }
    if (mode == QIcon::Disabled) Fade(image);
    picture = QPixmap::fromImage(image);
    QPixmapCache::insert(cacheKey, picture);
    return picture;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QIconEngine* clone() const override { return new PaintedIconEngine(name_, drawing_); }
  QString key() const override { return QStringLiteral("tbm-painted"); }

 private:
  QString name_;
  Drawing drawing_;
};

QIcon Painted(const QString& name, Drawing drawing) { return QIcon(new PaintedIconEngine(name, std::move(drawing))); }

// ---- the pieces pictures are made of -------------------------------------------------

const QColor kInk(0x37, 0x41, 0x51);
const QColor kPaperEdge(0x6b, 0x72, 0x80);
const QColor kFolder(0xf2, 0xb1, 0x34);
const QColor kBlue(0x25, 0x63, 0xeb);
const QColor kNavy(0x1e, 0x3a, 0x8a);
const QColor kGreen(0x16, 0xa3, 0x4a);
const QColor kRed(0xdc, 0x26, 0x26);
const QColor kOrange(0xea, 0x58, 0x0c);
const QColor kPurple(0x7c, 0x3a, 0xed);

QPen Stroke(const QColor& colour, qreal width) {
  return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void Page(QPainter& p, const QRectF& r, bool lines = true) {
  const qreal fold = r.width() * 0.3;
  QPainterPath body;
  body.moveTo(r.left(), r.top());
  body.lineTo(r.right() - fold, r.top());
  body.lineTo(r.right(), r.top() + fold);
  body.lineTo(r.right(), r.bottom());
  body.lineTo(r.left(), r.bottom());
  body.closeSubpath();
  p.setPen(Stroke(kPaperEdge, 2.5));
  p.setBrush(Qt::white);
  p.drawPath(body);
  QPainterPath corner;
  corner.moveTo(r.right() - fold, r.top());
  corner.lineTo(r.right() - fold, r.top() + fold);
  corner.lineTo(r.right(), r.top() + fold);
  corner.closeSubpath();
  p.setBrush(QColor(0xe5, 0xe7, 0xeb));
  p.drawPath(corner);
  if (!lines) return;
  p.setPen(Stroke(QColor(0x9c, 0xa3, 0xaf), 2.5));
  const qreal left = r.left() + r.width() * 0.2, right = r.right() - r.width() * 0.2;
  for (qreal y = r.top() + fold + 6; y < r.bottom() - 6; y += 7) p.drawLine(QPointF(left, y), QPointF(right, y));
}

void Folder(QPainter& p, const QRectF& r, const QColor& colour) {
  const QColor dark = colour.darker(125);
  QPainterPath back;
  back.addRoundedRect(QRectF(r.left(), r.top() + 5, r.width(), r.height() - 5), 4, 4);
  back.addRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.42, 12), 3, 3);
  p.setPen(Stroke(dark.darker(115), 2));
  p.setBrush(dark);
  p.drawPath(back.simplified());
  QLinearGradient front(r.topLeft(), r.bottomLeft());
  front.setColorAt(0, colour.lighter(118));
  front.setColorAt(1, colour);
  p.setBrush(front);
  p.drawRoundedRect(QRectF(r.left(), r.top() + 13, r.width(), r.height() - 13), 4, 4);
}

void OpenFolder(QPainter& p, const QRectF& r, const QColor& colour) {
  const QColor dark = colour.darker(125);
  QPainterPath back;
  back.addRoundedRect(QRectF(r.left(), r.top() + 5, r.width() - 6, r.height() - 5), 4, 4);
  back.addRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.42, 12), 3, 3);
  p.setPen(Stroke(dark.darker(115), 2));
  p.setBrush(dark);
  p.drawPath(back.simplified());
  p.setBrush(Qt::white);
  p.setPen(Stroke(kPaperEdge, 1.5));
  p.drawRect(QRectF(r.left() + 6, r.top() + 9, r.width() - 20, r.height() - 16));
  QPainterPath front;
  front.moveTo(r.left() + 8, r.top() + 20);
  front.lineTo(r.right(), r.top() + 20);
  front.lineTo(r.right() - 8, r.bottom());
  front.lineTo(r.left(), r.bottom());
  front.closeSubpath();
  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  fill.setColorAt(0, colour.lighter(118));
  fill.setColorAt(1, colour);
  p.setPen(Stroke(dark.darker(115), 2));
  p.setBrush(fill);
  p.drawPath(front);
}

void Badge(QPainter& p, const QPointF& centre, qreal radius, const QColor& colour) {
  p.setPen(Stroke(Qt::white, 2.5));
  p.setBrush(colour);
  p.drawEllipse(centre, radius, radius);
}

void PlusMark(QPainter& p, const QPointF& c, qreal half) {
  p.setPen(Stroke(Qt::white, 4));
  p.drawLine(QPointF(c.x() - half, c.y()), QPointF(c.x() + half, c.y()));
  p.drawLine(QPointF(c.x(), c.y() - half), QPointF(c.x(), c.y() + half));
}

void CrossMark(QPainter& p, const QPointF& c, qreal half) {
  p.setPen(Stroke(Qt::white, 4));
  p.drawLine(QPointF(c.x() - half, c.y() - half), QPointF(c.x() + half, c.y() + half));
  p.drawLine(QPointF(c.x() - half, c.y() + half), QPointF(c.x() + half, c.y() - half));
}

void CheckMark(QPainter& p, const QPointF& c, qreal half, const QColor& colour, qreal width) {
  p.setPen(Stroke(colour, width));
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(c.x() - half, c.y());
  tick.lineTo(c.x() - half * 0.3, c.y() + half * 0.7);
  tick.lineTo(c.x() + half, c.y() - half * 0.7);
  p.drawPath(tick);
}

void ArrowRight(QPainter& p, const QPointF& from, const QPointF& to, const QColor& colour, qreal width) {
  p.setPen(Stroke(colour, width));
  p.drawLine(from, to);
  const qreal head = width * 1.6;
  QPainterPath tip;
  tip.moveTo(to.x() - head, to.y() - head);
  tip.lineTo(to.x(), to.y());
  tip.lineTo(to.x() - head, to.y() + head);
  p.setBrush(Qt::NoBrush);
  p.drawPath(tip);
}

void Seal(QPainter& p, const QPointF& c, qreal radius) {
  p.setPen(Stroke(QColor(0xb9, 0x1c, 0x1c), 2.5));
  p.setBrush(kRed);
  p.drawEllipse(c, radius, radius);
  p.setPen(Stroke(Qt::white, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, radius * 0.72, radius * 0.72);
  QPainterPath star;
  for (int i = 0; i < 10; ++i) {
    const qreal angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    const qreal length = (i % 2 ? 0.22 : 0.5) * radius;
    const QPointF point(c.x() + length * std::cos(angle), c.y() + length * std::sin(angle));
    i == 0 ? star.moveTo(point) : star.lineTo(point);
  }
  star.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(star);
}

void Floppy(QPainter& p, const QRectF& r) {
  QPainterPath body;
  const qreal cut = r.width() * 0.18;
  body.moveTo(r.left() + 4, r.top());
  body.lineTo(r.right() - cut, r.top());
  body.lineTo(r.right(), r.top() + cut);
  body.lineTo(r.right(), r.bottom() - 4);
  body.quadTo(r.right(), r.bottom(), r.right() - 4, r.bottom());
  body.lineTo(r.left() + 4, r.bottom());
  body.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - 4);
  body.lineTo(r.left(), r.top() + 4);
  body.quadTo(r.left(), r.top(), r.left() + 4, r.top());
  p.setPen(Stroke(kNavy, 2.5));
  p.setBrush(kBlue);
  p.drawPath(body);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xe5, 0xe7, 0xeb));
  p.drawRect(QRectF(r.left() + r.width() * 0.22, r.top() + 2, r.width() * 0.48, r.height() * 0.3));
  p.setBrush(kNavy);
  p.drawRect(QRectF(r.left() + r.width() * 0.52, r.top() + 5, r.width() * 0.12, r.height() * 0.2));
  p.setBrush(Qt::white);
  p.drawRoundedRect(
      QRectF(r.left() + r.width() * 0.16, r.top() + r.height() * 0.5, r.width() * 0.68, r.height() * 0.42), 2, 2);
  p.setPen(Stroke(QColor(0x93, 0xc5, 0xfd), 2));
  for (qreal y : {r.top() + r.height() * 0.63, r.top() + r.height() * 0.78})
    p.drawLine(QPointF(r.left() + r.width() * 0.26, y), QPointF(r.right() - r.width() * 0.26, y));
}

void Pencil(QPainter& p, const QPointF& tip, qreal length, qreal angleDegrees) {
  p.save();
  p.translate(tip);
  p.rotate(angleDegrees);
  // Along the positive x axis from the tip.
  QPainterPath point;
  point.moveTo(0, 0);
  point.lineTo(9, -4.5);
  point.lineTo(9, 4.5);
  point.closeSubpath();
  p.setPen(Stroke(QColor(0x78, 0x35, 0x0f), 1.5));
  p.setBrush(QColor(0xfd, 0xe6, 0x8a));
  p.drawPath(point);
  p.setBrush(kOrange);
  p.drawRect(QRectF(9, -4.5, length - 15, 9));
  p.setBrush(QColor(0xf4, 0x72, 0xb6));
  p.drawRoundedRect(QRectF(length - 6, -4.5, 6, 9), 2, 2);
  p.restore();
}

void Magnifier(QPainter& p, const QPointF& c, qreal radius) {
  p.setPen(Stroke(kNavy, 5));
  const QPointF handle(c.x() + radius * 0.75, c.y() + radius * 0.75);
  p.drawLine(handle, QPointF(handle.x() + radius * 0.8, handle.y() + radius * 0.8));
  p.setPen(Stroke(kNavy, 3.5));
  p.setBrush(QColor(0xdb, 0xea, 0xfe));
  p.drawEllipse(c, radius, radius);
}

void Gear(QPainter& p, const QPointF& c, qreal radius, const QColor& colour) {
  p.save();
  p.translate(c);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  for (int i = 0; i < 8; ++i) {
    p.drawRoundedRect(QRectF(-radius * 0.2, -radius, radius * 0.4, radius * 2), 1, 1);
    p.rotate(22.5);
  }
  p.drawEllipse(QPointF(0, 0), radius * 0.75, radius * 0.75);
  p.restore();
}

void Padlock(QPainter& p, const QRectF& r) {
  p.setPen(Stroke(QColor(0x6b, 0x72, 0x80), 4));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(r.left() + r.width() * 0.2, r.top(), r.width() * 0.6, r.height() * 0.8), 0, 180 * 16);
  p.drawLine(QPointF(r.left() + r.width() * 0.2, r.top() + r.height() * 0.4),
             QPointF(r.left() + r.width() * 0.2, r.top() + r.height() * 0.5));
  p.drawLine(QPointF(r.right() - r.width() * 0.2, r.top() + r.height() * 0.4),
             QPointF(r.right() - r.width() * 0.2, r.top() + r.height() * 0.5));
  p.setPen(Stroke(QColor(0xa1, 0x62, 0x07), 2));
  p.setBrush(QColor(0xfa, 0xcc, 0x15));
  p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.42, r.width(), r.height() * 0.58), 3, 3);
  p.setPen(Stroke(QColor(0x78, 0x35, 0x0f), 3));
  p.drawLine(QPointF(r.center().x(), r.top() + r.height() * 0.62), QPointF(r.center().x(), r.top() + r.height() * 0.8));
}

void Letters(QPainter& p, const QRectF& r, const QString& text, const QColor& colour, qreal pixelSize) {
  QFont font;
  font.setPixelSize(int(pixelSize));
  font.setBold(true);
  p.setFont(font);
  p.setPen(colour);
  p.drawText(r, Qt::AlignCenter, text);
}

// ---- the pictures ---------------------------------------------------------------------

void DrawApp(QPainter& p) {
  QLinearGradient background(0, 0, 64, 64);
  background.setColorAt(0, QColor(0x1d, 0x4e, 0xd8));
  background.setColorAt(1, QColor(0x0e, 0xa5, 0xe9));
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  Page(p, QRectF(14, 9, 30, 42));
  Seal(p, QPointF(44, 44), 12);
}

void DrawNew(QPainter& p) {
  Page(p, QRectF(10, 4, 38, 52));
  // A burst for "new".
  QPainterPath burst;
  const QPointF c(46, 46);
  for (int i = 0; i < 16; ++i) {
    const qreal angle = i * std::numbers::pi / 8;
    const qreal length = i % 2 ? 8.5 : 15;
    const QPointF point(c.x() + length * std::cos(angle), c.y() + length * std::sin(angle));
    i == 0 ? burst.moveTo(point) : burst.lineTo(point);
  }
  burst.closeSubpath();
  p.setPen(Stroke(QColor(0xb4, 0x53, 0x09), 2));
  p.setBrush(QColor(0xfb, 0xbf, 0x24));
  p.drawPath(burst);
}

void DrawOpen(QPainter& p) { OpenFolder(p, QRectF(4, 10, 56, 44), kFolder); }

void DrawSave(QPainter& p) { Floppy(p, QRectF(8, 8, 48, 48)); }

void DrawSaveAs(QPainter& p) {
  Floppy(p, QRectF(4, 4, 42, 42));
  Pencil(p, QPointF(30, 58), 34, -45);
}

void DrawConvert(QPainter& p) {
  Page(p, QRectF(6, 4, 34, 46));
  p.setPen(Stroke(kBlue, 4));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(24, 20, 30, 30), 100 * 16, 150 * 16);
  ArrowRight(p, QPointF(28, 44), QPointF(30, 46), kBlue, 3);
  Seal(p, QPointF(45, 45), 14);
}

void DrawGenerate(QPainter& p) {
  // A sealed package: a box with a padlock.
  p.setPen(Stroke(QColor(0x78, 0x35, 0x0f), 2.5));
  p.setBrush(QColor(0xd9, 0x9a, 0x5b));
  QPainterPath box;
  box.moveTo(6, 20);
  box.lineTo(30, 10);
  box.lineTo(54, 20);
  box.lineTo(54, 48);
  box.lineTo(30, 58);
  box.lineTo(6, 48);
  box.closeSubpath();
  p.drawPath(box);
  p.setBrush(QColor(0xe8, 0xb8, 0x82));
  QPainterPath lid;
  lid.moveTo(6, 20);
  lid.lineTo(30, 10);
  lid.lineTo(54, 20);
  lid.lineTo(30, 30);
  lid.closeSubpath();
  p.drawPath(lid);
  p.drawLine(QPointF(30, 30), QPointF(30, 58));
  Padlock(p, QRectF(38, 30, 22, 28));
}

void DrawOpenDataDir(QPainter& p) {
  Folder(p, QRectF(3, 8, 50, 40), kFolder);
  Magnifier(p, QPointF(40, 38), 10);
}

void DrawExit(QPainter& p) {
  p.setPen(Stroke(QColor(0x44, 0x40, 0x3c), 2.5));
  p.setBrush(QColor(0xe7, 0xe5, 0xe4));
  p.drawRect(QRectF(8, 6, 30, 52));
  QPainterPath door;
  door.moveTo(8, 6);
  door.lineTo(28, 12);
  door.lineTo(28, 62);
  door.lineTo(8, 58);
  door.closeSubpath();
  p.setBrush(QColor(0xa1, 0x62, 0x07));
  p.drawPath(door);
  p.setBrush(QColor(0xfd, 0xe0, 0x47));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(23, 36), 2.2, 2.2);
  ArrowRight(p, QPointF(34, 32), QPointF(58, 32), kGreen, 5);
}

void DrawAddFile(QPainter& p) {
  Page(p, QRectF(8, 4, 38, 52));
  Badge(p, QPointF(46, 46), 14, kGreen);
  PlusMark(p, QPointF(46, 46), 7);
}

void DrawRename(QPainter& p) {
  p.setPen(Stroke(kPaperEdge, 2.5));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(4, 16, 56, 30), 4, 4);
  Letters(p, QRectF(6, 16, 34, 30), QStringLiteral("Ab"), kNavy, 22);
  p.setPen(Stroke(kNavy, 2.5));
  p.drawLine(QPointF(42, 21), QPointF(42, 41));
  Pencil(p, QPointF(36, 60), 34, -55);
}

void DrawDelete(QPainter& p) {
  Page(p, QRectF(8, 4, 38, 52));
  Badge(p, QPointF(46, 46), 14, kRed);
  CrossMark(p, QPointF(46, 46), 6);
}

void DrawExport(QPainter& p) {
  Page(p, QRectF(6, 4, 38, 52));
  Badge(p, QPointF(46, 46), 14, kBlue);
  ArrowRight(p, QPointF(38, 46), QPointF(54, 46), Qt::white, 3.5);
}

void DrawResponse(QPainter& p) {
  p.setPen(Stroke(QColor(0x78, 0x35, 0x0f), 2.5));
  p.setBrush(QColor(0xb4, 0x53, 0x09));
  p.drawRoundedRect(QRectF(10, 8, 44, 54), 4, 4);
  p.setPen(Stroke(kPaperEdge, 1.5));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(15, 14, 34, 44));
  p.setPen(Stroke(QColor(0x4b, 0x55, 0x63), 2));
  p.setBrush(QColor(0x9c, 0xa3, 0xaf));
  p.drawRoundedRect(QRectF(22, 4, 20, 10), 3, 3);
  for (qreal y : {24.0, 36.0, 48.0}) {
    CheckMark(p, QPointF(22, y), 4.5, kGreen, 3);
    p.setPen(Stroke(QColor(0x9c, 0xa3, 0xaf), 2.5));
    p.drawLine(QPointF(30, y), QPointF(44, y));
  }
}

void DrawCertificate(QPainter& p) {
  p.setPen(Stroke(QColor(0x92, 0x40, 0x0e), 2.5));
  p.setBrush(QColor(0xfe, 0xf3, 0xc7));
  p.drawRect(QRectF(3, 10, 52, 38));
  p.setPen(Stroke(QColor(0xd9, 0x77, 0x06), 2));
  for (qreal y : {19.0, 26.0, 33.0}) p.drawLine(QPointF(10, y), QPointF(y == 19.0 ? 48 : 34, y));
  // The rosette with its two ribbons.
  p.setPen(Stroke(QColor(0x99, 0x1b, 0x1b), 1.5));
  p.setBrush(kRed);
  QPainterPath ribbons;
  ribbons.moveTo(40, 44);
  ribbons.lineTo(36, 62);
  ribbons.lineTo(42, 57);
  ribbons.lineTo(46, 62);
  ribbons.lineTo(46, 46);
  ribbons.closeSubpath();
  ribbons.moveTo(48, 46);
  ribbons.lineTo(50, 62);
  ribbons.lineTo(54, 57);
  ribbons.lineTo(58, 61);
  ribbons.lineTo(54, 44);
  ribbons.closeSubpath();
  p.drawPath(ribbons);
  Seal(p, QPointF(47, 40), 11);
}

void DrawProject(QPainter& p) {
  p.setPen(Stroke(QColor(0x1e, 0x29, 0x3b), 2.5));
  p.setBrush(QColor(0x47, 0x55, 0x69));
  p.drawRect(QRectF(10, 12, 30, 48));
  p.setBrush(QColor(0x64, 0x74, 0x8b));
  p.drawRect(QRectF(40, 28, 16, 32));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xfd, 0xe6, 0x8a));
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 3; ++column) p.drawRect(QRectF(14 + column * 9, 17 + row * 9, 5, 5));
  p.setBrush(QColor(0xbf, 0xdb, 0xfe));
  for (int row = 0; row < 3; ++row) p.drawRect(QRectF(45, 33 + row * 8, 6, 4));
  // A flag on the roof marks the project.
  p.setPen(Stroke(QColor(0x1e, 0x29, 0x3b), 2));
  p.drawLine(QPointF(25, 12), QPointF(25, 2));
  p.setPen(Qt::NoPen);
  p.setBrush(kRed);
  QPainterPath flag;
  flag.moveTo(26, 2);
  flag.lineTo(37, 5);
  flag.lineTo(26, 8.5);
  flag.closeSubpath();
  p.drawPath(flag);
}

void DrawTenderBranch(QPainter& p) {
  Folder(p, QRectF(3, 8, 58, 48), QColor(0x3b, 0x82, 0xf6));
  Page(p, QRectF(22, 26, 20, 26), false);
}

void DrawBidBranch(QPainter& p) {
  Folder(p, QRectF(3, 8, 58, 48), QColor(0xf9, 0x73, 0x16));
  Pencil(p, QPointF(20, 50), 34, -40);
}

void DrawCategory(QPainter& p) { Folder(p, QRectF(3, 8, 58, 48), kFolder); }

void DrawTenderCategoryWithChildren(QPainter& p) {
  Folder(p, QRectF(12, 4, 50, 40), kFolder.darker(115));
  Folder(p, QRectF(2, 18, 50, 42), kFolder);
}

void DrawSection(QPainter& p, const QColor& badge, const std::function<void(QPainter&, QPointF)>& emblem) {
  Folder(p, QRectF(2, 6, 52, 42), kFolder);
  Badge(p, QPointF(46, 46), 16, badge);
  emblem(p, QPointF(46, 46));
}

QColor FamilyColour(const QMimeType& type) {
  const QString name = type.name();
  if (name == QLatin1String("application/pdf")) return QColor(0xd3, 0x2f, 0x2f);
  if (name.contains(QLatin1String("word")) || name.contains(QLatin1String("opendocument.text")) ||
      name.contains(QLatin1String("rtf")))
    return QColor(0x1d, 0x4e, 0xd8);
  if (name.contains(QLatin1String("spreadsheet")) || name.contains(QLatin1String("excel")) ||
      name == QLatin1String("text/csv"))
    return QColor(0x15, 0x80, 0x3d);
  if (name.contains(QLatin1String("presentation")) || name.contains(QLatin1String("powerpoint")))
    return QColor(0xc2, 0x41, 0x0c);
  if (name.contains(QLatin1String("xml"))) return QColor(0xd9, 0x77, 0x06);
  if (name.startsWith(QLatin1String("image/"))) return QColor(0x7e, 0x22, 0xce);
  if (name.contains(QLatin1String("zip")) || name.contains(QLatin1String("compressed")) ||
      name.contains(QLatin1String("archive")) || name.contains(QLatin1String("rar")))
    return QColor(0x92, 0x40, 0x0e);
  if (name.startsWith(QLatin1String("text/"))) return QColor(0x47, 0x55, 0x69);
  return QColor(0x6b, 0x72, 0x80);
}

}  // namespace

QIcon AppIcon() {
  static const QIcon icon = Painted(QStringLiteral("app"), DrawApp);
  return icon;
}

QIcon ActionIcon(const QString& actionName) {
  static const QHash<QString, Drawing> drawings{
      {QStringLiteral("actNewTBS"), DrawNew},
      {QStringLiteral("actOpen"), DrawOpen},
      {QStringLiteral("actSave"), DrawSave},
      {QStringLiteral("actSaveAs"), DrawSaveAs},
      {QStringLiteral("actConvert"), DrawConvert},
      {QStringLiteral("actGenerateTBS"), DrawGenerate},
      {QStringLiteral("actOpenDataDir"), DrawOpenDataDir},
      {QStringLiteral("actExit"), DrawExit},
      {QStringLiteral("actAddFile"), DrawAddFile},
      {QStringLiteral("actRenameFile"), DrawRename},
      {QStringLiteral("actDeleteFile"), DrawDelete},
      {QStringLiteral("actExportFile"), DrawExport},
      {QStringLiteral("actJsbXy"), DrawResponse},
      {QStringLiteral("actCertInfo"), DrawCertificate},
  };
  auto found = drawings.find(actionName);
  return found == drawings.end() ? QIcon() : Painted(actionName, *found);
}

QIcon TreeNodeIcon(int position) {
  switch (position) {
    case kIconProject: return Painted(QStringLiteral("tree-project"), DrawProject);
    case kIconTenderBranch: return Painted(QStringLiteral("tree-tender"), DrawTenderBranch);
    case kIconBidBranch: return Painted(QStringLiteral("tree-bid"), DrawBidBranch);
    case kIconTenderCategoryWithChildren:
      return Painted(QStringLiteral("tree-tender-category"), DrawTenderCategoryWithChildren);
    case kIconSectionZXBF:
      // Credentials: a purple badge with a tick.
      return Painted(QStringLiteral("tree-zxbf"), [](QPainter& p) {
        DrawSection(p, kPurple, [](QPainter& q, QPointF c) { CheckMark(q, c, 8, Qt::white, 4); });
      });
    case kIconSectionSWBBF:
      // Commercial: a green coin.
      return Painted(QStringLiteral("tree-swbbf"), [](QPainter& p) {
        DrawSection(p, kGreen, [](QPainter& q, QPointF c) {
          Letters(q, QRectF(c.x() - 14, c.y() - 14, 28, 28), QStringLiteral("¥"), Qt::white, 22);
        });
      });
    case kIconSectionJSBBF:
      // Technical: a blue gear.
      return Painted(QStringLiteral("tree-jsbbf"), [](QPainter& p) {
        DrawSection(p, kBlue, [](QPainter& q, QPointF c) {
          Gear(q, c, 10, Qt::white);
          q.setBrush(kBlue);
          q.drawEllipse(c, 3.5, 3.5);
        });
      });
    default: return Painted(QStringLiteral("tree-category"), DrawCategory);
  }
}

QIcon FileTypeIcon(const std::string& extension) {
  static QHash<QString, QIcon> cache;
  QString ext = QString::fromStdString(extension).toLower();
  if (!ext.isEmpty() && !ext.startsWith(QLatin1Char('.'))) ext.prepend(QLatin1Char('.'));
  if (ext == QLatin1String(".swz") || ext == QLatin1String(".swt")) ext = QStringLiteral(".xml");
  if (auto found = cache.constFind(ext); found != cache.constEnd()) return *found;

  const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file") + ext, QMimeDatabase::MatchExtension);
  QIcon icon;
  if (type.isValid() && !type.isDefault() && QIcon::hasThemeIcon(type.iconName())) {
    icon = QIcon::fromTheme(type.iconName());
  } else {
    const QColor colour = FamilyColour(type);
    const QString label = ext.mid(1, 4).toUpper();
    icon = Painted(QStringLiteral("file") + ext, [colour, label](QPainter& p) {
      Page(p, QRectF(10, 3, 44, 58), false);
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawRoundedRect(QRectF(4, 30, 50, 24), 3, 3);
      Letters(p, QRectF(4, 30, 50, 24), label, Qt::white, label.size() > 3 ? 14 : 17);
    });
  }
  cache.insert(ext, icon);
  return icon;
}

}  // namespace tbm
