/*
 * Implements the file helpers with the C runtime's wide-character calls, so that paths and
 * environment values bypass the ANSI code page.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system/files.hpp"

namespace qx::platform {

std::FILE* OpenForReading(const std::filesystem::path& path) {
  return _wfopen(path.c_str(), L"rb");
}

AppendLog::~AppendLog() {
  if (fd_ >= 0) _close(fd_);
}

bool AppendLog::Open(const std::string& path, std::string& error) {
  // From char8_t the path is decoded as UTF-8; from plain char it would be read in the ANSI code
  // page.
  const std::filesystem::path file(
      std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  // _O_BINARY keeps '\n' one byte; text mode would write "\r\n".
  fd_ = _wopen(file.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
  if (fd_ < 0) error = std::strerror(errno);
  return fd_ >= 0;
}

long AppendLog::WriteSome(int fd, const char* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(size));
}

bool AppendLog::FlushToDisk(int fd) { return _commit(fd) == 0; }

std::optional<std::filesystem::path> PathFromEnvironment(const char* name) {
  // Each char is widened on its own, so `name` must be ASCII.
  const std::wstring wide(name, name + std::strlen(name));
  const wchar_t* value = _wgetenv(wide.c_str());
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace qx::platform
