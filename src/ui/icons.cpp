/*
 * Draws the icon of a message kind with vector shapes on a transparent pixmap. KindIcon picks the
 * drawing by kind, and the helpers use fixed coordinates that assume a 32 by 32 canvas, so
 * changing the icon size means changing them too. Information and confirmation share one blue disc
 * and differ in the sign alone.
 */
#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace korvex::ui {

namespace {

void DrawSign(QPainter& painter, const QRectF& area, const QString& sign, int pixel_size) {
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(pixel_size);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(area, Qt::AlignCenter, sign);
}

void DrawDisc(QPainter& painter, const QColor& color, const QString& sign) {
  painter.setPen(QPen(color.darker(140), 1.5));
  painter.setBrush(color);
  painter.drawEllipse(QRectF(2, 2, 28, 28));
  DrawSign(painter, QRectF(2, 2, 28, 28), sign, 20);
}

void DrawTriangle(QPainter& painter) {
  QPainterPath triangle;
  triangle.moveTo(16, 2);
  triangle.lineTo(30.5, 29);
  triangle.lineTo(1.5, 29);
  triangle.closeSubpath();
  QColor amber(0xF2, 0xB7, 0x05);
  painter.setPen(QPen(amber.darker(150), 1.5));
  painter.setBrush(amber);
  painter.drawPath(triangle);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(20);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // The text box starts at 8, below the tip, so the mark sits in the wide part of the triangle.
  painter.drawText(QRectF(2, 8, 28, 22), Qt::AlignCenter, QStringLiteral("!"));
}

void DrawCross(QPainter& painter) {
  QColor red(0xD3, 0x2F, 0x2F);
  painter.setPen(QPen(red.darker(140), 1.5));
  painter.setBrush(red);
  painter.drawEllipse(QRectF(2, 2, 28, 28));
  painter.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
  painter.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
}

}  // namespace

QPixmap KindIcon(MsgKind kind) {
  // Returns before a painter exists, so the caller gets a null pixmap.
  if (kind == MsgKind::Custom)
    return {};
  QPixmap pixmap(kIconSize, kIconSize);
  // A new pixmap has undefined contents; without the fill, the corners around the shape could show
  // garbage.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  switch (kind) {
    case MsgKind::Warning:
      DrawTriangle(painter);
      break;
    case MsgKind::Error:
      DrawCross(painter);
      break;
    case MsgKind::Information:
      DrawDisc(painter, QColor(0x1E, 0x6F, 0xD9), QStringLiteral("i"));
      break;
    case MsgKind::Confirmation:
      DrawDisc(painter, QColor(0x1E, 0x6F, 0xD9), QStringLiteral("?"));
      break;
    // Not reached after the early return; it keeps the switch complete for the enum.
    case MsgKind::Custom:
      break;
  }
  return pixmap;
}

}  // namespace korvex::ui
