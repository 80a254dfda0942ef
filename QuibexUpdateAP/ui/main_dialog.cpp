#include "ui/main_dialog.hpp"

#include "platform/lang.hpp"
#include "res/dialog_template.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "ui/layout.hpp"
#include "ui/texts.hpp"

namespace qx::ui {
namespace {

// Results of the dialog, as the base dialog's commands name them.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

}  // namespace

CQuibexUpdateAPDlg::CQuibexUpdateAPDlg(std::shared_ptr<platform::Dialog> dialog,
                                       std::shared_ptr<platform::HidBus> bus,
                                       engine::ImageLocator locateImage, uint16_t languageId,
                                       engine::SystemPorts ports)
    : dialog_(dialog),
      panel_(std::make_shared<DialogStatusPanel>(dialog, std::move(ports))),
      engine_(MakeDialogEngine(std::move(dialog), std::move(bus), std::move(locateImage), panel_)),
      languageId_(languageId) {
  // Called on whichever thread found the hub refusing; ShowMessage only queues the box, so
  // nothing waits for the user to read it.
  engine_->onHubRefused = [dialog = dialog_, languageId](platform::HidStatus reason) {
    dialog->ShowMessage(kHubRefusedTitle, HubRefusedText(reason, languageId));
  };
}

int CQuibexUpdateAPDlg::DoModal() {
  const int result = dialog_->RunModal(res::MainDialogTemplate(), *this);
  // However the dialog ended, nothing may keep the system awake or the taskbar busy.
  panel_->OnDialogEnd();
  return result;
}

void CQuibexUpdateAPDlg::OnInitDialog() { engine::RunStartUp(*engine_, *this); }

void CQuibexUpdateAPDlg::OnPostedMessage(uint32_t message, uint32_t wParam, uint32_t lParam) {
  if (message == engine::WM_DEVICE_COMMAND) {
    engine::OnDeviceCommand(*engine_, wParam, lParam);
  } else if (message == engine::WM_ENGINE_EVENT) {
    engine::OnEngineEvent(*engine_, wParam, lParam);
  }
}

void CQuibexUpdateAPDlg::OnClicked(int controlId) {
  if (controlId == res::IDC_UPDATE) engine::OnUpdateClicked(*engine_);
}

void CQuibexUpdateAPDlg::OnCloseRequest(platform::CloseRequest request) {
  // Ending while blocks are written would leave the device with half an image, so every way of
  // closing, the keys included, is refused while Updating is shown, with the system's warning
  // sound so that the user knows the request came and was turned down.
  if (engine_->panel.IsShown(engine::StatusView::Updating)) {
    dialog_->Beep();
    return;
  }
  panel_->OnDialogEnd();
  dialog_->EndDialog(request == platform::CloseRequest::Enter ? IDOK : IDCANCEL);
}

void CQuibexUpdateAPDlg::OnDpiChanged() {
  // The texts were placed by their measure in the old font; the system scaled the controls but
  // not that decision.
  ui::FitModelLine(*dialog_);
  for (engine::StatusView view : engine::ALL_STATUS_VIEWS) LayoutStatusLabel(view);
}

void CQuibexUpdateAPDlg::SetIcons() {
  dialog_->SetIcon(platform::IconSize::Big);
  dialog_->SetIcon(platform::IconSize::Small);
}

void CQuibexUpdateAPDlg::BindControls() {
  // The engine reaches every control by its id through the dialog layer, so there is nothing to
  // look up and keep here.
}

void CQuibexUpdateAPDlg::LoadStatusTexts() {
  ui::LoadStatusTexts(*dialog_, languageId_);
  // The model line's text never changes, but the dialog font it is drawn in does.
  ui::FitModelLine(*dialog_);
}

void CQuibexUpdateAPDlg::LayoutStatusLabel(engine::StatusView view) {
  ui::LayoutStatusLabel(*dialog_, StatusLabelId(view));
}

CQuibexUpdateAPApp::CQuibexUpdateAPApp(std::shared_ptr<platform::Dialog> dialog,
                                       std::shared_ptr<platform::HidBus> bus,
                                       engine::SystemPorts ports)
    : dialog_(std::move(dialog)), bus_(std::move(bus)), ports_(std::move(ports)) {}

bool CQuibexUpdateAPApp::InitInstance() {
  CQuibexUpdateAPDlg dlg(
      dialog_, bus_, [] { return res::EmbeddedFirmwareImage(); },
      platform::GetUserDefaultUILanguage(), ports_);
  dlg.DoModal();
  return false;
}

}  // namespace qx::ui
