// The hub's lock on Linux: a Unix datagram socket bound to a name of its own in the abstract
// namespace ("\0quibexupdateap-hub-NAME"). A name can be bound by one socket at a time, every
// user's programs share the namespace (there are no folders and no file modes that could send
// one user's lock elsewhere than root's), and the kernel lets the name go when the holder's
// socket closes, so also when the process dies however it dies.
//
// Asking whether it is held connects a second datagram socket to the name, which succeeds only
// while someone holds it and takes nothing. The names held now are listed in /proc/net/unix.
//
// The abstract namespace belongs to the network namespace: programs in a container with a
// network of its own do not see the host's locks (nor the host's hubs, as a rule).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>

#include "platform/system/hub_lock.hpp"

namespace qx::platform {
namespace {

constexpr char kPrefix[] = "quibexupdateap-hub-";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
// The abstract name's bytes after its leading zero byte.
constexpr std::size_t kMaxName = sizeof(sockaddr_un::sun_path) - 1;

// The socket name of `hubName`.
std::string SocketName(const std::string& hubName) {
  return kPrefix + HubLockShortName(hubName, kMaxName - kPrefixLength);
}

socklen_t AddressOf(const std::string& name, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  address.sun_path[0] = '\0';
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

std::string Reason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

class SystemHubLocks final : public HubLocks {
 public:
  HubLockTake Take(const std::string& hubName) override {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return {HubLockTake::Status::Unavailable, nullptr,
              Reason("the hub's lock cannot be made (socket)", errno)};
    }
    sockaddr_un address;
    const socklen_t length = AddressOf(SocketName(hubName), address);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      const int error = errno;
      close(fd);
      if (error == EADDRINUSE) return {HubLockTake::Status::Busy, nullptr, {}};
      return {HubLockTake::Status::Unavailable, nullptr,
              Reason("the hub's lock cannot be made (bind)", error)};
    }
    std::shared_ptr<void> held(new int(fd), [](void* socketFd) {
      close(*static_cast<int*>(socketFd));
      delete static_cast<int*>(socketFd);
    });
    return {HubLockTake::Status::Held, std::move(held), {}};
  }

  bool IsTaken(const std::string& hubName) override {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A system that gives no socket gives no lock either: nobody holds one.
    if (fd < 0) return false;
    sockaddr_un address;
    const socklen_t length = AddressOf(SocketName(hubName), address);
    const int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    const int error = errno;
    close(fd);
    // ECONNREFUSED: nobody is bound to the name. Anything else but success (a full queue, a
    // security module's refusal) means someone is.
    return connected == 0 || error != ECONNREFUSED;
  }

  std::vector<std::string> HeldNames() override {
    std::vector<std::string> names;
    std::ifstream table("/proc/net/unix");
    std::string line;
    const std::string marker = std::string("@") + kPrefix;
    while (std::getline(table, line)) {
      const std::size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      std::string name = line.substr(at + marker.size());
      while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
      const std::string hub = HubNameOfLockFileName(name);
      names.push_back(hub.empty() ? name : hub);
    }
    return names;
  }
};

}  // namespace

std::shared_ptr<HubLocks> MakeSystemHubLocks() { return std::make_shared<SystemHubLocks>(); }

}  // namespace qx::platform
