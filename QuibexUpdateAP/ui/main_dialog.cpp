#include "ui/main_dialog.hpp"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device/discovery.hpp"
#include "device/reports.hpp"
#include "engine/rules.hpp"
#include "platform/system/lang.hpp"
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

// The dialog's own message: the hub's refusal began (lParam: the HidStatus why) or ended
// (lParam: HidStatus::Ok). Far from the engine's messages.
constexpr uint32_t WM_HUB_REFUSAL = 0x8020;

// The bus the engine searches, watched on the way: whether a hub that the bus lists is plugged
// in but refuses to open, from the search that finds it so until the one that opens it or no
// longer finds it listed. The engine itself tells a refusal only once; the status line follows
// it for as long as it lasts. Nothing of what passes through is changed.
class RefusalWatch final : public platform::HidBus {
 public:
  RefusalWatch(std::shared_ptr<platform::HidBus> bus,
               std::function<void(platform::HidStatus)> onChange)
      : bus_(std::move(bus)), onChange_(std::move(onChange)) {}

  std::vector<platform::HidInterfaceInfo> Enumerate() override {
    std::vector<platform::HidInterfaceInfo> found = bus_->Enumerate();
    std::set<std::string> hubs;
    for (const platform::HidInterfaceInfo& info : found) {
      if (device::ListedAsHub(info)) hubs.insert(info.path);
    }
    std::lock_guard lock(mutex_);
    hubs_ = std::move(hubs);
    if (hubs_.empty()) Change(platform::HidStatus::Ok);
    return found;
  }

  platform::HidOpenResult Open(const std::string& path) override {
    platform::HidOpenResult opened = bus_->Open(path);
    std::lock_guard lock(mutex_);
    if (hubs_.count(path) != 0) {
      if (opened.handle) {
        Change(platform::HidStatus::Ok);
      } else if (opened.status == platform::HidStatus::AccessDenied ||
                 opened.status == platform::HidStatus::InUse) {
        Change(opened.status);
      }
    }
    return opened;
  }

  std::optional<platform::HidInterfaceDetails> Describe(const std::string& path) override {
    return bus_->Describe(path);
  }
  std::shared_ptr<platform::BusChanges> Changes() override { return bus_->Changes(); }

 private:
  // With mutex_ held; the callback only posts.
  void Change(platform::HidStatus state) {
    if (state == state_) return;
    state_ = state;
    onChange_(state);
  }

  std::shared_ptr<platform::HidBus> bus_;
  std::function<void(platform::HidStatus)> onChange_;
  std::mutex mutex_;
  std::set<std::string> hubs_;
  platform::HidStatus state_ = platform::HidStatus::Ok;
};

std::shared_ptr<platform::HidBus> WatchRefusals(std::shared_ptr<platform::HidBus> bus,
                                                std::shared_ptr<platform::Dialog> dialog) {
  std::weak_ptr<platform::Dialog> weak = dialog;
  return std::make_shared<RefusalWatch>(std::move(bus), [weak](platform::HidStatus state) {
    if (auto shown = weak.lock()) {
      shown->PostMessage(WM_HUB_REFUSAL, 0, static_cast<uint32_t>(state));
    }
  });
}

}  // namespace

CQuibexUpdateAPDlg::CQuibexUpdateAPDlg(std::shared_ptr<platform::Dialog> dialog,
                                       std::shared_ptr<platform::HidBus> bus,
                                       engine::ImageLocator locateImage, uint16_t languageId,
                                       engine::SystemPorts ports)
    : dialog_(dialog),
      panel_(std::make_shared<DialogStatusPanel>(dialog, std::move(ports))),
      engine_(MakeDialogEngine(dialog, WatchRefusals(std::move(bus), dialog),
                               std::move(locateImage), panel_)),
      languageId_(languageId) {
  // Called on whichever thread found the hub refusing; ShowMessage only queues the box, so
  // nothing waits for the user to read it.
  engine_->onHubRefused = [dialog = dialog_, languageId](platform::HidStatus reason) {
    dialog->ShowMessage(kHubRefusedTitle, HubRefusedText(reason, languageId));
  };
  engine_->onHubBusy = [dialog = dialog_, languageId] {
    dialog->ShowMessage(kHubRefusedTitle,
                        LoadResourceString(res::IDS_HUB_BUSY, languageId).value_or(u""));
  };
  // The system's reason is ASCII.
  engine_->onLockUnavailable = [dialog = dialog_, languageId](const std::string& reason) {
    dialog->ShowMessage(
        kHubRefusedTitle,
        LoadResourceString(res::IDS_HUB_LOCK_UNAVAILABLE, languageId).value_or(u"") + u"\n\n" +
            std::u16string(reason.begin(), reason.end()));
  };
}

int CQuibexUpdateAPDlg::DoModal() {
  const int result = dialog_->RunModal(res::MainDialogTemplate(), *this);
  // However the dialog ended, nothing may keep the system awake or the taskbar busy.
  panel_->OnDialogEnd();
  engine::EndEngine(*engine_);
  return result;
}

void CQuibexUpdateAPDlg::OnInitDialog() { engine::RunStartUp(*engine_, *this); }

void CQuibexUpdateAPDlg::OnPostedMessage(uint32_t message, uint32_t wParam, uint32_t lParam) {
  if (message == WM_HUB_REFUSAL) {
    OnHubRefusal(static_cast<platform::HidStatus>(lParam));
  } else if (message == engine::WM_DEVICE_COMMAND) {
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
  if (engine::rules::UpdateUnderWay(engine::LookAt(*engine_))) {
    dialog_->Beep();
    return;
  }
  panel_->OnDialogEnd();
  engine::EndEngine(*engine_);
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
  // Update waits until the engine has found a hub to update and enables it: offered before
  // then, it would show for a moment at start-up, enabled and default, and then go grey.
  dialog_->EnableControl(res::IDC_UPDATE, false);
  if (auto label = LoadResourceString(res::IDS_FW_VERSION_LABEL, languageId_)) {
    dialog_->SetAccessibleLabel(res::IDC_FW_VERSION, *label);
  }
}

void CQuibexUpdateAPDlg::OnHubRefusal(platform::HidStatus state) {
  // The status line says why nothing connects, in place of "Detecting…", for as long as the hub
  // refuses; the engine goes on showing the Detecting label as before.
  const int textId = state == platform::HidStatus::AccessDenied ? res::IDS_STATUS_HUB_DENIED
                     : state == platform::HidStatus::InUse      ? res::IDS_STATUS_HUB_IN_USE
                                                                : res::IDC_ST_DETECTING;
  const auto text = LoadResourceString(textId, languageId_);
  if (!text || dialog_->GetControlText(res::IDC_ST_DETECTING) == *text) return;
  dialog_->SetControlText(res::IDC_ST_DETECTING, *text);
  ui::LayoutStatusLabel(*dialog_, res::IDC_ST_DETECTING);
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
