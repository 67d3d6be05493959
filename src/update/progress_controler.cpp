/*
 * Drives the two labelled bars of a progress form, keeping one caption per bar as the prefix of
 * its running text. The constructor shows the captions and the destructor clears labels and
 * positions, so the form must outlive this object. The bar number is also the index into the
 * captions, hence the check before it is used.
 */
#include "update/progress_controler.h"

#include <utility>

#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {

namespace {

constexpr std::string_view kEllipsis = "...";

// Removes the last UTF-8 character, so a cut never splits a Cyrillic letter.
void RemoveLastCharacter(std::string& text) {
  // Continuation bytes have the form 10xxxxxx. For "Ж" (D0 96) the loop drops 96 and the last step
  // drops the lead byte D0.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
    text.pop_back();
  }
  if (!text.empty())
    text.pop_back();
}

void CheckBar(int bar) {
  Check(bar == kTotalBar || bar == kDetailBar);
}

}  // namespace

TProgressControler::TProgressControler(IProgressFormView& form, std::string total_caption,
                                       std::string detail_caption)
    : form_(form), captions_{std::move(total_caption), std::move(detail_caption)} {
  for (int bar : {kTotalBar, kDetailBar})
    form_.SetBarLabel(bar, captions_[bar]);
}

TProgressControler::~TProgressControler() {
  for (int bar : {kTotalBar, kDetailBar}) {
    form_.SetBarLabel(bar, "");
    form_.SetBarPosition(bar, 0);
  }
}

void TProgressControler::SetRange(int bar, int min, int max, int position) {
  CheckBar(bar);
  form_.SetBarRange(bar, min, max);
  form_.SetBarPosition(bar, position);
}

void TProgressControler::SetPosition(int bar, int position) {
  CheckBar(bar);
  form_.SetBarPosition(bar, position);
}

// Leaves the stored caption alone, so the next text replaces this one after the same prefix.
void TProgressControler::SetText(int bar, std::string_view text) {
  form_.SetBarLabel(bar, LabelledText(bar, text));
}

void TProgressControler::SetCaption(int bar, std::string text) {
  CheckBar(bar);
  captions_[bar] = std::move(text);
  form_.SetBarLabel(bar, captions_[bar]);
}

std::string TProgressControler::LabelledText(int bar, std::string_view text) const {
  CheckBar(bar);
  const std::string& caption = captions_[bar];
  std::string full = caption.empty() ? std::string(text) : caption + ": " + std::string(text);
  const size_t original_size = full.size();
  // The test counts the "..." even for a text that would fit without it.
  const int width = form_.BarWidth(bar);
  // Shortens by one character until text and dots fit; on a very narrow bar nothing is left and
  // the result is just "...".
  while (!full.empty() && form_.LabelTextWidth(bar, full + std::string(kEllipsis)) > width) {
    RemoveLastCharacter(full);
  }
  // Trimming after the cut avoids a gap before the dots: "Крок: " becomes "Крок:...".
  full = Trim(full);
  if (full.size() != original_size)
    full += kEllipsis;
  return full;
}

}  // namespace korvex
