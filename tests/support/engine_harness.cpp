/*
 * Sets up test rigs around a dialog that runs on its own UI thread: one drives a single worker on
 * a bare engine, the other the whole program. A test acts through the dialog and the simulated hub
 * and reads results back from the dialog's controls and logs, with bounded waits that turn a
 * timeout into a test failure. Both destructors join the UI thread first, because it calls into
 * the client or program that is destroyed next.
 */
#include "support/engine_harness.hpp"

#include <map>

#include "device/discovery.hpp"
#include "res/dialog_template.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "support/hub_checks.hpp"
#include "support/wait.hpp"

namespace qx::test {

using engine::StatusView;

// The route flags are plain bools read on the UI thread, so a test sets them before it starts
// anything that posts.
void RoutingClient::OnPostedMessage(uint32_t message, uint32_t wParam, uint32_t lParam) {
  if (message == engine::WM_DEVICE_COMMAND && routeDeviceCommands) {
    engine::OnDeviceCommand(engine_, wParam, lParam);
  } else if (message == engine::WM_ENGINE_EVENT && routeEngineEvents) {
    engine::OnEngineEvent(engine_, wParam, lParam);
  }
}

void RoutingClient::OnClicked(int controlId) {
  if (controlId == res::IDC_UPDATE) engine::OnUpdateClicked(engine_);
}

// The initialisers rely on the declaration order: dialog and bus exist before the engine, and the
// engine before the client that refers to it. The labels are hidden only after Start, because the
// template shows them.
WorkerBench::WorkerBench(engine::ImageLocator image)
    : engine(ui::MakeDialogEngine(dialog, bus, std::move(image))),
      ctx(engine->ctx),
      client(std::make_unique<RoutingClient>(*engine)) {
  EXPECT_TRUE(dialog->Start(res::MainDialogTemplate(), *client));
  engine->panel.HideAll();
  engine->ctx.bFinishIdle = 1;
}

// Joins only the UI thread. A worker still running holds the engine and its own flag through its
// captures.
WorkerBench::~WorkerBench() {
  dialog->EndAndJoin();
  hub.Remove();
}

platform::HidHandle WorkerBench::Open() { return test::OpenTargetDevice(*bus); }

// Each run gets a new flag, which the lambda shares, so a worker from an earlier run that returns
// late cannot mark this one as done.
void WorkerBench::Run(engine::WorkerProc proc, platform::AutoResetEvent& start) {
  done_ = std::make_shared<std::atomic<bool>>(false);
  platform::StartWorker([keep = engine, proc, done = done_] {
    proc(*keep);
    done->store(true);
  });
  start.Set();
}

// Setting the flag does not wake the dialog, so this relies on WaitUntil also testing every few
// milliseconds.
bool WorkerBench::WaitWorkerDone() {
  const bool ok = dialog->WaitUntil([&] { return done_->load(); });
  EXPECT_TRUE(ok) << "the worker never returned";
  return ok;
}

std::u16string WorkerBench::VersionText() { return dialog->GetControlText(res::IDC_FW_VERSION); }

int WorkerBench::Progress() { return dialog->GetProgressPos(res::IDC_PROGRESS); }

// An empty observer has to be passed on as empty: wrapped in the lambda, it would look set and
// throw at the next change.
void WorkerBench::SetPanelObserver(std::function<void(const PanelChange&)> observer) {
  if (!observer) {
    dialog->SetChangeObserver({});
    return;
  }
  dialog->SetChangeObserver([observer = std::move(observer)](const platform::DialogChange& change) {
    observer(ToPanelChange(change));
  });
}

void WorkerBench::OnUi(const std::function<void()>& fn) { dialog->RunOnUiThread(fn); }

// Lists the lParam of each match in the order handled; a message still in the queue is not in it
// yet.
static std::vector<uint32_t> Posted(platform::HeadlessDialog& dialog, uint32_t message) {
  std::vector<uint32_t> codes;
  for (const platform::DialogInput& input : dialog.Inputs()) {
    if (input.kind == platform::DialogInput::Kind::Posted && input.message == message) {
      codes.push_back(input.lParam);
    }
  }
  return codes;
}

std::vector<uint32_t> WorkerBench::PostedEvents() {
  return Posted(*dialog, engine::WM_ENGINE_EVENT);
}

std::vector<uint32_t> WorkerBench::PostedCommands() {
  return Posted(*dialog, engine::WM_DEVICE_COMMAND);
}

// The count is a total since the dialog started: with 2 events already handled, a count of 3 waits
// for one more.
bool WorkerBench::WaitForEvents(size_t count) {
  const bool ok = dialog->WaitUntil([&] { return PostedEvents().size() >= count; });
  EXPECT_TRUE(ok) << "waited for " << count << " engine events, saw " << PostedEvents().size();
  return ok;
}

engine::ImageLocator ProgramRun::DefaultImage() {
  return [] { return res::EmbeddedFirmwareImage(); };
}

// The hub expects the embedded image whichever locator is passed. The probe calls Shown, which
// needs the program to exist.
ProgramRun::ProgramRun(engine::ImageLocator image)
    : program(std::make_unique<ui::CQuibexUpdateAPDlg>(
          dialog, bus, std::move(image), 0x0409, engine::SystemPorts{sleep, taskbar, locks})) {
  hub.SetExpectedImage(res::EmbeddedFirmwareImage());
  sleep->SetProbe([this] { return Shown(); });
}

ProgramRun::~ProgramRun() {
  dialog->EndAndJoin();
  hub.Remove();
}

// A failed assertion leaves only this function, so StartGreeted still goes on to its own waits.
void ProgramRun::Start() {
  ASSERT_TRUE(dialog->Start(res::MainDialogTemplate(), *program)) << "the dialog never showed";
}

std::u16string ProgramRun::VersionText() { return dialog->GetControlText(res::IDC_FW_VERSION); }

int ProgramRun::Progress() { return dialog->GetProgressPos(res::IDC_PROGRESS); }

bool ProgramRun::UpdateEnabled() { return dialog->IsControlEnabled(res::IDC_UPDATE); }

void ProgramRun::StartGreeted() {
  hub.Attach(bus);
  Start();
  ASSERT_TRUE(WaitForView(StatusView::Connecting));
  ASSERT_TRUE(dialog->WaitUntil([&] { return VersionText() == u"V01.1"; }));
  ASSERT_TRUE(dialog->WaitUntil([&] { return UpdateEnabled(); }));
}

// Looks at the current view, not the log, so a view that comes and goes between two tests can be
// missed.
bool ProgramRun::WaitForView(StatusView view, std::chrono::milliseconds bound) {
  const bool ok = dialog->WaitUntil([&] { return Shown() == view; }, bound);
  EXPECT_TRUE(ok) << "waited for " << engine::StatusViewName(view) << ", but "
                  << engine::StatusViewName(Shown()) << " is shown; the dialog's changes:\n"
                  << dialog->DescribeChanges();
  return ok;
}

void ProgramRun::ExpectAtMostOneLabelEverShown() {
  std::map<int, bool> shown;
  // The map is both the starting state and the filter: changes to controls that are not in it are
  // skipped below.
  for (StatusView view : engine::ALL_STATUS_VIEWS) shown[ui::StatusLabelId(view)] = true;
  const std::vector<platform::DialogChange> changes = dialog->Changes();
  // The template shows all seven until start-up has hidden them, before the dialog is visible.
  bool hiddenOnce = false;
  for (size_t i = 0; i < changes.size(); ++i) {
    const platform::DialogChange& change = changes[i];
    if (change.kind != platform::ChangeKind::Show || !shown.count(change.id)) continue;
    shown[change.id] = change.value != 0;
    int count = 0;
    for (const auto& [id, on] : shown) count += on;
    if (count == 0) hiddenOnce = true;
    // During start-up the count falls from seven to 0 without a failure. After that, showing a
    // second label before hiding the first gives 2 and fails.
    if (hiddenOnce && count > 1) {
      ADD_FAILURE() << "two labels shown after change " << i << ":\n"
                    << platform::Describe(std::vector(changes.begin(), changes.begin() + i + 1));
      return;
    }
  }
}

}  // namespace qx::test
