// The command line's inhibitor on Linux: logind's Inhibit, as the dialog asks it, but through
// libsystemd's sd-bus, which every systemd system carries, on the inhibitor's own thread. sd-bus
// cannot cancel a call in flight, so the call is sent without waiting and its answer awaited in
// poll() beside a descriptor that the destructor makes readable. The inhibitor lives in the
// descriptor logind answers with, not in the connection: closing the descriptor releases, and so
// does the process ending.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/system/power.hpp"
#include "platform/system/power_logind.hpp"

namespace qx::platform {
namespace {

// Inhibit's answer: our own duplicate of the descriptor, or -1 for an error, a refusal or a
// timeout.
struct InhibitAnswer {
  bool arrived = false;
  int fd = -1;
};

int OnInhibitAnswer(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto& answer = *static_cast<InhibitAnswer*>(data);
  answer.arrived = true;
  int fd = -1;
  if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "h", &fd) > 0) {
    answer.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the message closes its own
  }
  return 0;
}

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

// Sends Inhibit on `bus` (its connection and authentication still under way: sd-bus does them
// as the loop runs) and runs the bus until the answer, the call's bound or `cancelFd` turning
// readable. Returns the inhibitor's descriptor, or -1.
int Inhibit(sd_bus* bus, InhibitAnswer& answer, int cancelFd) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit") < 0) {
    return -1;
  }
  std::unique_ptr<sd_bus_message, MessageUnref> call(raw);
  // Nothing is started for us: a system without logind answers at once that there is none.
  if (sd_bus_message_set_auto_start(call.get(), 0) < 0 ||
      sd_bus_message_append(call.get(), "ssss", kLogindInhibitWhat, "quibexupdateap-cli",
                            kLogindInhibitWhy, kLogindInhibitMode) < 0) {
    return -1;
  }
  constexpr std::chrono::milliseconds bound(kLogindCallTimeoutMs);
  if (sd_bus_call_async(bus, nullptr, call.get(), &OnInhibitAnswer, &answer,
                        std::chrono::microseconds(bound).count()) < 0) {
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!answer.arrived) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return -1;  // the connection failed or was refused
    if (processed > 0) continue;   // more may be waiting
    const int events = sd_bus_get_events(bus);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (events < 0 || left.count() <= 0) return -1;
    pollfd waits[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {cancelFd, POLLIN, 0}};
    if (poll(waits, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return -1;
    if (waits[1].revents != 0) return -1;
  }
  return answer.fd;
}

// logind's descriptor, or nothing: no system bus (a container, a build server), no logind, a
// refusal. The program goes on either way.
std::shared_ptr<void> AskLogind(int cancelFd) {
  InhibitAnswer answer;  // outlives the bus, which may still hold the call's callback
  sd_bus* raw = nullptr;
  // The system bus at DBUS_SYSTEM_BUS_ADDRESS, or the well-known socket; the connection is ours
  // alone, and a bus that goes away ends it, never the process.
  if (sd_bus_open_system(&raw) < 0) return nullptr;
  std::unique_ptr<sd_bus, BusCloser> bus(raw);
  const int fd = Inhibit(bus.get(), answer, cancelFd);
  if (fd < 0) return nullptr;
  return std::shared_ptr<void>(new int(fd), [](void* held) {
    close(*static_cast<int*>(held));
    delete static_cast<int*>(held);
  });
}

}  // namespace

std::shared_ptr<SleepInhibitor> MakeConsoleSleepInhibitor() {
  // Made readable once, by the destructor: every wait after that returns at once.
  const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (made < 0) return nullptr;
  std::shared_ptr<int> cancelFd(new int(made), [](int* fd) {
    close(*fd);
    delete fd;
  });
  return MakeBackgroundSleepInhibitor([cancelFd] { return AskLogind(*cancelFd); },
                                      [cancelFd] {
                                        const uint64_t one = 1;
                                        [[maybe_unused]] ssize_t n =
                                            write(*cancelFd, &one, sizeof one);
                                      });
}

}  // namespace qx::platform
