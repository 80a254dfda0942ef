#include "cli/session.hpp"

#include <algorithm>
#include <optional>

#include "cli/cli.hpp"
#include "cli/interrupt.hpp"
#include "cli/status_model.hpp"
#include "device/access.hpp"
#include "device/reports.hpp"
#include "engine/engine.hpp"
#include "engine/rules.hpp"
#include "platform/system/utf8.hpp"
#include "res/firmware.hpp"

namespace qx::cli {
namespace {

using engine::StatusView;
using namespace std::chrono_literals;

// After Success the status reader shows the version the verifier's report carried; it is on its
// way already, so this is only a bound for a hub that never sends it. A hub that comes back
// under a new path after the update is read anew (the bus round, the reader's restart, its
// greeting), which on a busy machine took more than 2 s.
constexpr auto kVersionAfterSuccess = 5s;
// A Ctrl-C raises a flag that no wait hears: how often a wait looks at it.
constexpr auto kInterruptLook = 1s;
// Past the deadline with a request still open: how often the loop looks whether the hub is
// still on its port.
constexpr auto kPortLookSlice = 100ms;

using Seen = StatusModel::Seen;

// The version text when one is known.
std::string KnownVersion(const std::u16string& text) {
  return text.empty() || text == device::NO_VERSION_TEXT ? std::string() : platform::ToUtf8(text);
}

// The engine for one run, on a UI thread and a status model of its own; the workers may outlive
// the run (they hold the engine), and find the UI thread ended.
class EngineRun final : private engine::StartUpSteps {
 public:
  EngineRun(std::shared_ptr<platform::HidBus> bus, ImageBytes image,
            std::shared_ptr<platform::HubLocks> locks = nullptr,
            std::shared_ptr<platform::SleepInhibitor> sleep = nullptr)
      : thread_(std::make_shared<EngineThread>()),
        model_(std::make_shared<StatusModel>(*thread_, std::move(locks), std::move(sleep))),
        engine_(std::make_shared<engine::Engine>(thread_, model_, std::move(bus), [image] {
          return std::span<const uint8_t>(image->data(), image->size());
        })) {
    model_->FollowFailureCause(engine_->ctx.eLastFailure);
  }

  // The hub's port: its lock's name also while it is off the bus.
  void SetPlace(const std::string& location) { model_->writer().SetPlace(location); }
  ~EngineRun() {
    // The workers may outlive the run: the hub's writer lock and the hold on shutdown must not.
    model_->OnRunEnd();
    engine::EndEngine(*engine_);
    thread_->Stop();
  }

  // An Update click found another program updating the hub; nothing was sent.
  bool HubBusy() { return model_->writer().Busy(); }
  // An Update click found no lock to take at all; nothing was sent. The reason, else "".
  std::string LockUnavailable() { return model_->writer().UnavailableReason(); }

  // Runs start-up on the engine's UI thread, which then handles the engine's messages.
  bool Start() {
    engine::Engine& engine = *engine_;
    thread_->Start([this] { engine::RunStartUp(*engine_, *this); },
                   [&engine](uint32_t message, uint32_t wParam, uint32_t lParam) {
                     if (message == engine::WM_DEVICE_COMMAND) {
                       engine::OnDeviceCommand(engine, wParam, lParam);
                     } else if (message == engine::WM_ENGINE_EVENT) {
                       engine::OnEngineEvent(engine, wParam, lParam);
                     }
                   });
    return true;
  }

  Seen Look() { return model_->Look(); }

  // Waits until `until` holds for what is seen, or `bound` has passed; returns what is seen then.
  // `until` runs under the model's lock: it must not look at the model itself.
  Seen WaitFor(const std::function<bool(const Seen&)>& until, std::chrono::milliseconds bound) {
    return model_->WaitUntil(until, std::chrono::steady_clock::now() + bound);
  }

  // The same, ended also by any change to what `seen` was.
  void WaitForChange(const Seen& seen, const std::function<bool(const Seen&)>& until,
                     std::chrono::milliseconds slice) {
    WaitFor([&](const Seen& now) { return now.changes != seen.changes || until(now); }, slice);
  }

  // Presses Update as the user would: on the UI thread, only while it is enabled and the hub
  // is shown connected or in programming mode. False when the moment has passed.
  bool ClickUpdate() {
    bool clicked = false;
    engine_->ui.Run([&] {
      if (!engine::rules::ClickMayGo(engine::LookAt(*engine_))) return;
      engine::OnUpdateClicked(*engine_);
      clicked = true;
    });
    return clicked;
  }

 private:
  // The dialog's own steps of start-up: the command line has no window to set up.
  void SetIcons() override {}
  void BindControls() override {}
  void LoadStatusTexts() override {}
  void LayoutStatusLabel(StatusView) override {}

  std::shared_ptr<EngineThread> thread_;
  std::shared_ptr<StatusModel> model_;
  std::shared_ptr<engine::Engine> engine_;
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
          Result::Refused,
          "the hub did not take the image (it reported a failed programming); it stays in "
          "programming mode: run update again");
    case engine::FailureCause::BlockWrite:
      return HubOutcome::Of(Result::Failed,
                            "a block of the image could not be written: run update again");
    case engine::FailureCause::Silent:
      return HubOutcome::Of(Result::Silent, "the hub stopped answering during the update");
    case engine::FailureCause::Ignored:
      return HubOutcome::Of(Result::Failed,
                            "the hub kept answering but did not enter programming mode; nothing "
                            "was written: run update again");
    case engine::FailureCause::None:
      break;
  }
  return HubOutcome::Of(Result::Failed, "the update failed: run update again");
}

HubOutcome BusyOutcome() {
  return HubOutcome::Of(Result::Busy,
                        "another program is updating this hub; nothing was written: run update "
                        "again once it has finished");
}

HubOutcome LockUnavailableOutcome(const std::string& reason) {
  return HubOutcome::Of(Result::Failed,
                        reason +
                            "; without it another program could write to the hub at the same "
                            "time, so nothing was written");
}

// The time left until `deadline` (rounded up, so that a wait that ends then finds it passed),
// at most `most`.
std::chrono::milliseconds UntilOrAtMost(HubSession::Clock::time_point deadline,
                                        std::chrono::milliseconds most) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - HubSession::Clock::now());
  return std::clamp(left, std::chrono::milliseconds(1), most);
}

std::string Seconds(HubSession::Clock::duration duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

}  // namespace

std::string VersionImageInstalls(std::span<const uint8_t> image) {
  const std::span<const uint8_t> embedded = res::EmbeddedFirmwareImage();
  if (!std::equal(image.begin(), image.end(), embedded.begin(), embedded.end())) return {};
  return std::string(res::EmbeddedFirmwareVersion());
}

SkipRule SkipRule::For(std::span<const uint8_t> image, bool reinstall) {
  return SkipRule{reinstall ? std::string() : VersionImageInstalls(image)};
}

HubOutcome UpToDateOutcome(const std::string& version) {
  HubOutcome outcome = HubOutcome::Of(Result::UpToDate, "already up to date");
  outcome.version = version;
  outcome.fromVersion = version;
  return outcome;
}

std::string RefusedMessage(platform::HidStatus status, const std::string& path,
                           const std::string& reason) {
  switch (status) {
    case platform::HidStatus::AccessDenied:
      if (!platform::AccessDeniedIsPermission()) {
        return "access to " + path + " is denied: another program may hold the hub; close it";
      }
      // The same command as the dialog's message box gives.
      return "no permission to open " + path +
             ": install the quibexupdateap-cli package (its udev rule gives the user at the "
             "machine access), then unplug the hub and plug it in again; from a source checkout, "
             "install the udev rule with: " +
             platform::ToUtf8(device::HUB_ACCESS_COMMAND) + "; then replug the hub";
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

PastDeadline StepPastDeadline(const StatusModel::Seen& now, bool requested, bool passStarted,
                              const std::function<bool()>& hubOnPort) {
  // A write in progress is never given up on: cut short, it would leave half an image. Once the
  // last block has gone, the wait for the hub's confirmation is bounded like any other.
  if (now.view == StatusView::Updating) {
    return now.writeEnded ? PastDeadline::Silent : PastDeadline::Wait;
  }
  if (!requested || passStarted) return PastDeadline::Silent;
  // A request whose writing pass may still start is not given up on either: the status reader
  // releases the writer as soon as the hub reports programming mode, and ending the process then
  // would cut the write short. The engine ends such a request itself (Failed) when the hub stays
  // silent; a hub that is not on its port cannot be written to.
  if (!hubOnPort()) return PastDeadline::Silent;
  // Update offered again on a connected hub: the engine holds no request any more and no writing
  // pass follows, so waiting longer would wait for ever. In programming mode an offered Update
  // can be the moment before a writer that was just released shows Updating: that one waits.
  if (ReadyForUpdate(now) && now.view == StatusView::Connecting) return PastDeadline::NotStarted;
  return PastDeadline::Wait;
}

HubSession::HubSession(std::shared_ptr<device::PortBus> view, ImageBytes image, Reporter& reporter,
                       int reporterIndex, std::shared_ptr<platform::HubLocks> locks,
                       std::shared_ptr<platform::SleepInhibitor> sleep)
    : view_(std::move(view)),
      image_(std::move(image)),
      reporter_(reporter),
      index_(reporterIndex),
      locks_(std::move(locks)),
      sleep_(std::move(sleep)) {}

HubOutcome HubSession::Update(Clock::duration timeout, const SkipRule& skip) {
  EngineRun run(view_, image_, locks_, sleep_);
  run.SetPlace(view_->location());
  if (!run.Start()) return HubOutcome::Of(Result::Failed, "the engine could not be started");

  // Every wait ends within `timeout`: the one for the hub's answers before the write from the
  // start, the one for its confirmation from the last block on.
  Clock::time_point deadline = Clock::now() + timeout;
  bool writeEndSeen = false;
  Seen shown;
  StatusView reportedView = StatusView::None;
  bool first = true;
  bool requested = false;    // Update was pressed: blocks may be written from now on
  bool passStarted = false;  // the writing pass began: no other starts without a new request
  bool interruptNoted = false;
  std::string versionBefore;
  HubOutcome outcome;
  std::optional<Seen> ended;  // what was seen as the outcome was decided, where it matters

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
        outcome = HubOutcome::Of(Result::Interrupted, "interrupted before any block was written");
        break;
      }
      // A hub left in programming mode is never up to date, whatever it reports.
      if (ReadyForUpdate(now) && now.view == StatusView::Connecting &&
          skip.Skips(KnownVersion(now.version))) {
        outcome = UpToDateOutcome(KnownVersion(now.version));
        reporter_.Outcome(index_, outcome, view_->LastPath());
        return outcome;
      }
      if (ReadyForUpdate(now) && run.ClickUpdate()) {
        if (run.HubBusy()) {
          outcome = BusyOutcome();
          break;
        }
        if (const std::string reason = run.LockUnavailable(); !reason.empty()) {
          outcome = LockUnavailableOutcome(reason);
          break;
        }
        requested = true;
        versionBefore = KnownVersion(now.version);
        continue;
      }
    } else if (run.HubBusy()) {
      // The click waited for the hub to come back on its port (it re-enumerates), and found
      // another program's lock there: nothing was sent.
      outcome = BusyOutcome();
      break;
    } else if (now.view == StatusView::Success) {
      // The status reader that the verifier's refresh starts shows the new version. A hub that
      // ran the image's version before (--reinstall, a hub resumed in programming mode) shows
      // no change: the version the image installs is all there is to wait for.
      // Only the version ends the wait: the hub may show Detecting and Connecting on the way
      // (it leaves the bus), and the version is the one seen then, not a later look's, which a
      // hub gone once more would leave unknown.
      const std::string installs = VersionImageInstalls(*image_);
      const Seen after = run.WaitFor(
          [&](const Seen& seen) {
            const std::string version = KnownVersion(seen.version);
            return !version.empty() && (version != versionBefore || version == installs);
          },
          std::chrono::duration_cast<std::chrono::milliseconds>(kVersionAfterSuccess));
      report(after);
      outcome = HubOutcome::Of(Result::Updated);
      ended = after;
      break;
    } else if (now.view == StatusView::Failed) {
      outcome = FailureOutcome(now.failure);
      break;
    } else if (now.view == StatusView::Invalid) {
      outcome = HubOutcome::Of(Result::InvalidImage, "the engine refused the image");
      break;
    } else if (InterruptRequested() && !interruptNoted) {
      // Ending the process now could leave the hub with half an image.
      reporter_.Note(index_,
                     "interrupted: the image is being written; stopping once the write has "
                     "ended and the hub has confirmed it");
      interruptNoted = true;
    }

    if (now.view == StatusView::Updating) passStarted = true;
    if (now.view == StatusView::Updating && now.writeEnded && !writeEndSeen) {
      writeEndSeen = true;
      deadline = std::max(deadline, Clock::now() + timeout);
      continue;
    }
    const PastDeadline step = pastDeadline
                                  ? StepPastDeadline(now, requested, passStarted,
                                                     [&] { return !view_->Enumerate().empty(); })
                                  : PastDeadline::Wait;
    if (step == PastDeadline::Silent) {
      outcome = HubOutcome::Of(
          Result::Silent,
          writeEndSeen && now.view == StatusView::Updating
              ? "the hub took every block but did not confirm the image within " +
                    Seconds(timeout) + "; run update again"
          : requested ? "no outcome within " + Seconds(timeout) + ": the hub stopped answering"
                      : "the hub did not answer within " + Seconds(timeout));
      break;
    }
    if (step == PastDeadline::NotStarted) {
      outcome = HubOutcome::Of(Result::Failed,
                               "the hub was asked to take the image but the update did not start "
                               "within " +
                                   Seconds(timeout) + "; nothing was written: run update again");
      break;
    }

    // Past the deadline only a change can end the wait: the loop then looks at the port again.
    run.WaitForChange(
        now,
        [&](const Seen&) {
          return (InterruptRequested() && !interruptNoted) ||
                 (!pastDeadline && Clock::now() >= deadline);
        },
        pastDeadline ? std::chrono::duration_cast<std::chrono::milliseconds>(kPortLookSlice)
                     : UntilOrAtMost(deadline, kInterruptLook));
  }

  outcome.version = KnownVersion((ended ? *ended : run.Look()).version);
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
        run.Look(), [&](const Seen&) { return Clock::now() >= deadline; },
        std::chrono::duration_cast<std::chrono::milliseconds>(kInterruptLook));
  }
  const Seen seen = run.Look();
  Status status;
  if (seen.view == StatusView::ProgMode) status.mode = "programming";
  if (seen.view == StatusView::Connecting) status.mode = "normal";
  status.version = KnownVersion(seen.version);
  return status;
}

}  // namespace qx::cli
