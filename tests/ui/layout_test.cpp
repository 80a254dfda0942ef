// Placing the status labels by the measured width of their texts.
#include "ui/layout.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/dialog_headless.hpp"
#include "ui/texts.hpp"

namespace qx::ui {
namespace {

using namespace qx::res;
using platform::PixelRect;

constexpr PixelRect kShortBox{40, 57, 165, 15};
constexpr PixelRect kTallBox{40, 47, 165, 40};

constexpr int kStatusLabels[] = {IDC_ST_SUCCESS,  IDC_ST_INVALID,  IDC_ST_FAILED,
                                 IDC_ST_PROGMODE, IDC_ST_UPDATING, IDC_ST_CONNECTING,
                                 IDC_ST_DETECTING};

class NullClient final : public platform::DialogClient {
 public:
  void OnInitDialog() override {}
  void OnPostedMessage(uint32_t, uint32_t, uint32_t) override {}
  void OnClicked(int) override {}
  void OnCloseRequest(platform::CloseRequest) override {}
};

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

  NullClient client_;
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
               {151, kTallBox}, {400, kTallBox}, {149, kShortBox}};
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
      {400, kTallBox, 86 + 2 - 81},           // three lines reach the bar
      {600, {40, 47, 165, 52}, 99 + 2 - 81},  // four lines: the box grows too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    NullClient client;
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

}  // namespace
}  // namespace qx::ui
