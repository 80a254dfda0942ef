// The program's dialog on a real toolkit (GTK on an X display, Win32 under wine), on the
// simulated hub: detection, an update from the keyboard to "Update successful" with every way of
// closing refused while the image is written, the keyboard after the update, and the end.
// Screenshots of the way go to artifacts/.
#include "ui/main_dialog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/reports.hpp"
#include "res/dialog_template.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "support/gated_bus.hpp"
#include "support/hub_checks.hpp"
#include "support/recording_client.hpp"
#include "support/wait.hpp"
#include "toolkit/toolkit.hpp"

namespace qx::ui {
namespace {

using namespace qx::res;
using qx::test::Key;

constexpr std::chrono::milliseconds kUpdateBound{60000};
constexpr int IDCANCEL = 2;

class MainDialogTest : public ::testing::Test, protected qx::test::GatedHubRig {
 protected:
  int Run(const std::function<void()>& driver) {
    CQuibexUpdateAPDlg dlg(
        toolkit_->SharedDialog(), GatedView(), [] { return EmbeddedFirmwareImage(); }, 0x0409);
    // Counts the clicks and close requests that reach the program's dialog; while
    // `holdClicks` is set a click is counted but not passed on (it would start another update).
    qx::test::RecordingClient counter(dlg);
    counter.onInit = [this] {
      // What the window comes up with: start-up is over, the dialog is about to be shown.
      updateEnabledAtShow = toolkit_->Dialog().IsControlEnabled(IDC_UPDATE) ? 1 : 0;
    };
    client_ = &counter;
    const int result = toolkit_->Run(MainDialogTemplate(), counter, driver);
    client_ = nullptr;
    return result;
  }
  bool Shown(int labelId) { return toolkit_->Dialog().IsControlVisible(labelId); }
  std::string Shot(const std::string& what) { return toolkit_->Name() + "-main-" + what; }

  std::unique_ptr<qx::test::Toolkit> toolkit_ = qx::test::MakeToolkit();
  qx::test::RecordingClient* client_ = nullptr;
  std::atomic<int> updateEnabledAtShow{-1};  // -1 until start-up is over
};

const char* KeyName(Key key) {
  switch (key) {
    case Key::Enter:
      return "Enter";
    case Key::Escape:
      return "Esc";
    case Key::Tab:
      return "Tab";
  }
  return "?";
}

// One key in one state of the dialog and what it must do: click Update, ask to close (refused
// with a beep while Updating is shown), or leave the focus where it is.
struct KeyCase {
  Key key;
  int clicks, closes, beeps;
  int focusAfter;  // the focused control afterwards, or kAnyFocus
};
constexpr int kAnyFocus = -100;

TEST_F(MainDialogTest, UpdatesFromTheKeyboardAndRefusesToCloseWhileUpdating) {
  const std::u16string oldVersion = device::FormatVersionText(0x01, 0x10);
  const std::u16string newVersion = device::FormatVersionText(0x01, 0x20);
  platform::DialogBase& dialog = toolkit_->Dialog();

  const auto press = [&](const char* state, const KeyCase& c) {
    SCOPED_TRACE(std::string(state) + ", " + KeyName(c.key));
    const int clicks = client_->clicks, closes = client_->closes, beeps = dialog.BeepCount();
    const int focusBefore = toolkit_->FocusedControl();
    const bool enabledBefore = dialog.IsControlEnabled(IDC_UPDATE);
    toolkit_->PressKey(c.key);
    EXPECT_EQ(client_->clicks - clicks, c.clicks)
        << "before the key: focus " << focusBefore << ", Update enabled " << enabledBefore
        << "; after: focus " << toolkit_->FocusedControl() << ", Update enabled "
        << dialog.IsControlEnabled(IDC_UPDATE);
    EXPECT_EQ(client_->closes - closes, c.closes);
    EXPECT_EQ(dialog.BeepCount() - beeps, c.beeps);
    if (c.focusAfter != kAnyFocus) {
      EXPECT_EQ(toolkit_->FocusedControl(), c.focusAfter);
    }
    ASSERT_TRUE(toolkit_->Running()) << "the key ended the dialog";
  };

  const int result = Run([&] {
    // Detection: the hub in normal mode is connected and shows its version; the focus is on
    // Update, the one control that takes it.
    // Update came up disabled (it used to be drawn enabled and default for a moment, on
    // Windows) and takes the focus once the hub is there.
    QX_WAIT_UNTIL(updateEnabledAtShow >= 0);
    EXPECT_EQ(updateEnabledAtShow, 0);
    QX_WAIT_UNTIL(Shown(IDC_ST_CONNECTING));
    QX_WAIT_UNTIL(dialog.GetControlText(IDC_FW_VERSION) == oldVersion);
    QX_WAIT_UNTIL(dialog.IsControlEnabled(IDC_UPDATE));
    QX_WAIT_UNTIL(toolkit_->FocusedControl() == IDC_UPDATE);
    EXPECT_EQ(dialog.GetControlText(IDC_ST_CONNECTING), u"Connecting device\u2026");
    // Start-up moved every status label off the top edge into one of the two boxes, below the
    // model line and lined up with it.
    const platform::PixelRect model = dialog.GetControlRect(IDC_MODEL_TEXT);
    for (int id : {IDC_ST_SUCCESS, IDC_ST_INVALID, IDC_ST_FAILED, IDC_ST_PROGMODE, IDC_ST_UPDATING,
                   IDC_ST_CONNECTING, IDC_ST_DETECTING}) {
      const platform::PixelRect rect = dialog.GetControlRect(id);
      EXPECT_GE(rect.y, model.y + model.height) << id;
      EXPECT_EQ(rect.x, model.x) << id;
    }
    toolkit_->Screenshot(Shot("1-connecting"));

    // Tab goes round to the same button.
    press("idle", {Key::Tab, 0, 0, 0, IDC_UPDATE});

    // Enter on the focused Update button clicks it; hold the writer a fifth of the way through.
    gate_->HoldAt(200);
    press("idle", {Key::Enter, 1, 0, 0, kAnyFocus});
    QX_WAIT_UNTIL(Shown(IDC_ST_UPDATING) && gate_->Holding());
    EXPECT_FALSE(dialog.IsControlEnabled(IDC_UPDATE));
    // The writer posts its positions without waiting for the bar: the UI thread may come to the
    // first one only after the writer reached the gate.
    QX_WAIT_UNTIL(dialog.GetProgressPos(IDC_PROGRESS) > 0);
    EXPECT_EQ(dialog.GetControlText(IDC_ST_UPDATING),
              u"Updating\u2026..please do NOT remove device");
    toolkit_->Screenshot(Shot("2-updating"));

    // While the image is written every way of closing reaches the dialog and is refused with a
    // beep; the disabled Update button takes no Enter, and Tab leaves the keyboard working.
    const KeyCase whileUpdating[] = {
        {Key::Escape, 0, 1, 1, kAnyFocus},
        {Key::Enter, 0, 1, 1, kAnyFocus},
        {Key::Tab, 0, 0, 0, kAnyFocus},
        {Key::Escape, 0, 1, 1, kAnyFocus},
    };
    for (const KeyCase& c : whileUpdating) press("updating", c);
    {
      const int closes = client_->closes, beeps = dialog.BeepCount();
      toolkit_->CloseButton();
      EXPECT_EQ(client_->closes - closes, 1);
      EXPECT_EQ(dialog.BeepCount() - beeps, 1);
      ASSERT_TRUE(toolkit_->Running()) << "the close button ended the dialog while updating";
    }
    EXPECT_TRUE(Shown(IDC_ST_UPDATING));

    // The rest of the image, the result, the restart and the new version.
    gate_->Release();
    ASSERT_TRUE(qx::test::WaitUntil([&] { return Shown(IDC_ST_SUCCESS); }, "Update successful",
                                    kUpdateBound));
    EXPECT_EQ(dialog.GetControlText(IDC_ST_SUCCESS), u"Update successful");
    EXPECT_EQ(dialog.GetProgressPos(IDC_PROGRESS), 100);
    QX_WAIT_UNTIL(dialog.GetControlText(IDC_FW_VERSION) == newVersion);
    EXPECT_TRUE(dialog.IsControlEnabled(IDC_UPDATE));
    EXPECT_TRUE(hub_.FlashHoldsExpectedImage()) << test::DescribeReceived(hub_.Record());
    toolkit_->Screenshot(Shot("3-success"));

    // Update is enabled again and the keyboard reaches it: the focus is back on it, Tab keeps it
    // there and Enter clicks it (the click is held back here: it would start another update).
    QX_WAIT_UNTIL(toolkit_->FocusedControl() == IDC_UPDATE);
    client_->holdClicks = true;
    press("after the update", {Key::Tab, 0, 0, 0, IDC_UPDATE});
    press("after the update", {Key::Enter, 1, 0, 0, IDC_UPDATE});

    // Not updating any more: Esc ends the dialog.
    toolkit_->PressKey(Key::Escape);
    QX_WAIT_UNTIL(!toolkit_->Running());
  });
  EXPECT_EQ(result, IDCANCEL);
}

// A screen reader and the Tab key go through the controls in the toolkit's order of them, which
// on Windows was the template's: the status labels first (they start at its top edge), and the
// version before the model line. Once start-up has laid them out they go as they are seen.
TEST_F(MainDialogTest, ControlsGoInTheOrderTheyAreSeen) {
  const int result = Run([&] {
    QX_WAIT_UNTIL(Shown(IDC_ST_CONNECTING));
    platform::DialogBase& dialog = toolkit_->Dialog();
    const std::vector<int> order = toolkit_->ReadingOrder();
    std::vector<int> every;
    for (const platform::ControlTemplate& control : MainDialogTemplate().controls) {
      every.push_back(control.id);
    }
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::sort(every.begin(), every.end());
    EXPECT_EQ(sorted, every) << "every control, once";

    std::string seen;
    std::vector<int> shown;
    for (size_t i = 0; i < order.size(); ++i) {
      const platform::PixelRect rect = dialog.GetControlRect(order[i]);
      seen += " " + std::to_string(order[i]) + "@" + std::to_string(rect.x) + "," +
              std::to_string(rect.y);
      if (dialog.IsControlVisible(order[i])) shown.push_back(order[i]);
      if (i == 0) continue;
      const platform::PixelRect before = dialog.GetControlRect(order[i - 1]);
      EXPECT_LE(std::make_pair(before.y, before.x), std::make_pair(rect.y, rect.x))
          << order[i - 1] << " before " << order[i];
    }
    EXPECT_EQ(shown, (std::vector<int>{IDC_MODEL_TEXT, IDC_FW_VERSION, IDC_ST_CONNECTING,
                                       IDC_UPDATE, IDC_PROGRESS, IDC_NOTICE}))
        << "order:" << seen;
    toolkit_->CloseButton();
    QX_WAIT_UNTIL(!toolkit_->Running());
  });
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MainDialogTest, TheCloseButtonEndsTheDialogWhenNotUpdating) {
  const int result = Run([&] {
    QX_WAIT_UNTIL(Shown(IDC_ST_CONNECTING));
    toolkit_->CloseButton();
    QX_WAIT_UNTIL(!toolkit_->Running());
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(toolkit_->Dialog().BeepCount(), 0);
}

}  // namespace
}  // namespace qx::ui
