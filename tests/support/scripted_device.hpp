// A device that follows a chat script on a SimBus: each step is either a report the program must
// write next or something the device does then (send a report, leave the bus). A write that the
// script does not expect fails the test on the spot and shows both buffers in hex.
//
//   qx::test::ScriptedDevice dev(bus);
//   dev.Ignore(OP_AUX)
//       .ExpectCommand(OP_GET_MODE).Reply(RSP_MODE, MODE_NORMAL)
//       .ExpectCommand(OP_GET_VERSION).Reply(RSP_VERSION, 0x01, 0x1C)
//       .ExpectBlock(image, 0).FailWrite();
//   ... run the code under test ...
//   dev.WaitDone();
//
// The actions after an expectation run inside the Write that met it, so a reply is in every
// open handle's queue before that Write returns. Actions at the very start of the script (or
// appended after everything was consumed) run when Play() is called.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/sim_bus.hpp"
#include "support/wait.hpp"

namespace qx::test {

// "41 4F 41 33 ..." for a buffer.
std::string Hex(std::span<const uint8_t> bytes);

class ScriptedDevice {
 public:
  // Attaches the device (target IDs unless `setup` says otherwise); `setup.onWrite` is replaced.
  explicit ScriptedDevice(sim::SimBus& bus, sim::DeviceSetup setup = {});
  // Removes the device.
  ~ScriptedDevice();
  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;

  // ---- building the script ----
  ScriptedDevice& Expect(const sim::OutputBytes& bytes);
  ScriptedDevice& ExpectCommand(uint8_t opcode, uint8_t param1 = 0, uint8_t param2 = 0);
  ScriptedDevice& ExpectBlock(std::span<const uint8_t> image, uint32_t k);
  // The last expectation must arrive on this handle.
  ScriptedDevice& On(sim::HandleId handle);
  // The write that meets the last expectation fails with `error`.
  ScriptedDevice& FailWrite(platform::HidStatus error = platform::HidStatus::Other);
  ScriptedDevice& Reply(const sim::InputBytes& report);
  // A report with byte 4 = code, byte 7 = value, byte 6 = value2, zeros elsewhere.
  ScriptedDevice& Reply(uint8_t code, uint8_t value = 0, uint8_t value2 = 0);
  // The device leaves the bus.
  ScriptedDevice& Vanish();
  // Writes with this opcode are accepted anywhere without consuming a step.
  ScriptedDevice& Ignore(uint8_t opcode);

  // Runs the actions waiting at the current position of the script.
  void Play();

  // ---- checking ----
  bool Done() const;  // every step consumed
  // Waits until the script is done; fails the test (naming the next step) after `bound`.
  bool WaitDone(std::chrono::milliseconds bound = kGenerousBound);
  std::size_t Mismatches() const;

  sim::SimDevice& device() { return *device_; }
  const std::shared_ptr<sim::SimDevice>& endpoint() const { return device_; }

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<sim::SimDevice> device_;
};

}  // namespace qx::test
