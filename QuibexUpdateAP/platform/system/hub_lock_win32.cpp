// The hub's lock on Windows: a named mutex object in the global namespace, which programs of
// every session and every user see. Only its existence counts (it is never waited on): the
// first program creates it, every later one finds it, and the system destroys it when the last
// handle on it closes, so also when the holder dies. There is no fallback to the session's own
// namespace: a lock that other sessions cannot see would let two programs write at once, so
// where the global object cannot be made the lock is unavailable and nothing is written.
#include "platform/system/hub_lock.hpp"
#include "platform/system/win32.hpp"

namespace qx::platform {
namespace {

// Object names are at most MAX_PATH characters long.
std::wstring ObjectName(const std::string& hubName) {
  constexpr char kPrefix[] = "Global\\QuibexUpdateAP-hub-";
  // The file name's characters are all ASCII.
  const std::string name = kPrefix + HubLockShortName(hubName, MAX_PATH - 1 - (sizeof kPrefix - 1));
  return std::wstring(name.begin(), name.end());
}

class SystemHubLocks final : public HubLocks {
 public:
  HubLockTake Take(const std::string& hubName) override {
    SetLastError(ERROR_SUCCESS);
    HANDLE object = CreateMutexW(nullptr, FALSE, ObjectName(hubName).c_str());
    const DWORD error = GetLastError();
    if (object != nullptr) {
      if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(object);
        return {HubLockTake::Status::Busy, nullptr, {}};
      }
      return {HubLockTake::Status::Held,
              std::shared_ptr<void>(object, [](void* held) { CloseHandle(held); }),
              {}};
    }
    // It exists, made by another user whose object this one may not open.
    if (error == ERROR_ACCESS_DENIED) return {HubLockTake::Status::Busy, nullptr, {}};
    return {HubLockTake::Status::Unavailable, nullptr,
            "the hub's lock cannot be made (CreateMutex, error " + std::to_string(error) + ")"};
  }

  bool IsTaken(const std::string& hubName) override {
    HANDLE object = OpenMutexW(SYNCHRONIZE, FALSE, ObjectName(hubName).c_str());
    if (object != nullptr) {
      CloseHandle(object);
      return true;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
  }

  // The object namespace is not listed here: a hub off the bus is told as busy by the name of
  // its port (IsTaken), not found by a list.
  std::vector<std::string> HeldNames() override { return {}; }
};

}  // namespace

std::shared_ptr<HubLocks> MakeSystemHubLocks() { return std::make_shared<SystemHubLocks>(); }

}  // namespace qx::platform
