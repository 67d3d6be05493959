/*
 * Draws two label and bar pairs, the copy animation and a cancel button, and takes range, position
 * and text for each pair by its bar index. Arrange computes the whole geometry from the current
 * size and bar_width_, and runs on construction, on a new bar width and on each resize. Incoming
 * numbers are adjusted to what QProgressBar accepts.
 */
#include "ui/progress_form.h"

#include <QFontMetrics>
#include <algorithm>

#include "ui/qt_text.h"

namespace korvex::ui {

namespace {

constexpr int kBarLeft = 8;
constexpr int kBarHeight = 15;
constexpr int kLabelHeight = 15;
// Two pairs of 30 pixels plus 14 for the gaps, 74 in all.
constexpr int kGaugesHeight = 2 * (kLabelHeight + kBarHeight) + 14;

}  // namespace

TfrmProgress::TfrmProgress(QWidget* parent)
    : QWidget(parent),
      animation_(TCopyAnimation::Kind::SingleFile, this),
      gauges_(this),
      cancel_(QStringLiteral("Прервать"), this) {
  for (int bar : {kDetailBar, kTotalBar}) {
    // Labels and bars are children of gauges_, which deletes them; the arrays only point to them.
    labels_[bar] = new QLabel(&gauges_);
    labels_[bar]->setTextFormat(Qt::PlainText);
    bars_[bar] = new QProgressBar(&gauges_);
    bars_[bar]->setTextVisible(false);
    bars_[bar]->setRange(0, 100);
    bars_[bar]->setValue(0);
  }
  labels_[kDetailBar]->setObjectName(QStringLiteral("lblDetailProgress"));
  labels_[kTotalBar]->setObjectName(QStringLiteral("lblTotalProgress"));
  Arrange();
}

void TfrmProgress::SetBarWidth(int width) {
  bar_width_ = width;
  Arrange();
}

void TfrmProgress::resizeEvent(QResizeEvent*) {
  Arrange();
}

// The detail pair above the overall pair, the gauges panel at the bottom, the animation centred
// in the room above it, the cancel button at the right of the animation.
void TfrmProgress::Arrange() {
  gauges_.setGeometry(0, height() - kGaugesHeight, width(), kGaugesHeight);
  // The pairs start at 2 and 38, so the lower bar ends at 68, inside the panel's 74.
  int top = 2;
  for (int bar : {kDetailBar, kTotalBar}) {
    labels_[bar]->setGeometry(kBarLeft, top, bar_width_, kLabelHeight);
    bars_[bar]->setGeometry(kBarLeft, top + kLabelHeight, bar_width_, kBarHeight);
    top += kLabelHeight + kBarHeight + 6;
  }
  int room = height() - kGaugesHeight;
  // A form too low for the animation would give a negative offset; it then starts at the top edge.
  animation_.move(kBarLeft, std::max(0, (room - TCopyAnimation::kHeight) / 2));
  cancel_.setGeometry(width() - 83, std::max(0, (room - 25) / 2), 75, 25);
}

void TfrmProgress::SetBarRange(int bar, int min, int max) {
  // A maximum below the minimum is raised to it: 5 to 3 becomes 5 to 5.
  bars_[bar]->setRange(min, std::max(min, max));
}

void TfrmProgress::SetBarPosition(int bar, int position) {
  QProgressBar& gauge = *bars_[bar];
  // QProgressBar ignores a value outside its range, so the position is clamped first: 120 on a bar
  // of 0 to 100 shows as 100 instead of leaving the old value.
  gauge.setValue(std::clamp(position, gauge.minimum(), gauge.maximum()));
}

void TfrmProgress::SetBarLabel(int bar, const std::string& text) {
  labels_[bar]->setText(ToQt(text));
}

int TfrmProgress::LabelTextWidth(int bar, const std::string& text) {
  return QFontMetrics(labels_[bar]->font()).horizontalAdvance(ToQt(text));
}

int TfrmProgress::BarWidth(int bar) {
  return bars_[bar]->width();
}

}  // namespace korvex::ui
