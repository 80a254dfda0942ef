// The tests that run on every backend, on the headless dialog: user input as its simulated
// input, no focus, no pictures.
#include <thread>

#include "support/dialog_headless.hpp"
#include "toolkit/toolkit.hpp"

namespace qx::test {
namespace {

// Adapts the headless dialog to the toolkit interface that the shared tests drive. Run keeps the
// dialog's modal loop on the calling thread and the test's driver on a second one. The input
// methods queue a close request and then wait until the dialog is idle, so its effects can be
// checked as soon as they return. All methods share the one dialog_.
class HeadlessToolkit final : public Toolkit {
 public:
  std::string Name() const override { return "headless"; }
  platform::DialogBase& Dialog() override { return *dialog_; }
  std::shared_ptr<platform::Dialog> SharedDialog() override { return dialog_; }
  int Run(const platform::DialogTemplate& tmpl, platform::DialogClient& client,
          const std::function<void()>& driver) override {
    // The driver needs its own thread because RunModal blocks this one. When the driver returns,
    // the dialog is ended with -2, so a test that leaves it open does not block here for good.
    std::thread thread([&] {
      driver();
      dialog_->RunOnUiThread([&] { dialog_->EndDialog(-2); });
    });
    const int result = dialog_->RunModal(tmpl, client);
    // The thread uses driver and this object by reference, so it must finish before Run returns;
    // destroying a std::thread that is still joinable would also terminate the program.
    thread.join();
    return result;
  }
  void PressKey(Key key) override {
    // Tab queues nothing and only waits for idle. Enter becomes an Enter close request, and
    // whatever other key is passed becomes Escape.
    if (key != Key::Tab) {
      dialog_->RequestClose(key == Key::Enter ? platform::CloseRequest::Enter
                                              : platform::CloseRequest::Escape);
    }
    dialog_->WaitIdle();
  }
  void CloseButton() override {
    dialog_->RequestClose(platform::CloseRequest::System);
    dialog_->WaitIdle();
  }
  std::string OpenMessageBox() override { return {}; }
  void CloseMessageBoxes() override {}
  int FocusedControl() override { return -1; }
  std::vector<int> ReadingOrder() override { return {}; }
  int ScalePercent() override { return 100; }
  size_t QueuedCalls() override { return dialog_->QueuedCalls(); }
  bool Running() override { return dialog_->phase() == platform::HeadlessDialog::Phase::Running; }
  void Screenshot(const std::string&) override {}

 private:
  std::shared_ptr<platform::HeadlessDialog> dialog_ = platform::MakeHeadlessDialog();
};

}  // namespace

std::unique_ptr<Toolkit> MakeToolkit() { return std::make_unique<HeadlessToolkit>(); }

}  // namespace qx::test
