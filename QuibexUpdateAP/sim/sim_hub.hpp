// A simulated hub: the hub's protocol model (hub_model.hpp) on a SimBus, with a 64 KiB flash
// image, and faults on demand.
//
// What it answers (input reports: byte 0 is 0, the report-ID position; bytes 1 to 3 "OA3";
// byte 4 the code; byte 5 zero):
//   0D 00 00 mode query      -> mode report: code 0x8C (SetModeReportCode for 0x8D),
//                               byte 7 = mode (0 programming, 1 normal), byte 6 = 0
//   08 00 00 version query   -> 0x88, byte 7 = major, byte 6 = minor << 4 | variant, in either
//                               mode: the current version (the new one after a programming
//                               that left the expected image)
//   14 00 00 auxiliary       -> nothing at all
//   0B 01 00 enter programming, 0B 01 01 leave programming:
//            the mode changes (entering erases the flash from 0x3000 to 0xFF; leaving makes
//            the new version current when the flash holds the expected image). By default the
//            hub stays on the bus and announces the new mode with an unsolicited mode report;
//            with SetModeChange(ModeChange::LeaveBus(...)) it leaves the bus at once, without
//            an announcement, and plugs in again after the set time in the new mode (same or a
//            new path). A request for the mode it is already in is only announced.
//   0E 01 03 result query    -> in programming mode: 0x90, byte 7 = 1 when the flash from
//                               0x3000 holds exactly the expected image (SetExpectedImage), else
//                               0 (also when none is set); SetResultOverride replaces the value.
//                               In normal mode no answer: the application ignores the query
//   0F 20 hh ll + 32 bytes   -> no answer; in programming mode the data is stored at hhll
//                               (addresses below 0x3000 are refused, the end is cut at
//                               0xFFFF); in normal mode the block is ignored but the write
//                               succeeds, like every write the hub does not fail on purpose
//   anything else (or without the "AOA3" magic) -> no answer, no effect
//
// Answers are sent synchronously from inside the Write that caused them (no thread hop), so they
// sit in every open handle's queue before Write returns; with SetReportDelay they are delivered
// from the hub's thread after the delay, in order. Everything is recorded (Record()) and every
// change wakes the waiters of WaitUntil.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/hub_model.hpp"
#include "sim/sim_bus.hpp"

namespace qx::sim {

// How a change of mode shows on the bus.
struct ModeChange {
  bool leavesBus = false;
  std::chrono::milliseconds away{0};  // how long the hub stays off the bus
  bool newPath = false;               // comes back under a new "sim:N" instead of its old one

  static ModeChange Announce() { return {}; }
  static ModeChange LeaveBus(std::chrono::milliseconds awayFor, bool underNewPath = false) {
    return {true, awayFor, underNewPath};
  }
};

// Steps at which the hub can be made to vanish (RemoveAt).
enum class HubStep {
  ModeQuery,                // 0D arrives
  VersionQuery,             // any 08 arrives
  EnterProgramming,         // 0B 01 00 arrives
  LeaveProgramming,         // 0B 01 01 arrives
  Block,                    // the block with the given index arrives
  ResultQuery,              // 0E 01 03 arrives
  VersionAfterProgramming,  // the first 08 after leaving programming mode arrives
};

// One output report as the hub received it.
struct HubReceived {
  OutputBytes bytes{};
  HandleId handle = 0;
  bool ok = true;           // what Write returned
  uint32_t attachment = 0;  // which plug-in (1 for the first Attach)
  uint8_t opcode() const { return bytes[4]; }
};

// Everything the hub saw and did; WaitUntil predicates look at it.
struct HubRecord {
  std::vector<HubReceived> received;  // every output report, in order
  std::vector<InputBytes> sent;       // every input report sent, injected ones included
  uint8_t mode = 1;
  bool attached = false;
  uint32_t attachments = 0;   // how many times it was plugged in
  uint32_t removals = 0;      // how many times it left the bus
  uint32_t blocksStored = 0;  // blocks written into the flash
  uint32_t resultsAnswered = 0;
  uint32_t programmingsCompleted = 0;  // left programming mode with the expected image

  std::size_t Count(uint8_t opcode) const;
};

class SimHub {
 public:
  static constexpr uint32_t FLASH_BYTES = 0x10000;
  static constexpr uint32_t FLASH_IMAGE_BASE = 0x3000;

  // A hub in normal mode, version V01.1, reporting V01.2 after a successful programming, not on
  // any bus, flash erased (0xFF).
  SimHub();
  // Leaves the bus, stops and joins the hub's thread. Reads blocked on its handles fail.
  ~SimHub();
  SimHub(const SimHub&) = delete;
  SimHub& operator=(const SimHub&) = delete;

  // ---- On the bus ----
  // Plugs the hub into `bus` under a new path. No-op while attached.
  void Attach(std::shared_ptr<SimBus> bus);
  // Plugs it in again on the bus it was last on, under its old path unless `newPath`. Every
  // plug-in is on the same port: Enumerate lists the location of the first one.
  void Reattach(bool newPath = false);
  // Unplugs it: pending and later reads on its handles end with Gone.
  // Attach, Reattach and Remove cancel a pending automatic return.
  void Remove();
  bool IsAttached() const;
  std::string Path() const;  // the current or last path, "" before the first Attach
  std::shared_ptr<SimDevice> Endpoint() const;  // the current attachment, null when off the bus
  // Waits until the hub is (or is not) on the bus.
  bool WaitAttached(bool attached, std::chrono::milliseconds bound) const;

  // ---- Device state ----
  void SetMode(uint8_t mode);
  uint8_t Mode() const;
  void SetVersion(HubVersion version);
  HubVersion Version() const;
  // The version it reports after a programming that left the expected image in the flash.
  void SetNewVersion(HubVersion version);
  void SetExpectedImage(std::span<const uint8_t> image);
  std::vector<uint8_t> Flash() const;  // FLASH_BYTES bytes
  bool FlashHoldsExpectedImage() const;
  void SetModeReportCode(uint8_t code);  // 0x8C (default) or 0x8D
  void SetModeChange(ModeChange onEnterAndLeave);
  void SetModeChange(ModeChange onEnter, ModeChange onLeave);

  // ---- Faults ----
  // The write of block k fails (Other) `times` times, then succeeds.
  void FailBlockWrite(uint32_t k, uint32_t times);
  // The hub leaves the bus when the report of `step` arrives, before acting on it: that write
  // fails with Gone and nothing changes. `block` names the block for HubStep::Block. With
  // `returnAfter` it plugs in again after that time, under the same path unless `newPath`. Each
  // call arms one removal, which fires once.
  void RemoveAt(HubStep step, uint32_t block = 0,
                std::optional<std::chrono::milliseconds> returnAfter = std::nullopt,
                bool newPath = false);
  // The result report carries this byte 7 instead of the flash check's.
  void SetResultOverride(std::optional<uint8_t> value);
  // Every report the hub sends goes out from the hub's thread `delay` after its cause, in order.
  void SetReportDelay(std::chrono::milliseconds delay);
  // A report with this unknown code (byte 7 = 1) goes out before every report the hub sends.
  void SetNoiseBeforeAnswers(std::optional<uint8_t> code);
  // Sends nothing at all: no answers, no announcements.
  void SetSilent(bool silent);
  // Another process holds the hub without sharing: Open fails with InUse (kept across
  // plug-ins).
  void SetHeldExclusively(bool held);
  // The user may not open the hub: Open fails with AccessDenied (kept across plug-ins).
  void SetAccessDenied(bool denied);
  // The USB serial string the bus describes the hub with from its next plug-in on; empty: none.
  void SetSerial(std::string serial);
  // Of the reports the hub sends from now on, `skip` more go out, then the next `count` are lost
  // (never delivered, not in the record's `sent`). A new call replaces the old one.
  void LoseReports(uint32_t skip, uint32_t count = 1);
  // The next `times` reports with `opcode` arrive (the write succeeds) and are dropped unanswered
  // and without effect, as firmware that ignores a command.
  void IgnoreCommand(uint8_t opcode, uint32_t times = 1);
  // The next `times` answers to `opcode` are lost: for OP_SET_MODE the announcement of the new
  // mode. Adds to what is armed for that opcode.
  void LoseAnswerTo(uint8_t opcode, uint32_t times = 1);
  // The same, armed by the arrival of `step`'s report once the hub has answered it (HubStep::Block
  // fires on block 0): for faults that begin at a point of the update, which a test watching the
  // record from its own thread could only arm too late.
  void LoseAnswerToAfter(HubStep step, uint8_t opcode, uint32_t times = 1);
  // Runs `action` on the hub's thread `after` from now, in order with delayed reports; it may
  // call the hub's own methods (not the destructor). Dropped by ClearFaults and at destruction.
  // For faults that last a while: SetSilent(true) now, Schedule(t, [&] { SetSilent(false); }).
  void Schedule(std::chrono::milliseconds after, std::function<void()> action);
  // Disarms every fault: block failures, pending removals, the result override, the report
  // delay, noise, silence, the exclusive hold, a denied access, lost reports and answers,
  // ignored commands and scheduled actions. A return to the bus that is already scheduled still
  // happens. Reports already delayed still go out.
  void ClearFaults();
  // Something is still due on the hub's thread: a delayed report, a return to the bus or a
  // scheduled action. While so, the hub may still change what the program sees by itself.
  bool HasPendingActions() const;

  // Sends any input report now, to every handle open on the hub (nothing when off the bus).
  void Inject(const InputBytes& report);

  // ---- Record and waits ----
  HubRecord Record() const;  // a copy
  void ClearRecord();        // received and sent; the counters stay
  // Off: nothing is added to received and sent (benchmarks, the demo).
  void SetRecording(bool on);
  // Blocks until `pred` holds over the record (evaluated under the hub's lock: keep it short and
  // call nothing of the hub from it), at most `bound`. True when it held.
  bool WaitUntil(const std::function<bool(const HubRecord&)>& pred,
                 std::chrono::milliseconds bound) const;
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds bound) const;

  // The input reports the hub builds, for tests that inject or compare.
  static InputBytes MakeReport(uint8_t code, uint8_t value, uint8_t value2 = 0);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qx::sim
