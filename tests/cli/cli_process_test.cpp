// quibexupdateap-cli as a process, the way a terminal, a pipe and the system treat it: every
// signal that would end it at each stage, and its output going away in the middle of a write.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace qx::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The program with its standard output and error on pipes; started by the command `before`
// (the program's path and `args` follow it) when one is given.
class CliProcess {
 public:
  explicit CliProcess(std::vector<std::string> args, std::vector<std::string> before = {}) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string cli = QX_CLI_PATH;
    before.push_back(cli);
    std::string program = before.front();
    std::vector<char*> argv;
    for (std::string& arg : before) argv.push_back(arg.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The handlers a test runner may have set are the child's business, not inherited.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~CliProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseOut();
    CloseErr();
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads standard error until it holds `text`; false when the bound passed or it ended first.
  bool WaitForErr(const std::string& text, std::chrono::milliseconds bound = 20s) {
    return WaitFor(err_, errText_, text, bound);
  }
  bool WaitForOut(const std::string& text, std::chrono::milliseconds bound = 20s) {
    return WaitFor(out_, outText_, text, bound);
  }

  // The reader of the output goes away: later writes fail with EPIPE.
  void CloseOut() {
    if (out_ >= 0) close(out_);
    out_ = -1;
  }
  void CloseErr() {
    if (err_ >= 0) close(err_);
    err_ = -1;
  }

  // Waits until the process has installed a handler for `signal` (it is caught, not default),
  // so that sending it now tests the program and not its start-up.
  bool WaitUntilCatches(int signal, std::chrono::milliseconds bound = 10s) {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        if (caught & (1ull << (signal - 1))) return true;
      }
      poll(nullptr, 0, 5);
    }
    return false;
  }

  // The exit code, or 128 + the signal that ended it; -1 when it did not end within the bound.
  int Wait(std::chrono::milliseconds bound = 60s) {
    const auto end = Clock::now() + bound;
    int status = 0;
    while (Clock::now() < end) {
      Drain(out_, outText_);
      Drain(err_, errText_);
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        Drain(out_, outText_);
        Drain(err_, errText_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      poll(nullptr, 0, 10);
    }
    return -1;
  }

  const std::string& out() const { return outText_; }
  const std::string& err() const { return errText_; }

 private:
  static void Drain(int fd, std::string& text) {
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) != 1) return;
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) return;
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  static bool WaitFor(int fd, std::string& text, const std::string& wanted,
                      std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    while (text.find(wanted) == std::string::npos) {
      if (fd < 0 || Clock::now() >= end) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) {
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        text.append(buffer, static_cast<size_t>(got));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outText_;
  std::string errText_;
};

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Before the update request (waiting for a hub): every signal ends the run with 130 and nothing
// written. While the image is written: none ends it; the hub is updated (the simulated hub
// reports the new version only with the whole image in its flash) and the exit code is the
// update's.
TEST(CliProcess, EverySignalAtEveryStage) {
  for (const int signal : kSignals) {
    SCOPED_TRACE(strsignal(signal));
    {
      CliProcess waiting({"update", "--simulate", "1", "--port", "sim-port:9", "--wait", "60"});
      ASSERT_TRUE(waiting.started());
      ASSERT_TRUE(waiting.WaitUntilCatches(signal));
      kill(waiting.pid(), signal);
      EXPECT_EQ(waiting.Wait(), 130) << waiting.err();
      EXPECT_NE(waiting.err().find("interrupted"), std::string::npos) << waiting.err();
    }
    {
      CliProcess writing({"update", "--simulate", "1", "--sim-report-ms", "1"});
      ASSERT_TRUE(writing.started());
      ASSERT_TRUE(writing.WaitForErr("writing the image")) << writing.err();
      kill(writing.pid(), signal);
      EXPECT_EQ(writing.Wait(), 0) << writing.out() << writing.err();
      EXPECT_NE(writing.out().find("updated, V01.1 -> V01.2"), std::string::npos)
          << writing.out() << writing.err();
      EXPECT_NE(writing.err().find("stopping once the write has ended"), std::string::npos)
          << writing.err();
    }
  }
}

// The output goes away in the middle of the write: a JSON reader that stops after the first line
// (`| head -1`), and the terminal closing (its hangup comes with a dead standard error). The
// output stops; the update does not. The reader that went away missed the outcome, which the exit
// code says (7: updated, but standard output not written whole) once the update has ended.
TEST(CliProcess, OutputGoingAwayStopsTheOutputNotTheUpdate) {
  {
    CliProcess json({"update", "--simulate", "1", "--sim-report-ms", "1", "--json"});
    ASSERT_TRUE(json.started());
    ASSERT_TRUE(json.WaitForOut("\n"));
    json.CloseOut();
    EXPECT_EQ(json.Wait(), 7) << json.err();
    EXPECT_NE(json.err().find("cannot write to standard output"), std::string::npos) << json.err();
  }
  {
    CliProcess terminal({"update", "--simulate", "1", "--sim-report-ms", "1"});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.WaitForErr("writing the image")) << terminal.err();
    terminal.CloseErr();
    kill(terminal.pid(), SIGHUP);
    EXPECT_EQ(terminal.Wait(), 0);
    EXPECT_NE(terminal.out().find("updated, V01.1 -> V01.2"), std::string::npos) << terminal.out();
  }
}

// A trace that stops taking lines in the middle of an update (here the file size limit, as a disk
// filling up would) is not lost silently: the update goes on, the program names the reason, and
// the exit code tells that its output is incomplete.
TEST(CliProcess, ATraceThatFailsLaterIsReported) {
  char dir[] = "/tmp/qx-trace-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/hub.trace";
  {
    // The limit in the shell's blocks (512 or 1024 bytes): the trace's first lines fit, an
    // update's thousands do not. Writes past it fail instead of ending the process.
    CliProcess traced({"update", "--simulate", "1", "--trace", file},
                      {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\""});
    ASSERT_TRUE(traced.started());
    EXPECT_EQ(traced.Wait(), 7) << traced.out() << traced.err();
    EXPECT_NE(traced.out().find("updated, V01.1 -> V01.2"), std::string::npos) << traced.out();
    EXPECT_NE(traced.err().find("the trace " + file + " is incomplete"), std::string::npos)
        << traced.err();
    EXPECT_NE(traced.err().find(std::strerror(EFBIG)), std::string::npos) << traced.err();
  }
  std::remove(file.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace qx::cli
#endif
