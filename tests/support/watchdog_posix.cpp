// The threads of a hung Linux test: their names and what the kernel says they wait in. For their
// stacks, run the test with QX_TEST_WATCHDOG_S=0 and attach a debugger to the hung program
// (gdb -p PID, thread apply all bt).
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/watchdog.hpp"

namespace qx::test {

namespace {

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

void PrintThreadStacks(std::FILE* out) {
  std::fprintf(out, "  process %d; each thread: id, name, the kernel's wait channel\n",
               static_cast<int>(getpid()));
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + task->d_name;
    std::fprintf(out, "  thread %s %s: %s\n", task->d_name, ReadLine(dir + "/comm").c_str(),
                 ReadLine(dir + "/wchan").c_str());
  }
  closedir(tasks);
  std::fflush(out);
}

}  // namespace qx::test
