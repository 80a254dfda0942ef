// qx-vm-engine: the whole dialog program, headless, on the system's hidraw bus (or, with --sim,
// on a simulated hub), for the virtual-machine tests. It waits for the hub, presses Update once
// the hub is greeted and waits for "Update successful". Every step goes to stdout as
// "engine: EVENT t=NANOSECONDS" on CLOCK_MONOTONIC, the clock the gadget hub writes its events
// with, so that a script can measure from the gadget's bind to the first Connecting and from the
// last block to the success.
//
//   qx-vm-engine [--connect-only] [--bound SECONDS]   the system's hidraw bus
//   qx-vm-engine --idle SECONDS                        connects, then counts the threads' wake-ups
//                                                      while the hub stays connected and quiet
//   qx-vm-engine --sim [--attach-after MS]             a simulated hub plugged in after MS
// Exit 0 when it got where it was asked to, 1 otherwise (with the dialog's changes on stderr).
#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device/reports.hpp"
#include "device/trace_bus.hpp"
#include "engine/context.hpp"
#include "platform/hid/hid.hpp"
#include "res/dialog_template.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"
#include "support/dialog_headless.hpp"
#include "ui/main_dialog.hpp"
#include "ui/status_panel.hpp"
#include "ui/system_program.hpp"

namespace {

using qx::engine::StatusView;

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::mutex gOutMutex;

// Every thread's context switches so far, but this (the main) thread's, which only sleeps.
long long ContextSwitches() {
  long long total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  const std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.' || self == entry->d_name) continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atoll(line.substr(line.find(':') + 1).c_str());
      }
    }
  }
  closedir(tasks);
  return total;
}

void Event(const char* what, long long t = NowNs()) {
  std::lock_guard lock(gOutMutex);
  std::printf("engine: %s t=%lld\n", what, t);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The image to write: the embedded one unless --image names another (a short one makes the
  // timing runs quick; the time from the last block to the success does not depend on it).
  static std::vector<uint8_t> image;
  bool sim = false, connectOnly = false;
  int idleSeconds = 0;
  int boundSeconds = 120, attachAfterMs = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sim") {
      sim = true;
    } else if (a == "--connect-only") {
      connectOnly = true;
    } else if (a == "--idle" && i + 1 < argc) {
      idleSeconds = std::atoi(argv[++i]);
      connectOnly = true;
    } else if (a == "--bound" && i + 1 < argc) {
      boundSeconds = std::atoi(argv[++i]);
    } else if (a == "--attach-after" && i + 1 < argc) {
      attachAfterMs = std::atoi(argv[++i]);
    } else if (a == "--image" && i + 1 < argc) {
      std::ifstream in(argv[++i], std::ios::binary);
      image.assign(std::istreambuf_iterator<char>(in), {});
      if (image.empty()) {
        std::fprintf(stderr, "qx-vm-engine: cannot read the image %s\n", argv[i]);
        return 2;
      }
    } else {
      std::fputs(
          "usage: qx-vm-engine [--sim [--attach-after MS]] [--connect-only] [--bound S] "
          "[--image FILE]\n",
          stderr);
      return 2;
    }
  }
  const auto bound = std::chrono::seconds(boundSeconds);
  if (image.empty()) {
    const auto embedded = qx::res::EmbeddedFirmwareImage();
    image.assign(embedded.begin(), embedded.end());
  }

  std::shared_ptr<qx::platform::HidBus> bus;
  qx::engine::SystemPorts ports;
  std::shared_ptr<qx::sim::SimBus> simBus;
  // Never destroyed: workers may still use it when the program ends.
  auto* hub = new qx::sim::SimHub();
  if (sim) {
    simBus = std::make_shared<qx::sim::SimBus>();
    // Recorded where QUIBEXUPDATEAP_TRACE names a file, as the dialog program's bus is.
    bus = qx::device::TraceFromEnvironment(simBus, "qx-vm-engine");
    hub->SetExpectedImage(image);
  } else {
    // Assembled as the dialog program is: its bus (and trace) and the hub's writer lock that
    // every program on the machine shares. The machine has no logind to hold off sleep.
    qx::ui::SystemProgram system = qx::ui::AssembleSystemProgram(nullptr, nullptr, "qx-vm-engine");
    bus = std::move(system.bus);
    ports = std::move(system.ports);
  }

  auto dialog = qx::platform::MakeHeadlessDialog();
  auto program = std::make_unique<qx::ui::CQuibexUpdateAPDlg>(
      dialog, bus, [] { return std::span<const uint8_t>(image); }, 0x0409, ports);
  const int connectingLabel = qx::ui::StatusLabelId(StatusView::Connecting);
  const int successLabel = qx::ui::StatusLabelId(StatusView::Success);
  std::atomic<bool> connected{false}, succeeded{false};
  // On the UI thread, right as the label is shown.
  dialog->SetChangeObserver([&](const qx::platform::DialogChange& change) {
    if (change.kind != qx::platform::ChangeKind::Show || !change.value) return;
    if (change.id == connectingLabel && !connected.exchange(true)) Event("connecting");
    if (change.id == successLabel && !succeeded.exchange(true)) Event("success");
  });

  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "qx-vm-engine: %s; the dialog's changes:\n%s\n", what,
                 dialog->DescribeChanges().c_str());
    if (sim) {
      const qx::sim::HubRecord r = hub->Record();
      std::fprintf(stderr,
                   "the simulated hub: mode %u, attached %d, blocks %u, results %u; received "
                   "0D x%zu, 08 x%zu, 14 x%zu, 0B x%zu, 0E x%zu, 0F x%zu\n",
                   unsigned{r.mode}, int{r.attached}, r.blocksStored, r.resultsAnswered,
                   r.Count(0x0D), r.Count(0x08), r.Count(0x14), r.Count(0x0B), r.Count(0x0E),
                   r.Count(0x0F));
    }
    std::fflush(nullptr);
    std::_Exit(1);
  };

  Event("start");
  if (!dialog->Start(qx::res::MainDialogTemplate(), *program)) fail("the dialog never showed");
  std::thread attacher;
  if (sim) {
    attacher = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(attachAfterMs));
      Event("attach");
      hub->Attach(simBus);
      const auto blocks = (image.size() + 31) / 32;
      if (hub->WaitUntil([&](const qx::sim::HubRecord& r) { return r.blocksStored >= blocks; },
                         std::chrono::seconds(120))) {
        Event("last-block");
      }
    });
  }

  const auto messageBoxShown = [&] {
    for (const auto& input : dialog->Inputs()) {
      if (input.kind == qx::platform::DialogInput::Kind::Message) return true;
    }
    return false;
  };
  bool toldBox = false;
  if (!dialog->WaitUntil(
          [&] {
            if (!toldBox && messageBoxShown()) {
              toldBox = true;
              Event("message-box");
            }
            return connected.load() && program->engine().panel.Shown() == StatusView::Connecting &&
                   dialog->GetControlText(qx::res::IDC_FW_VERSION) != qx::device::NO_VERSION_TEXT &&
                   dialog->IsControlEnabled(qx::res::IDC_UPDATE);
          },
          bound)) {
    fail("the hub was never greeted");
  }
  Event("greeted");
  if (idleSeconds > 0) {
    // What a connected hub that says nothing costs: the program's threads' wake-ups (context
    // switches, every thread's), counted by the kernel over the idle time.
    const long long before = ContextSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const long long woke = ContextSwitches() - before;
    std::printf("engine: idle-connected wake-ups %lld in %d s (%.1f/s)\n", woke, idleSeconds,
                static_cast<double>(woke) / idleSeconds);
  }
  if (!connectOnly) {
    dialog->Click(qx::res::IDC_UPDATE);
    if (!dialog->WaitUntil([&] { return succeeded.load(); }, bound)) fail("no success");
    // The status reader then shows the new version.
    if (!dialog->WaitUntil(
            [&] { return dialog->GetControlText(qx::res::IDC_FW_VERSION) == u"V01.2"; },
            std::chrono::seconds(10))) {
      fail("the new version was never shown");
    }
    Event("new-version");
  }
  if (attacher.joinable()) attacher.join();
  std::fflush(nullptr);
  std::_Exit(0);
}
