// Identifiers of the dialog, its controls and the program's resources. Each localized string
// has the number of the control that shows it.
#pragma once

namespace qx::res {

inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDR_FIRMWARE = 130;
inline constexpr int IDD_UPDATE_DIALOG = 102;

inline constexpr int IDC_MODEL_TEXT = 1000;
inline constexpr int IDC_FW_VERSION = 1001;
inline constexpr int IDC_ST_SUCCESS = 1002;
inline constexpr int IDC_UPDATE = 1003;
inline constexpr int IDC_NOTICE = 1004;
inline constexpr int IDC_PROGRESS = 1005;
inline constexpr int IDC_ST_FAILED = 1006;
inline constexpr int IDC_ST_PROGMODE = 1007;
inline constexpr int IDC_ST_INVALID = 1008;
inline constexpr int IDC_ST_UPDATING = 1009;
inline constexpr int IDC_ST_CONNECTING = 1010;
inline constexpr int IDC_ST_DETECTING = 1012;
// Texts of the message box that says why a plugged-in hub cannot be opened: this user may not
// open it, or another program holds it. Strings only; no control shows them.
inline constexpr int IDS_HUB_ACCESS_DENIED = 1014;
inline constexpr int IDS_HUB_IN_USE = 1015;
// Another program is updating the hub: nothing was written.
inline constexpr int IDS_HUB_BUSY = 1016;
// The system gives no writer lock for the hub: nothing was written.
inline constexpr int IDS_HUB_LOCK_UNAVAILABLE = 1017;
// What a screen reader says before the version text: "Firmware version".
inline constexpr int IDS_FW_VERSION_LABEL = 1019;
// The status line in place of "Detecting…" while a plugged-in hub cannot be opened: this user
// may not open it, or another program holds it.
inline constexpr int IDS_STATUS_HUB_DENIED = 1020;
inline constexpr int IDS_STATUS_HUB_IN_USE = 1021;

}  // namespace qx::res
