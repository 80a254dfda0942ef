#pragma once

#include "platform/dialog.hpp"

namespace qx::ui {

// Places one status label in the short box (text narrower than 150 pixels) or the tall box,
// measuring its text in the default font of a device context of the Updating label. Where the
// model line or the version label reaches into the box (a higher DPI), the box starts below
// them; where the text, wrapped in the label's own font, needs more lines than the box holds,
// the box grows downwards; where it would then reach the progress bar, the progress bar, the notice
// below it and the dialog's bottom edge move down by as much.
void LayoutStatusLabel(platform::Dialog& dialog, int labelId);

// Widens the model line to its whole text on one line where the dialog font needs more room
// than the template gives it (CJK fonts draw Latin letters wider), moving the version label
// right by as much, and gives both the height of one line of their font.
void FitModelLine(platform::Dialog& dialog);

}  // namespace qx::ui
