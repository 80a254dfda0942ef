// The program's one dialog: start-up, the two private messages, the Update button and the
// closing rule, on whichever dialog backend the program was built with.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/engine.hpp"
#include "platform/dialog/dialog.hpp"
#include "platform/hid/hid.hpp"
#include "ui/status_panel.hpp"

namespace qx::ui {

class CQuibexUpdateAPDlg final : public platform::DialogClient, private engine::StartUpSteps {
 public:
  CQuibexUpdateAPDlg(std::shared_ptr<platform::Dialog> dialog,
                     std::shared_ptr<platform::HidBus> bus, engine::ImageLocator locateImage,
                     uint16_t languageId, engine::SystemPorts ports = {});

  // Runs the dialog until it ends; returns what the dialog layer returned.
  int DoModal();

  engine::Engine& engine() { return *engine_; }

  // DialogClient
  void OnInitDialog() override;
  void OnPostedMessage(uint32_t message, uint32_t wParam, uint32_t lParam) override;
  void OnClicked(int controlId) override;
  void OnCloseRequest(platform::CloseRequest request) override;
  void OnDpiChanged() override;

 private:
  // StartUpSteps
  void SetIcons() override;
  void BindControls() override;
  void LoadStatusTexts() override;
  void LayoutStatusLabel(engine::StatusView view) override;

  // The Detecting label's text while a plugged-in hub refuses to open (`state` why), and back.
  void OnHubRefusal(platform::HidStatus state);

  std::shared_ptr<platform::Dialog> dialog_;
  std::shared_ptr<DialogStatusPanel> panel_;
  // Shared with every worker and never freed before they are: workers may outlive the dialog.
  std::shared_ptr<engine::Engine> engine_;
  uint16_t languageId_;
};

// The application: runs the main dialog once and ends when it ends.
class CQuibexUpdateAPApp {
 public:
  CQuibexUpdateAPApp(std::shared_ptr<platform::Dialog> dialog,
                     std::shared_ptr<platform::HidBus> bus, engine::SystemPorts ports = {});
  // Runs the dialog to its end; always false, so the program then exits.
  bool InitInstance();

 private:
  std::shared_ptr<platform::Dialog> dialog_;
  std::shared_ptr<platform::HidBus> bus_;
  engine::SystemPorts ports_;
};

}  // namespace qx::ui
