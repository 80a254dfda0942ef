// The hub's writer lock between real processes: the system's lock, as two updaters on one
// machine meet it.
#include "platform/system/hub_lock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// One run of qx_hub_lock_holder, with its standard input and output on pipes.
class Holder {
 public:
  // `asUser`: the child runs as this user id (Linux, from root only).
  Holder(const std::string& option, const std::string& name, [[maybe_unused]] int asUser = -1) {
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
    if (asUser < 0) {
      started_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    } else {
      pid_ = fork();
      if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (setgid(static_cast<gid_t>(asUser)) != 0 || setuid(static_cast<uid_t>(asUser)) != 0) {
          _exit(3);
        }
        execv(program.c_str(), argv.data());
        // The build folder may be closed to other users (a checkout under /root).
        static constexpr char kCannotRun[] = "cannot-run\n";
        [[maybe_unused]] const ssize_t said = write(1, kCannotRun, sizeof kCannotRun - 1);
        _exit(4);
      }
      started_ = pid_ > 0;
    }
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
  EXPECT_EQ(locks->Take(hub).status, HubLockTake::Status::Busy);
#ifndef _WIN32
  // A hub that is off the bus while the other program updates it is still told as busy.
  const std::vector<std::string> held = locks->HeldNames();
  EXPECT_NE(std::find(held.begin(), held.end(), hub), held.end()) << "not listed as held";
#endif
  // Another hub is not locked by this one.
  const HubLockTake other = locks->Take(hub + "-other");
  EXPECT_EQ(other.status, HubLockTake::Status::Held);
  EXPECT_NE(other.held, nullptr);

  first.Kill();
  EXPECT_FALSE(locks->IsTaken(hub));
  Holder third("", hub);
  EXPECT_EQ(third.Says(), "taken");
  third.Release();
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
  std::shared_ptr<void> held = locks->Take(hub).held;
  ASSERT_NE(held, nullptr);
  Holder probe("--probe", hub);
  EXPECT_EQ(probe.Says(), "taken");
  held.reset();
  EXPECT_FALSE(locks->IsTaken(hub));
}

// The locks of one process: the simulated hubs' and the tests'. Names that the file name escapes
// alike would be one lock; they are not.
TEST(HubLock, ProcessLocksAndNames) {
  const std::shared_ptr<HubLocks> locks = MakeProcessHubLocks();
  std::shared_ptr<void> a = locks->Take("1-2").held;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(locks->Take("1-2").status, HubLockTake::Status::Busy);
  EXPECT_TRUE(locks->IsTaken("1-2"));
  EXPECT_EQ(locks->HeldNames(), std::vector<std::string>{"1-2"});
  EXPECT_NE(locks->Take("1-3").held, nullptr);
  a.reset();
  EXPECT_FALSE(locks->IsTaken("1-2"));

  EXPECT_EQ(HubLockFileName("1-2.3_x"), "1-2.3_x");
  EXPECT_EQ(HubLockFileName("a/b\\c:d"), "a%2fb%5cc%3ad");
  EXPECT_NE(HubLockFileName("a/b"), HubLockFileName("a%2fb"));
  for (const std::string name : {"1-2.3", "a/b\\c:d", "sim-port:17", "%", ""}) {
    EXPECT_EQ(HubNameOfLockFileName(HubLockFileName(name)), name);
  }
  EXPECT_EQ(HubNameOfLockFileName("a%2"), "");
  EXPECT_EQ(HubNameOfLockFileName("a b"), "");
}

// A hub whose location is unknown goes by its path, which can be longer than the system's lock
// names: two such paths are still two locks, and each is one.
TEST(HubLock, LongNamesAreLocksOfTheirOwn) {
  const std::string base = UniqueHubName("long") + "/" + std::string(200, 'x');
  const std::shared_ptr<HubLocks> locks = MakeSystemHubLocks();
  const HubLockTake a = locks->Take(base + "a");
  ASSERT_EQ(a.status, HubLockTake::Status::Held) << a.reason;
  EXPECT_TRUE(locks->IsTaken(base + "a"));
  EXPECT_FALSE(locks->IsTaken(base + "b"));
  EXPECT_EQ(locks->Take(base + "a").status, HubLockTake::Status::Busy);
  const HubLockTake b = locks->Take(base + "b");
  EXPECT_EQ(b.status, HubLockTake::Status::Held) << b.reason;
}

#ifndef _WIN32
// Root and a user meet one lock, whatever the modes of the system's folders: a lock that each
// made where it could write would let both write one hub.
TEST(HubLock, RootAndAUserMeetOneLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play a second user";
  constexpr int kNobody = 65534;
  const std::string hub = UniqueHubName("users");
  {
    Holder user("", hub, kNobody);
    ASSERT_TRUE(user.started());
    const std::string said = user.Says();
    if (said == "cannot-run") GTEST_SKIP() << "the test programs are closed to other users here";
    ASSERT_EQ(said, "taken");
    const std::shared_ptr<HubLocks> locks = MakeSystemHubLocks();
    EXPECT_EQ(locks->Take(hub).status, HubLockTake::Status::Busy) << "root took the user's hub";
    EXPECT_TRUE(locks->IsTaken(hub));
  }
  const std::shared_ptr<HubLocks> locks = MakeSystemHubLocks();
  std::shared_ptr<void> root = locks->Take(hub).held;
  ASSERT_NE(root, nullptr);
  Holder user("", hub, kNobody);
  ASSERT_TRUE(user.started());
  EXPECT_EQ(user.Says(), "busy") << "the user took root's hub";
  Holder probe("--probe", hub, kNobody);
  EXPECT_EQ(probe.Says(), "taken");
}
#endif

}  // namespace
}  // namespace qx::platform
