// The hub's lock on Linux: an open-file-description lock (fcntl F_OFD_SETLK) on a file of its own
// in /run/lock, which every user may write. The kernel drops it when the holder's last
// descriptor on the file closes, so also when the process dies however it dies. The probe asks
// with F_OFD_GETLK, which never takes the lock; a probe with flock would hold it for a moment
// and could turn another program away.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/hub_lock.hpp"

namespace qx::platform {
namespace {

// Where the lock files live: the first folder in which this user may open or create one.
// /run/lock is shared by every user on current systems; the others stand in where it is not.
constexpr const char* kLockFolders[] = {"/run/lock", "/var/lock", "/tmp"};

int OpenIn(const std::string& path) {
  // An existing file is opened as it is: in a sticky folder the system refuses O_CREAT on a file
  // of another user (protected_regular), even one that everybody may write.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
  if (fd >= 0) {
    // Every user's program must be able to open it for the write lock, whatever the umask.
    fchmod(fd, 0666);
    return fd;
  }
  // Another program created it in between.
  if (errno == EEXIST) return open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  return -1;
}

// A descriptor on the hub's lock file, -1 when no folder takes one.
int OpenLockFile(const std::string& hubName) {
  const std::string file = "/quibexupdateap-hub-" + HubLockFileName(hubName) + ".lock";
  for (const char* folder : kLockFolders) {
    const int fd = OpenIn(folder + file);
    if (fd >= 0) return fd;
  }
  return -1;
}

struct flock WholeFile(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end, however long
  return range;
}

class SystemHubLocks final : public HubLocks {
 public:
  std::shared_ptr<void> TryTake(const std::string& hubName) override {
    const int fd = OpenLockFile(hubName);
    if (fd < 0) return std::make_shared<int>(-1);
    struct flock range = WholeFile(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &range) != 0) {
      const int error = errno;
      close(fd);
      if (error == EAGAIN || error == EACCES) return nullptr;
      return std::make_shared<int>(-1);  // a kernel without these locks: unguarded
    }
    return std::shared_ptr<void>(new int(fd), [](void* held) {
      close(*static_cast<int*>(held));
      delete static_cast<int*>(held);
    });
  }

  bool IsTaken(const std::string& hubName) override {
    const int fd = OpenLockFile(hubName);
    if (fd < 0) return false;
    struct flock range = WholeFile(F_WRLCK);
    const bool taken = fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    close(fd);
    return taken;
  }
};

}  // namespace

std::shared_ptr<HubLocks> MakeSystemHubLocks() { return std::make_shared<SystemHubLocks>(); }

}  // namespace qx::platform
