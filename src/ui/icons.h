// The 32×32 images of the message kinds (warning, error, information, confirmation), drawn here:
// custom messages have none.
#pragma once

#include <QPixmap>

#include "shared/dialogs.h"

namespace korvex::ui {

inline constexpr int kIconSize = 32;

// A null pixmap for MsgKind::Custom.
QPixmap KindIcon(MsgKind kind);

}  // namespace korvex::ui
