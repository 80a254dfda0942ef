// The hub's lock on Windows: a named mutex object, in the global namespace so that programs in
// other sessions see it too, in the session's where the global one cannot be made. Only its
// existence counts (it is never waited on): the first program creates it, every later one finds
// it, and the system destroys it when the last handle on it closes, so also when the holder
// dies.
#include "platform/system/hub_lock.hpp"
#include "platform/system/win32.hpp"

namespace qx::platform {
namespace {

constexpr const wchar_t* kNamespaces[] = {L"Global\\", L"Local\\"};

std::wstring ObjectName(const wchar_t* space, const std::string& hubName) {
  // The file name's characters are all ASCII.
  const std::string name = "QuibexUpdateAP-hub-" + HubLockFileName(hubName);
  return std::wstring(space) + std::wstring(name.begin(), name.end());
}

class SystemHubLocks final : public HubLocks {
 public:
  std::shared_ptr<void> TryTake(const std::string& hubName) override {
    for (const wchar_t* space : kNamespaces) {
      SetLastError(ERROR_SUCCESS);
      HANDLE object = CreateMutexW(nullptr, FALSE, ObjectName(space, hubName).c_str());
      const DWORD error = GetLastError();
      if (object != nullptr) {
        if (error == ERROR_ALREADY_EXISTS) {
          CloseHandle(object);
          return nullptr;
        }
        return std::shared_ptr<void>(object, [](void* held) { CloseHandle(held); });
      }
      // It exists, made by another user whose object this one may not open.
      if (error == ERROR_ACCESS_DENIED) return nullptr;
    }
    return std::make_shared<int>(0);  // no namespace takes it: unguarded
  }

  bool IsTaken(const std::string& hubName) override {
    for (const wchar_t* space : kNamespaces) {
      HANDLE object = OpenMutexW(SYNCHRONIZE, FALSE, ObjectName(space, hubName).c_str());
      if (object != nullptr) {
        CloseHandle(object);
        return true;
      }
      if (GetLastError() == ERROR_ACCESS_DENIED) return true;
    }
    return false;
  }
};

}  // namespace

std::shared_ptr<HubLocks> MakeSystemHubLocks() { return std::make_shared<SystemHubLocks>(); }

}  // namespace qx::platform
