// What both logind inhibitors ask for: the dialog's (power_linux.cpp) and the command line's
// (power_console_linux.cpp). GIO only.
#pragma once

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

namespace qx::platform {

// logind gives up on an answer after 25 s by default; a request still open after this long is
// abandoned (nobody waits for it either way).
inline constexpr int kLogindCallTimeoutMs = 5000;

// A connection of our own rather than GIO's shared one, which ends the process when the bus goes
// away (a restarted dbus daemon), in the middle of an update perhaps.
inline constexpr GDBusConnectionFlags kLogindConnectionFlags = GDBusConnectionFlags(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// org.freedesktop.login1.Manager.Inhibit's arguments for `who`. "block": sleep, power-off and
// reboot wait until the descriptor logind answers with is closed; "sleep:idle" covers suspending
// on request and on idle alike, "shutdown" powering off and rebooting: a hub whose host goes down
// in the middle of the blocks is left with half an image.
inline GVariant* LogindInhibitArgs(const char* who) {
  return g_variant_new("(ssss)", "sleep:idle:shutdown", who, "Updating the hub's firmware",
                       "block");
}

// The inhibitor's descriptor from Inhibit's answer (our own duplicate), or -1 when there is none;
// lets go of the answer and its descriptor list, either of which may be null.
inline int TakeInhibitorFd(GVariant* reply, GUnixFDList* fds) {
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

}  // namespace qx::platform
