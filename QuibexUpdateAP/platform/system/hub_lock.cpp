#include "platform/system/hub_lock.hpp"

#include <mutex>
#include <set>

namespace qx::platform {
namespace {

class ProcessHubLocks final : public HubLocks,
                              public std::enable_shared_from_this<ProcessHubLocks> {
 public:
  std::shared_ptr<void> TryTake(const std::string& hubName) override {
    std::lock_guard lock(mutex_);
    if (!held_.insert(hubName).second) return nullptr;
    // The held lock keeps the table alive and takes its name out when it goes.
    auto self = shared_from_this();
    return std::shared_ptr<void>(new std::string(hubName), [self](void* name) {
      auto* held = static_cast<std::string*>(name);
      {
        std::lock_guard guard(self->mutex_);
        self->held_.erase(*held);
      }
      delete held;
    });
  }

  bool IsTaken(const std::string& hubName) override {
    std::lock_guard lock(mutex_);
    return held_.count(hubName) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> held_;
};

}  // namespace

std::shared_ptr<HubLocks> MakeProcessHubLocks() { return std::make_shared<ProcessHubLocks>(); }

std::string HubLockFileName(const std::string& hubName) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (const char c : hubName) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_';
    if (plain) {
      name += c;
    } else {
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
  }
  return name;
}

}  // namespace qx::platform
