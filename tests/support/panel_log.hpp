// The status panel's changes as the engine means them (a view shown or hidden, Update offered or
// not, the version text, the progress), read from the headless dialog's log of the dialog's
// changes, in order. Any other change of the dialog reads as Other with its description, so that
// nothing the engine did goes unseen.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "engine/status_view.hpp"
#include "support/dialog_headless.hpp"

namespace qx::test {

struct PanelChange {
  enum class Kind { Show, Hide, Enable, Version, Progress, Other };
  Kind kind = Kind::Other;
  engine::StatusView view = engine::StatusView::None;  // Show, Hide
  int value = 0;                                       // Enable: 0 or 1; Progress: the position
  std::u16string text;                                 // Version
  std::string other;                                   // Other: the dialog's change

  static PanelChange Show(engine::StatusView view) { return {Kind::Show, view, 0, {}, {}}; }
  static PanelChange Hide(engine::StatusView view) { return {Kind::Hide, view, 0, {}, {}}; }
  static PanelChange Enable(bool enable) {
    return {Kind::Enable, engine::StatusView::None, enable, {}, {}};
  }
  static PanelChange Version(std::u16string_view text) {
    return {Kind::Version, engine::StatusView::None, 0, std::u16string(text), {}};
  }
  static PanelChange Progress(int pos) {
    return {Kind::Progress, engine::StatusView::None, pos, {}, {}};
  }

  friend bool operator==(const PanelChange&, const PanelChange&) = default;
};

PanelChange ToPanelChange(const platform::DialogChange& change);
std::vector<PanelChange> ToPanelChanges(const std::vector<platform::DialogChange>& changes);

// "show Connecting", "hide Detecting", "enable Update", "version \"V00.00\"", "progress 37".
std::string Describe(const PanelChange& change);
std::ostream& operator<<(std::ostream& out, const PanelChange& change);

}  // namespace qx::test
