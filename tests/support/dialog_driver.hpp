// A real dialog run on this thread, as the program runs it, with a test's driver on a thread of
// its own beside it: the shape of every test of the GTK and Win32 dialogs.
#pragma once

#include <functional>

#include "platform/dialog/dialog.hpp"

namespace qx::test {

// Runs `tmpl` on `dialog` with `client` on this thread (the UI thread) while `driver` runs on a
// thread of its own, once the dialog has started (OnInitDialog): from then on the driver's calls
// queue for the UI thread; before, they would return unrun. When the driver returns with the
// dialog still open, the dialog is ended with -2. Returns RunModal's result once both are done.
int RunDialogWithDriver(platform::Dialog& dialog, const platform::DialogTemplate& tmpl,
                        platform::DialogClient& client, const std::function<void()>& driver);

}  // namespace qx::test
