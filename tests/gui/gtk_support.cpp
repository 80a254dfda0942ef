/*
 * Gives the GTK dialog tests a display to run on and synthetic user input. A global test
 * environment opens the display before the tests start, launching a private server if needed, and
 * stops that server after them. The input functions fill in GDK events by hand for the window of a
 * realized widget and append them to the display's queue, so nothing has happened yet when they
 * return: the main loop handles the events later. Screenshots are taken on the dialog's UI thread
 * and saved below the artifacts directory.
 */
#include "gui/gtk_support.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

extern char** environ;

namespace qx::test {
namespace {

// Starts GTK on an X display for the whole test program. With DISPLAY unset it starts a private
// Xvfb, which picks a free display number and writes it to a pipe, and stops it at the end.
class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // No accessibility bus and no settings daemon on a test machine: do not wait for either.
    setenv("NO_AT_BRIDGE", "1", 0);
    // The final 0 keeps a value that is already in the environment, so a run can still choose its
    // own.
    setenv("GSETTINGS_BACKEND", "memory", 0);
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') StartXvfb();
    // An X server that lost its last client resets and refuses connections for a moment
    // (xvfb-run starts one that does, unless told -noreset): try for a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // This also runs after StartXvfb has failed, since an ASSERT there leaves only that function;
    // the attempts then go on until the deadline ends the process.
    while (!gtk_init_check(nullptr, nullptr)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        // Not an assertion: a failed environment makes the test framework skip every test,
        // and ctest counts skipped tests as passing. No display is a failure.
        std::cerr << "cannot open the X display "
                  << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")
                  << " (install xvfb, or run under xvfb-run)\n";
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The desktop's font, as a user sets it ("Sans 14"), for the runs that try another.
    if (const char* font = std::getenv("QX_GTK_FONT"); font != nullptr && *font != '\0') {
      // Must follow the loop above: the default settings belong to the default screen, which
      // exists only once the display is open.
      g_object_set(gtk_settings_get_default(), "gtk-font-name", font, nullptr);
    }
  }

  void TearDown() override {
    // With a DISPLAY supplied from outside xvfb_ is still -1, and kill(-1) would signal every
    // process this user may signal.
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
      xvfb_ = -1;
    }
  }

 private:
  void StartXvfb() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // pipe() sets no close-on-exec flag, so the child inherits the write end under this same
    // number.
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen", "0",
                          "800x600x24", "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc =
        posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, the pipe would never report end of file, and an Xvfb that
    // died early would be noticed only at the deadline.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      // After a failed spawn the pid is unspecified; -1 keeps TearDown from signalling it.
      xvfb_ = -1;
      FAIL() << "DISPLAY is not set and Xvfb cannot be started (install xvfb)";
    }
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces, so only the newline completes it: "9" then "9\n" gives 99.
    // The 200 ms poll lets the deadline be checked while nothing arrives.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fds[0], POLLIN, 0};
      if (poll(&pfd, 1, 200) <= 0) continue;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not report its display";
    number.erase(number.find('\n'));
    // Display number 99 becomes ":99". Overwriting is needed because DISPLAY may be set but empty.
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }

  pid_t xvfb_ = -1;
};

// The initializer registers the environment before main runs the tests; the test framework owns
// the object and deletes it.
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

GdkDevice* Pointer(GdkDisplay* display) {
  return gdk_seat_get_pointer(gdk_display_get_default_seat(display));
}

}  // namespace

void ClickButton(GtkWidget* button) {
  GdkWindow* window = gtk_button_get_event_window(GTK_BUTTON(button));
  ASSERT_NE(window, nullptr) << "the button is not realized";
  GdkDisplay* display = gdk_window_get_display(window);
  const double x = gtk_widget_get_allocated_width(button) / 2.0;
  const double y = gtk_widget_get_allocated_height(button) / 2.0;
  int rootX = 0;
  int rootY = 0;
  gdk_window_get_root_coords(window, static_cast<int>(x), static_cast<int>(y), &rootX, &rootY);

  // GtkButton emits "clicked" on release only if it has seen the pointer enter, so the crossing
  // event goes first.
  GdkEvent* enter = gdk_event_new(GDK_ENTER_NOTIFY);
  // gdk_event_free drops a reference on the window, so each event needs one of its own. The queue
  // keeps a copy, which is why the event can be freed right after it is put.
  enter->crossing.window = GDK_WINDOW(g_object_ref(window));
  enter->crossing.send_event = TRUE;
  enter->crossing.time = GDK_CURRENT_TIME;
  enter->crossing.x = x;
  enter->crossing.y = y;
  enter->crossing.x_root = rootX;
  enter->crossing.y_root = rootY;
  enter->crossing.mode = GDK_CROSSING_NORMAL;
  enter->crossing.detail = GDK_NOTIFY_ANCESTOR;
  // GTK 3 expects pointer and key events to carry a device and warns about those that do not.
  gdk_event_set_device(enter, Pointer(display));
  gdk_event_set_source_device(enter, Pointer(display));
  gdk_display_put_event(display, enter);
  gdk_event_free(enter);

  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = rootX;
    event->button.y_root = rootY;
    event->button.button = 1;
    // The state tells which buttons were down just before the event: none for the press, button 1
    // for the release.
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(event, Pointer(display));
    gdk_event_set_source_device(event, Pointer(display));
    gdk_display_put_event(display, event);
    gdk_event_free(event);
  }
}

void PressKey(GtkWidget* window, guint keyval, GdkModifierType state) {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  ASSERT_NE(gdkWindow, nullptr) << "the window is not realized";
  GdkDisplay* display = gdk_window_get_display(gdkWindow);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  guint16 keycode = 0;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // GTK looks up key bindings by hardware keycode as well as keyval. The first key that yields the
  // keyval is taken; if the keymap has none, the keycode stays 0 and there is no array to free.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &count)) {
    keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
  }
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    gdk_event_set_device(event, keyboard);
    gdk_event_set_source_device(event, keyboard);
    gdk_display_put_event(display, event);
    gdk_event_free(event);
  }
}

// Only queues the request. GTK destroys the window by default unless a delete-event handler
// returns TRUE, so the outcome is up to the dialog.
void RequestDelete(GtkWidget* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  ASSERT_NE(gdkWindow, nullptr) << "the window is not realized";
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gdkWindow));
  event->any.send_event = TRUE;
  gdk_display_put_event(gdk_window_get_display(gdkWindow), event);
  gdk_event_free(event);
}

std::filesystem::path ArtifactsDir() {
  if (const char* dir = std::getenv("QX_ARTIFACTS_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  char exe[PATH_MAX] = {};
  // readlink adds no terminator, so the path is cut by the returned length. A program at
  // /build/tests/gui gives /build/tests here and /build/artifacts below.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::filesystem::path tests =
      n > 0 ? std::filesystem::path(std::string(exe, static_cast<std::size_t>(n))).parent_path()
            : std::filesystem::current_path();
  return tests.parent_path() / "artifacts";
}

void SaveScreenshot(platform::GtkDialog& dialog, const std::string& name) {
  // The error code keeps a failed directory creation from throwing; it shows up as a failed save
  // instead, which is reported without ending the test.
  std::error_code ec;
  std::filesystem::create_directories(ArtifactsDir(), ec);
  const std::filesystem::path path = ArtifactsDir() / name;
  const bool saved = OnUi(dialog, [&] { return dialog.SaveScreenshot(path.string()); });
  EXPECT_TRUE(saved) << "screenshot " << path;
  if (saved) std::cout << "screenshot: " << path.string() << std::endl;
}

}  // namespace qx::test
