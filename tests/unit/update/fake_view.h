// A view of the update flow that records what a person would see, with a progress form whose
// labels measure every character as 7 pixels, like a fixed-width font.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "update/patch_executor_view.h"

namespace korvex::test {

// Counts the characters of a UTF-8 text, not its bytes: continuation bytes have the form 10xxxxxx
// and are skipped. "Архів" takes 10 bytes but has 5 characters, so it measures 35.
inline int SevenPixelWidth(const std::string& text) {
  int characters = 0;
  for (unsigned char c : text)
    characters += (c & 0xC0) != 0x80;
  return 7 * characters;
}

class FakeProgressForm : public IProgressFormView {
 public:
  // The bar number is used as an array index without a check, here and in the methods below, so it
  // must be 0 or 1.
  void SetBarRange(int bar, int min, int max) override { ranges[bar] = {min, max}; }
  void SetBarPosition(int bar, int position) override { positions[bar] = position; }
  void SetBarLabel(int bar, const std::string& text) override { labels[bar] = text; }
  int LabelTextWidth(int, const std::string& text) override { return SevenPixelWidth(text); }
  int BarWidth(int bar) override { return bar_widths[bar]; }

  // Tests set the widths before the code under test writes a label. The default of 100 holds 14
  // characters, which take 98 pixels.
  std::array<int, 2> bar_widths{100, 100};
  std::array<std::pair<int, int>, 2> ranges{};
  // Positions start at -1 and labels at "unset", values the tests never write, so an untouched bar
  // can be told from one reset to 0 and an empty label.
  std::array<int, 2> positions{-1, -1};
  std::array<std::string, 2> labels{"unset", "unset"};
};

// Only status texts, running status lines, the count of ProcessMessages calls and the form keep a
// trace; the other calls are dropped. The questions answer false, so no connection data is ever
// supplied.
class FakeView : public IPatchExecutorView {
 public:
  void SetWindowCaption(const std::string&) override {}
  void SetApplicationTitle(const std::string&) override {}
  void SetCaptionText(const std::string&) override {}
  void SetDetailText(const std::string&) override {}
  void ShowStatusText(const std::string& text) override { status_texts.push_back(text); }
  void ShowRunningStatus(const std::string& text) override { running_status.push_back(text); }
  void AddMemoLine(const std::string&) override {}
  void ShowPage(TPatchPage) override {}
  void SetExecuteEnabled(bool) override {}
  bool DetailsDown() override { return false; }
  void SetDetailsDown(bool) override {}
  void SetDetailsEnabled(bool) override {}
  void Layout() override {}
  void Hide() override {}
  void Close() override {}
  IProgressFormView& ProgressForm() override { return form; }
  void StartProgressAnimation() override {}
  void ProcessMessages() override { ++processed; }
  bool AskConnection(std::string&, std::string&) override { return false; }
  void ShowSplash(const std::string&) override {}
  void SetSplashCaption(const std::string&) override {}
  void CloseSplash() override {}

  FakeProgressForm form;
  std::vector<std::string> status_texts;
  std::vector<std::string> running_status;
  int processed = 0;
};

}  // namespace korvex::test
