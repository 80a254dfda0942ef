/*
 * Keeps an in-process table of taken hub names, and turns hub names into names fit for files and
 * system objects. Take enters a name and returns a shared_ptr whose deleter removes it, with one
 * mutex guarding both. An escaped name can be turned back into the hub's; the digest used for long
 * names cannot.
 */
#include "platform/system/hub_lock.hpp"

#include <cstdint>
#include <mutex>
#include <set>

namespace qx::platform {
namespace {

class ProcessHubLocks final : public HubLocks,
                              public std::enable_shared_from_this<ProcessHubLocks> {
 public:
  HubLockTake Take(const std::string& hubName) override {
    std::lock_guard lock(mutex_);
    // insert tells whether the name was new, so the check and the claim are one step under the
    // mutex.
    if (!held_.insert(hubName).second) return {HubLockTake::Status::Busy, nullptr, {}};
    // The held lock keeps the table alive and takes its name out when it goes.
    auto self = shared_from_this();
    std::shared_ptr<void> held(new std::string(hubName), [self](void* name) {
      auto* heldName = static_cast<std::string*>(name);
      {
        std::lock_guard guard(self->mutex_);
        self->held_.erase(*heldName);
      }
      delete heldName;
    });
    return {HubLockTake::Status::Held, std::move(held), {}};
  }

  bool IsTaken(const std::string& hubName) override {
    std::lock_guard lock(mutex_);
    return held_.count(hubName) != 0;
  }

  std::vector<std::string> HeldNames() override {
    std::lock_guard lock(mutex_);
    return {held_.begin(), held_.end()};
  }

 private:
  std::mutex mutex_;
  std::set<std::string> held_;
};

int HexValue(char c) {
  // Lower case only, as HubLockFileName writes it: 'F' gives -1.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Plain(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_';
}

}  // namespace

// Take calls shared_from_this, which throws unless a shared_ptr owns the table.
std::shared_ptr<HubLocks> MakeProcessHubLocks() { return std::make_shared<ProcessHubLocks>(); }

std::string HubLockFileName(const std::string& hubName) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (const char c : hubName) {
    // Unsigned, so that the shift below gives an index from 0 to 15: byte 0xE4 becomes "%e4".
    const auto byte = static_cast<unsigned char>(c);
    if (Plain(byte)) {
      name += c;
    } else {
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
  }
  return name;
}

std::string HubLockShortName(const std::string& hubName, std::size_t maxLength) {
  std::string name = HubLockFileName(hubName);
  if (name.size() <= maxLength) return name;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : hubName) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  name = "#";
  // Sixteen digits, highest first; with '#' the name has 17 characters, so `maxLength` must be at
  // least 17.
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
  return name;
}

std::string HubNameOfLockFileName(const std::string& fileName) {
  std::string name;
  for (std::size_t i = 0; i < fileName.size(); ++i) {
    const char c = fileName[i];
    if (Plain(static_cast<unsigned char>(c))) {
      name += c;
      continue;
    }
    // Two characters must follow '%': "%2f" passes, "%2" does not.
    if (c != '%' || i + 2 >= fileName.size()) return {};
    const int high = HexValue(fileName[i + 1]);
    const int low = HexValue(fileName[i + 2]);
    if (high < 0 || low < 0) return {};
    // "%2f" gives 2 * 16 + 15 = 47, which is '/'.
    name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return name;
}

}  // namespace qx::platform
