/*
 * Holds the main dialog's layout as compile-time constants: a table of controls and a template
 * that takes in that table. The accessor returns a reference to the one static template, so it
 * stays valid for the whole run.
 */
#include "res/dialog_template.hpp"

#include "res/resource_ids.hpp"

namespace qx::res {
namespace {

using platform::ControlKind;
using platform::ControlTemplate;

// After the text come left, top, width and height: the Update button at 138, 30 sized 49 by 17
// ends at 187, 47.
constexpr ControlTemplate kControls[] = {
    {IDC_ST_SUCCESS, ControlKind::Label, u"Update successful", 159, 0, 12, 8},
    {IDC_UPDATE, ControlKind::PushButton, u"Update", 138, 30, 49, 17},
    {IDC_NOTICE, ControlKind::Label, u"\u00A9 2026 QuibexUpdateAP developers", 22, 64, 163, 8},
    {IDC_PROGRESS, ControlKind::ProgressBar, u"", 22, 50, 164, 6},
    {IDC_MODEL_TEXT, ControlKind::Label, u"Android AOA/OTG HUB", 23, 13, 76, 8},
    {IDC_FW_VERSION, ControlKind::Label, u"V00.00", 109, 13, 24, 8},
    {IDC_ST_FAILED, ControlKind::Label, u"Update failed, please execute again?", 51, 0, 17, 8},
    {IDC_ST_UPDATING, ControlKind::Label, u"Updating\u2026..please do not remove device", 125, 0,
     18, 8},
    {IDC_ST_PROGMODE, ControlKind::Label, u"Device is updating\u2026", 105, 0, 16, 8},
    {IDC_ST_INVALID, ControlKind::Label,
     u"Software update tool is invalid. Please download software update tool again.", 93, 0, 15, 8},
    {IDC_ST_CONNECTING, ControlKind::Label, u"Connecting device\u2026", 73, 0, 15, 8},
    {IDC_ST_DETECTING, ControlKind::Label, u"Detecting\u2026", 145, 0, 10, 8},
};

// Width 210 and height 77 bound the controls above; the lowest, the notice, ends at 64 + 8 = 72.
constexpr platform::DialogTemplate kMainDialog = {
    u"RAR Iraviv - v01.1", 210, 77, u"MS Shell Dlg", 8, kControls,
};

}  // namespace

const platform::DialogTemplate& MainDialogTemplate() { return kMainDialog; }

}  // namespace qx::res
