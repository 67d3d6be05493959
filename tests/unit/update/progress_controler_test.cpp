/*
 * Tests how a progress controller writes captions, texts and positions to the two bars of a form.
 * A label joins caption and text with ": " and is cut with "..." when it would be wider than its
 * bar. The controller shows the captions as soon as it is built and resets both bars when it is
 * destroyed, so the form must outlive it.
 */
#include "update/progress_controler.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_view.h"

namespace korvex {
namespace {

using test::FakeProgressForm;
using test::SevenPixelWidth;

struct LabelCase {
  std::string label;
  std::string caption;
  std::string text;
  int bar_width;
  std::string shown;
};

class LabelledTextTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelledTextTest, ShowsCaptionAndTextWithinTheBar) {
  const LabelCase& c = GetParam();
  FakeProgressForm form;
  // The width is set before the controller is built, because the constructor already writes the
  // caption to the label.
  form.bar_widths[kDetailBar] = c.bar_width;
  TProgressControler controler(form, "", c.caption);
  controler.SetText(kDetailBar, c.text);
  // With 80 pixels 11 characters fit, 8 of them before the dots. "Прогрес загалом" is cut to
  // "Прогрес " with its blank, which is then trimmed, so the label is 10 characters or 70 pixels
  // wide.
  EXPECT_EQ(form.labels[kDetailBar], c.shown);
  EXPECT_LE(SevenPixelWidth(form.labels[kDetailBar]), c.bar_width);
}

// 100 px hold 14 characters, so a cut text keeps 11 before its "...".
INSTANTIATE_TEST_SUITE_P(
    Rule, LabelledTextTest,
    ::testing::Values(
        LabelCase{"CaptionAndPercent", "Архів", "50%", 100, "Архів: 50%"},
        LabelCase{"EmptyCaptionShowsTextAlone", "", "50%", 100, "50%"},
        LabelCase{"EmptyTextWithoutCaption", "", "", 100, ""},
        LabelCase{"TooWideIsCutWithEllipsis", "", "Прогрес загалом дуже довгий", 100,
                  "Прогрес заг..."},
        LabelCase{"CaptionCountsInTheWidth", "Архів", "UPD1.0.0.5", 100, "Архів: UPD1..."},
        // The test always counts the "...": 12 characters fit alone but not with it.
        LabelCase{"EllipsisCountedEvenWhenTextFits", "", "abcdefghijkl", 98, "abcdefghijk..."},
        LabelCase{"TrailingBlankTrimmedAndMarked", "", "abc ", 100, "abc..."},
        LabelCase{"CutEndingOnBlankIsTrimmed", "", "Прогрес загалом", 80, "Прогрес..."}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(ProgressControlerTest, CaptionsShowAloneAndFreeingClearsTheForm) {
  FakeProgressForm form;
  form.bar_widths = {200, 200};
  {
    TProgressControler controler(form, "Архів", "Файл");
    EXPECT_EQ(form.labels[kTotalBar], "Архів");
    EXPECT_EQ(form.labels[kDetailBar], "Файл");

    controler.SetRange(kTotalBar, 0, 10, 3);
    EXPECT_EQ(form.ranges[kTotalBar], std::make_pair(0, 10));
    EXPECT_EQ(form.positions[kTotalBar], 3);

    controler.SetCaption(kDetailBar, "Копіювання");
    // A bar with a caption and no text shows the caption without the ": ", which appears only once
    // a text is set.
    EXPECT_EQ(form.labels[kDetailBar], "Копіювання");
    controler.SetText(kDetailBar, "20%");
    EXPECT_EQ(form.labels[kDetailBar], "Копіювання: 20%");
  }
  // The controller was destroyed at the end of the block above. The total bar stood at 3, so its 0
  // shows that the destructor resets positions as well as labels.
  EXPECT_EQ(form.labels[kTotalBar], "");
  EXPECT_EQ(form.labels[kDetailBar], "");
  EXPECT_EQ(form.positions[kTotalBar], 0);
  EXPECT_EQ(form.positions[kDetailBar], 0);
}

}  // namespace
}  // namespace korvex
