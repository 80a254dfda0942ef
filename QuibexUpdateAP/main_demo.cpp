// The demo: the real dialog and engine updating a simulated hub, so that detection, the
// progress bar and the success can be watched without the device.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/dialog_gtk.hpp"
#include "platform/hid.hpp"
#include "res/firmware.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"
#include "ui/main_dialog.hpp"

namespace {

constexpr auto kReportTime = std::chrono::milliseconds(1);

// The simulated hub takes a report at once; a real one takes one per interval of its
// interrupt endpoint, a millisecond at full speed. Without that the image would be written
// before anyone could see the progress bar move.
class PacedDevice final : public qx::platform::HidDevice {
 public:
  explicit PacedDevice(qx::platform::HidHandle inner) : inner_(std::move(inner)) {}
  bool GetAttributes(qx::platform::HidAttributes& attrs) override {
    return inner_->GetAttributes(attrs);
  }
  qx::platform::IoResult Write(qx::platform::OutputReport report) override {
    std::this_thread::sleep_for(kReportTime);
    return inner_->Write(report);
  }
  qx::platform::IoResult Read(qx::platform::InputReportBuffer report) override {
    return inner_->Read(report);
  }

 private:
  qx::platform::HidHandle inner_;
};

class PacedBus final : public qx::platform::HidBus {
 public:
  explicit PacedBus(std::shared_ptr<qx::platform::HidBus> inner) : inner_(std::move(inner)) {}
  std::vector<std::string> Enumerate() override { return inner_->Enumerate(); }
  qx::platform::HidHandle Open(const std::string& path) override {
    qx::platform::HidHandle handle = inner_->Open(path);
    return handle ? std::make_shared<PacedDevice>(std::move(handle)) : nullptr;
  }

 private:
  std::shared_ptr<qx::platform::HidBus> inner_;
};

}  // namespace

int main() {
  // The program takes no command line; GTK gets none either.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("QuibexUpdateAP: no display to show the dialog on\n", stderr);
    return EXIT_FAILURE;
  }

  // A hub in normal mode with V01.1 that reports V01.2 once it holds the program's own image,
  // answering each report a millisecond late. Never freed: the workers use it until the
  // process ends.
  auto bus = std::make_shared<qx::sim::SimBus>();
  auto* hub = new qx::sim::SimHub();
  hub->SetMode(1);
  hub->SetVersion({0x01, 0x10});
  hub->SetNewVersion({0x01, 0x20});
  hub->SetExpectedImage(qx::res::EmbeddedFirmwareImage());
  hub->SetReportDelay(kReportTime);
  hub->SetRecording(false);
  hub->Attach(bus);

  qx::ui::CQuibexUpdateAPApp app(std::make_shared<qx::platform::GtkDialog>(),
                                 std::make_shared<PacedBus>(bus));
  app.InitInstance();

  // The workers may be anywhere (a blocking read, a wait, a pause); they end with the process,
  // before any static destructor could pull something from under them.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
