// Files by a path in any language: opening one to read, a log that loses no finished line, and a
// path named by an environment variable.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace qx::platform {

// std::fopen(path, "rb") for a path in any language (Windows: the wide name). Null, with errno
// set, when it cannot be opened.
std::FILE* OpenForReading(const std::filesystem::path& path);

// A file opened for appending, not inherited by child processes: each line goes to the file in
// one write and is flushed to the disk before WriteLine returns, so that a crash loses no
// finished line.
class AppendLog {
 public:
  AppendLog() = default;
  AppendLog(const AppendLog&) = delete;
  AppendLog& operator=(const AppendLog&) = delete;
  ~AppendLog();

  // `path` is UTF-8. Creates the file where there is none. The system's reason when it cannot.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return fd_ >= 0; }
  // Writes `text` and a line end. The system's reason when it cannot.
  bool WriteLine(const std::string& text, std::string& error);

 private:
  // The system's own: writes some of `size` bytes, the number written, or -1 with errno set (a
  // write a signal interrupts is tried again); flushes what was written to the disk.
  static long WriteSome(int fd, const char* data, std::size_t size);
  static bool FlushToDisk(int fd);

  int fd_ = -1;
};

// The path in the environment variable `name`, none where it is unset or empty. Windows reads
// the wide environment, so that a path in any language comes through.
std::optional<std::filesystem::path> PathFromEnvironment(const char* name);

}  // namespace qx::platform
