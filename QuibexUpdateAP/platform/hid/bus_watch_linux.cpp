// Announcements of hidraw nodes arriving, going and changing permissions on Linux: udev's
// messages on the kernel's uevent socket where a udev daemon runs, otherwise the kernel's own
// messages there and an inotify watch of /dev. No library: the socket and the watch are the
// system's own interfaces.
#include "platform/hid/bus_watch_linux.hpp"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace qx::platform::hidraw {

bool UeventIsHidraw(std::span<const uint8_t> message) {
  std::span<const uint8_t> strings = message;
  static constexpr uint8_t kUdevPrefix[8] = {'l', 'i', 'b', 'u', 'd', 'e', 'v', 0};
  if (message.size() >= sizeof kUdevPrefix &&
      std::equal(std::begin(kUdevPrefix), std::end(kUdevPrefix), message.begin())) {
    if (message.size() < 24) return false;
    uint32_t offset = 0;
    uint32_t length = 0;
    std::memcpy(&offset, message.data() + 16, sizeof offset);
    std::memcpy(&length, message.data() + 20, sizeof length);
    if (offset < 24 || offset > message.size() || length > message.size() - offset) return false;
    strings = message.subspan(offset, length);
  }
  // Zero-ended strings; the last may lack its zero. The kernel's first ("add@/devices/...")
  // holds no '=' and matches nothing.
  static constexpr std::string_view kWanted = "SUBSYSTEM=hidraw";
  std::size_t begin = 0;
  while (begin < strings.size()) {
    std::size_t end = begin;
    while (end < strings.size() && strings[end] != 0) ++end;
    const std::string_view item(reinterpret_cast<const char*>(strings.data()) + begin, end - begin);
    if (item == kWanted) return true;
    begin = end + 1;
  }
  return false;
}

bool IsHidrawNodeName(std::string_view name) {
  static constexpr std::string_view kPrefix = "hidraw";
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

int OpenUeventSocket(uint32_t groups) {
  const int fd =
      socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  // The sender's credentials come with every message: only root's are taken.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  // Plugging in a hub with a dozen devices behind it sends a burst; the default buffer may
  // overflow, which is announced as a change, but a bigger one rarely does. The system caps it.
  const int size = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int OpenNodeDirWatch(const std::string& dir) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return -1;
  if (inotify_add_watch(
          fd, dir.c_str(),
          IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

HidrawWatch::Sources HidrawWatch::SystemSources() {
  // The udev daemon's control socket: where it exists, the daemon runs and sends its messages.
  if (access("/run/udev/control", F_OK) == 0) return {UEVENT_GROUP_UDEV, ""};
  return {UEVENT_GROUP_KERNEL, "/dev"};
}

HidrawWatch::HidrawWatch(const Sources& sources) {
  if (sources.ueventGroups != 0) uevents_ = OpenUeventSocket(sources.ueventGroups);
  if (!sources.nodeDir.empty()) nodeDir_ = OpenNodeDirWatch(sources.nodeDir);
  if (uevents_ < 0 && nodeDir_ < 0) return;
  stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_ >= 0) {
    // Active before the thread runs: should its sources fail at once, it says so after this.
    changes_->SetActive(true);
    try {
      thread_ = std::thread(&HidrawWatch::Run, this);
      return;
    } catch (...) {
      // No thread, no announcements: waits fall back to their bounds.
      changes_->SetActive(false);
    }
  }
  CloseIfOpen(stop_);
  CloseIfOpen(uevents_);
  CloseIfOpen(nodeDir_);
}

HidrawWatch::~HidrawWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  CloseIfOpen(stop_);
  CloseIfOpen(uevents_);
  CloseIfOpen(nodeDir_);
}

void HidrawWatch::Run() {
  for (;;) {
    // A closed source's -1 is passed over by poll.
    pollfd fds[3] = {{stop_, POLLIN, 0}, {uevents_, POLLIN, 0}, {nodeDir_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) return;  // stopped: the owner goes, nobody waits on us any more
    if (fds[1].revents != 0 && !DrainUevents()) CloseIfOpen(uevents_);
    if (fds[2].revents != 0 && !DrainNodeDir()) CloseIfOpen(nodeDir_);
    if (uevents_ < 0 && nodeDir_ < 0) break;
  }
  changes_->SetActive(false);
}

bool HidrawWatch::DrainUevents() {
  bool changed = false;
  bool failed = false;
  // A message is a few hundred bytes; udev's with many properties stay well below this.
  alignas(8) uint8_t buffer[8192];
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(ucred))];
  for (;;) {
    iovec part{buffer, sizeof buffer};
    sockaddr_nl sender{};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(uevents_, &message, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == ENOBUFS) {
        // The buffer overflowed: messages were lost, one of them may have been the hub's.
        changed = true;
        continue;
      }
      failed = true;
      break;
    }
    if ((message.msg_flags & MSG_TRUNC) != 0) {
      changed = true;  // cut short: cannot tell, so it counts
      continue;
    }
    // Multicast only, and from root (the kernel, or the udev daemon): anyone else's message is
    // not the system's.
    if (sender.nl_groups == 0) continue;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_level != SOL_SOCKET ||
        header->cmsg_type != SCM_CREDENTIALS) {
      continue;
    }
    ucred credentials{};
    std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
    if (credentials.uid != 0) continue;
    if (UeventIsHidraw(std::span<const uint8_t>(buffer, std::size_t(n)))) changed = true;
  }
  if (changed) changes_->Announce();
  return !failed;
}

bool HidrawWatch::DrainNodeDir() {
  bool changed = false;
  bool failed = false;
  alignas(inotify_event) uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = read(nodeDir_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) failed = true;
      break;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = reinterpret_cast<const char*>(buffer + at + sizeof event);
      const std::size_t room = std::size_t(n - at) - sizeof event;
      at += ssize_t(sizeof event + event.len);
      if ((event.mask & IN_Q_OVERFLOW) != 0) changed = true;  // events were lost
      // The directory itself went (unmounted, deleted): nothing more will come from it.
      if ((event.mask & IN_IGNORED) != 0) failed = true;
      if (event.len > 0 && event.len <= room &&
          IsHidrawNodeName(std::string_view(name, strnlen(name, event.len)))) {
        changed = true;
      }
    }
  }
  if (changed) changes_->Announce();
  return !failed;
}

std::shared_ptr<BusChanges> SystemBusChanges() {
  // Never destroyed: its thread stays blocked in poll until the process ends.
  static HidrawWatch* const watch = new HidrawWatch(HidrawWatch::SystemSources());
  return watch->changes();
}

}  // namespace qx::platform::hidraw
