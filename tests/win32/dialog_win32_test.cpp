// The Win32 dialog on a real display (wine with an X server): start-up while hidden, the client's
// message numbers kept from the dialog manager, the real windows following every change, user
// input and close requests reaching the client, the measure and the icons. The queue's rules are
// the dialog contract's (toolkit/dialog_contract_test.cpp).
#include "platform/dialog/dialog_win32.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system/win32.hpp"
#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/recording_client.hpp"
#include "support/wait.hpp"
#include "win32/win32_support.hpp"

namespace qx::platform {
namespace {

using namespace qx::res;
using qx::test::Inspect;
using qx::test::OnUi;

class Win32DialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qx::test::InitCommonControlsOnce(); }

  int Run(const std::function<void()>& driver) {
    return qx::test::RunDialogWithDriver(*dialog_, MainDialogTemplate(), client_, driver);
  }
  HWND Window() { return static_cast<HWND>(dialog_->WindowHandle()); }
  HWND Control(int id) { return static_cast<HWND>(dialog_->ControlHandle(id)); }
  // The driver waits for the dialog to be on screen before it acts.
  void WaitVisible() {
    QX_WAIT_UNTIL(Window() != nullptr && IsWindowVisible(Window()) &&
                  dialog_->IsControlVisible(IDC_UPDATE));
  }

  std::shared_ptr<Win32Dialog> dialog_ = MakeWin32Dialog(IDR_MAINFRAME);
  test::RecordingClient client_;
};

// Start-up runs while the dialog window is hidden; the record of the controls starts from where
// the dialog manager put them, and the window goes with the end of RunModal.
TEST_F(Win32DialogTest, StartUpRunsHiddenAndTheRecordStartsFromTheRealControls) {
  bool windowVisibleInInit = true;
  client_.onInit = [&] { windowVisibleInInit = IsWindowVisible(Window()) != FALSE; };
  const int result = Run([&] {
    WaitVisible();
    for (const ControlTemplate& control : MainDialogTemplate().controls) {
      EXPECT_EQ(dialog_->GetControlRect(control.id), Inspect(Control(control.id)).rect)
          << control.id;
    }
  });
  EXPECT_EQ(result, -2);
  EXPECT_FALSE(windowVisibleInInit);
  EXPECT_EQ(dialog_->WindowHandle(), nullptr);
}

// Posts from several threads arrive each in its own order; their numbers are the client's own,
// even those that mean something to Windows (WM_CLOSE, WM_COMMAND with IDCANCEL).
TEST_F(Win32DialogTest, PostsKeepTheirOrderAndMeanNothingToTheDialogManager) {
  constexpr uint32_t kPerThread = 300;
  const uint32_t kMessages[] = {WM_CLOSE, WM_COMMAND};
  std::vector<uint32_t> received[2];
  client_.onPosted = [&](uint32_t message, uint32_t wParam, uint32_t) {
    received[message == WM_CLOSE ? 0 : 1].push_back(wParam);
  };
  const int result = Run([&] {
    WaitVisible();
    std::vector<std::thread> posters;
    for (uint32_t message : kMessages) {
      posters.emplace_back([&, message] {
        for (uint32_t i = 0; i < kPerThread; ++i) dialog_->PostMessage(message, i, IDCANCEL);
      });
    }
    for (std::thread& poster : posters) poster.join();
    QX_WAIT_UNTIL(OnUi(*dialog_, [&] { return received[0].size() + received[1].size(); }) ==
                  2 * kPerThread);
    EXPECT_TRUE(IsWindowVisible(Window()));
  });
  EXPECT_EQ(result, -2);
  for (const std::vector<uint32_t>& one : received) {
    ASSERT_EQ(one.size(), kPerThread);
    for (uint32_t i = 0; i < kPerThread; ++i) ASSERT_EQ(one[i], i);
  }
  for (const std::string& event : client_.Log()) {
    EXPECT_EQ(event.rfind("close", 0), std::string::npos) << event;
    EXPECT_EQ(event.rfind("click", 0), std::string::npos) << event;
  }
}

// Every change a worker makes has reached the real control when its call returns.
TEST_F(Win32DialogTest, AWorkersChangeHasReachedTheRealControlWhenItReturns) {
  Run([&] {
    WaitVisible();
    dialog_->ShowControl(IDC_ST_CONNECTING, false);
    EXPECT_FALSE(Inspect(Control(IDC_ST_CONNECTING)).visible);
    EXPECT_FALSE(dialog_->IsControlVisible(IDC_ST_CONNECTING));
    dialog_->ShowControl(IDC_ST_CONNECTING, true);
    EXPECT_TRUE(Inspect(Control(IDC_ST_CONNECTING)).visible);

    dialog_->EnableControl(IDC_UPDATE, false);
    EXPECT_FALSE(Inspect(Control(IDC_UPDATE)).enabled);
    EXPECT_FALSE(dialog_->IsControlEnabled(IDC_UPDATE));
    dialog_->EnableControl(IDC_UPDATE, true);
    EXPECT_TRUE(Inspect(Control(IDC_UPDATE)).enabled);

    for (const std::u16string text :
         {u"V01.2C", u"Updating\u2026..please do NOT remove device", u"更新中 , 請勿移除裝置",
          u"プログラミング\u30FBモードでは", u""}) {
      dialog_->SetControlText(IDC_ST_PROGMODE, text);
      EXPECT_EQ(Inspect(Control(IDC_ST_PROGMODE)).text, text);
      EXPECT_EQ(dialog_->GetControlText(IDC_ST_PROGMODE), text);
    }

    for (const PixelRect rect : {PixelRect{40, 57, 165, 15}, PixelRect{40, 47, 165, 40}}) {
      dialog_->MoveControl(IDC_ST_DETECTING, rect);
      EXPECT_EQ(Inspect(Control(IDC_ST_DETECTING)).rect, rect);
      EXPECT_EQ(dialog_->GetControlRect(IDC_ST_DETECTING), rect);
    }

    dialog_->SetProgressRange(IDC_PROGRESS, 0, 100);
    for (int pos : {37, 0, 99, 100}) {
      dialog_->SetProgressPos(IDC_PROGRESS, pos);
      EXPECT_EQ(SendMessageW(Control(IDC_PROGRESS), PBM_GETPOS, 0, 0), pos);
    }
    PBRANGE range{};
    SendMessageW(Control(IDC_PROGRESS), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
  });
}

// A screen reader heard nothing of a status change: the label that appears is news now. It
// names the progress bar (UI Automation and MSAA take a progress bar's name from its text), and
// so does a text changed while its label is on screen.
TEST_F(Win32DialogTest, AStatusShownOrChangedOnScreenNamesTheProgressBar) {
  Run([&] {
    WaitVisible();
    dialog_->ShowControl(IDC_ST_DETECTING, false);
    dialog_->ShowControl(IDC_ST_CONNECTING, false);
    dialog_->ShowControl(IDC_ST_CONNECTING, true);
    EXPECT_EQ(Inspect(Control(IDC_PROGRESS)).text, Inspect(Control(IDC_ST_CONNECTING)).text);
    dialog_->SetControlText(IDC_ST_CONNECTING, u"The hub is plugged in");
    EXPECT_EQ(Inspect(Control(IDC_PROGRESS)).text, u"The hub is plugged in");
    // A label's text changed while it is hidden is no news.
    dialog_->SetControlText(IDC_ST_DETECTING, u"hidden");
    EXPECT_EQ(Inspect(Control(IDC_PROGRESS)).text, u"The hub is plugged in");
  });
}

// What a screen reader is told of the status line, as it hears it: the name changes of the
// accessibility events, hooked in this process (out of context, delivered through the UI
// thread's message loop in the order raised). The label that appears and a text changed while it
// is on screen raise a name change on the label and on the progress bar it names; a text set on a
// hidden label raises none.
struct NameChanges {
  static void CALLBACK Hook(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD,
                            DWORD) {
    if (event != EVENT_OBJECT_NAMECHANGE || object != OBJID_CLIENT || child != CHILDID_SELF) {
      return;
    }
    std::lock_guard lock(mutex);
    windows.push_back(window);
  }
  static std::vector<HWND> Take() {
    std::lock_guard lock(mutex);
    return std::exchange(windows, {});
  }
  static size_t Count(HWND window) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(windows.begin(), windows.end(), window));
  }
  static inline std::mutex mutex;
  static inline std::vector<HWND> windows;
};

TEST_F(Win32DialogTest, AStatusShownOrChangedOnScreenRaisesANameChange) {
  Run([&] {
    WaitVisible();
    const HWINEVENTHOOK hook = OnUi(*dialog_, [] {
      return SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                             &NameChanges::Hook, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    });
    ASSERT_NE(hook, nullptr);
    const HWND connecting = Control(IDC_ST_CONNECTING), detecting = Control(IDC_ST_DETECTING);
    const HWND bar = Control(IDC_PROGRESS);
    dialog_->ShowControl(IDC_ST_DETECTING, false);
    dialog_->ShowControl(IDC_ST_CONNECTING, false);
    NameChanges::Take();

    dialog_->ShowControl(IDC_ST_CONNECTING, true);
    QX_WAIT_UNTIL(NameChanges::Count(connecting) == 1 && NameChanges::Count(bar) == 1);
    // The bar is named before the label is announced: a reader that follows the label finds
    // the bar named already.
    EXPECT_EQ(NameChanges::Take(), (std::vector<HWND>{bar, connecting}));

    // Hidden: no news. The change on screen that follows is the fence: the events come in
    // order, so one for the hidden label would have come before it.
    dialog_->SetControlText(IDC_ST_DETECTING, u"hidden");
    dialog_->SetControlText(IDC_ST_CONNECTING, u"The hub is plugged in");
    QX_WAIT_UNTIL(NameChanges::Count(connecting) == 1);
    EXPECT_EQ(NameChanges::Take(), (std::vector<HWND>{bar, connecting}));
    EXPECT_EQ(NameChanges::Count(detecting), 0u);
    OnUi(*dialog_, [&] { return UnhookWinEvent(hook); });
  });
}

// What the user does reaches the client, and nothing closes the dialog by itself: the title
// bar's close and Alt+F4 (WM_CLOSE), the system menu's Close, Esc, Enter on the focused button,
// and Enter with no push button in reach (IDOK).
TEST_F(Win32DialogTest, UserInputReachesTheClientAndTheDialogStays) {
  struct Case {
    const char* what;
    std::function<void(HWND window, HWND button)> act;
    std::string expected;
  };
  const Case cases[] = {
      {"close button", [](HWND w, HWND) { SendMessageW(w, WM_CLOSE, 0, 0); }, "close system"},
      {"system menu", [](HWND w, HWND) { SendMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); },
       "close system"},
      {"Esc", [](HWND w, HWND) { PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0); }, "close escape"},
      {"click", [](HWND, HWND b) { SendMessageW(b, BM_CLICK, 0, 0); }, "click 1003"},
      {"Enter on the button", [](HWND, HWND b) { PostMessageW(b, WM_KEYDOWN, VK_RETURN, 0); },
       "click 1003"},
      // The dialog manager's IDOK for Enter is a click while a push button has the focus.
      {"IDOK", [](HWND w, HWND) { SendMessageW(w, WM_COMMAND, IDOK, 0); }, "click 1003"},

  };
  Run([&] {
    WaitVisible();
    // The focus on the Update button, as the dialog manager moves it there.
    SendMessageW(Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(IDC_UPDATE)), TRUE);
    for (const Case& c : cases) {
      const size_t before = client_.Count();
      c.act(Window(), Control(IDC_UPDATE));
      if (!qx::test::WaitUntil([&] { return client_.Count() > before; }, c.what)) continue;
      EXPECT_EQ(client_.Log()[before], c.expected) << c.what;
      EXPECT_TRUE(IsWindowVisible(Window())) << c.what;
    }
    // Nothing else came along.
    dialog_->RunOnUiThread([] {});
    EXPECT_EQ(client_.Count(), 1 + std::size(cases));
  });
}

// Texts are measured in the font a fresh device context of the control has, not in the dialog
// font the control draws in.
TEST_F(Win32DialogTest, MeasuresInTheDefaultFontOfTheControlsContext) {
  Run([&] {
    WaitVisible();
    const std::u16string text = u"Updating\u2026..please do NOT remove device";
    const int width =
        OnUi(*dialog_, [&] { return dialog_->MeasureTextWidth(IDC_ST_UPDATING, text); });
    EXPECT_GT(width, 0);
    EXPECT_EQ(OnUi(*dialog_, [&] { return dialog_->MeasureTextWidth(IDC_ST_UPDATING, u""); }), 0);
    EXPECT_EQ(OnUi(*dialog_, [&] { return dialog_->MeasureTextWidth(4242, text); }), 0);
    EXPECT_LT(OnUi(*dialog_, [&] { return dialog_->MeasureTextWidth(IDC_ST_UPDATING, u"Update"); }),
              width);

    const int inDialogFont = OnUi(*dialog_, [&] {
      const HWND label = Control(IDC_ST_UPDATING);
      const HDC dc = GetDC(label);
      const HGDIOBJ old =
          SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
      SIZE size{};
      const std::wstring wide = win32::Wide(text);
      GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
      SelectObject(dc, old);
      ReleaseDC(label, dc);
      return static_cast<int>(size.cx);
    });
    EXPECT_NE(width, inDialogFont) << "measured in the dialog font";
  });
}

// The icons are the icon group's images at the sizes the system draws.
TEST_F(Win32DialogTest, IconsComeFromTheIconGroup) {
  Run([&] {
    WaitVisible();
    dialog_->SetIcon(IconSize::Big);
    dialog_->SetIcon(IconSize::Small);
    const auto iconWidth = [](LRESULT icon) {
      ICONINFO info{};
      if (icon == 0 || !GetIconInfo(reinterpret_cast<HICON>(icon), &info)) return 0;
      BITMAP bitmap{};
      GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
      return static_cast<int>(bitmap.bmWidth);
    };
    const LRESULT big = SendMessageW(Window(), WM_GETICON, ICON_BIG, 0);
    const LRESULT small = SendMessageW(Window(), WM_GETICON, ICON_SMALL, 0);
    EXPECT_EQ(iconWidth(big), GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(iconWidth(small), GetSystemMetrics(SM_CXSMICON));
    EXPECT_EQ(SendMessageW(Window(), WM_QUERYDRAGICON, 0, 0), big);
  });
}

}  // namespace
}  // namespace qx::platform
