// The bar controller: binds the progress form's overall and detail bars with their labels for the
// length of one display and writes the labels by two rules. A labelled text is the bar's caption
// and the text ("Архів: 50%"), cut with "..." to the bar's width as measured in the label's font;
// a caption change shows the caption alone. Freeing the controller clears both labels and sets
// both bars to 0. Bar indexes are kTotalBar and kDetailBar.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "update/patch_executor_view.h"

namespace korvex {

class TProgressControler {
 public:
  // The labels show the captions at once (an empty caption shows an empty label).
  TProgressControler(IProgressFormView& form, std::string total_caption,
                     std::string detail_caption);
  ~TProgressControler();
  TProgressControler(const TProgressControler&) = delete;
  TProgressControler& operator=(const TProgressControler&) = delete;

  void SetRange(int bar, int min, int max, int position);
  void SetPosition(int bar, int position);
  // The label shows LabelledText(bar, text).
  void SetText(int bar, std::string_view text);
  void SetCaption(int bar, std::string text);

  // The caption and the text joined by ": " (the text alone under an empty caption), with blanks
  // at both ends trimmed; when it is wider than the bar it is cut so that it ends in "..." within
  // the bar's width. A text changed by the trimming or the cut ends in "...".
  std::string LabelledText(int bar, std::string_view text) const;

 private:
  IProgressFormView& form_;
  std::array<std::string, 2> captions_;
};

}  // namespace korvex
