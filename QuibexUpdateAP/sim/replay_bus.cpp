#include "sim/replay_bus.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/system/thread.hpp"

namespace qx::sim {

using device::RecordedEvent;
using device::RecordedKind;
using platform::HidStatus;
using Clock = std::chrono::steady_clock;

namespace {

// How many recorded events a difference shows before the one the program departed at.
constexpr std::size_t kEventsBefore = 5;

// The hub's queries (mode, version, result and the auxiliary command): they change nothing on
// the hub, and how often and on which handle the workers send them depends on how the threads
// ran, so they may be repeated, or sent fewer times, than in the recording.
bool IsQuery(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 5) return false;
  const uint8_t opcode = bytes[4];
  return opcode == 0x0D || opcode == 0x08 || opcode == 0x14 || opcode == 0x0E;
}

struct Handle {
  std::deque<std::size_t> reads;    // recorded reads not yet answered, by event index
  std::deque<std::size_t> writes;   // recorded writes not yet made
  std::optional<std::size_t> last;  // the last recorded write matched
};

}  // namespace

struct ReplayCore {
  explicit ReplayCore(device::Recording recorded) : recording(std::move(recorded)) {
    std::size_t writes = 0;
    int64_t lastWriteUs = 0;
    for (std::size_t i = 0; i < recording.events.size(); ++i) {
      const RecordedEvent& e = recording.events[i];
      gate.push_back(writes);
      delayUs.push_back(std::max<int64_t>(0, e.us - lastWriteUs));
      switch (e.kind) {
        case RecordedKind::Interface:
          details[e.interface.path] = e.interface;
          break;
        case RecordedKind::List:
          lists.push_back(i);
          break;
        case RecordedKind::Open:
          opens[e.path].push_back(i);
          break;
        case RecordedKind::Read:
          handles[e.handle].reads.push_back(i);
          break;
        case RecordedKind::Write:
          handles[e.handle].writes.push_back(i);
          if (IsQuery(e.bytes)) {
            queries.push_back(i);
          } else {
            ++writes;
            lastWriteUs = e.us;
          }
          break;
        case RecordedKind::End:
          end = e.how;
          break;
        default:
          break;
      }
    }
    reachedAt.push_back(Clock::now());
    // The hubs the recording found were there when the program started.
    if (!lists.empty() && gate[lists[0]] == 0) listAt = 1;
  }

  // When event `i` may happen, once its writes have been made (nothing before that).
  std::optional<Clock::time_point> ReadyAt(std::size_t i) const {
    if (gate[i] > reachedAt.size() - 1) return std::nullopt;
    const int64_t us = delayUs[i] * platform::Scaled(1000).count() / 1000000;
    return reachedAt[gate[i]] + std::chrono::microseconds(us);
  }

  // The list as it stands now on the recording's timeline.
  const std::vector<platform::HidInterfaceInfo>& Listed() {
    const Clock::time_point now = Clock::now();
    while (listAt < lists.size()) {
      const auto ready = ReadyAt(lists[listAt]);
      if (!ready || *ready > now) break;
      ++listAt;
    }
    static const std::vector<platform::HidInterfaceInfo> kNone;
    return listAt == 0 ? kNone : recording.events[lists[listAt - 1]].listed;
  }

  bool IsListed(const std::string& path) {
    const auto& list = Listed();
    return std::any_of(list.begin(), list.end(), [&](const auto& i) { return i.path == path; });
  }

  // The replay stops at the first departure; later ones are consequences of it.
  void Depart(std::optional<std::size_t> expected, const std::string& program) {
    if (!departure.empty()) return;
    std::ostringstream text;
    const std::size_t at = expected.value_or(recording.events.size());
    if (expected) {
      text << "the program departed from the recording at line " << recording.events[at].line
           << ":\n  recorded: " << recording.events[at].text << '\n';
    } else {
      text << "the program departed from the recording:\n  recorded: nothing more\n";
    }
    text << "  program:  " << program << '\n';
    // The events that the program had matched, seen from the recording.
    const std::size_t from = at > kEventsBefore ? at - kEventsBefore : 0;
    if (from < at) text << "  before it in the recording:\n";
    for (std::size_t i = from; i < at; ++i) {
      text << "    line " << recording.events[i].line << ": " << recording.events[i].text << '\n';
    }
    departure = text.str();
    cv.notify_all();
  }

  const device::Recording recording;
  std::vector<std::size_t> gate;  // per event: the commands (writes but queries) before it
  std::vector<int64_t> delayUs;   // per event: its time after the last of those commands
  std::vector<Clock::time_point> reachedAt;  // [n]: when the program made its n-th command
  std::vector<std::size_t> lists;
  std::size_t listAt = 0;  // lists shown so far
  std::map<std::string, std::deque<std::size_t>> opens;
  std::map<std::string, Handle> handles;
  std::vector<std::size_t> queries;  // every query recorded, on any handle
  std::map<std::string, device::RecordedInterface> details;
  std::string end;

  std::mutex mutex;
  std::condition_variable cv;
  std::string departure;
  bool finished = false;
};

namespace {

class ReplayHandle final : public platform::HidDevice {
 public:
  ReplayHandle(std::shared_ptr<ReplayCore> core, std::string name,
               std::optional<platform::HidAttributes> ids)
      : core_(std::move(core)), name_(std::move(name)), ids_(ids) {}

  bool GetAttributes(platform::HidAttributes& attrs) override {
    attrs = ids_.value_or(platform::HidAttributes{0x3F1D, 0x0C2B});
    return true;
  }

  HidStatus Write(platform::OutputReport report) override {
    ReplayCore& core = *core_;
    std::lock_guard lock(core.mutex);
    if (!core.departure.empty() || core.finished) return HidStatus::Gone;
    std::size_t used = report.size();
    while (used > 1 && report[used - 1] == 0) --used;
    const std::string program = "write " + name_ + " " + device::RecordingHex(report.first(used));
    Handle& handle = core.handles[name_];
    const std::vector<uint8_t> bytes(report.begin(), report.end());
    const auto recorded = [&](std::size_t i) { return core.recording.events[i].bytes == bytes; };
    if (IsQuery(bytes)) {
      // The next recorded write, or a repeat of a query the recording sent on this handle.
      if (!handle.writes.empty() && recorded(handle.writes.front())) {
        handle.last = handle.writes.front();
        handle.writes.pop_front();
        return core.recording.events[*handle.last].status;
      }
      const auto same = std::find_if(core.queries.begin(), core.queries.end(), recorded);
      if (same != core.queries.end()) return core.recording.events[*same].status;
      core.Depart(handle.writes.empty() ? handle.last : handle.writes.front(), program);
      return HidStatus::Gone;
    }
    // A command: the recorded queries before it may have been fewer in this run.
    while (!handle.writes.empty() && IsQuery(core.recording.events[handle.writes.front()].bytes)) {
      handle.writes.pop_front();
    }
    if (handle.writes.empty()) {
      core.Depart(handle.last, program + " (the recording writes no more commands on " + name_ +
                                   " after the line shown)");
      return HidStatus::Gone;
    }
    const std::size_t w = handle.writes.front();
    // A report the recording read on this handle before the command: the program goes on
    // without the answer it waited for in the recording.
    for (const std::size_t r : handle.reads) {
      if (r > w) break;
      if (core.recording.events[r].status == HidStatus::Timeout) continue;
      core.Depart(r, program + " (before reading this)");
      return HidStatus::Gone;
    }
    if (!recorded(w)) {
      core.Depart(w, program);
      return HidStatus::Gone;
    }
    handle.writes.pop_front();
    handle.last = w;
    core.reachedAt.push_back(Clock::now());
    core.cv.notify_all();
    return core.recording.events[w].status;
  }

  HidStatus Read(platform::InputReportBuffer report, std::chrono::milliseconds timeout) override {
    ReplayCore& core = *core_;
    const auto deadline = timeout.count() < 0 ? Clock::time_point::max() : Clock::now() + timeout;
    std::unique_lock lock(core.mutex);
    Handle& handle = core.handles[name_];
    for (;;) {
      if (!core.departure.empty() || core.finished) return HidStatus::Gone;
      while (!handle.reads.empty() &&
             core.recording.events[handle.reads.front()].status == HidStatus::Timeout) {
        handle.reads.pop_front();
      }
      std::optional<Clock::time_point> ready;
      if (!handle.reads.empty()) ready = core.ReadyAt(handle.reads.front());
      if (ready && *ready <= Clock::now()) {
        const RecordedEvent& e = core.recording.events[handle.reads.front()];
        handle.reads.pop_front();
        if (e.status == HidStatus::Ok) std::copy(e.bytes.begin(), e.bytes.end(), report.begin());
        return e.status;
      }
      const auto until = ready ? std::min(*ready, deadline) : deadline;
      if (until == Clock::time_point::max()) {
        core.cv.wait(lock);
      } else if (core.cv.wait_until(lock, until) == std::cv_status::timeout &&
                 Clock::now() >= deadline) {
        return HidStatus::Timeout;
      }
    }
  }

 private:
  const std::shared_ptr<ReplayCore> core_;
  const std::string name_;
  const std::optional<platform::HidAttributes> ids_;
};

}  // namespace

ReplayBus::ReplayBus(device::Recording recording)
    : core_(std::make_shared<ReplayCore>(std::move(recording))) {}

ReplayBus::~ReplayBus() { Finish(); }

std::vector<platform::HidInterfaceInfo> ReplayBus::Enumerate() {
  std::lock_guard lock(core_->mutex);
  if (!core_->departure.empty()) return {};
  return core_->Listed();
}

platform::HidOpenResult ReplayBus::Open(const std::string& path) {
  ReplayCore& core = *core_;
  std::lock_guard lock(core.mutex);
  if (!core.departure.empty() || core.finished) return {nullptr, HidStatus::Gone};
  const bool listed = core.IsListed(path);
  std::deque<std::size_t>& opens = core.opens[path];
  const RecordedEvent* next = opens.empty() ? nullptr : &core.recording.events[opens.front()];
  if (!listed && (next == nullptr || next->status == HidStatus::Ok)) {
    return {nullptr, HidStatus::Gone};
  }
  if (next == nullptr) {
    // More opens than recorded (an engine event after the recording's end refills the slots):
    // a handle for which the hub says nothing, as if it stayed silent.
    return {std::make_shared<ReplayHandle>(core_, "an unrecorded handle", std::nullopt),
            HidStatus::Ok};
  }
  opens.pop_front();
  if (next->status != HidStatus::Ok) return {nullptr, next->status, next->reason};
  std::optional<platform::HidAttributes> ids;
  if (const auto found = core.details.find(path); found != core.details.end()) {
    ids = found->second.ids;
  }
  return {std::make_shared<ReplayHandle>(core_, next->handle, ids), HidStatus::Ok};
}

std::optional<platform::HidInterfaceDetails> ReplayBus::Describe(const std::string& path) {
  std::lock_guard lock(core_->mutex);
  const auto found = core_->details.find(path);
  if (found == core_->details.end()) return std::nullopt;
  return found->second.details;
}

std::string ReplayBus::Departure() const {
  std::lock_guard lock(core_->mutex);
  return core_->departure;
}

std::string ReplayBus::Finish() {
  ReplayCore& core = *core_;
  std::lock_guard lock(core.mutex);
  if (!core.finished) {
    core.finished = true;
    std::optional<std::size_t> missing;
    for (const auto& [name, handle] : core.handles) {
      for (const std::size_t w : handle.writes) {
        if (IsQuery(core.recording.events[w].bytes)) continue;
        missing = std::min(missing.value_or(SIZE_MAX), w);
        break;
      }
    }
    if (missing) core.Depart(missing, "no such write: the run ended");
    core.cv.notify_all();
  }
  return core.departure;
}

std::string ReplayBus::RecordedEnd() const { return core_->end; }

std::shared_ptr<ReplayBus> LoadReplay(const std::string& file, std::string& error) {
  const std::filesystem::path path(
      std::u8string(reinterpret_cast<const char8_t*>(file.data()), file.size()));
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    error = "cannot read the recording " + file;
    return nullptr;
  }
  std::string why;
  std::optional<device::Recording> recording = device::ParseRecording(text, why);
  if (!recording) {
    error = "the recording " + file + " cannot be replayed: " + why;
    return nullptr;
  }
  return std::make_shared<ReplayBus>(std::move(*recording));
}

}  // namespace qx::sim
