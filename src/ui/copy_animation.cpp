/*
 * Paints two folders and, while the timer runs, one or three sheets flying between them. The timer
 * only advances a frame counter and requests a repaint; the paint event works out the sheet
 * positions from that counter. Stopping leaves the folders without a sheet.
 */
#include "ui/copy_animation.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace korvex::ui {

namespace {

constexpr int kFrameMs = 50;
constexpr int kFramesPerFlight = 24;
constexpr qreal kSourceLeft = 16;
constexpr qreal kTargetLeft = 208;
constexpr qreal kFolderWidth = 48;
constexpr qreal kFolderTop = 22;

}  // namespace

TCopyAnimation::TCopyAnimation(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  setFixedSize(kWidth, kHeight);
  timer_.setInterval(kFrameMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    // 24 frames of 50 ms make one flight 1.2 seconds long, then the counter wraps to 0.
    frame_ = (frame_ + 1) % kFramesPerFlight;
    update();
  });
}

void TCopyAnimation::Start() {
  timer_.start();
  update();
}

void TCopyAnimation::Stop() {
  timer_.stop();
  frame_ = 0;
  update();
}

void TCopyAnimation::DrawFolder(QPainter& painter, qreal left) const {
  QColor manila(0xE8, 0xC0, 0x5A);
  painter.setPen(QPen(manila.darker(150), 1));
  painter.setBrush(manila.darker(110));
  painter.drawRect(QRectF(left, kFolderTop - 5, 18, 6));
  painter.setBrush(manila);
  painter.drawRect(QRectF(left, kFolderTop, kFolderWidth, 32));
}

// `progress` from 0 (leaving the source folder) to 1 (inside the target).
void TCopyAnimation::DrawSheet(QPainter& painter, qreal progress) const {
  // The sheet is 16 wide, so taking off 8 centres it over each folder: x runs from 32 to 224.
  qreal start = kSourceLeft + kFolderWidth / 2 - 8;
  qreal end = kTargetLeft + kFolderWidth / 2 - 8;
  qreal x = start + (end - start) * progress;
  // Up is negative in Qt: the top edge is at 26 at both ends and rises to 4 halfway.
  qreal y = kFolderTop + 4 - 22 * std::sin(progress * M_PI);
  painter.save();
  // The origin moves to the sheet's centre so that it tilts about its middle, not a corner.
  painter.translate(x + 8, y + 10);
  painter.rotate(-25 * std::sin(progress * 2 * M_PI));
  painter.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
  painter.setBrush(Qt::white);
  painter.drawRect(QRectF(-8, -10, 16, 20));
  painter.setPen(QPen(QColor(0x4A, 0x78, 0xC8), 1));
  for (int line = 0; line < 4; ++line)
    painter.drawLine(QPointF(-5, -6 + 4 * line), QPointF(5, -6 + 4 * line));
  painter.restore();
}

void TCopyAnimation::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  DrawFolder(painter, kSourceLeft);
  DrawFolder(painter, kTargetLeft);
  if (!Playing())
    return;
  qreal progress = static_cast<qreal>(frame_) / kFramesPerFlight;
  DrawSheet(painter, progress);
  if (kind_ == Kind::MultiFile) {
    // The sheets are a third of a flight apart: at frame 12 they stand at 0.5, 0.83 and, wrapped
    // by fmod, 0.17.
    DrawSheet(painter, std::fmod(progress + 1.0 / 3, 1.0));
    DrawSheet(painter, std::fmod(progress + 2.0 / 3, 1.0));
  }
}

}  // namespace korvex::ui
