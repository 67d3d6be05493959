// The copy animation played while work runs: sheets of paper fly in an arc from one folder to
// another, drawn here frame by frame. One sheet at a time for the progress form (a single file),
// a stream of sheets for the start-up splash (many files). Frames advance on a timer of the
// animation's own, so it moves whenever window messages get through.
#pragma once

#include <QTimer>
#include <QWidget>

namespace korvex::ui {

class TCopyAnimation : public QWidget {
 public:
  enum class Kind { SingleFile, MultiFile };
  static constexpr int kWidth = 272;
  static constexpr int kHeight = 60;

  TCopyAnimation(Kind kind, QWidget* parent);

  void Start();
  void Stop();
  bool Playing() const { return timer_.isActive(); }
  int Frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void DrawFolder(QPainter& painter, qreal left) const;
  void DrawSheet(QPainter& painter, qreal progress) const;

  Kind kind_;
  QTimer timer_;
  int frame_ = 0;
};

}  // namespace korvex::ui
