/*
 * Translates raw dialog changes into the status panel's terms, and those into text. ToPanelChange
 * matches the kind of change together with the control's id, ToPanelChanges applies it to a whole
 * log, one entry out for each entry in and in the same order, and the stream operator prints
 * through Describe.
 */
#include "support/panel_log.hpp"

#include <ostream>

#include "platform/system/utf8.hpp"
#include "res/resource_ids.hpp"
#include "ui/status_panel.hpp"

namespace qx::test {

PanelChange ToPanelChange(const platform::DialogChange& change) {
  using platform::ChangeKind;
  if (change.kind == ChangeKind::Show) {
    for (engine::StatusView view : engine::ALL_STATUS_VIEWS) {
      // The label's id is mapped back to its view by trying each view. A Show of a control that is
      // no status label matches none, leaves the loop and ends as Other below.
      if (ui::StatusLabelId(view) != change.id) continue;
      return change.value ? PanelChange::Show(view) : PanelChange::Hide(view);
    }
  }
  if (change.kind == ChangeKind::Enable && change.id == res::IDC_UPDATE) {
    return PanelChange::Enable(change.value != 0);
  }
  if (change.kind == ChangeKind::Text && change.id == res::IDC_FW_VERSION) {
    return PanelChange::Version(change.text);
  }
  if (change.kind == ChangeKind::ProgressPos && change.id == res::IDC_PROGRESS) {
    return PanelChange::Progress(change.value);
  }
  // The kind is already Other by default, so only the description needs filling in.
  PanelChange other;
  other.other = platform::Describe(change);
  return other;
}

std::vector<PanelChange> ToPanelChanges(const std::vector<platform::DialogChange>& changes) {
  std::vector<PanelChange> panel;
  for (const platform::DialogChange& change : changes) panel.push_back(ToPanelChange(change));
  return panel;
}

std::string Describe(const PanelChange& change) {
  switch (change.kind) {
    case PanelChange::Kind::Show:
      return std::string("show ") + engine::StatusViewName(change.view);
    case PanelChange::Kind::Hide:
      return std::string("hide ") + engine::StatusViewName(change.view);
    case PanelChange::Kind::Enable:
      return change.value ? "enable Update" : "disable Update";
    case PanelChange::Kind::Version:
      return "version \"" + platform::ToUtf8(change.text) + "\"";
    case PanelChange::Kind::Progress:
      return "progress " + std::to_string(change.value);
    case PanelChange::Kind::Other:
      // Leaves the switch for the shared return below, which also serves a value outside the
      // enumeration.
      break;
  }
  return "other: " + change.other;
}

std::ostream& operator<<(std::ostream& out, const PanelChange& change) {
  return out << Describe(change);
}

}  // namespace qx::test
