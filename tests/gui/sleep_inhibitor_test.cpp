// The logind sleep inhibitor against a private bus that stands in for the system bus, with a
// stand-in for logind on it; and without any bus.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/system/power.hpp"

namespace qx {
namespace {

using namespace std::chrono_literals;

// Runs the default main context, where the inhibitor's answers arrive, until `done` or the
// bound passes.
bool IterateUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(1000);
  }
  return true;
}

// Whether every copy of the write end of `readEnd`'s pipe has been closed.
bool Hangup(int readEnd) {
  pollfd p{readEnd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

// org.freedesktop.login1.Manager.Inhibit on a private bus: records each call and answers with
// the write end of a fresh pipe, keeping the read end to see when every holder let go.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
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
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned != nullptr) {
      ready_ = true;
      g_variant_unref(owned);
    }
  }
  ~FakeLogind() {
    for (int fd : readEnds_) close(fd);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  bool ready() const { return ready_; }
  bool refuse = false;
  std::vector<std::vector<std::string>> calls;
  std::vector<int> readEnds_;

 private:
  static void OnCall(GDBusConnection*, const char*, const char*, const char*, const char*,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<FakeLogind*>(data);
    const char *what, *who, *why, *mode;
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    self.calls.push_back({what, who, why, mode});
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
    close(pipeEnds[1]);
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index),
                                                            fds);
    g_object_unref(fds);
  }

  GDBusConnection* connection_ = nullptr;
  bool ready_ = false;
};

// Without a system bus the program goes on at once, holding nothing.
TEST(LogindSleepInhibitor, WithoutASystemBusGoesOnSilently) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qx-no-bus", 1);
  auto inhibitor = platform::MakeSystemSleepInhibitor();
  const auto start = std::chrono::steady_clock::now();
  inhibitor->Hold();
  inhibitor->Release();
  inhibitor->Hold();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the UI thread waited for the bus";
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
  inhibitor.reset();  // a request may still be on its way: it must find nothing freed
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
}

class LogindBus : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    const bool haveDaemon = daemon != nullptr;
    g_free(daemon);
    if (!haveDaemon) GTEST_SKIP() << "no dbus-daemon to stand in for the system bus";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    const char* address = g_test_dbus_get_bus_address(bus_);
    if (address == nullptr) GTEST_SKIP() << "no dbus-daemon to stand in for the system bus";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);
    logind_ = std::make_unique<FakeLogind>(address);
    ASSERT_TRUE(logind_->ready());
  }
  void TearDown() override {
    logind_.reset();
    if (bus_ == nullptr) return;
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  GTestDBus* bus_ = nullptr;
  std::unique_ptr<FakeLogind> logind_;
};

// Holding asks logind once, for sleep, idle and shutdown (power-off and reboot), in blocking mode,
// and keeps the descriptor it gets until Release closes it. Holding twice holds once.
TEST_F(LogindBus, HoldKeepsLogindsDescriptorUntilRelease) {
  auto inhibitor = platform::MakeSystemSleepInhibitor();
  inhibitor->Hold();
  inhibitor->Hold();
  ASSERT_TRUE(IterateUntil([&] { return !logind_->calls.empty(); }));
  ASSERT_EQ(logind_->calls.size(), 1u);
  EXPECT_EQ(logind_->calls[0], (std::vector<std::string>{"sleep:idle:shutdown", "QuibexUpdateAP",
                                                         "Updating the hub's firmware", "block"}));
  const int readEnd = logind_->readEnds_.at(0);
  // The answer travels back; once GDBus dropped its own copies, only the inhibitor's is left.
  IterateUntil([&] { return false; }, 200ms);
  EXPECT_FALSE(Hangup(readEnd)) << "the inhibitor did not keep logind's descriptor";

  inhibitor->Release();
  EXPECT_TRUE(IterateUntil([&] { return Hangup(readEnd); }, 2s)) << "still held after Release";
  EXPECT_EQ(logind_->calls.size(), 1u);

  inhibitor->Hold();
  ASSERT_TRUE(IterateUntil([&] { return logind_->calls.size() == 2; }));
  inhibitor.reset();
  EXPECT_TRUE(IterateUntil([&] { return Hangup(logind_->readEnds_.at(1)); }, 2s))
      << "an inhibitor that goes away must not keep the system awake";
}

// Released while the answer is on its way: the descriptor that comes is closed at once.
TEST_F(LogindBus, ReleaseBeforeTheAnswerClosesTheDescriptorWhenItComes) {
  auto inhibitor = platform::MakeSystemSleepInhibitor();
  inhibitor->Hold();
  // logind answers in its handler; the answer reaches the inhibitor in a later dispatch.
  ASSERT_TRUE(IterateUntil([&] { return !logind_->calls.empty(); }));
  inhibitor->Release();
  EXPECT_TRUE(IterateUntil([&] { return Hangup(logind_->readEnds_.at(0)); }, 2s));
}

// logind refuses: nothing held, nothing reported, and the next Hold asks again.
TEST_F(LogindBus, RefusalHoldsNothingAndTheNextHoldAsksAgain) {
  logind_->refuse = true;
  auto inhibitor = platform::MakeSystemSleepInhibitor();
  inhibitor->Hold();
  ASSERT_TRUE(IterateUntil([&] { return logind_->calls.size() == 1; }));
  IterateUntil([&] { return false; }, 100ms);
  inhibitor->Release();
  logind_->refuse = false;
  inhibitor->Hold();
  ASSERT_TRUE(IterateUntil([&] { return logind_->calls.size() == 2; }));
  inhibitor->Release();
  EXPECT_TRUE(IterateUntil([&] { return Hangup(logind_->readEnds_.at(0)); }, 2s));
}

}  // namespace
}  // namespace qx
