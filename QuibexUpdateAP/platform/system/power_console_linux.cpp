// The command line's inhibitor on Linux: logind's Inhibit, as the dialog asks it, but with GDBus's
// synchronous calls on the inhibitor's own thread, since the command line runs no GLib main loop
// (GDBus does its input and output on a worker thread of its own either way). The inhibitor lives
// in the descriptor logind answers with, not in the connection: closing the descriptor releases,
// and so does the process ending.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <memory>

#include "platform/system/power.hpp"
#include "platform/system/power_logind.hpp"

namespace qx::platform {
namespace {

// logind's descriptor, or nothing: no system bus (a container, a build server), no logind, a
// refusal. The program goes on either way.
std::shared_ptr<void> AskLogind(GCancellable* cancellable) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable, nullptr);
  if (address == nullptr) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, kLogindConnectionFlags,
                                                                nullptr, cancellable, nullptr);
  g_free(address);
  if (bus == nullptr) return nullptr;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", LogindInhibitArgs("quibexupdateap-cli"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kLogindCallTimeoutMs, nullptr, &fds, cancellable, nullptr);
  const int fd = TakeInhibitorFd(reply, fds);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (fd < 0) return nullptr;
  return std::shared_ptr<void>(new int(fd), [](void* held) {
    close(*static_cast<int*>(held));
    delete static_cast<int*>(held);
  });
}

}  // namespace

std::shared_ptr<SleepInhibitor> MakeConsoleSleepInhibitor() {
  // Cancelled once, by the destructor: every call after that returns at once.
  std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), g_object_unref);
  return MakeBackgroundSleepInhibitor([cancellable] { return AskLogind(cancellable.get()); },
                                      [cancellable] { g_cancellable_cancel(cancellable.get()); });
}

}  // namespace qx::platform
