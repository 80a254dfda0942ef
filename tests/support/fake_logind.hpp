// A stand-in for logind on a private bus that stands in for the system bus (a dbus-daemon of the
// test's own): what the sleep inhibitors of the dialog and of the command line talk to.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qx::test {

// Runs the default main context, where the fake logind answers, until `done` or the bound passes.
bool IterateUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds bound = std::chrono::seconds(10));

// Whether every copy of the write end of `readEnd`'s pipe has been closed.
bool Hangup(int readEnd);

// org.freedesktop.login1.Manager.Inhibit: records each call and answers with the write end of a
// fresh pipe, keeping the read end to see when every holder let go. Answers on the default main
// context: the test must iterate it (IterateUntil) while it waits for anything that asks.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address);
  ~FakeLogind();

  bool ready() const { return ready_; }
  bool refuse = false;
  // Takes the calls but answers none until it goes away (a logind that hangs).
  bool silent = false;
  std::vector<std::vector<std::string>> calls;
  std::vector<int> readEnds_;

 private:
  static void OnCall(GDBusConnection*, const char*, const char*, const char*, const char*,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);

  GDBusConnection* connection_ = nullptr;
  std::vector<GDBusMethodInvocation*> unanswered_;
  bool ready_ = false;
};

// A private bus as the system bus (DBUS_SYSTEM_BUS_ADDRESS) with the fake logind on it.
class LogindRig {
 public:
  // Why the rig cannot be had on this machine (no dbus-daemon), for a test to skip; empty
  // otherwise, and logind().ready() tells whether the fake logind took its name.
  std::string Start();
  ~LogindRig();

  FakeLogind& logind() { return *logind_; }

 private:
  GTestDBus* bus_ = nullptr;
  std::unique_ptr<FakeLogind> logind_;
};

}  // namespace qx::test
