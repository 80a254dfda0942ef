#include "cli/session.hpp"

#include <set>

#include "cli/cli.hpp"
#include "cli/interrupt.hpp"
#include "device/discovery.hpp"
#include "device/reports.hpp"
#include "engine/engine.hpp"
#include "platform/dialog_headless.hpp"
#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "ui/main_dialog.hpp"

namespace qx::cli {
namespace {

using engine::StatusView;
using namespace std::chrono_literals;

constexpr char16_t kNoVersion[] = u"V00.00";
// The English texts: the labels' texts are never printed, but the engine loads them.
constexpr uint16_t kLanguage = 0x0409;
// After Success the status reader shows the version the verifier's report carried; it is on its
// way already, so this is only a bound for a hub that never sends it.
constexpr auto kVersionAfterSuccess = 2s;
// How long one wait for a change of the labels lasts before the loop looks again.
constexpr auto kWaitSlice = 1s;
// Past the deadline with a request still open: how often the loop looks whether the hub is
// still on its port.
constexpr auto kPortLookSlice = 100ms;

// The dialog as the session reads it.
struct Seen {
  StatusView view = StatusView::None;
  int progress = 0;
  std::u16string version;
  bool updateEnabled = false;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

// The version text when one is known.
std::string KnownVersion(const std::u16string& text) {
  return text.empty() || text == kNoVersion ? std::string() : Narrow(text);
}

// The engine and its dialog for one run; the workers may outlive both (they hold the engine).
class EngineRun {
 public:
  EngineRun(std::shared_ptr<platform::HidBus> bus, ImageBytes image,
            std::shared_ptr<platform::HubLocks> locks = nullptr)
      : dialog_(platform::MakeHeadlessDialog()),
        program_(dialog_, std::move(bus),
                 [image] { return std::span<const uint8_t>(image->data(), image->size()); },
                 kLanguage, {nullptr, nullptr, std::move(locks)}) {}
  ~EngineRun() {
    // The workers may outlive the run: the hub's writer lock must not.
    program_.engine().panel.writer().OnDialogEnd();
    if (started_) dialog_->EndAndJoin();
  }

  // An Update click found another program updating the hub; nothing was sent.
  bool HubBusy() { return program_.engine().panel.writer().Blocked(); }

  bool Start() { return started_ = dialog_->Start(res::MainDialogTemplate(), program_); }

  Seen Look() {
    return {program_.engine().panel.Shown(), dialog_->GetProgressPos(res::IDC_PROGRESS),
            dialog_->GetControlText(res::IDC_FW_VERSION),
            dialog_->IsControlEnabled(res::IDC_UPDATE)};
  }

  // Waits until `until` holds, the labels change, or a slice has passed.
  void WaitForChange(const Seen& seen, const std::function<bool()>& until,
                     std::chrono::milliseconds slice) {
    dialog_->WaitUntil([&] { return Look() != seen || until(); }, slice);
  }

  // Presses Update as the user would: on the UI thread, only while it is enabled and the hub
  // is shown connected or in programming mode. False when the moment has passed.
  bool ClickUpdate() {
    bool clicked = false;
    dialog_->RunOnUiThread([&] {
      engine::StatusPanel& panel = program_.engine().panel;
      if (!panel.IsUpdateEnabled()) return;
      if (!panel.IsShown(StatusView::Connecting) && !panel.IsShown(StatusView::ProgMode)) return;
      program_.OnClicked(res::IDC_UPDATE);
      clicked = true;
    });
    return clicked;
  }

  engine::Engine& engine() { return program_.engine(); }

 private:
  std::shared_ptr<platform::HeadlessDialog> dialog_;
  ui::CQuibexUpdateAPDlg program_;
  bool started_ = false;
};

// The hub answered and offers the update: connected with its version known, or in programming
// mode already (left there by an update that did not end).
bool ReadyForUpdate(const Seen& seen) {
  if (!seen.updateEnabled) return false;
  return (seen.view == StatusView::Connecting && !KnownVersion(seen.version).empty()) ||
         seen.view == StatusView::ProgMode;
}

// Why the engine showed Failed, as the user is told it.
HubOutcome FailureOutcome(engine::FailureCause cause) {
  switch (cause) {
    case engine::FailureCause::Refused:
      return HubOutcome::Of(
          1, "refused",
          "the hub did not take the image (it reported a failed programming); it stays in "
          "programming mode: run update again");
    case engine::FailureCause::BlockWrite:
      return HubOutcome::Of(1, "failed",
                            "a block of the image could not be written: run update again");
    case engine::FailureCause::Silent:
      return HubOutcome::Of(5, "silent", "the hub stopped answering during the update");
    case engine::FailureCause::None:
      break;
  }
  return HubOutcome::Of(1, "failed", "the update failed: run update again");
}

HubOutcome BusyOutcome() {
  return HubOutcome::Of(kExitBusy, "busy",
                        "another program is updating this hub; nothing was written: run update "
                        "again once it has finished");
}

std::string Seconds(HubSession::Clock::duration duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

}  // namespace

std::vector<FoundHub> FindHubs(platform::HidBus& bus) {
  std::vector<FoundHub> hubs;
  std::set<std::string> ports;
  for (const platform::HidInterfaceInfo& info : bus.Enumerate()) {
    if (info.ids &&
        (info.ids->vendorId != device::TARGET_VID || info.ids->productId != device::TARGET_PID)) {
      continue;
    }
    const std::string port = info.location.empty() ? "path:" + info.path : info.location;
    if (ports.count(port)) continue;
    platform::HidOpenResult opened = bus.Open(info.path);
    if (opened.handle) {
      platform::HidAttributes attrs;
      if (!opened.handle->GetAttributes(attrs) || attrs.vendorId != device::TARGET_VID ||
          attrs.productId != device::TARGET_PID) {
        continue;
      }
      hubs.push_back({info, std::nullopt});
    } else if (info.ids) {
      hubs.push_back({info, opened.status, opened.reason});
    } else {
      continue;  // cannot tell whether it is a hub at all
    }
    ports.insert(port);
  }
  return hubs;
}

std::string RefusedMessage(platform::HidStatus status, const std::string& path,
                           const std::string& reason) {
  switch (status) {
    case platform::HidStatus::AccessDenied:
#ifdef _WIN32
      return "access to " + path + " is denied: another program may hold the hub; close it";
#else
      return "no permission to open " + path +
             ": install the quibexupdateap-cli package, or the udev rule (sudo cp "
             "packaging/70-quibex-hub.rules /etc/udev/rules.d/ && sudo udevadm control --reload "
             "&& sudo udevadm trigger), then replug the hub";
#endif
    case platform::HidStatus::InUse:
      return "another program holds " + path + ": close it (another updater, a HID tool)";
    case platform::HidStatus::Gone:
      return path + " went away while it was being opened";
    case platform::HidStatus::Unsupported:
      return path + " does not speak the hub's reports (" + reason + "); nothing was written to it";
    default:
      return path + " cannot be opened (" + platform::HidStatusName(status) + ")";
  }
}

HubSession::HubSession(std::shared_ptr<device::PortBus> view, ImageBytes image, Reporter& reporter,
                       int reporterIndex, std::shared_ptr<platform::HubLocks> locks)
    : view_(std::move(view)),
      image_(std::move(image)),
      reporter_(reporter),
      index_(reporterIndex),
      locks_(std::move(locks)) {}

HubOutcome HubSession::Update(Clock::duration timeout) {
  EngineRun run(view_, image_, locks_);
  if (!run.Start()) return HubOutcome::Of(1, "failed", "the engine could not be started");

  const Clock::time_point deadline = Clock::now() + timeout;
  Seen shown;
  StatusView reportedView = StatusView::None;
  bool first = true;
  bool requested = false;    // Update was pressed: blocks may be written from now on
  bool passStarted = false;  // the writing pass began: no other starts without a new request
  bool interruptNoted = false;
  std::string versionBefore;
  HubOutcome outcome;

  // Tells what changed since the last look.
  const auto report = [&](const Seen& now) {
    const std::string path = view_->LastPath();
    // A reader on another thread may catch ShowOnly between hiding every label and showing the
    // next one: no label shown is no news, except before the first.
    if (now.view != StatusView::None && now.view != reportedView) {
      reporter_.State(index_, now.view, path);
      reportedView = now.view;
    }
    const std::string version = KnownVersion(now.version);
    if (!version.empty() && (first || now.version != shown.version)) {
      reporter_.Version(index_, version, path);
    }
    if (requested && (now.view == StatusView::Updating || now.view == StatusView::Success)) {
      reporter_.Progress(index_, now.progress, path);
    }
    shown = now;
    first = false;
  };

  for (;;) {
    const Seen now = run.Look();
    report(now);
    const bool pastDeadline = Clock::now() >= deadline;

    if (!requested) {
      if (InterruptRequested()) {
        outcome = HubOutcome::Of(130, "interrupted", "interrupted before any block was written");
        break;
      }
      if (ReadyForUpdate(now) && run.ClickUpdate()) {
        if (run.HubBusy()) {
          outcome = BusyOutcome();
          break;
        }
        requested = true;
        versionBefore = KnownVersion(now.version);
        continue;
      }
    } else if (now.view == StatusView::Success) {
      // The status reader that the verifier's refresh starts shows the new version.
      run.WaitForChange(
          now,
          [&] {
            const std::string version = KnownVersion(run.Look().version);
            return !version.empty() && version != versionBefore;
          },
          std::chrono::duration_cast<std::chrono::milliseconds>(kVersionAfterSuccess));
      report(run.Look());
      outcome = HubOutcome::Of(0, "updated");
      break;
    } else if (now.view == StatusView::Failed) {
      outcome = FailureOutcome(run.engine().ctx.eLastFailure);
      break;
    } else if (now.view == StatusView::Invalid) {
      outcome = HubOutcome::Of(2, "invalid-image", "the engine refused the image");
      break;
    } else if (InterruptRequested() && !interruptNoted) {
      // Ending the process now could leave the hub with half an image.
      reporter_.Note(index_,
                     "interrupted: the image is being written; stopping once the write has "
                     "ended and the hub has confirmed it");
      interruptNoted = true;
    }

    if (now.view == StatusView::Updating) passStarted = true;
    // A write in progress is never given up on: it ends on its own, in Success or in Failed. Nor
    // is a request whose writing pass may still start: the status reader releases the writer
    // as soon as the hub reports programming mode, and ending the process then would cut the
    // write short. The engine ends such a request itself (Failed) when the hub stays silent; a
    // hub that is not on its port cannot be written to.
    const auto mayGiveUp = [&](StatusView view) {
      if (view == StatusView::Updating) return false;
      return !requested || passStarted || view_->Enumerate().empty();
    };
    if (pastDeadline && mayGiveUp(now.view)) {
      outcome = HubOutcome::Of(
          5, "silent",
          requested ? "no outcome within " + Seconds(timeout) + ": the hub stopped answering"
                    : "the hub did not answer within " + Seconds(timeout));
      break;
    }

    // Past the deadline only a change can end the wait: the loop then looks at the port again.
    run.WaitForChange(
        now,
        [&] {
          return (InterruptRequested() && !interruptNoted) ||
                 (!pastDeadline && Clock::now() >= deadline);
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(pastDeadline ? kPortLookSlice
                                                                           : kWaitSlice));
  }

  outcome.version = KnownVersion(run.Look().version);
  outcome.fromVersion = versionBefore;
  reporter_.Outcome(index_, outcome, view_->LastPath());
  return outcome;
}

HubSession::Status HubSession::Query(Clock::duration bound) {
  EngineRun run(view_, image_);
  if (!run.Start()) return {};
  const auto answered = [&] {
    const Seen seen = run.Look();
    return seen.view == StatusView::ProgMode ||
           (seen.view == StatusView::Connecting && !KnownVersion(seen.version).empty());
  };
  const Clock::time_point deadline = Clock::now() + bound;
  while (!answered() && Clock::now() < deadline) {
    run.WaitForChange(
        run.Look(), [&] { return Clock::now() >= deadline; },
        std::chrono::duration_cast<std::chrono::milliseconds>(kWaitSlice));
  }
  const Seen seen = run.Look();
  Status status;
  if (seen.view == StatusView::ProgMode) status.mode = "programming";
  if (seen.view == StatusView::Connecting) status.mode = "normal";
  status.version = KnownVersion(seen.version);
  return status;
}

}  // namespace qx::cli
