// The sleep inhibitor on Linux: logind's Inhibit over the system D-Bus, through GIO. logind
// answers with a file descriptor; the inhibitor holds while the descriptor is open anywhere, so
// closing it releases, and so does the process ending.
//
// Everything runs asynchronously on the UI thread's main context (the GTK dialog's loop): the UI
// thread never waits for the bus. Without a system bus, without logind, or when logind refuses,
// the request ends in nothing and the program goes on, silently.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <memory>

#include "platform/system/power.hpp"
#include "platform/system/power_logind.hpp"

namespace qx::platform {
namespace {

// A connection of our own rather than GIO's shared one, which ends the process when the bus goes
// away (a restarted dbus daemon), in the middle of an update perhaps.
constexpr GDBusConnectionFlags kLogindConnectionFlags = GDBusConnectionFlags(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// The inhibitor's descriptor from Inhibit's answer (our own duplicate), or -1 when there is none;
// lets go of the answer and its descriptor list, either of which may be null.
int TakeInhibitorFd(GVariant* reply, GUnixFDList* fds) {
  int fd = -1;
  if (reply != nullptr && fds != nullptr) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    fd = g_unix_fd_list_get(fds, index, nullptr);
  }
  if (reply != nullptr) g_variant_unref(reply);
  if (fds != nullptr) g_object_unref(fds);
  return fd;
}

// What the requests in flight share with the inhibitor; they may outlive it.
struct LogindState {
  bool wanted = false;  // Hold was the last word
  int fd = -1;          // the inhibitor logind gave, while held
  bool requesting = false;
  GCancellable* cancellable = nullptr;

  ~LogindState() {
    if (fd >= 0) close(fd);
    if (cancellable != nullptr) g_object_unref(cancellable);
  }
};

using StateRef = std::shared_ptr<LogindState>;

// Takes the answer's inhibitor if it is still wanted, else closes it at once. The connection
// was made for this one request: the inhibitor lives in the descriptor, not in the connection.
void OnInhibited(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<StateRef> ref(static_cast<StateRef*>(data));
  LogindState& state = **ref;
  state.requesting = false;
  GDBusConnection* bus = G_DBUS_CONNECTION(source);
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(bus, &fds, result, nullptr);
  const int fd = TakeInhibitorFd(reply, fds);
  g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
  g_object_unref(bus);
  if (fd < 0) return;
  if (state.wanted && state.fd < 0) {
    state.fd = fd;
  } else {
    close(fd);  // released while the request was on its way
  }
}

void OnConnected(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<StateRef> ref(static_cast<StateRef*>(data));
  LogindState& state = **ref;
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, nullptr);
  if (bus == nullptr || !state.wanted) {
    state.requesting = false;
    if (bus != nullptr) {
      g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
      g_object_unref(bus);
    }
    return;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_dbus_connection_call_with_unix_fd_list(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit",
      g_variant_new("(ssss)", kLogindInhibitWhat, "QuibexUpdateAP", kLogindInhibitWhy,
                    kLogindInhibitMode),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kLogindCallTimeoutMs, nullptr,
      state.cancellable, &OnInhibited, ref.release());
}

class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  ~LogindSleepInhibitor() override {
    Release();
    if (state_->cancellable != nullptr) g_cancellable_cancel(state_->cancellable);
  }

  void Hold() override {
    LogindState& state = *state_;
    if (state.wanted) return;
    state.wanted = true;
    // A request still on its way from an earlier Hold brings the inhibitor.
    if (state.fd >= 0 || state.requesting) return;
    // The address comes from the environment or is the well-known socket: nothing waits here.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (address == nullptr) return;
    state.requesting = true;
    if (state.cancellable == nullptr) state.cancellable = g_cancellable_new();
    g_dbus_connection_new_for_address(address, kLogindConnectionFlags, nullptr, state.cancellable,
                                      &OnConnected, new StateRef(state_));
    g_free(address);
  }

  void Release() override {
    LogindState& state = *state_;
    state.wanted = false;
    if (state.fd >= 0) {
      close(state.fd);
      state.fd = -1;
    }
  }

 private:
  StateRef state_ = std::make_shared<LogindState>();
};

}  // namespace

std::shared_ptr<SleepInhibitor> MakeSystemSleepInhibitor() {
  return std::make_shared<LogindSleepInhibitor>();
}

}  // namespace qx::platform
