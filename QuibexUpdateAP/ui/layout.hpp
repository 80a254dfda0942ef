#pragma once

#include "platform/dialog/dialog.hpp"

namespace qx::ui {

// Places one status label in the short box (text narrower than 150 pixels at 96 dots per inch)
// or the tall box, measuring its text in the default font of a device context of the Updating
// label. Both boxes scale with the dialog, start at the model line's left edge and at one height
// for every label, below the model line and the version, and end above the progress bar; where
// the text, wrapped in the label's own font, needs more lines than the box holds, the box grows
// downwards, and the progress bar, the notice below it and the dialog's bottom edge move down by
// as much as it then needs.
void LayoutStatusLabel(platform::Dialog& dialog, int labelId);

// Widens the model line to its whole text on one line where the dialog font needs more room
// than the template gives it (CJK fonts draw Latin letters wider), moving the version label
// right by as much, and gives both the height of one line of their font.
void FitModelLine(platform::Dialog& dialog);

}  // namespace qx::ui
