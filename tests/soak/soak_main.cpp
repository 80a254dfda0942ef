// The fault soak: the whole program (start-up, every worker, the headless dialog) updates a
// simulated hub again and again, each run with one fault drawn from its seed. After each run it
// checks that the engine settled where the user can act, never claimed a success that the hub
// did not confirm, that Update from wherever it ended brings the hub to the new image, that no
// handle or worker was left behind and that the UI thread kept answering.
//
//   qx_soak [--runs N | --per-kind N] [--seed S] [--kind NAME] [--known-failing skip|include]
//           [--bound-ms MS] [--stalls-report-only] [--verbose]
//
// Run i uses seed S + i, and everything a run does follows from its seed alone: a failing run is
// repeated with --runs 1 --seed <its seed> --known-failing include. The exit status is 1 when a run
// of a kind that is not listed in kKnownFailing found a fault, 2 on bad arguments, else 0. The UI
// thread's answer time depends on the machine's load: --stalls-report-only counts slow answers in
// the table without failing on them (the short run under ctest, next to other tests). With
// QX_SOAK_DEBUG=1 in the environment, a run that did not settle also shows the dialog's last
// changes.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/reports.hpp"
#include "engine/engine.hpp"
#include "platform/system/thread.hpp"
#include "res/dialog_template.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"
#include "support/dialog_headless.hpp"
#include "ui/main_dialog.hpp"

namespace qx::soak {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using engine::StatusView;
using std::chrono::milliseconds;

// ---- fault kinds ----

enum class Fault {
  None,            // a plain update: the baseline
  RemoveReturn,    // the hub leaves the bus at a step and comes back under its old path
  RemoveNewPath,   // ... and comes back under a new path
  RemoveForGood,   // ... and stays away until it is plugged in again for the retry
  BlockRetried,    // one block's write fails once or twice: retried on the spot
  BlockFails,      // one block's write fails three times: the pass fails
  ResultValue,     // the programming result carries any value
  LoseNextReport,  // one report of the hub's is lost, counted from start-up or from the click
  LoseAnswer,      // the answer to one command is lost
  Silence,         // the hub sends nothing for a while
  Delay,           // every report comes late
  UnknownReports,  // a report with an unknown code goes out before every answer
  ExclusiveHold,   // another process holds the hub for a while
  AccessDenied,    // the hub may not be opened for a while (permissions)
  UpdateAgain,     // Update pressed again at once after Failed, 1 to 3 times
  SilentRestart,   // the hub goes silent in the update and, Failed shown, restarts into normal mode
  ReplugOldFirmware,  // the update fails; while Failed is shown the hub is replugged and boots
                      // its old firmware
  Count,
};

constexpr const char* kFaultNames[] = {
    "none",           "remove-return",      "remove-new-path",  "remove-for-good", "block-retried",
    "block-fails",    "result-value",       "lose-next-report", "lose-answer",     "silence",
    "delay",          "unknown-reports",    "exclusive-hold",   "access-denied",   "update-again",
    "silent-restart", "replug-old-firmware"};
static_assert(std::size(kFaultNames) == size_t(Fault::Count));

// The kinds that today's engine does not survive in every run. The short run leaves them out;
// whoever makes one of them pass takes it off this list.
constexpr std::array<Fault, 0> kKnownFailing{};

bool KnownFailing(Fault fault) {
  return std::find(kKnownFailing.begin(), kKnownFailing.end(), fault) != kKnownFailing.end();
}

const char* Name(Fault fault) { return kFaultNames[size_t(fault)]; }

std::optional<Fault> FaultByName(const std::string& name) {
  for (size_t i = 0; i < size_t(Fault::Count); ++i) {
    if (name == kFaultNames[i]) return Fault(i);
  }
  return std::nullopt;
}

const char* StepName(sim::HubStep step) {
  switch (step) {
    case sim::HubStep::ModeQuery:
      return "mode-query";
    case sim::HubStep::VersionQuery:
      return "version-query";
    case sim::HubStep::EnterProgramming:
      return "enter-programming";
    case sim::HubStep::LeaveProgramming:
      return "leave-programming";
    case sim::HubStep::Block:
      return "block";
    case sim::HubStep::ResultQuery:
      return "result-query";
    case sim::HubStep::VersionAfterProgramming:
      return "version-after-programming";
  }
  return "?";
}

// ---- options and outcome ----

struct Options {
  uint64_t runs = 40;
  uint64_t perKind = 0;  // instead of --runs: this many runs of every kind, the first seeds of each
  uint64_t seed = 1;
  std::optional<Fault> kind;
  bool includeKnownFailing = false;
  milliseconds bound{5000};  // for each wait for a settled state
  bool stallsFail = true;    // a slow answer of the UI thread fails the soak
  bool verbose = false;
};

// Engine pauses run at 1/kPauseDen of real time; the quiet window is in real time.
constexpr uint32_t kPauseDen = 20;
constexpr milliseconds kQuietWindow{250};
constexpr milliseconds kUiAnswerLimit{200};
// Reader, writer and presence monitor wait for the device once everything has settled.
constexpr int32_t kSettledWorkers = 3;

struct Outcome {
  Fault fault = Fault::None;
  uint64_t seed = 0;
  bool settled = true;  // every wait for a settled state ended in one
  int falseSuccesses = 0;
  bool handleLeak = false;
  bool threadLeak = false;
  bool uiStall = false;
  bool retryFailed = false;  // Update from where the faulty run ended did not update the hub
  int64_t maxUiAnswerMs = 0;
  int32_t maxWorkers = 0;
  std::string plan;    // what the seed chose
  std::string detail;  // what went wrong

  bool Bad() const {
    return !settled || falseSuccesses > 0 || handleLeak || threadLeak || uiStall || retryFailed;
  }
};

// ---- the UI thread's answer to a posted no-op ----

// A message number of the dialog's own range that the program does not use.
constexpr uint32_t WM_SOAK_PING = 0x0400 + 300;

// Passes everything to the program and answers WM_SOAK_PING itself.
class PingingClient final : public platform::DialogClient {
 public:
  explicit PingingClient(platform::DialogClient& program) : program_(program) {}

  void OnInitDialog() override { program_.OnInitDialog(); }
  void OnPostedMessage(uint32_t message, uint32_t wParam, uint32_t lParam) override {
    if (message == WM_SOAK_PING) {
      std::lock_guard lock(mutex_);
      answered_ = lParam;
      cv_.notify_all();
      return;
    }
    program_.OnPostedMessage(message, wParam, lParam);
  }
  void OnClicked(int controlId) override { program_.OnClicked(controlId); }
  void OnCloseRequest(platform::CloseRequest request) override { program_.OnCloseRequest(request); }

  // Posts a no-op every 20 ms while the dialog runs and keeps the longest time to its answer.
  void StartPinging(platform::Dialog& dialog) {
    pinger_ = std::thread([this, &dialog] {
      uint32_t seq = 0;
      std::unique_lock lock(mutex_);
      while (!stop_) {
        ++seq;
        const auto sent = Clock::now();
        lock.unlock();
        dialog.PostMessage(WM_SOAK_PING, 0, seq);
        lock.lock();
        cv_.wait_for(lock, 2s, [&] { return stop_ || answered_ == seq; });
        if (answered_ == seq || !stop_) {
          const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
          maxAnswerMs_ = std::max<int64_t>(maxAnswerMs_, took);
        }
        cv_.wait_for(lock, 20ms, [&] { return stop_; });
      }
    });
  }
  // Stops pinging; the longest answer time seen.
  int64_t StopPinging() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      cv_.notify_all();
    }
    if (pinger_.joinable()) pinger_.join();
    return maxAnswerMs_;
  }

 private:
  platform::DialogClient& program_;
  std::mutex mutex_;
  std::condition_variable cv_;
  uint32_t answered_ = 0;
  bool stop_ = false;
  int64_t maxAnswerMs_ = 0;
  std::thread pinger_;
};

// ---- one run ----

class Run {
 public:
  Run(uint64_t seed, const Options& options) : rng_(seed), options_(options) {
    outcome.seed = seed;
    outcome.fault = Fault(Draw(size_t(Fault::Count)));
  }

  Outcome Execute();
  Outcome outcome;

 private:
  uint64_t Draw(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  milliseconds DrawMs(int64_t lo, int64_t hi) {
    return milliseconds(lo + int64_t(Draw(uint64_t(hi - lo + 1))));
  }
  void Note(const std::string& what) {
    if (!outcome.detail.empty()) outcome.detail += "; ";
    outcome.detail += what;
  }
  void Plan(const std::string& what) {
    if (!outcome.plan.empty()) outcome.plan += " ";
    outcome.plan += what;
  }

  engine::Engine& Engine() { return program_->engine(); }
  StatusView Shown() { return Engine().panel.Shown(); }
  bool UpdateEnabled() { return dialog_->IsControlEnabled(res::IDC_UPDATE); }
  std::u16string VersionText() { return dialog_->GetControlText(res::IDC_FW_VERSION); }
  std::u16string HubVersionText() {
    const sim::HubVersion v = hub_->Version();
    return device::FormatVersionText(v.major, v.minorAndFlags);
  }
  size_t SlotsHeld() {
    engine::UpdateContext& ctx = Engine().ctx;
    return size_t(bool(ctx.hCommandDev.load())) + bool(ctx.hStatusDev.load()) +
           bool(ctx.hFinishDev.load()) + bool(ctx.hPresenceDev.load());
  }

  // Where the user can act: a shown state that offers Update with the hub reachable and its
  // version on show, or Detecting while the hub is away; nothing about to change by itself.
  bool Actionable();
  // Waits until the program has been actionable and unchanged for the quiet window.
  bool WaitSettled(const char* phase);
  // Waits until the engine offers Update, clicks it, and records it.
  bool ClickWhenOffered(const char* phase);
  void ArmFault();
  void CheckSuccessShown();
  void CheckLeftovers();

  std::mt19937_64 rng_;
  const Options& options_;
  std::shared_ptr<sim::SimBus> bus_ = std::make_shared<sim::SimBus>();
  std::unique_ptr<sim::SimHub> hub_ = std::make_unique<sim::SimHub>();
  std::shared_ptr<platform::HeadlessDialog> dialog_ = platform::MakeHeadlessDialog();
  std::unique_ptr<ui::CQuibexUpdateAPDlg> program_;
  std::unique_ptr<PingingClient> client_;
  std::function<void()> atClick_;  // arms the part of the fault that starts with the click
  bool forGood_ = false;           // the hub stays away until the retry plugs it in
  // Once Failed is shown the hub leaves the bus and comes back in normal mode, on its old
  // firmware (under a new path when restartNewPath_).
  bool restartWhenFailed_ = false;
  bool restartNewPath_ = false;
  const uint32_t blocks_ =
      device::BlockCount(static_cast<uint32_t>(res::EmbeddedFirmwareImage().size()));
  std::mutex falseMutex_;
  std::string falseDetail_;
};

bool Run::Actionable() {
  if (hub_->HasPendingActions()) return false;
  const bool attached = hub_->IsAttached();
  // With the hub away a poller or verifier may keep looking for it, to finish the update once it
  // is back; Detecting lets the user close the dialog meanwhile.
  if (Engine().ctx.bFinishIdle != 1 && (attached || Shown() != StatusView::Detecting)) {
    return false;
  }
  switch (Shown()) {
    case StatusView::Connecting:
    case StatusView::Success:
      return attached && UpdateEnabled() && VersionText() == HubVersionText();
    case StatusView::Failed:
    case StatusView::ProgMode:
      return attached && UpdateEnabled();
    case StatusView::Detecting:
      return !attached;
    default:
      return false;
  }
}

// What the user sees and what the hub got and sent. Not the dialog's change count: while the hub
// is away the presence monitor shows Detecting again on every pass (hidden and shown at once).
struct Snapshot {
  size_t received, sent;
  StatusView view;
  bool enabled;
  std::u16string version;
  int progress;
  bool operator==(const Snapshot&) const = default;
};

bool Run::WaitSettled(const char* phase) {
  const auto deadline = Clock::now() + options_.bound;
  std::optional<Snapshot> last;
  auto quietSince = Clock::now();
  while (Clock::now() < deadline) {
    outcome.maxWorkers = std::max(outcome.maxWorkers, Engine().nLiveWorkers.load());
    const sim::HubRecord record = hub_->Record();
    const Snapshot now{
        record.received.size(), record.sent.size(), Shown(),
        UpdateEnabled(),        VersionText(),      dialog_->GetProgressPos(res::IDC_PROGRESS)};
    if (!last || !(now == *last) || !Actionable()) {
      last = now;
      quietSince = Clock::now();
    } else if (Clock::now() - quietSince >= kQuietWindow) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  outcome.settled = false;
  std::ostringstream out;
  out << phase << ": not settled, " << engine::StatusViewName(Shown()) << " shown, Update "
      << (UpdateEnabled() ? "enabled" : "disabled") << ", hub "
      << (hub_->IsAttached() ? "attached" : "away") << " in mode " << int(hub_->Mode())
      << ", finish idle " << int(Engine().ctx.bFinishIdle.load()) << ", workers "
      << Engine().nLiveWorkers.load() << (hub_->HasPendingActions() ? ", hub busy" : "")
      << ", dialog changes " << dialog_->ChangeCount() << ", hub reports in/out "
      << hub_->Record().received.size() << "/" << hub_->Record().sent.size();
  if (std::getenv("QX_SOAK_DEBUG"))
    out << "\n" << dialog_->DescribeChanges(dialog_->ChangeCount() - 12);
  Note(out.str());
  return false;
}

bool Run::ClickWhenOffered(const char* phase) {
  const bool offered = dialog_->WaitUntil(
      [&] {
        const StatusView view = Shown();
        return UpdateEnabled() && view != StatusView::Updating && view != StatusView::None &&
               view != StatusView::Detecting;
      },
      options_.bound);
  if (!offered) {
    outcome.settled = false;
    Note(std::string(phase) + ": Update never offered (" + engine::StatusViewName(Shown()) +
         " shown)");
    return false;
  }
  dialog_->Click(res::IDC_UPDATE);
  return true;
}

void Run::CheckSuccessShown() {
  // On the UI thread, as Success is shown: the hub must hold the image and run normally.
  const bool flash = hub_->FlashHoldsExpectedImage();
  const bool normal = hub_->Mode() == device::MODE_NORMAL;
  if (flash && normal) return;
  std::lock_guard lock(falseMutex_);
  ++outcome.falseSuccesses;
  falseDetail_ = std::string("Success shown while the hub ") +
                 (flash ? "holds the image" : "does not hold the image") + " and is in " +
                 (normal ? "normal" : "programming") + " mode";
}

void Run::ArmFault() {
  const uint32_t blocks = blocks_;
  // Faults that last a while start at start-up or with the click.
  const bool atStart = Draw(2) == 0;
  auto arm = [&](std::function<void()> action) {
    if (atStart) {
      action();
    } else {
      atClick_ = std::move(action);
    }
  };
  std::ostringstream plan;
  sim::SimHub& hub = *hub_;
  switch (outcome.fault) {
    case Fault::None:
    case Fault::Count:
      break;
    case Fault::RemoveReturn:
    case Fault::RemoveNewPath:
    case Fault::RemoveForGood: {
      const auto step = sim::HubStep(Draw(7));
      const uint32_t block = uint32_t(Draw(blocks));
      std::optional<milliseconds> away;
      if (outcome.fault != Fault::RemoveForGood) away = DrawMs(0, 300);
      forGood_ = !away;
      const bool newPath = outcome.fault == Fault::RemoveNewPath;
      plan << "at " << StepName(step);
      if (step == sim::HubStep::Block) plan << " " << block;
      if (away) plan << ", back after " << away->count() << " ms";
      atClick_ = [&hub, step, block, away, newPath] { hub.RemoveAt(step, block, away, newPath); };
      break;
    }
    case Fault::BlockRetried:
    case Fault::BlockFails: {
      const uint32_t block = uint32_t(Draw(blocks));
      const uint32_t times = outcome.fault == Fault::BlockFails ? 3 : 1 + uint32_t(Draw(2));
      plan << "block " << block << " fails " << times << "x";
      hub.FailBlockWrite(block, times);
      break;
    }
    case Fault::ResultValue: {
      const uint8_t value = Draw(4) == 0 ? 1 : uint8_t(Draw(256));
      plan << "result " << int(value);
      hub.SetResultOverride(value);
      break;
    }
    case Fault::LoseNextReport: {
      const uint32_t skip = uint32_t(Draw(atStart ? 6 : 10));
      plan << "lose report " << skip << " after " << (atStart ? "start" : "click");
      arm([&hub, skip] { hub.LoseReports(skip, 1); });
      break;
    }
    case Fault::LoseAnswer: {
      static constexpr uint8_t kOps[] = {device::OP_GET_MODE, device::OP_GET_VERSION,
                                         device::OP_GET_RESULT, device::OP_SET_MODE};
      const uint8_t op = kOps[Draw(std::size(kOps))];
      plan << "lose answer to 0x" << std::hex << int(op) << std::dec << " from "
           << (atStart ? "start" : "click");
      arm([&hub, op] { hub.LoseAnswerTo(op, 1); });
      break;
    }
    case Fault::Silence:
    case Fault::ExclusiveHold:
    case Fault::AccessDenied: {
      const milliseconds after = DrawMs(0, 200);
      const milliseconds lasting = DrawMs(10, 500);
      const Fault fault = outcome.fault;
      plan << (fault == Fault::Silence         ? "silent"
               : fault == Fault::ExclusiveHold ? "held"
                                               : "denied")
           << " " << lasting.count() << " ms from " << after.count() << " ms after "
           << (atStart ? "start" : "click");
      auto set = [&hub, fault](bool on) {
        if (fault == Fault::Silence) hub.SetSilent(on);
        if (fault == Fault::ExclusiveHold) hub.SetHeldExclusively(on);
        if (fault == Fault::AccessDenied) hub.SetAccessDenied(on);
      };
      arm([&hub, after, lasting, set] {
        hub.Schedule(after, [set] { set(true); });
        hub.Schedule(after + lasting, [set] { set(false); });
      });
      break;
    }
    case Fault::Delay: {
      const milliseconds delay = DrawMs(1, 15);
      plan << "reports " << delay.count() << " ms late";
      hub.SetReportDelay(delay);
      break;
    }
    case Fault::UnknownReports: {
      uint8_t code;
      do {
        code = uint8_t(Draw(256));
      } while (code == device::RSP_VERSION || code == device::RSP_MODE ||
               code == device::RSP_MODE_ALT || code == device::RSP_RESULT);
      plan << "unknown code 0x" << std::hex << int(code) << std::dec;
      hub.SetNoiseBeforeAnswers(code);
      break;
    }
    case Fault::UpdateAgain:
      break;  // Execute drives it
    case Fault::SilentRestart: {
      // At the click the request for programming mode goes unanswered; once the hub is in
      // programming mode the blocks, the result or the restart do.
      const bool inProgramming = Draw(2) == 0;
      plan << "silent " << (inProgramming ? "once in programming mode" : "from the click");
      atClick_ = [&hub, inProgramming] {
        if (inProgramming) {
          hub.WaitUntil([](const sim::HubRecord& r) { return r.mode == device::MODE_PROGRAMMING; },
                        5s);
        }
        hub.SetSilent(true);
      };
      restartWhenFailed_ = true;
      break;
    }
    case Fault::ReplugOldFirmware: {
      if (Draw(2) == 0) {
        const uint32_t block = uint32_t(Draw(blocks));
        plan << "block " << block << " fails";
        hub.FailBlockWrite(block, 3);
      } else {
        plan << "result 0";
        hub.SetResultOverride(0);
      }
      restartWhenFailed_ = true;
      break;
    }
  }
  if (restartWhenFailed_) {
    restartNewPath_ = Draw(2) == 0;
    plan << ", restarts in normal mode once Failed is shown"
         << (restartNewPath_ ? " (new path)" : "");
  }
  Plan(plan.str());
}

void Run::CheckLeftovers() {
  // Everything has settled with the hub updated: the bus holds the handles the slots hold, and
  // only the reader, the writer and the monitor run. A worker on its way out may still count, so
  // the fewest seen over a short while decide.
  int32_t fewest = Engine().nLiveWorkers.load();
  size_t handles = bus_->OpenHandleCount(), slots = SlotsHeld();
  for (int i = 0; i < 20 && (fewest > kSettledWorkers || handles != slots); ++i) {
    std::this_thread::sleep_for(10ms);
    fewest = std::min(fewest, Engine().nLiveWorkers.load());
    handles = bus_->OpenHandleCount();
    slots = SlotsHeld();
  }
  if (handles != slots) {
    outcome.handleLeak = true;
    Note(std::to_string(handles) + " handles open, the slots hold " + std::to_string(slots));
  }
  if (fewest > kSettledWorkers) {
    outcome.threadLeak = true;
    Note(std::to_string(fewest) + " workers alive after settling");
  }
}

Outcome Run::Execute() {
  const std::span<const uint8_t> image = res::EmbeddedFirmwareImage();
  program_ = std::make_unique<ui::CQuibexUpdateAPDlg>(
      dialog_, bus_, [image] { return image; }, 0x0409);
  client_ = std::make_unique<PingingClient>(*program_);
  hub_->SetExpectedImage(image);
  // Real hubs either announce a change of mode or drop off the bus and come back.
  if (Draw(2) == 0) {
    const milliseconds away = DrawMs(5, 80);
    const bool newPath = Draw(2) == 0;
    hub_->SetModeChange(sim::ModeChange::LeaveBus(away, newPath));
    Plan("[mode change leaves the bus " + std::to_string(away.count()) + " ms" +
         (newPath ? ", new path]" : "]"));
  }
  ArmFault();
  dialog_->SetChangeObserver([this](const platform::DialogChange& change) {
    if (change.kind == platform::ChangeKind::Show && change.id == res::IDC_ST_SUCCESS &&
        change.value != 0) {
      CheckSuccessShown();
    }
  });

  hub_->Attach(bus_);
  if (!dialog_->Start(res::MainDialogTemplate(), *client_)) {
    Note("the dialog never showed");
    outcome.settled = false;
    return outcome;
  }
  client_->StartPinging(*dialog_);

  // Phase 1: greet the hub, press Update with the fault armed, wait for a settled state.
  bool ok = true;
  if (outcome.fault == Fault::UpdateAgain) {
    // Each failing pass ends in Failed; the user presses Update again as soon as it is offered.
    const int passes = 1 + int(Draw(3));
    Plan(std::to_string(passes) + " failing passes:");
    for (int pass = 0; ok && pass < passes; ++pass) {
      if (Draw(2) == 0) {
        const uint32_t block = uint32_t(Draw(blocks_));
        hub_->FailBlockWrite(block, 3);
        Plan("block " + std::to_string(block));
      } else {
        hub_->SetResultOverride(0);
        Plan("result");
      }
      ok = ClickWhenOffered(pass == 0 ? "greeting" : "update again") &&
           dialog_->WaitUntil([&] { return Shown() == StatusView::Failed; }, options_.bound);
      if (!ok) {
        outcome.settled = false;
        Note("pass " + std::to_string(pass) + " never showed Failed (" +
             engine::StatusViewName(Shown()) + " shown)");
        if (std::getenv("QX_SOAK_DEBUG")) Note("\n" + dialog_->DescribeChanges());
      }
      hub_->ClearFaults();
    }
  }
  ok = ok && ClickWhenOffered(outcome.fault == Fault::UpdateAgain ? "update again" : "greeting");
  if (ok && atClick_) atClick_();
  if (ok && restartWhenFailed_) {
    if (dialog_->WaitUntil([&] { return Shown() == StatusView::Failed; }, options_.bound)) {
      hub_->ClearFaults();
      hub_->Remove();
      hub_->SetMode(device::MODE_NORMAL);
      hub_->Reattach(restartNewPath_);
    } else {
      outcome.settled = false;
      Note(std::string("the faulty update never showed Failed (") +
           engine::StatusViewName(Shown()) + " shown)");
    }
  }
  if (ok) WaitSettled("faulty update");

  // Phase 2: the fault is gone, the hub plugged in; Update from wherever the run ended must
  // bring the hub to the new image, shown as Success.
  hub_->ClearFaults();
  if (!hub_->IsAttached()) {
    // Give a scheduled return its chance first; a hub gone for good is plugged in again.
    if (forGood_ || !hub_->WaitAttached(true, 1s)) hub_->Reattach(Draw(2) == 0);
  }
  if (WaitSettled("after the fault") && ClickWhenOffered("retry") && WaitSettled("retry")) {
    if (Shown() != StatusView::Success || !hub_->FlashHoldsExpectedImage() ||
        hub_->Mode() != device::MODE_NORMAL) {
      outcome.retryFailed = true;
      Note(std::string("retry ended in ") + engine::StatusViewName(Shown()) +
           (hub_->FlashHoldsExpectedImage() ? "" : ", flash without the image"));
    } else {
      CheckLeftovers();
    }
  } else {
    outcome.retryFailed = true;
  }

  outcome.maxUiAnswerMs = client_->StopPinging();
  if (outcome.maxUiAnswerMs > kUiAnswerLimit.count()) {
    outcome.uiStall = true;
    Note("UI thread took " + std::to_string(outcome.maxUiAnswerMs) + " ms to answer");
  }
  dialog_->EndAndJoin();
  dialog_->SetChangeObserver({});
  {
    std::lock_guard lock(falseMutex_);
    if (!falseDetail_.empty()) Note(falseDetail_);
  }
  // Off the bus, every worker blocked on a read fails and ends; the writer that waits for its
  // start event stays, holding an engine that nobody uses any more.
  hub_->Remove();
  return outcome;
}

// ---- the table ----

struct Row {
  uint64_t runs = 0, settled = 0, stuck = 0, falseSuccess = 0, handleLeaks = 0, threadLeaks = 0,
           uiStalls = 0, retryFails = 0;
  std::optional<uint64_t> firstBadSeed;
  int64_t maxUiMs = 0;
  int32_t maxWorkers = 0;

  void Add(const Outcome& o) {
    ++runs;
    (o.settled ? settled : stuck) += 1;
    falseSuccess += o.falseSuccesses > 0;
    handleLeaks += o.handleLeak;
    threadLeaks += o.threadLeak;
    uiStalls += o.uiStall;
    retryFails += o.retryFailed;
    maxUiMs = std::max(maxUiMs, o.maxUiAnswerMs);
    maxWorkers = std::max(maxWorkers, o.maxWorkers);
    if (o.Bad() && !firstBadSeed) firstBadSeed = o.seed;
  }
};

void PrintRow(const char* name, const Row& r, const char* mark) {
  std::printf("%-17s %5llu %7llu %5llu %6llu %7llu %7llu %6llu %6llu %6lld %4d  %s%s\n", name,
              (unsigned long long)r.runs, (unsigned long long)r.settled,
              (unsigned long long)r.stuck, (unsigned long long)r.falseSuccess,
              (unsigned long long)r.handleLeaks, (unsigned long long)r.threadLeaks,
              (unsigned long long)r.uiStalls, (unsigned long long)r.retryFails,
              (long long)r.maxUiMs, r.maxWorkers,
              r.firstBadSeed ? ("seed " + std::to_string(*r.firstBadSeed)).c_str() : "-", mark);
}

void PrintTable(const std::array<Row, size_t(Fault::Count)>& rows, const Row& total, uint64_t made,
                uint64_t seed, Clock::time_point began) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::duration<double>>(Clock::now() - began).count();
  std::printf("\n%-17s %5s %7s %5s %6s %7s %7s %6s %6s %6s %4s  %s\n", "fault kind", "runs",
              "settled", "stuck", "false+", "h-leaks", "t-leaks", "stalls", "retry!", "max-ui",
              "thr", "first bad seed");
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].runs == 0) continue;
    PrintRow(kFaultNames[i], rows[i], KnownFailing(Fault(i)) ? "  (known failing)" : "");
  }
  PrintRow("all", total, "");
  std::printf("%llu runs in %.1f s, seeds from %llu, pauses at 1/%u\n", (unsigned long long)made,
              seconds, (unsigned long long)seed, kPauseDen);
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr,
               "usage: qx_soak [--runs N | --per-kind N] [--seed S] [--kind NAME] [--known-failing "
               "skip|include] [--bound-ms MS] [--stalls-report-only] [--verbose]\nkinds:");
  for (const char* name : kFaultNames) std::fprintf(stderr, " %s", name);
  std::fprintf(stderr, "\n");
  return 2;
}

int Main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--stalls-report-only") {
      options.stallsFail = false;
    } else if (arg == "--runs" && (v = value())) {
      options.runs = std::strtoull(v->c_str(), nullptr, 10);
    } else if (arg == "--per-kind" && (v = value())) {
      options.perKind = std::strtoull(v->c_str(), nullptr, 10);
    } else if (arg == "--seed" && (v = value())) {
      options.seed = std::strtoull(v->c_str(), nullptr, 10);
    } else if (arg == "--bound-ms" && (v = value())) {
      options.bound = milliseconds(std::strtoll(v->c_str(), nullptr, 10));
    } else if (arg == "--kind" && (v = value())) {
      options.kind = FaultByName(*v);
      if (!options.kind) return Usage();
    } else if (arg == "--known-failing" && (v = value()) && (*v == "skip" || *v == "include")) {
      options.includeKnownFailing = *v == "include";
    } else {
      return Usage();
    }
  }

  platform::SetPauseScale(1, kPauseDen);
  std::array<Row, size_t(Fault::Count)> rows;
  Row total;
  bool failed = false;
  const auto began = Clock::now();
  // Seeds whose kind is left out are passed over, so that every seed means the same run
  // whatever the options; --runs counts the runs made.
  uint64_t made = 0;
  std::array<uint64_t, size_t(Fault::Count)> madeOfKind{};
  uint64_t kinds = 0;
  for (size_t i = 0; i < size_t(Fault::Count); ++i) {
    const bool left = options.kind ? Fault(i) != *options.kind
                                   : (!options.includeKnownFailing && KnownFailing(Fault(i)));
    kinds += !left;
  }
  const uint64_t wanted = options.perKind > 0 ? options.perKind * kinds : options.runs;
  for (uint64_t seed = options.seed; made < wanted; ++seed) {
    Run run(seed, options);
    const Fault fault = run.outcome.fault;
    if (options.kind ? fault != *options.kind
                     : (!options.includeKnownFailing && KnownFailing(fault))) {
      continue;
    }
    if (options.perKind > 0 && madeOfKind[size_t(fault)] >= options.perKind) continue;
    ++madeOfKind[size_t(fault)];
    ++made;
    const Outcome outcome = run.Execute();
    rows[size_t(fault)].Add(outcome);
    total.Add(outcome);
    Outcome withoutStall = outcome;
    withoutStall.uiStall = false;
    if (!KnownFailing(fault) && (withoutStall.Bad() || (outcome.uiStall && options.stallsFail))) {
      failed = true;
    }
    // The table so far every 100 runs: a long soak cut short still tells what it found.
    if (made % 100 == 0 && made < options.runs) PrintTable(rows, total, made, options.seed, began);
    if (outcome.Bad() || options.verbose) {
      std::printf("seed %llu %s (%s): %s\n", (unsigned long long)seed, Name(fault),
                  outcome.plan.c_str(), outcome.Bad() ? outcome.detail.c_str() : "ok");
      std::fflush(stdout);
    }
  }

  PrintTable(rows, total, made, options.seed, began);
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace qx::soak

int main(int argc, char** argv) { return qx::soak::Main(argc, argv); }
