// Every text of the dialog fits its control in every language, drawn by the real toolkit at the
// scale the display runs at (the test programs run once per scale): each status text and the
// model line wholly inside their controls, measured with the toolkit's own text metrics, and no
// control over another. One screenshot per language and scale goes to artifacts/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/recording_client.hpp"
#include "support/wait.hpp"
#include "toolkit/toolkit.hpp"
#include "ui/layout.hpp"
#include "ui/texts.hpp"

namespace qx::ui {
namespace {

using namespace qx::res;
using platform::PixelRect;
using platform::TextExtent;

constexpr int kStatusLabels[] = {IDC_ST_SUCCESS,  IDC_ST_INVALID,  IDC_ST_FAILED,
                                 IDC_ST_PROGMODE, IDC_ST_UPDATING, IDC_ST_CONNECTING,
                                 IDC_ST_DETECTING};
// The controls that are on screen together with whichever status label is shown.
constexpr int kFixedControls[] = {IDC_MODEL_TEXT, IDC_FW_VERSION, IDC_UPDATE, IDC_PROGRESS,
                                  IDC_NOTICE};

bool Overlap(const PixelRect& a, const PixelRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
bool Inside(const PixelRect& inner, const PixelRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}
std::string Show(const PixelRect& r) {
  std::ostringstream out;
  out << r.x << ',' << r.y << ' ' << r.width << 'x' << r.height;
  return out.str();
}

struct Language {
  uint16_t id;
  const char* name;
};

class TextFitTest : public ::testing::TestWithParam<Language> {};

TEST_P(TextFitTest, EveryTextFitsItsControlAndNoControlCoversAnother) {
  const Language language = GetParam();
  auto toolkit = qx::test::MakeToolkit();
  platform::DialogBase& dialog = toolkit->Dialog();
  // The texts and the layout exactly as start-up makes them, without the engine.
  qx::test::RecordingClient client;
  client.onInit = [&] {
    for (int id : kStatusLabels) dialog.ShowControl(id, false);
    LoadStatusTexts(dialog, language.id);
    FitModelLine(dialog);
    for (int id : kStatusLabels) LayoutStatusLabel(dialog, id);
  };
  const std::string where = toolkit->Name() + " " + language.name + " at " +
                            std::to_string(toolkit->ScalePercent()) + "%";
  SCOPED_TRACE(where);

  toolkit->Run(MainDialogTemplate(), client, [&] {
    QX_WAIT_UNTIL(toolkit->Running());
    const PixelRect area = dialog.GetClientRect();
    // The text of a control as the toolkit draws it in the control's own font and width, and
    // the part of the control it covers.
    const auto textArea = [&](int id, bool wrap) {
      const PixelRect rect = dialog.GetControlRect(id);
      const std::u16string text = dialog.GetControlText(id);
      TextExtent extent;
      dialog.RunOnUiThread([&] { extent = dialog.MeasureText(id, text, wrap ? rect.width : 0); });
      return PixelRect{rect.x, rect.y, extent.width, extent.height};
    };

    const PixelRect model = dialog.GetControlRect(IDC_MODEL_TEXT);
    const PixelRect bar = dialog.GetControlRect(IDC_PROGRESS);
    for (int id : kStatusLabels) {
      const PixelRect rect = dialog.GetControlRect(id);
      const PixelRect text = textArea(id, true);
      // One grid at every scale: the status text starts where the model line starts, in the
      // same place in every state, and its box stays off the progress bar.
      EXPECT_EQ(rect.x, model.x) << id << ": status box " << Show(rect) << ", model line "
                                 << Show(model);
      EXPECT_EQ(rect.y, dialog.GetControlRect(IDC_ST_DETECTING).y)
          << id << ": status box " << Show(rect) << " not where Detecting is";
      EXPECT_FALSE(Overlap(rect, bar))
          << id << ": status box " << Show(rect) << " over the bar " << Show(bar);
      EXPECT_TRUE(Inside(text, rect)) << id << ": text " << Show(text) << " in " << Show(rect);
      EXPECT_TRUE(Inside(text, area)) << id << ": text " << Show(text) << " in the dialog";
      for (int other : kFixedControls) {
        const PixelRect covered = dialog.GetControlRect(other);
        EXPECT_FALSE(Overlap(text, covered))
            << id << ": text " << Show(text) << " under " << other << " " << Show(covered);
      }
    }
    // The model line on one line, whole.
    const PixelRect modelText = textArea(IDC_MODEL_TEXT, false);
    EXPECT_TRUE(Inside(modelText, model))
        << "model line " << Show(modelText) << " in " << Show(model);
    for (size_t i = 0; i < std::size(kFixedControls); ++i) {
      const PixelRect a = dialog.GetControlRect(kFixedControls[i]);
      EXPECT_TRUE(Inside(a, area)) << kFixedControls[i] << " " << Show(a) << " in the dialog";
      for (size_t j = i + 1; j < std::size(kFixedControls); ++j) {
        const PixelRect b = dialog.GetControlRect(kFixedControls[j]);
        EXPECT_FALSE(Overlap(a, b)) << kFixedControls[i] << " " << Show(a) << " and "
                                    << kFixedControls[j] << " " << Show(b);
      }
    }

    // The picture shows the longest text, the Invalid one.
    dialog.ShowControl(IDC_ST_INVALID, true);
    // A run in another desktop font (QX_GTK_FONT, "Sans 14") names its pictures after it.
    std::string font = std::getenv("QX_GTK_FONT") ? std::getenv("QX_GTK_FONT") : "";
    std::replace(font.begin(), font.end(), ' ', '-');
    toolkit->Screenshot("text-fit-" + toolkit->Name() + "-" + language.name + "-" +
                        std::to_string(toolkit->ScalePercent()) + (font.empty() ? "" : "-" + font));
  });
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFitTest,
                         ::testing::Values(Language{0x0409, "en"}, Language{0x0404, "zh-TW"},
                                           Language{0x0411, "ja"}),
                         [](const ::testing::TestParamInfo<Language>& param) {
                           return std::string(param.param.id == 0x0409   ? "English"
                                              : param.param.id == 0x0404 ? "ChineseTaiwan"
                                                                         : "Japanese");
                         });

}  // namespace
}  // namespace qx::ui
