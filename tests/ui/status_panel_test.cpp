#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "res/resource_ids.hpp"
#include "support/engine_harness.hpp"

namespace qx::ui {
namespace {

using engine::StatusPanel;
using engine::StatusView;
using platform::DialogChange;

// While nothing is attached the presence monitor and the status reader show Detecting with
// "V00.00" many times a second; each repeat must leave the window alone, or the program keeps
// relaying out and repainting it.
TEST(StatusPanel, RepeatingTheShownViewChangesNothingAndMakesNoRoundTrip) {
  test::WorkerBench bench;
  StatusPanel& panel = bench.engine->panel;
  platform::HeadlessDialog& dialog = *bench.dialog;

  std::thread worker([&] {
    panel.ShowOnly(StatusView::Detecting);
    panel.SetVersionText(u"V00.00");
    const size_t mark = dialog.ChangeCount();
    const uint64_t trips = dialog.RoundTrips();
    for (int i = 0; i < 100; ++i) {
      panel.ShowOnly(StatusView::Detecting);
      panel.SetVersionText(u"V00.00");
    }
    EXPECT_EQ(dialog.DescribeChanges(mark), "");
    EXPECT_EQ(dialog.RoundTrips(), trips);
  });
  worker.join();

  // The same on the UI thread, where the dispatcher and the Update request run.
  const size_t mark = dialog.ChangeCount();
  bench.OnUi([&] { panel.ShowOnly(StatusView::Detecting); });
  EXPECT_EQ(dialog.DescribeChanges(mark), "");
  EXPECT_EQ(panel.Shown(), StatusView::Detecting);
}

// What one ShowOnly does to the window: only labels whose state changes are touched, the hides
// in the fixed order and before the show.
TEST(StatusPanel, ShowOnlyTouchesOnlyTheLabelsThatChange) {
  const struct {
    const char* name;
    std::vector<int> shownBefore;
    StatusView view;
    std::vector<DialogChange> expected;
  } cases[] = {
      {"from none", {}, StatusView::Connecting, {DialogChange::Show(res::IDC_ST_CONNECTING, true)}},
      {"from another",
       {res::IDC_ST_DETECTING},
       StatusView::Connecting,
       {DialogChange::Show(res::IDC_ST_DETECTING, false),
        DialogChange::Show(res::IDC_ST_CONNECTING, true)}},
      {"already alone", {res::IDC_ST_SUCCESS}, StatusView::Success, {}},
      // Not alone: the other label goes, the shown one stays as it is.
      {"not alone",
       {res::IDC_ST_INVALID, res::IDC_ST_UPDATING},
       StatusView::Updating,
       {DialogChange::Show(res::IDC_ST_INVALID, false)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WorkerBench bench;
    bench.OnUi([&] {
      for (int id : c.shownBefore) bench.dialog->ShowControl(id, true);
    });
    const size_t mark = bench.dialog->ChangeCount();
    std::thread worker([&] { bench.engine->panel.ShowOnly(c.view); });
    worker.join();
    EXPECT_EQ(bench.dialog->Changes(mark), c.expected) << bench.dialog->DescribeChanges(mark);
    EXPECT_EQ(bench.engine->panel.Shown(), c.view);
  }
}

}  // namespace
}  // namespace qx::ui
