#pragma once

#include "platform/dialog/dialog.hpp"

namespace qx::res {

// IDD_UPDATE_DIALOG: caption, size in dialog units, font and the twelve controls in template
// order. The seven status labels start at the top edge, far too small for their texts: start-up
// hides them and gives each its box.
const platform::DialogTemplate& MainDialogTemplate();

}  // namespace qx::res
