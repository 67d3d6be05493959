// TfrmProgress, the progress form: the copy animation at the top and a gauges panel at the bottom
// holding the detail label and bar (upper) and the overall label and bar (lower), with a cancel
// button "Прервать" that the update window hides. It is the progress form view the bar controller
// drives; the labels measure texts in their own font.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "ui/copy_animation.h"
#include "update/patch_executor_view.h"

namespace korvex::ui {

class TfrmProgress : public QWidget, public IProgressFormView {
 public:
  explicit TfrmProgress(QWidget* parent);

  // Bars `width` wide and 15 high, the labels above them as wide.
  void SetBarWidth(int width);
  QPushButton& CancelButton() { return cancel_; }
  TCopyAnimation& Animation() { return animation_; }
  QLabel& Label(int bar) { return *labels_[bar]; }
  QProgressBar& Bar(int bar) { return *bars_[bar]; }

  void SetBarRange(int bar, int min, int max) override;
  void SetBarPosition(int bar, int position) override;
  void SetBarLabel(int bar, const std::string& text) override;
  int LabelTextWidth(int bar, const std::string& text) override;
  int BarWidth(int bar) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Arrange();

  TCopyAnimation animation_;
  QWidget gauges_;
  std::array<QLabel*, 2> labels_;
  std::array<QProgressBar*, 2> bars_;
  QPushButton cancel_;
  int bar_width_ = 300;
};

}  // namespace korvex::ui
