/*
 * Simulates a HID bus in memory, so that a program can list, open, read and write devices that a
 * test attaches and removes. Opening a path finds the device in the shared state and gives out a
 * handle with its own input queue. Reports sent by a device are copied to the queue of each open
 * handle, where a blocking read takes them in order. Writes go the other way, to the device's
 * handler and then into its record. Where both locks are held, the bus lock is taken before the
 * device lock; the opposite order could deadlock with Remove.
 */
#include "sim/sim_bus.hpp"

#include <algorithm>
#include <deque>
#include <map>

namespace qx::sim {

using platform::HidStatus;

namespace {
// Shared by every bus in the process and starting at 1, which leaves 0 free for IdOf to mean "not
// a handle of this simulation".
std::atomic<HandleId> g_nextHandleId{1};
}  // namespace

// The bus's state, shared with its devices (weakly, to take themselves off it) and its handles
// (strongly, so that a handle outliving the bus still counts itself out).
struct BusCore {
  // Guards devices and nextPathNumber; the counters below are atomic and are read without it.
  std::mutex mutex;
  std::map<uint32_t, std::shared_ptr<SimDevice>> devices;  // by path number
  uint32_t nextPathNumber = 1;
  std::atomic<std::size_t> openHandles{0};
  std::atomic<uint64_t> enumerateCalls{0};
  std::atomic<uint64_t> openCalls{0};
  const std::shared_ptr<platform::BusChanges> changes = [] {
    auto made = std::make_shared<platform::BusChanges>();
    made->SetActive(true);
    return made;
  }();

  void Announce() {
    if (changes->Active()) changes->Announce();
  }

  // The result shares ownership, so the device stays valid after the lock is released, but it may
  // already be removed by the time the caller uses it.
  std::shared_ptr<SimDevice> Find(const std::string& path) {
    std::lock_guard lock(mutex);
    for (const auto& [number, device] : devices) {
      if (device->path() == path) return device;
    }
    return nullptr;
  }
};

// One open handle: its own queue of input reports, and a reference to its device so that reads
// on it fail properly after removal instead of touching freed state.
class SimHandle final : public platform::HidDevice {
 public:
  // Counts the handle on the bus only; OpenHandle adds it to the device's list once it is
  // constructed.
  SimHandle(std::shared_ptr<SimDevice> device, std::shared_ptr<BusCore> bus)
      : id_(g_nextHandleId.fetch_add(1)), device_(std::move(device)), bus_(std::move(bus)) {
    bus_->openHandles.fetch_add(1);
  }
  // Forget waits for the device's lock, so no SendInput can be pushing to queue_ when the members
  // are destroyed after this body.
  ~SimHandle() override {
    device_->Forget(*this);
    bus_->openHandles.fetch_sub(1);
  }

  bool GetAttributes(platform::HidAttributes& attrs) override {
    return device_->GetAttributes(attrs);
  }
  HidStatus Write(platform::OutputReport report) override {
    OutputBytes bytes;
    std::copy(report.begin(), report.end(), bytes.begin());
    return device_->Write(id_, bytes);
  }
  HidStatus Read(platform::InputReportBuffer report, std::chrono::milliseconds timeout) override {
    return device_->Read(*this, report, timeout);
  }

  HandleId id() const { return id_; }
  const SimDevice& device() const { return *device_; }

 private:
  friend class SimDevice;
  const HandleId id_;
  const std::shared_ptr<SimDevice> device_;
  const std::shared_ptr<BusCore> bus_;
  // Guarded by the device's mutex. An entry with a status other than Ok is a read failure the
  // test asked for (FailNextRead), taken in turn like a report.
  struct Queued {
    InputBytes bytes{};
    HidStatus status = HidStatus::Ok;
    std::size_t length = platform::HID_INPUT_REPORT_BYTES;  // fewer: a short transfer
  };
  std::deque<Queued> queue_;
};

// Gives 0 for a null handle and for one of another HidDevice class.
HandleId IdOf(const platform::HidHandle& handle) {
  const auto* sim = dynamic_cast<const SimHandle*>(handle.get());
  return sim ? sim->id() : 0;
}

std::string PathOf(const platform::HidHandle& handle) {
  const auto* sim = dynamic_cast<const SimHandle*>(handle.get());
  return sim ? sim->device().path() : std::string();
}

// ---- SimDevice ----

SimDevice::SimDevice(std::weak_ptr<BusCore> bus, DeviceSetup setup, uint32_t pathNumber)
    : bus_(std::move(bus)),
      setup_(std::move(setup)),
      pathNumber_(pathNumber),
      path_("sim:" + std::to_string(pathNumber)),
      location_(setup_.location.empty() ? "sim-port:" + std::to_string(pathNumber)
                                        : setup_.location),
      heldExclusively_(setup_.heldExclusively),
      accessDenied_(setup_.accessDenied),
      attributesFail_(setup_.attributesFail) {}

bool SimDevice::IsAttached() const {
  std::lock_guard lock(mutex_);
  return !removed_;
}

void SimDevice::Remove() {
  if (auto bus = bus_.lock()) {
    std::shared_ptr<SimDevice> taken;  // released after the bus lock
    std::lock_guard lock(bus->mutex);
    auto it = bus->devices.find(pathNumber_);
    // The number may have been given to a later device, which must stay. A second Remove finds no
    // entry of its own either, so it announces nothing.
    if (it != bus->devices.end() && it->second.get() == this) {
      taken = std::move(it->second);
      bus->devices.erase(it);
    }
    // Still under the bus lock, so that no Open can find the device and then see it attached.
    MarkRemoved();
    // Announced once Enumerate no longer lists it.
    if (taken) bus->Announce();
  } else {
    MarkRemoved();
  }
}

// Wakes every blocked Read, which then returns Gone. May be called with the bus lock held, so it
// must not take that lock itself.
void SimDevice::MarkRemoved() {
  std::lock_guard lock(mutex_);
  removed_ = true;
  cv_.notify_all();
}

// Each open handle gets its own copy, so one reader does not use up another's report. With no
// handle open the report is lost; a handle opened later starts with an empty queue.
void SimDevice::SendInput(const InputBytes& report) {
  std::lock_guard lock(mutex_);
  if (removed_ || handles_.empty()) return;
  for (SimHandle* handle : handles_) handle->queue_.push_back({report, HidStatus::Ok});
  cv_.notify_all();
}

void SimDevice::SendShortInput(const InputBytes& report, std::size_t length) {
  std::lock_guard lock(mutex_);
  if (removed_) return;
  for (SimHandle* handle : handles_) {
    // Capped at one byte under the full size, because Read recognises a short transfer by its
    // length being less than the report's. Asking for the full size therefore still gives a short
    // one.
    handle->queue_.push_back({report, HidStatus::Ok, std::min(length, report.size() - 1)});
  }
  cv_.notify_all();
}

void SimDevice::FailNextRead(HidStatus error) {
  std::lock_guard lock(mutex_);
  // An entry with status Ok would reach the reader as a genuine report of zeros, so Ok is ignored.
  if (removed_ || error == HidStatus::Ok) return;
  for (SimHandle* handle : handles_) handle->queue_.push_back({InputBytes{}, error});
  cv_.notify_all();
}

// Checked when a handle is opened; handles already open keep working.
void SimDevice::SetHeldExclusively(bool held) {
  std::lock_guard lock(mutex_);
  heldExclusively_ = held;
}

void SimDevice::SetAccessDenied(bool denied) {
  {
    std::lock_guard lock(mutex_);
    accessDenied_ = denied;
  }
  // The node's permissions changed, which the system announces like an arrival.
  if (auto bus = bus_.lock()) bus->Announce();
}

void SimDevice::SetAttributesFail(bool fail) {
  std::lock_guard lock(mutex_);
  attributesFail_ = fail;
}

std::size_t SimDevice::OpenHandleCount() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

std::size_t SimDevice::PendingReadCount() const {
  std::lock_guard lock(mutex_);
  return pendingReads_;
}

// 0 means either an empty queue or a handle that is not open on this device.
std::size_t SimDevice::QueuedInputCount(HandleId handle) const {
  std::lock_guard lock(mutex_);
  for (const SimHandle* h : handles_) {
    if (h->id() == handle) return h->queue_.size();
  }
  return 0;
}

std::vector<WriteRecord> SimDevice::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::size_t SimDevice::WriteCount() const {
  std::lock_guard lock(mutex_);
  return writes_.size();
}

void SimDevice::ClearWrites() {
  std::lock_guard lock(mutex_);
  writes_.clear();
}

// Runs pred with the device lock held, so pred must judge by the list it is given and not call
// methods that take the lock. Returns what pred says when the bound runs out.
bool SimDevice::WaitUntil(const std::function<bool(const std::vector<WriteRecord>&)>& pred,
                          std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, bound, [&] { return pred(writes_); });
}

// Counts refused writes too, and starts again from zero after ClearWrites. With recordWrites off
// the list does not grow, so the wait can run to its bound.
bool SimDevice::WaitForWrites(std::size_t count, std::chrono::milliseconds bound) const {
  return WaitUntil([count](const std::vector<WriteRecord>& w) { return w.size() >= count; }, bound);
}

HidStatus SimDevice::Write(HandleId handle, const OutputBytes& bytes) {
  {
    std::lock_guard lock(mutex_);
    if (removed_) return HidStatus::Gone;
  }
  // The handler runs without our lock: it answers through SendInput and may remove us.
  const HidStatus result = setup_.onWrite ? setup_.onWrite(handle, bytes) : HidStatus::Ok;
  // Recorded after the handler returns, so a test that sees the write knows that its handler has
  // finished and any answer it sent is already queued. A write during which the handler removed
  // the device is still recorded.
  if (setup_.recordWrites) {
    std::lock_guard lock(mutex_);
    writes_.push_back({bytes, handle, result == HidStatus::Ok});
    cv_.notify_all();
  }
  return result;
}

// A negative timeout waits without bound; zero only checks what is there already. Several reads
// may wait on one device, each watching its own handle's queue.
HidStatus SimDevice::Read(SimHandle& handle, platform::InputReportBuffer out,
                          std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ++pendingReads_;
  cv_.notify_all();  // for tests waiting on PendingReadCount
  const auto ready = [&] { return removed_ || !handle.queue_.empty(); };
  bool arrived = true;
  if (timeout.count() < 0) {
    cv_.wait(lock, ready);
  } else {
    arrived = cv_.wait_for(lock, timeout, ready);
  }
  // Done before any return, so the count covers exactly the reads that are still waiting.
  --pendingReads_;
  cv_.notify_all();
  // Nothing is taken off the queue: a report that comes later is the next read's.
  if (!arrived) return HidStatus::Timeout;
  // Once the device is gone every read fails, even with reports still queued.
  if (removed_) return HidStatus::Gone;
  // Copied, since pop_front destroys the entry.
  const SimHandle::Queued next = handle.queue_.front();
  handle.queue_.pop_front();
  if (next.status != HidStatus::Ok) return next.status;
  // The bytes that did arrive are handed over, but the status is Other; the rest of the caller's
  // buffer is left as it was.
  if (next.length < next.bytes.size()) {
    std::copy_n(next.bytes.begin(), next.length, out.begin());
    return HidStatus::Other;
  }
  std::copy(next.bytes.begin(), next.bytes.end(), out.begin());
  return HidStatus::Ok;
}

// Does not look at removed_, so the ids can still be read after removal. On failure attrs is
// untouched.
bool SimDevice::GetAttributes(platform::HidAttributes& attrs) const {
  std::lock_guard lock(mutex_);
  if (attributesFail_) return false;
  attrs.vendorId = setup_.vendorId;
  attrs.productId = setup_.productId;
  return true;
}

platform::HidOpenResult SimDevice::OpenHandle(const std::shared_ptr<BusCore>& bus) {
  {
    std::lock_guard lock(mutex_);
    if (removed_) return {nullptr, HidStatus::Gone};
    // Permissions are checked before sharing, as the system does.
    if (accessDenied_) return {nullptr, HidStatus::AccessDenied};
    if (heldExclusively_) return {nullptr, HidStatus::InUse};
  }
  // The handle shares ownership of the device, which therefore outlives its removal. If the
  // removal falls between the two locked parts, the open still succeeds and the handle's first
  // read or write returns Gone.
  auto handle = std::make_shared<SimHandle>(shared_from_this(), bus);
  std::lock_guard lock(mutex_);
  // A plain pointer, so the device does not keep the handle open; the handle's destructor takes it
  // off through Forget.
  handles_.push_back(handle.get());
  return {std::move(handle), HidStatus::Ok};
}

void SimDevice::Forget(SimHandle& handle) {
  std::lock_guard lock(mutex_);
  handles_.erase(std::remove(handles_.begin(), handles_.end(), &handle), handles_.end());
}

// ---- SimBus ----

SimBus::SimBus() : core_(std::make_shared<BusCore>()) {}

// Open handles keep the core alive, so the map is emptied here to let go of the devices. Reads
// still waiting end with Gone, and no change is announced.
SimBus::~SimBus() {
  std::map<uint32_t, std::shared_ptr<SimDevice>> devices;
  {
    std::lock_guard lock(core_->mutex);
    devices.swap(core_->devices);
  }
  for (auto& [number, device] : devices) device->MarkRemoved();
}

std::shared_ptr<SimDevice> SimBus::Attach(DeviceSetup setup) {
  std::shared_ptr<SimDevice> device;
  {
    std::lock_guard lock(core_->mutex);
    uint32_t number = core_->nextPathNumber;
    // A requested number that is 0 or in use is passed over without an error, and the next free
    // number is taken instead.
    if (setup.pathNumber && *setup.pathNumber != 0 && !core_->devices.count(*setup.pathNumber)) {
      number = *setup.pathNumber;
    }
    // Keeps the counter above the numbers given out: with 3 next, a request for 7 moves it to 8,
    // while a later request for a freed 2 leaves it at 8.
    core_->nextPathNumber = std::max(core_->nextPathNumber, number + 1);
    device = std::make_shared<SimDevice>(core_, std::move(setup), number);
    core_->devices.emplace(number, device);
  }
  // Announced once Enumerate lists it.
  core_->Announce();
  return device;
}

std::vector<std::shared_ptr<SimDevice>> SimBus::Devices() const {
  std::lock_guard lock(core_->mutex);
  std::vector<std::shared_ptr<SimDevice>> result;
  result.reserve(core_->devices.size());
  for (const auto& [number, device] : core_->devices) result.push_back(device);
  return result;
}

std::shared_ptr<SimDevice> SimBus::Find(const std::string& path) const { return core_->Find(path); }

// Lists in order of path number, including devices that would refuse an open. The ids are filled
// in only for a device set up with listIds.
std::vector<platform::HidInterfaceInfo> SimBus::Enumerate() {
  core_->enumerateCalls.fetch_add(1);
  std::lock_guard lock(core_->mutex);
  std::vector<platform::HidInterfaceInfo> interfaces;
  interfaces.reserve(core_->devices.size());
  for (const auto& [number, device] : core_->devices) {
    platform::HidInterfaceInfo info;
    info.path = device->path();
    info.location = device->location();
    if (device->setup_.listIds)
      info.ids = platform::HidAttributes{device->vendorId(), device->productId()};
    interfaces.push_back(std::move(info));
  }
  return interfaces;
}

// Calls are counted even when they fail. Find has released the bus lock before OpenHandle takes
// the device's.
platform::HidOpenResult SimBus::Open(const std::string& path) {
  core_->openCalls.fetch_add(1);
  std::shared_ptr<SimDevice> device = core_->Find(path);
  if (!device) return {nullptr, HidStatus::Gone};
  // A device removed since Find refuses the open itself.
  return device->OpenHandle(core_);
}

// Needs no handle, so the serial is available even while opens are refused.
std::optional<platform::HidInterfaceDetails> SimBus::Describe(const std::string& path) {
  std::shared_ptr<SimDevice> device = core_->Find(path);
  if (!device) return std::nullopt;
  platform::HidInterfaceDetails details;
  details.serial = device->serial();
  return details;
}

std::shared_ptr<platform::BusChanges> SimBus::Changes() { return core_->changes; }

// While this is off, Announce skips arrivals, removals and permission changes, though Enumerate
// still reflects them.
void SimBus::SetAnnouncing(bool on) {
  if (core_->changes->Active() != on) core_->changes->SetActive(on);
}

// Includes handles on removed devices, until their last owner lets go of them.
std::size_t SimBus::OpenHandleCount() const { return core_->openHandles.load(); }
uint64_t SimBus::EnumerateCalls() const { return core_->enumerateCalls.load(); }
uint64_t SimBus::OpenCalls() const { return core_->openCalls.load(); }

}  // namespace qx::sim
