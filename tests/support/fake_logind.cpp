/*
 * Stands in for logind's Inhibit call on a private bus daemon, to which the rig points the system
 * bus address. Each granted call hands out the write end of a pipe while the fake keeps the read
 * end, so a test can see when the caller lets go of its inhibitor. Calls are handled from the GLib
 * main context, so a test has to iterate it, as IterateUntil does.
 */
#include "support/fake_logind.hpp"

#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

namespace qx::test {

// Iterates without blocking and sleeps 1 ms between rounds, so it also notices conditions that do
// not wake the main context. The condition is tested before the deadline, so one that already
// holds succeeds even with a zero bound.
bool IterateUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(1000);
  }
  return true;
}

// The read end of a pipe reports a hangup once every copy of the write end is closed. The zero
// timeout makes this a check, not a wait.
bool Hangup(int readEnd) {
  pollfd p{readEnd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

FakeLogind::FakeLogind(const std::string& address) {
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (connection_ == nullptr) return;
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.login1.Manager'>"
      "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='h' direction='out'/></method></interface></node>",
      nullptr);
  static const GDBusInterfaceVTable vtable = {&FakeLogind::OnCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(connection_, "/org/freedesktop/login1", node->interfaces[0],
                                    &vtable, this, nullptr, nullptr);
  // The registration holds its own reference to the interface description, so the node can go.
  g_dbus_node_info_unref(node);
  // The name is requested after the object is registered, so a client that finds the name also
  // finds the method.
  GVariant* owned = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (owned != nullptr) {
    ready_ = true;
    g_variant_unref(owned);
  }
}

FakeLogind::~FakeLogind() {
  for (int fd : readEnds_) close(fd);
  // Answering releases each invocation that was held back, and needs the connection still open.
  for (GDBusMethodInvocation* invocation : unanswered_) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NoReply",
                                               "logind went away");
  }
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

// The call is recorded before the switches are looked at, so refused and unanswered calls are
// listed too. When both are set, silent wins over refuse.
void FakeLogind::OnCall(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& self = *static_cast<FakeLogind*>(data);
  const char *what, *who, *why, *mode;
  g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
  self.calls.push_back({what, who, why, mode});
  if (self.silent) {
    self.unanswered_.push_back(invocation);
    return;
  }
  if (self.refuse) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.AccessDenied", "not allowed");
    return;
  }
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::abort();
  self.readEnds_.push_back(pipeEnds[0]);
  GUnixFDList* fds = g_unix_fd_list_new();
  const int index = g_unix_fd_list_append(fds, pipeEnds[1], nullptr);
  // The list holds its own duplicate. Left open, this copy would keep Hangup false after the
  // caller had closed its end.
  close(pipeEnds[1]);
  g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index),
                                                          fds);
  g_object_unref(fds);
}

// Returns an empty string on success, otherwise the reason. The daemon is looked up first because
// g_test_dbus_up aborts the process when it cannot start one.
std::string LogindRig::Start() {
  gchar* daemon = g_find_program_in_path("dbus-daemon");
  const bool haveDaemon = daemon != nullptr;
  g_free(daemon);
  if (!haveDaemon) return "no dbus-daemon to stand in for the system bus";
  bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus_);
  const char* address = g_test_dbus_get_bus_address(bus_);
  if (address == nullptr) return "no dbus-daemon to stand in for the system bus";
  // Has to be set before the code under test first connects to the system bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);
  logind_ = std::make_unique<FakeLogind>(address);
  return {};
}

// The fake closes its connection while the daemon is still up. The bus is null when Start found no
// daemon or was not called.
LogindRig::~LogindRig() {
  logind_.reset();
  if (bus_ == nullptr) return;
  g_test_dbus_down(bus_);
  g_object_unref(bus_);
}

}  // namespace qx::test
