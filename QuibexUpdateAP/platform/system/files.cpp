/*
 * Hands a line to WriteSome until every byte is taken, then flushes it.
 */
#include "platform/system/files.hpp"

#include <cerrno>
#include <cstring>

namespace qx::platform {

bool AppendLog::WriteLine(const std::string& text, std::string& error) {
  const std::string line = text + '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    const long wrote = WriteSome(fd_, line.data() + done, line.size() - done);
    if (wrote <= 0) {
      error = std::strerror(errno);
      return false;
    }
    // A short write resumes where it stopped: 4 of 10 bytes taken leaves 6, from offset 4.
    done += static_cast<std::size_t>(wrote);
  }
  if (!FlushToDisk(fd_)) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace qx::platform
