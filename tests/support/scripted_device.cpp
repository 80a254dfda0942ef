/*
 * Plays a script against the writes that arrive on a simulated bus. The builder methods append
 * steps to a shared State, the device's write callback ends in State::OnWrite, and a write that
 * meets the current expectation advances the position and runs the device actions behind it. One
 * mutex guards the script, the position and the mismatch count, and WaitDone sleeps on the
 * condition variable until the position reaches the end.
 */
#include "support/scripted_device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "device/reports.hpp"

namespace qx::test {

using platform::HidStatus;

std::string Hex(std::span<const uint8_t> bytes) { return device::HexBytes(bytes); }

namespace {

enum class StepKind { Expect, Reply, Vanish };

// Only an Expect step uses the expected bytes, the handle and the failure; only a Reply step uses
// the reply. An empty handle accepts the write on whichever handle it comes.
struct Step {
  StepKind kind;
  sim::OutputBytes expected{};
  std::optional<sim::HandleId> handle;
  std::optional<HidStatus> failWith;
  sim::InputBytes reply{};
};

// Builds a marker line to stand under the two hex dumps, three columns per byte. For 41 4F 41
// against 41 4E 41 it gives three spaces and "^^", with trailing blanks trimmed.
std::string Differences(const sim::OutputBytes& expected, const sim::OutputBytes& actual) {
  std::string marks;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    marks += i ? " " : "";
    marks += expected[i] == actual[i] ? "  " : "^^";
  }
  while (!marks.empty() && marks.back() == ' ') marks.pop_back();
  return marks;
}

}  // namespace

struct ScriptedDevice::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Step> steps;
  std::size_t next = 0;
  std::set<uint8_t> ignored;
  std::size_t mismatches = 0;
  std::weak_ptr<sim::SimDevice> device;

  // Under `mutex`: runs the device's actions from the current position up to the next
  // expectation.
  void RunActions() {
    // Steps are consumed even when the device no longer exists, so the script can still reach its
    // end. The actions run with the mutex held, and it is not recursive: they must not lead back
    // into OnWrite on this thread.
    auto dev = device.lock();
    while (next < steps.size() && steps[next].kind != StepKind::Expect) {
      const Step& step = steps[next++];
      if (!dev) continue;
      if (step.kind == StepKind::Reply) dev->SendInput(step.reply);
      if (step.kind == StepKind::Vanish) dev->Remove();
    }
    changed.notify_all();
  }

  std::string Describe(std::size_t index) const {
    if (index >= steps.size()) return "the end of the script";
    return "step " + std::to_string(index + 1) + " of " + std::to_string(steps.size()) +
           (steps[index].kind == StepKind::Expect ? " (write " + Hex(steps[index].expected) + ")"
                                                  : " (a device action)");
  }

  HidStatus OnWrite(sim::HandleId handle, const sim::OutputBytes& bytes) {
    std::lock_guard lock(mutex);
    // The current expectation is tried before the ignored opcodes, so a script can still expect
    // one particular write of an opcode it otherwise ignores.
    if (next < steps.size() && steps[next].kind == StepKind::Expect &&
        steps[next].expected == bytes && (!steps[next].handle || *steps[next].handle == handle)) {
      const std::optional<HidStatus> failWith = steps[next].failWith;
      ++next;
      // Runs before the status is returned, so a Reply scripted after FailWrite is sent even
      // though the write itself fails.
      RunActions();
      return failWith ? *failWith : HidStatus::Ok;
    }
    if (ignored.count(bytes[4])) return HidStatus::Ok;

    // A mismatch leaves the position where it is: the same step still waits, and a later correct
    // write can meet it. The program is told Ok below, so it carries on as if the write had
    // succeeded.
    ++mismatches;
    changed.notify_all();
    // Either the script is used up, or it stands at a device action that has not run because Play
    // was not called.
    if (next >= steps.size() || steps[next].kind != StepKind::Expect) {
      ADD_FAILURE() << "unexpected write on handle " << handle << " at " << Describe(next)
                    << "\n  actual:   " << Hex(bytes);
    } else if (steps[next].expected == bytes) {
      // With equal bytes the match above can only have failed on the handle, so the step is sure
      // to name one.
      ADD_FAILURE() << "write on handle " << handle << " where " << Describe(next)
                    << " expects handle " << *steps[next].handle << "\n  bytes:    " << Hex(bytes);
    } else {
      ADD_FAILURE() << "unexpected write on handle " << handle << " at " << Describe(next)
                    << "\n  expected: " << Hex(steps[next].expected)
                    << "\n  actual:   " << Hex(bytes)
                    << "\n  differ:   " << Differences(steps[next].expected, bytes);
    }
    return HidStatus::Ok;
  }

  // Searches from the back past device actions, so On or FailWrite placed after a Reply still
  // changes the expectation before it.
  Step& LastExpectation() {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      if (it->kind == StepKind::Expect) return *it;
    }
    throw std::logic_error("ScriptedDevice: On/FailWrite before any Expect");
  }
};

ScriptedDevice::ScriptedDevice(sim::SimBus& bus, sim::DeviceSetup setup)
    : state_(std::make_shared<State>()) {
  // The callback holds the state weakly: a device that outlives this object through a shared
  // pointer does not keep the script alive, and its writes are then answered with Gone.
  setup.onWrite = [state = std::weak_ptr<State>(state_)](sim::HandleId handle,
                                                         const sim::OutputBytes& bytes) {
    auto s = state.lock();
    return s ? s->OnWrite(handle, bytes) : HidStatus::Gone;
  };
  device_ = bus.Attach(std::move(setup));
  state_->device = device_;
}

// Dropping the pointer alone would not be enough, as others may share the device through
// endpoint().
ScriptedDevice::~ScriptedDevice() { device_->Remove(); }

ScriptedDevice& ScriptedDevice::Expect(const sim::OutputBytes& bytes) {
  std::lock_guard lock(state_->mutex);
  state_->steps.push_back({StepKind::Expect, bytes, {}, {}, {}});
  return *this;
}

ScriptedDevice& ScriptedDevice::ExpectCommand(uint8_t opcode, uint8_t param1, uint8_t param2) {
  return Expect(device::CommandReport(opcode, param1, param2).bytes);
}

ScriptedDevice& ScriptedDevice::ExpectBlock(std::span<const uint8_t> image, uint32_t k) {
  device::BlockReport report;
  report.Prepare();
  report.SetBlock(image, k);
  return Expect(report.bytes);
}

ScriptedDevice& ScriptedDevice::On(sim::HandleId handle) {
  std::lock_guard lock(state_->mutex);
  state_->LastExpectation().handle = handle;
  return *this;
}

ScriptedDevice& ScriptedDevice::FailWrite(HidStatus error) {
  std::lock_guard lock(state_->mutex);
  state_->LastExpectation().failWith = error;
  return *this;
}

ScriptedDevice& ScriptedDevice::Reply(const sim::InputBytes& report) {
  std::lock_guard lock(state_->mutex);
  state_->steps.push_back({StepKind::Reply, {}, {}, {}, report});
  return *this;
}

ScriptedDevice& ScriptedDevice::Reply(uint8_t code, uint8_t value, uint8_t value2) {
  // Reply(RSP_VERSION, 0x01, 0x1C) puts 1C in byte 6 and 01 in byte 7, the reverse of the argument
  // order.
  return Reply(sim::InputBytes{0, 0, 0, 0, code, 0, value2, value});
}

ScriptedDevice& ScriptedDevice::Vanish() {
  std::lock_guard lock(state_->mutex);
  state_->steps.push_back({StepKind::Vanish, {}, {}, {}, {}});
  return *this;
}

ScriptedDevice& ScriptedDevice::Ignore(uint8_t opcode) {
  std::lock_guard lock(state_->mutex);
  state_->ignored.insert(opcode);
  return *this;
}

void ScriptedDevice::Play() {
  std::lock_guard lock(state_->mutex);
  state_->RunActions();
}

bool ScriptedDevice::Done() const {
  std::lock_guard lock(state_->mutex);
  return state_->next >= state_->steps.size();
}

bool ScriptedDevice::WaitDone(std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mutex);
  // The wait releases the mutex, which lets OnWrite move the script on. A mismatch also wakes it,
  // but the position has not moved, so it goes back to waiting.
  if (state_->changed.wait_for(lock, bound, [&] { return state_->next >= state_->steps.size(); })) {
    return true;
  }
  ADD_FAILURE() << "the scripted device still waits for " << state_->Describe(state_->next)
                << " after " << bound.count() << " ms";
  return false;
}

std::size_t ScriptedDevice::Mismatches() const {
  std::lock_guard lock(state_->mutex);
  return state_->mismatches;
}

}  // namespace qx::test
