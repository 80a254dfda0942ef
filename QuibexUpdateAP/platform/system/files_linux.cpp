/*
 * Implements the file helpers with POSIX calls; the log's descriptor stays in fd_ from Open until
 * the destructor closes it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system/files.hpp"

namespace qx::platform {

std::FILE* OpenForReading(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "rb");
}

AppendLog::~AppendLog() {
  // -1 stands for a log that was never opened or whose open failed.
  if (fd_ >= 0) ::close(fd_);
}

bool AppendLog::Open(const std::string& path, std::string& error) {
  // O_APPEND puts each write at the file's current end, even when another process has appended
  // meanwhile. O_CLOEXEC closes the descriptor on exec.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd_ < 0) error = std::strerror(errno);
  return fd_ >= 0;
}

long AppendLog::WriteSome(int fd, const char* data, std::size_t size) {
  ssize_t wrote;
  do {
    wrote = ::write(fd, data, size);
  } while (wrote < 0 && errno == EINTR);
  return static_cast<long>(wrote);
}

// EINVAL: a file that cannot be synced (a pipe, /dev/stdout), which holds nothing to lose.
bool AppendLog::FlushToDisk(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

std::optional<std::filesystem::path> PathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace qx::platform
