// The hub's writer lock between real processes: the system's lock, as two updaters on one
// machine meet it.
#include "platform/system/hub_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/system/win32.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qx::platform {
namespace {

// A name no other test run on this machine uses at the same time.
std::string UniqueHubName(const char* what) {
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::string("test/") + what + "/" + std::to_string(pid) + "-" + std::to_string(now);
}

// The lock files a test made stay behind otherwise (the program never removes one: a file removed
// while another program opens it would give two programs two locks).
void RemoveLockFile([[maybe_unused]] const std::string& hub) {
#ifndef _WIN32
  unlink(("/run/lock/quibexupdateap-hub-" + HubLockFileName(hub) + ".lock").c_str());
#endif
}

// One run of qx_hub_lock_holder, with its standard input and output on pipes.
class Holder {
 public:
  Holder(const std::string& option, const std::string& name) {
#ifdef _WIN32
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    CreatePipe(&childIn, &toChild_, &inherit, 0);
    CreatePipe(&fromChild_, &childOut, &inherit, 0);
    SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
    std::string path = "Z:" QX_HUB_LOCK_HOLDER;
    for (char& c : path) c = c == '/' ? '\\' : c;
    std::string line =
        "\"" + path + "\" " + option + (option.empty() ? "" : " ") + "\"" + name + "\"";
    std::wstring command(line.begin(), line.end());
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = childIn;
    start.hStdOutput = childOut;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &start, &info_) != 0;
    CloseHandle(childIn);
    CloseHandle(childOut);
#else
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = QX_HUB_LOCK_HOLDER;
    std::vector<char*> argv{program.data()};
    std::string opt = option, hub = name;
    if (!opt.empty()) argv.push_back(opt.data());
    argv.push_back(hub.data());
    argv.push_back(nullptr);
    started_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
#endif
  }

  ~Holder() {
    Release();
#ifdef _WIN32
    if (started_) {
      if (WaitForSingleObject(info_.hProcess, 10000) != WAIT_OBJECT_0) {
        TerminateProcess(info_.hProcess, 1);
      }
      CloseHandle(info_.hProcess);
      CloseHandle(info_.hThread);
    }
    if (fromChild_) CloseHandle(fromChild_);
#else
    if (started_ && pid_ > 0) waitpid(pid_, nullptr, 0);
    if (fromChild_ >= 0) close(fromChild_);
#endif
  }

  bool started() const { return started_; }

  // The child's one line. Blocks until it comes; the child says it at once.
  std::string Says() {
    std::string line;
    char c = 0;
    for (;;) {
#ifdef _WIN32
      DWORD got = 0;
      if (!ReadFile(fromChild_, &c, 1, &got, nullptr) || got != 1) break;
#else
      if (read(fromChild_, &c, 1) != 1) break;
#endif
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }

  // Ends its standard input: a holder lets go and ends.
  void Release() {
#ifdef _WIN32
    if (toChild_) CloseHandle(toChild_);
    toChild_ = nullptr;
#else
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
#endif
  }

  // Ends it the hard way, as a crash or `kill -9` would, and waits until it is gone.
  void Kill() {
#ifdef _WIN32
    TerminateProcess(info_.hProcess, 9);
    WaitForSingleObject(info_.hProcess, 10000);
#else
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
#endif
  }

 private:
  bool started_ = false;
#ifdef _WIN32
  PROCESS_INFORMATION info_{};
  HANDLE toChild_ = nullptr;
  HANDLE fromChild_ = nullptr;
#else
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
#endif
};

// Two updaters on one hub: exactly one may write. The second is turned away while the first
// holds the lock, asking never takes it, and the lock goes with a holder that dies without
// letting go (a crash must not leave the hub locked for good).
TEST(HubLock, TwoProcessesNeverHoldOneHubAtOnce) {
  const std::string hub = UniqueHubName("two");
  Holder first("", hub);
  ASSERT_TRUE(first.started());
  ASSERT_EQ(first.Says(), "taken");

  Holder second("", hub);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.Says(), "busy") << "two processes hold the lock of one hub";
  Holder probe("--probe", hub);
  EXPECT_EQ(probe.Says(), "taken");
  // This process is another program too.
  const std::shared_ptr<HubLocks> locks = MakeSystemHubLocks();
  EXPECT_TRUE(locks->IsTaken(hub));
  EXPECT_EQ(locks->TryTake(hub), nullptr);
  // Another hub is not locked by this one.
  const std::shared_ptr<void> other = locks->TryTake(hub + "-other");
  EXPECT_NE(other, nullptr);

  first.Kill();
  EXPECT_FALSE(locks->IsTaken(hub));
  Holder third("", hub);
  EXPECT_EQ(third.Says(), "taken");
  third.Release();
  RemoveLockFile(hub);
  RemoveLockFile(hub + "-other");
}

// Asking whether the hub is taken leaves it free for the next updater, however often one asks.
TEST(HubLock, AskingNeverTakesTheLock) {
  const std::string hub = UniqueHubName("ask");
  const std::shared_ptr<HubLocks> locks = MakeSystemHubLocks();
  for (int i = 0; i < 3; ++i) {
    Holder probe("--probe", hub);
    EXPECT_EQ(probe.Says(), "free");
    EXPECT_FALSE(locks->IsTaken(hub));
  }
  std::shared_ptr<void> held = locks->TryTake(hub);
  ASSERT_NE(held, nullptr);
  Holder probe("--probe", hub);
  EXPECT_EQ(probe.Says(), "taken");
  held.reset();
  EXPECT_FALSE(locks->IsTaken(hub));
  RemoveLockFile(hub);
}

// The locks of one process: the simulated hubs' and the tests'. Names that the file name escapes
// alike would be one lock; they are not.
TEST(HubLock, ProcessLocksAndNames) {
  const std::shared_ptr<HubLocks> locks = MakeProcessHubLocks();
  std::shared_ptr<void> a = locks->TryTake("1-2");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(locks->TryTake("1-2"), nullptr);
  EXPECT_TRUE(locks->IsTaken("1-2"));
  EXPECT_NE(locks->TryTake("1-3"), nullptr);
  a.reset();
  EXPECT_FALSE(locks->IsTaken("1-2"));

  EXPECT_EQ(HubLockFileName("1-2.3_x"), "1-2.3_x");
  EXPECT_EQ(HubLockFileName("a/b\\c:d"), "a%2fb%5cc%3ad");
  EXPECT_NE(HubLockFileName("a/b"), HubLockFileName("a%2fb"));
}

}  // namespace
}  // namespace qx::platform
