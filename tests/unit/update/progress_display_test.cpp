/*
 * Tests the display that carries progress to the form's bars and the running status line. Reports
 * come in two ways: from the engine through Start, Step and Finish, and from direct calls such as
 * SetTotalPosition. Bars move only between Bind() or StartProgress() and FinishProgress(), while
 * each Step still advances the status line even when its report names no bar.
 */
#include "update/progress_display.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fake_view.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;

TProgressParam Report(uint8_t bar, int32_t value, std::string text = {}) {
  TProgressParam param;
  param.Bar = bar;
  param.Value = value;
  param.Text = std::move(text);
  return param;
}

class ProgressDisplayTest : public ::testing::Test {
 protected:
  // 400 pixels hold 57 characters, so the labels in these tests appear in full and the cutting
  // rule does not interfere.
  void SetUp() override { view_.form.bar_widths = {400, 400}; }

  test::FakeView view_;
  // Refers to view_, so view_ must stay declared first: it is then built before the display and
  // destroyed after it.
  TProgressDisplay display_{view_};
};

TEST_F(ProgressDisplayTest, EngineReportsMoveTheBoundBars) {
  display_.Bind();
  // In a Start report Value is the upper end of the range and Position the place in it; in a Step
  // report Value is the position itself. The label writes the position as it stands, so 1 of 3
  // reads "1%".
  TProgressParam range = Report(kTotalBar, 3);
  range.Position = 1;
  display_.Start(range);
  EXPECT_EQ(view_.form.ranges[kTotalBar], std::make_pair(0, 3));
  EXPECT_EQ(view_.form.positions[kTotalBar], 1);
  EXPECT_EQ(view_.form.labels[kTotalBar], "1%");

  display_.Step(Report(kDetailBar, 2, "UPD1.0.0.5\\010_a.sql"));
  EXPECT_EQ(view_.form.positions[kDetailBar], 2);
  EXPECT_EQ(view_.form.labels[kDetailBar], "UPD1.0.0.5\\010_a.sql");

  display_.Finish(4);
  EXPECT_EQ(view_.form.positions[kDetailBar], 4);
  EXPECT_EQ(view_.form.labels[kDetailBar], "");
}

TEST_F(ProgressDisplayTest, EveryReportAdvancesTheDotsEvenWithoutABar) {
  display_.Bind();
  // Bar 2 is neither of the form's bars, so its text and value are dropped. Six steps run through
  // no dots up to four and back to none, a cycle of five.
  for (int i = 0; i < 6; ++i)
    display_.Step(Report(2, i, "ignored"));
  EXPECT_EQ(view_.form.positions[kTotalBar], -1);
  EXPECT_EQ(view_.form.positions[kDetailBar], -1);
  EXPECT_THAT(view_.running_status,
              ElementsAre("Оновлення триває", "Оновлення триває.", "Оновлення триває..",
                          "Оновлення триває...", "Оновлення триває....", "Оновлення триває"));
}

TEST_F(ProgressDisplayTest, TotalPositionShowsCaptionPercentAndDetail) {
  display_.StartProgress("Архів", "");
  display_.SetTotalPosition(50);
  EXPECT_EQ(view_.form.labels[kTotalBar], "Архів: 50%");
  display_.SetDetailCaption("system01.dbf");
  display_.SetTotalPosition(60);
  EXPECT_EQ(view_.form.labels[kDetailBar], "system01.dbf");
  // A caption given later shows on the label but leaves the status line's caption as started.
  display_.SetTotalCaption("Копіювання");
  display_.SetTotalPosition(70);
  // Each SetTotalPosition call adds one line, and the caption setters add none. Without a detail
  // caption the brackets are left out, but the blank after the percent stays.
  EXPECT_THAT(view_.running_status,
              ElementsAre("Архів: 50% ", "Архів: 60% (system01.dbf)", "Архів: 70% (system01.dbf)"));
  EXPECT_EQ(view_.form.labels[kTotalBar], "Копіювання: 70%");
}

TEST_F(ProgressDisplayTest, WithoutAControllerNoBarMoves) {
  display_.SetTotalRange(0, 10, 5);
  display_.Step(Report(kTotalBar, 3, "UPD1.0.0.5"));
  EXPECT_EQ(view_.form.positions[kTotalBar], -1);
  EXPECT_EQ(view_.form.labels[kTotalBar], "unset");

  display_.StartProgress("Архів", "Файл");
  display_.SetDetailPosition(40);
  display_.FinishProgress();
  EXPECT_EQ(view_.form.labels[kDetailBar], "");
  EXPECT_EQ(view_.form.positions[kDetailBar], 0);
  // FinishProgress has let go of the bars, so this late position is ignored and the bar stays at
  // 0.
  display_.SetDetailPosition(80);
  EXPECT_EQ(view_.form.positions[kDetailBar], 0);
}

}  // namespace
}  // namespace korvex
