// Placing the status labels by the measured width of their texts.
#include "ui/layout.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/dialog_headless.hpp"
#include "support/recording_client.hpp"
#include "ui/texts.hpp"

namespace qx::ui {
namespace {

using namespace qx::res;
using platform::PixelRect;

// At 96 dots per inch (the headless dialog's base units, 6 by 13): both boxes start at the
// model line's left edge (23 dialog units, 35 pixels) and at one height; the tall one ends two
// pixels above the progress bar (81).
constexpr PixelRect kShortBox{35, 47, 165, 15};
constexpr PixelRect kTallBox{35, 47, 165, 32};

constexpr int kStatusLabels[] = {IDC_ST_SUCCESS,  IDC_ST_INVALID,  IDC_ST_FAILED,
                                 IDC_ST_PROGMODE, IDC_ST_UPDATING, IDC_ST_CONNECTING,
                                 IDC_ST_DETECTING};

// A dialog whose text metric the test sets: each text measures what `widths_` says, and every
// measurement is recorded.
class LayoutTest : public ::testing::Test {
 protected:
  struct Measure {
    int id;
    std::u16string text;
  };

  void SetUp() override {
    dialog_->SetTextMetric([this](int id, std::u16string_view text) {
      std::lock_guard lock(mutex_);
      measures_.push_back({id, std::u16string(text)});
      return width_;
    });
    ASSERT_TRUE(dialog_->Start(MainDialogTemplate(), client_));
  }
  void TearDown() override { dialog_->EndAndJoin(); }

  void Place(int labelId) {
    dialog_->RunOnUiThread([&] { LayoutStatusLabel(*dialog_, labelId); });
  }
  void SetWidth(int width) {
    std::lock_guard lock(mutex_);
    width_ = width;
  }
  std::vector<Measure> Measures() {
    std::lock_guard lock(mutex_);
    return measures_;
  }

  test::RecordingClient client_;
  std::shared_ptr<platform::HeadlessDialog> dialog_ = platform::MakeHeadlessDialog();
  std::mutex mutex_;
  int width_ = 0;
  std::vector<Measure> measures_;
};

// The tall box starts at exactly 150 pixels: one pixel either way changes the layout.
TEST_F(LayoutTest, ChoosesTheBoxByTheMeasuredWidth) {
  const struct {
    int width;
    PixelRect box;
  } cases[] = {{0, kShortBox},  {1, kShortBox},  {149, kShortBox}, {150, kTallBox},
               {151, kTallBox}, {330, kTallBox}, {149, kShortBox}};
  for (const auto& c : cases) {
    SetWidth(c.width);
    Place(IDC_ST_SUCCESS);
    EXPECT_EQ(dialog_->GetControlRect(IDC_ST_SUCCESS), c.box) << "width " << c.width;
  }
}

// An empty text measures 0 pixels and gets the short box; the text measured is the label's
// whole current text, always in the Updating label's context.
TEST_F(LayoutTest, MeasuresTheLabelsOwnTextOnTheUpdatingLabel) {
  SetWidth(0);
  dialog_->SetControlText(IDC_ST_DETECTING, u"");
  Place(IDC_ST_DETECTING);
  EXPECT_EQ(dialog_->GetControlRect(IDC_ST_DETECTING), kShortBox);

  dialog_->SetControlText(IDC_ST_FAILED, u"Update failed, please execute again?");
  Place(IDC_ST_FAILED);
  // The box is chosen by the width measured on the Updating label; the label's own font only
  // says how many lines the text takes in it.
  std::vector<Measure> measures;
  for (const Measure& m : Measures()) {
    if (m.id == IDC_ST_UPDATING) measures.push_back(m);
  }
  ASSERT_EQ(measures.size(), 2u);
  EXPECT_EQ(measures[0].id, IDC_ST_UPDATING);
  EXPECT_EQ(measures[0].text, u"");
  EXPECT_EQ(measures[1].id, IDC_ST_UPDATING);
  EXPECT_EQ(measures[1].text, u"Update failed, please execute again?");
}

TEST_F(LayoutTest, PlacingTheLabelsMovesNoOtherControl) {
  constexpr int kOthers[] = {IDC_MODEL_TEXT, IDC_FW_VERSION, IDC_UPDATE, IDC_NOTICE, IDC_PROGRESS};
  std::vector<PixelRect> before;
  for (int id : kOthers) before.push_back(dialog_->GetControlRect(id));

  dialog_->RunOnUiThread([&] { LoadStatusTexts(*dialog_, 0x0409); });
  const size_t mark = dialog_->ChangeCount();
  for (int id : kStatusLabels) {
    // Alternate the boxes, so that both kinds of move happen.
    SetWidth(id % 2 == 0 ? 10 : 200);
    Place(id);
  }

  std::vector<platform::DialogChange> expected;
  for (int id : kStatusLabels) {
    expected.push_back(platform::DialogChange::Move(id, id % 2 == 0 ? kShortBox : kTallBox));
  }
  EXPECT_EQ(dialog_->Changes(mark), expected) << dialog_->DescribeChanges(mark);
  for (size_t i = 0; i < std::size(kOthers); ++i) {
    EXPECT_EQ(dialog_->GetControlRect(kOthers[i]), before[i]) << kOthers[i];
  }
}

// The box says nothing about the font the label draws in: a text that needs more lines than
// its box holds used to be cut off, and its third line in the tall box was covered by the
// progress bar. Each case on a fresh dialog; the headless label draws lines of 13 pixels, as
// many as the width measure needs at the box's 165.
TEST(LayoutGrowth, GrowsTheBoxAndMovesWhatIsBelowOnlyWhereTheTextNeedsIt) {
  const PixelRect bar{33, 81, 246, 10};
  const PixelRect notice{33, 104, 245, 13};
  const struct {
    int width;  // of the text, in pixels
    PixelRect box;
    int down;  // how far the progress bar, the notice and the dialog's bottom move
  } cases[] = {
      {100, kShortBox, 0},                    // one line
      {200, kTallBox, 0},                     // two lines, 47..73
      {400, {35, 47, 165, 39}, 86 + 2 - 81},  // three lines reach the bar
      {600, {35, 47, 165, 52}, 99 + 2 - 81},  // four lines
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    test::RecordingClient client;
    auto dialog = platform::MakeHeadlessDialog();
    dialog->SetTextMetric([&](int, std::u16string_view) { return c.width; });
    ASSERT_TRUE(dialog->Start(MainDialogTemplate(), client));
    ASSERT_EQ(dialog->GetControlRect(IDC_PROGRESS), bar);
    ASSERT_EQ(dialog->GetControlRect(IDC_NOTICE), notice);
    const PixelRect client0 = dialog->GetClientRect();

    dialog->RunOnUiThread([&] { LayoutStatusLabel(*dialog, IDC_ST_INVALID); });
    EXPECT_EQ(dialog->GetControlRect(IDC_ST_INVALID), c.box);
    EXPECT_EQ(dialog->GetControlRect(IDC_PROGRESS).y, bar.y + c.down);
    EXPECT_EQ(dialog->GetControlRect(IDC_NOTICE).y, notice.y + c.down);
    EXPECT_EQ(dialog->GetClientRect().height, client0.height + c.down);
    dialog->EndAndJoin();
  }
}

// The boxes used to be fixed pixels while every other control scaled: above 100% the status
// text sat left of the model line, in a narrow column, and a short text sat lower than a long
// one. At each scale the boxes scale with the dialog font, start at the model line's left edge
// and at one height, the 150-pixel threshold is taken at that scale, and no box reaches the bar.
TEST(LayoutScale, BoxesScaleWithTheDialogAndLineUpWithTheModelLine) {
  const struct {
    int baseX, baseY;  // the dialog font's base units: 100%, 125%, 150%, 200%
  } scales[] = {{6, 13}, {8, 16}, {9, 20}, {12, 26}};
  for (const auto& s : scales) {
    SCOPED_TRACE(std::to_string(s.baseX) + "x" + std::to_string(s.baseY));
    const double across = s.baseX / 6.0;
    const double down = s.baseY / 13.0;
    // Short texts measure just under the scaled threshold, long ones at it.
    const int threshold = static_cast<int>(150 * across + 0.5);
    test::RecordingClient client;
    auto dialog = platform::MakeHeadlessDialog();
    dialog->SetBaseUnits(s.baseX, s.baseY);
    dialog->SetTextMetric([&](int id, std::u16string_view text) {
      (void)id;
      return text == u"long" ? threshold : threshold - 1;
    });
    ASSERT_TRUE(dialog->Start(MainDialogTemplate(), client));
    const PixelRect model = dialog->GetControlRect(IDC_MODEL_TEXT);
    const PixelRect bar0 = dialog->GetControlRect(IDC_PROGRESS);
    dialog->RunOnUiThread([&] {
      for (int id : kStatusLabels) {
        dialog->SetControlText(id, id % 2 == 0 ? u"short" : u"long");
        LayoutStatusLabel(*dialog, id);
      }
    });
    for (int id : kStatusLabels) {
      const PixelRect box = dialog->GetControlRect(id);
      EXPECT_EQ(box.x, model.x) << id;
      EXPECT_EQ(box.y, dialog->GetControlRect(IDC_ST_SUCCESS).y) << id;
      EXPECT_GE(box.y, model.y + model.height) << id;
      EXPECT_NEAR(box.width, 165 * across, 1.5) << id;
      if (id % 2 == 0) {
        EXPECT_NEAR(box.height, 15 * down, 1.5) << id;
      } else {
        EXPECT_GT(box.height, 15 * down + 1.5) << id;
      }
      EXPECT_LE(box.y + box.height, dialog->GetControlRect(IDC_PROGRESS).y) << id;
    }
    // Two lines of text fit above the bar at every scale: nothing moved.
    EXPECT_EQ(dialog->GetControlRect(IDC_PROGRESS), bar0);
    dialog->EndAndJoin();
  }
}

}  // namespace
}  // namespace qx::ui
