#pragma once

#include "platform/dialog.hpp"

namespace qx::ui {

// Places one status label in the short box (text narrower than 150 pixels) or the tall box,
// measuring its text in the default font of a device context of the Updating label.
void LayoutStatusLabel(platform::Dialog& dialog, int labelId);

}  // namespace qx::ui
