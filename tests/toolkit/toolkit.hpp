// One face of the two real dialogs, GTK and Win32, for the tests that run the same on both:
// user input as the system delivers it, what the toolkit itself says about the focus and the
// window, and screenshots. test_gui implements it for GTK, test_win32 for Win32.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialog/dialog_base.hpp"

namespace qx::test {

enum class Key { Enter, Escape, Tab };

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // "gtk" or "win32", for names of screenshots and failure messages.
  virtual std::string Name() const = 0;
  // The dialog under test; one per Toolkit object.
  virtual platform::DialogBase& Dialog() = 0;
  virtual std::shared_ptr<platform::Dialog> SharedDialog() = 0;
  // Runs `tmpl` with `client` on this thread (the UI thread) while `driver` runs on a thread of
  // its own; a dialog the driver leaves open is ended with -2. Returns RunModal's result.
  virtual int Run(const platform::DialogTemplate& tmpl, platform::DialogClient& client,
                  const std::function<void()>& driver) = 0;

  // From the driver. Each returns once the toolkit has handled the input.
  // A key pressed and released, delivered where the system delivers it: to the control that
  // has the focus, else to the dialog window. The dialog is the window the user types into: one
  // that another program's window made inactive is made active first, as the user would click it.
  virtual void PressKey(Key key) = 0;
  // The title bar's close button.
  virtual void CloseButton() = 0;

  // From the driver: the title of a message box open over the dialog (UTF-8), empty when none
  // is; and closing every such box with its OK button.
  virtual std::string OpenMessageBox() = 0;
  virtual void CloseMessageBoxes() = 0;

  // From the driver: the control that has the keyboard focus, 0 when the dialog window itself
  // has it, -1 when nothing of the dialog has it; seen, as a key is sent, in the active dialog.
  virtual int FocusedControl() = 0;
  // From the driver: the dialog's controls in the order the toolkit gives them to a screen
  // reader and the Tab key, by id (Win32: the child windows from the top of the z-order; GTK:
  // the container's children). Empty where the toolkit has no such order.
  virtual std::vector<int> ReadingOrder() = 0;
  // The display's scale in percent of 96 dots per inch (GTK: GDK_DPI_SCALE; Win32: the
  // LogPixels the system runs with).
  virtual int ScalePercent() = 0;
  // Any thread: workers' calls waiting for the UI thread right now.
  virtual size_t QueuedCalls() = 0;
  // The dialog window exists and is shown.
  virtual bool Running() = 0;
  // Saves the dialog's client area as `name` plus the toolkit's picture extension under the
  // artifacts directory, and prints the path.
  virtual void Screenshot(const std::string& name) = 0;
};

// The toolkit of this test program.
std::unique_ptr<Toolkit> MakeToolkit();

}  // namespace qx::test
