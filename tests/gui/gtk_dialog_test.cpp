// The GTK dialog backend on a real X display: the window built from the template, workers'
// changes reaching the widgets, the user's close requests and keys, and the text measure. The
// queue's rules are the dialog contract's (toolkit/dialog_contract_test.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "gui/gtk_support.hpp"
#include "platform/dialog/dialog_gtk.hpp"
#include "res/app_icon.hpp"
#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/recording_client.hpp"
#include "support/wait.hpp"
#include "ui/layout.hpp"

namespace qx::platform {
namespace {

using namespace qx::res;
using qx::test::OnUi;

using Log = std::vector<std::string>;

class GtkDialogTest : public ::testing::Test {
 protected:
  int Run(const std::function<void()>& driver) {
    return qx::test::RunDialogWithDriver(*dialog_, MainDialogTemplate(), client_, driver);
  }
  // Everything queued on the UI thread before this call, GDK's input events included, has been
  // handled when it returns.
  // Lets the UI thread handle the input put into GDK's queue so far. Workers' calls go ahead of
  // input, as on Windows, so the first call may run before the input is handled; the second
  // can only run once that handler has returned.
  void Drain() {
    dialog_->RunOnUiThread([] {});
    dialog_->RunOnUiThread([] {});
  }

  std::shared_ptr<GtkDialog> dialog_ = std::make_shared<GtkDialog>(&res::AppIconPng);
  qx::test::RecordingClient client_;
};

// Every control sits exactly on its template rectangle converted with the dialog font's base
// units: neither GtkFixed nor the theme's minimum sizes may move or grow one.
TEST_F(GtkDialogTest, BuildsTheWindowFromTheTemplateInDialogUnits) {
  bool visibleDuringInit = true;
  client_.onInit = [&] {
    dialog_->SetIcon(IconSize::Big);
    dialog_->SetIcon(IconSize::Small);
    visibleDuringInit = false;
    for (const ControlTemplate& c : MainDialogTemplate().controls) {
      visibleDuringInit = visibleDuringInit || dialog_->IsControlVisible(c.id);
    }
    visibleDuringInit = visibleDuringInit || gtk_widget_get_visible(dialog_->Window());
  };
  Run([&] {
    // The driver's first call runs once start-up has returned and the window is shown.
    dialog_->RunOnUiThread([] {});
    EXPECT_FALSE(visibleDuringInit) << "a control counted as visible before the window was";
    EXPECT_TRUE(dialog_->IsControlVisible(IDC_ST_SUCCESS));

    const int bx = OnUi(*dialog_, [&] { return dialog_->BaseUnitX(); });
    const int by = OnUi(*dialog_, [&] { return dialog_->BaseUnitY(); });
    // An 8-point font at any usual resolution.
    EXPECT_GE(bx, 4);
    EXPECT_LE(bx, 12);
    EXPECT_GE(by, 9);
    EXPECT_LE(by, 24);

    for (const ControlTemplate& c : MainDialogTemplate().controls) {
      const PixelRect expected = {(c.x * bx + 2) / 4, (c.y * by + 4) / 8,
                                  ((c.x + c.width) * bx + 2) / 4 - (c.x * bx + 2) / 4,
                                  ((c.y + c.height) * by + 4) / 8 - (c.y * by + 4) / 8};
      EXPECT_EQ(dialog_->GetControlRect(c.id), expected) << c.id;
      std::optional<PixelRect> allocated;
      ASSERT_TRUE(qx::test::WaitUntil(
          [&] {
            allocated = OnUi(*dialog_, [&] { return dialog_->AllocatedRect(c.id); });
            return allocated == expected;
          },
          "control " + std::to_string(c.id) + " laid out on its template rectangle"))
          << (allocated
                  ? std::to_string(allocated->x) + "," + std::to_string(allocated->y) + " " +
                        std::to_string(allocated->width) + "x" + std::to_string(allocated->height)
                  : std::string("not allocated"));
    }

    const auto [width, height, resizable, title] = OnUi(*dialog_, [&] {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(dialog_->Window()));
      return std::make_tuple(gtk_widget_get_allocated_width(child),
                             gtk_widget_get_allocated_height(child),
                             gtk_window_get_resizable(GTK_WINDOW(dialog_->Window())),
                             std::string(gtk_window_get_title(GTK_WINDOW(dialog_->Window()))));
    });
    EXPECT_EQ(width, (210 * bx + 2) / 4);
    EXPECT_EQ(height, (77 * by + 4) / 8);
    EXPECT_FALSE(resizable);
    EXPECT_EQ(title, "RAR Iraviv - v01.1");

    // The application icon, big and small.
    const std::vector<int> iconSizes = OnUi(*dialog_, [&] {
      std::vector<int> sizes;
      GList* icons = gtk_window_get_icon_list(GTK_WINDOW(dialog_->Window()));
      for (GList* item = icons; item != nullptr; item = item->next) {
        sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(item->data)));
      }
      g_list_free(icons);
      return sizes;
    });
    EXPECT_EQ(iconSizes, (std::vector<int>{48, 32, 16}));
  });
  EXPECT_EQ(dialog_->Window(), nullptr) << "the window outlived RunModal";
}

// A worker's change has taken effect on the GTK widget when the call returns.
TEST_F(GtkDialogTest, WorkersChangesReachTheWidgetsBeforeTheyReturn) {
  Run([&] {
    dialog_->SetControlText(IDC_UPDATE, u"\u66F4\u65B0");
    EXPECT_EQ(OnUi(*dialog_,
                   [&] {
                     return std::string(
                         gtk_button_get_label(GTK_BUTTON(dialog_->ControlWidget(IDC_UPDATE))));
                   }),
              "\xE6\x9B\xB4\xE6\x96\xB0");

    dialog_->ShowControl(IDC_ST_SUCCESS, false);
    EXPECT_FALSE(dialog_->IsControlVisible(IDC_ST_SUCCESS));
    EXPECT_FALSE(OnUi(
        *dialog_, [&] { return gtk_widget_get_visible(dialog_->ControlWidget(IDC_ST_SUCCESS)); }));

    dialog_->EnableControl(IDC_UPDATE, false);
    EXPECT_FALSE(OnUi(
        *dialog_, [&] { return gtk_widget_get_sensitive(dialog_->ControlWidget(IDC_UPDATE)); }));

    const auto fraction = [&] {
      return OnUi(*dialog_, [&] {
        return gtk_progress_bar_get_fraction(
            GTK_PROGRESS_BAR(dialog_->ControlWidget(IDC_PROGRESS)));
      });
    };
    dialog_->SetProgressRange(IDC_PROGRESS, 0, 100);
    dialog_->SetProgressPos(IDC_PROGRESS, 37);
    EXPECT_NEAR(fraction(), 0.37, 1e-9);
    dialog_->SetProgressPos(IDC_PROGRESS, 100);
    EXPECT_NEAR(fraction(), 1.0, 1e-9);
    dialog_->SetProgressRange(IDC_PROGRESS, 0, 200);
    dialog_->SetProgressPos(IDC_PROGRESS, 50);
    EXPECT_NEAR(fraction(), 0.25, 1e-9);
    // Outside the range: held at its end, as the Windows control does.
    dialog_->SetProgressPos(IDC_PROGRESS, 500);
    EXPECT_NEAR(fraction(), 1.0, 1e-9);
    EXPECT_EQ(dialog_->GetProgressPos(IDC_PROGRESS), 200);

    const PixelRect box{40, 47, 165, 40};
    dialog_->MoveControl(IDC_ST_FAILED, box);
    QX_WAIT_UNTIL(OnUi(*dialog_, [&] { return dialog_->AllocatedRect(IDC_ST_FAILED); }) == box);
  });
}

// The window never closes by itself: each way of asking reaches the client, which decides.
// Enter clicks the push button that has the focus, and asks to close when none has.
TEST_F(GtkDialogTest, CloseRequestsAndKeysReachTheClient) {
  Run([&] {
    GtkWidget* window = OnUi(*dialog_, [&] { return dialog_->Window(); });
    GtkWidget* update = OnUi(*dialog_, [&] { return dialog_->ControlWidget(IDC_UPDATE); });
    // The Update button is the one control that takes the focus.
    QX_WAIT_UNTIL(OnUi(*dialog_, [&] { return gtk_window_get_focus(GTK_WINDOW(window)); }) ==
                  update);

    const struct {
      std::function<void()> input;
      std::string expected;
    } steps[] = {
        {[&] { qx::test::RequestDelete(window); }, "close system"},
        {[&] { qx::test::PressKey(window, GDK_KEY_Escape); }, "close escape"},
        {[&] { qx::test::PressKey(window, GDK_KEY_F4, GDK_MOD1_MASK); }, "close system"},
        {[&] { qx::test::PressKey(window, GDK_KEY_Return); }, "click 1003"},
        {[&] { qx::test::PressKey(window, GDK_KEY_KP_Enter); }, "click 1003"},
        {[&] { qx::test::ClickButton(update); }, "click 1003"},
        {[&] { dialog_->EnableControl(IDC_UPDATE, false); }, ""},
        // The focused button is disabled now: no push button can take Enter.
        {[&] { qx::test::PressKey(window, GDK_KEY_Return); }, "close enter"},
        {[&] { qx::test::ClickButton(update); }, ""},
        {[&] { qx::test::PressKey(window, GDK_KEY_Escape); }, "close escape"},
    };
    Log expected = client_.Log();
    for (const auto& step : steps) {
      dialog_->RunOnUiThread(step.input);
      Drain();
      if (!step.expected.empty()) expected.push_back(step.expected);
      EXPECT_EQ(client_.Log(), expected) << "after the step expecting \"" << step.expected << "\"";
    }
    EXPECT_TRUE(OnUi(*dialog_, [&] { return gtk_widget_get_visible(dialog_->Window()); }));
  });
}

// The dialog used to draw in a fixed 8 points whatever the desktop's font: with the desktop at
// 14 points it stayed small, smaller than its own message box. It takes the desktop's font and
// size now, and its dialog units come from that font, so that the whole dialog grows with it.
TEST(GtkDialogFont, TakesTheDesktopsFontAndGrowsWithIt) {
  GtkSettings* settings = gtk_settings_get_default();
  gchar* saved = nullptr;
  g_object_get(settings, "gtk-font-name", &saved, nullptr);
  struct Seen {
    int baseX = 0, baseY = 0, labelPoints = 0;
    PixelRect client;
  };
  const auto runWith = [&](const char* font) {
    g_object_set(settings, "gtk-font-name", font, nullptr);
    auto dialog = std::make_shared<GtkDialog>();
    qx::test::RecordingClient client;
    Seen seen;
    qx::test::RunDialogWithDriver(*dialog, MainDialogTemplate(), client, [&] {
      seen = OnUi(*dialog, [&] {
        Seen s;
        s.baseX = dialog->BaseUnitX();
        s.baseY = dialog->BaseUnitY();
        PangoContext* context = gtk_widget_get_pango_context(dialog->ControlWidget(IDC_MODEL_TEXT));
        const PangoFontDescription* description = pango_context_get_font_description(context);
        s.labelPoints = pango_font_description_get_size(description) / PANGO_SCALE;
        return s;
      });
      seen.client = dialog->GetClientRect();
    });
    return seen;
  };
  const Seen small = runWith("Sans 8");
  const Seen large = runWith("Sans 14");
  g_object_set(settings, "gtk-font-name", saved, nullptr);
  g_free(saved);

  EXPECT_EQ(small.labelPoints, 8);
  EXPECT_EQ(large.labelPoints, 14);
  EXPECT_GT(large.baseX, small.baseX);
  EXPECT_GT(large.baseY, small.baseY);
  EXPECT_GT(large.client.width, small.client.width * 15 / 10);
  EXPECT_GT(large.client.height, small.client.height * 15 / 10);
}

// What this test program's GtkDialogFont.PrintsItsProportions prints when run with `environment`
// (assignments for env(1)) in a process of its own: fontconfig reads its configuration, and GTK
// the locale, once.
std::string ProportionsIn(const std::string& environment) {
  const std::string command = "env " + environment + " QX_PRINT_PROPORTIONS=1 '" +
                              std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --gtest_filter=GtkDialogFont.PrintsItsProportions 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  const size_t at = output.find("proportions:");
  return at == std::string::npos ? "none in: " + output
                                 : output.substr(at, output.find('\n', at) - at);
}

// The dialog's proportions come from the Latin letters of the desktop's font, whichever CJK font
// is installed beside it: the base units and the client size are the same when fontconfig hides
// the CJK font (a configuration of the system's with that font rejected).
TEST(GtkDialogFont, ProportionsDoNotDependOnTheCjkFontInstalled) {
  const char* cjk = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
  if (!std::filesystem::exists(cjk)) GTEST_SKIP() << "no CJK font to hide: " << cjk;
  const std::filesystem::path conf =
      std::filesystem::temp_directory_path() / ("qx-no-cjk-" + std::to_string(getpid()) + ".conf");
  {
    std::ofstream out(conf);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
        << "  <selectfont><rejectfont><glob>*wqy*</glob></rejectfont></selectfont>\n"
        << "</fontconfig>\n";
  }
  const std::string withCjk = ProportionsIn("");
  const std::string withoutCjk = ProportionsIn("FONTCONFIG_FILE='" + conf.string() + "'");
  std::filesystem::remove(conf);
  EXPECT_EQ(withCjk.rfind("proportions:", 0), 0u) << withCjk;
  EXPECT_EQ(withCjk, withoutCjk);
}

// Started under a Chinese locale the dialog drew its Latin text (the model line, the version) in
// the CJK face, which fontconfig ranks first for "Sans" in the language of the environment (also
// where that locale is not installed), and came out narrower or wider than in English: its Latin
// letters are of another width. The Latin face is named first now, in every locale.
TEST(GtkDialogFont, LatinTextHasTheSameProportionsInEveryLocale) {
  const std::string neutral = ProportionsIn("-u LC_ALL -u LC_CTYPE -u LANGUAGE LANG=C.UTF-8");
  EXPECT_EQ(neutral.rfind("proportions:", 0), 0u) << neutral;
  for (const char* locale : {"zh_TW.UTF-8", "ja_JP.UTF-8", "en_US.UTF-8"}) {
    EXPECT_EQ(ProportionsIn(std::string("-u LC_ALL -u LC_CTYPE -u LANGUAGE LANG=") + locale),
              neutral)
        << "under LANG=" << locale;
  }
}

// Prints the base units, the client size and the model line's width of the dialog once the
// model line is fitted to its text, for the tests above.
TEST(GtkDialogFont, PrintsItsProportions) {
  if (std::getenv("QX_PRINT_PROPORTIONS") == nullptr) GTEST_SKIP() << "run by the tests above";
  auto dialog = std::make_shared<GtkDialog>();
  qx::test::RecordingClient client;
  client.onInit = [&] { ui::FitModelLine(*dialog); };
  std::string seen;
  qx::test::RunDialogWithDriver(*dialog, MainDialogTemplate(), client, [&] {
    const PixelRect rect = dialog->GetClientRect();
    const PixelRect model = dialog->GetControlRect(IDC_MODEL_TEXT);
    seen = OnUi(*dialog, [&] {
      const TextExtent text =
          dialog->MeasureText(IDC_MODEL_TEXT, dialog->GetControlText(IDC_MODEL_TEXT), 0);
      return "proportions: base " + std::to_string(dialog->BaseUnitX()) + "x" +
             std::to_string(dialog->BaseUnitY()) + ", client " + std::to_string(rect.width) + "x" +
             std::to_string(rect.height) + ", model line " + std::to_string(model.width) +
             ", its text " + std::to_string(text.width) + "x" + std::to_string(text.height);
    });
  });
  std::printf("%s\n", seen.c_str());
}

// The measure uses the desktop's default font, not the dialog font the label draws in: a
// larger default font measures wider while the dialog stays as it is.
TEST_F(GtkDialogTest, MeasuresInTheDefaultFontOfTheContext) {
  Run([&] {
    const std::u16string text = u"Updating\u2026..please do NOT remove device";
    const auto [small, large, baseUnitX, empty] = OnUi(*dialog_, [&] {
      GtkSettings* settings = gtk_widget_get_settings(dialog_->Window());
      gchar* saved = nullptr;
      g_object_get(settings, "gtk-font-name", &saved, nullptr);
      g_object_set(settings, "gtk-font-name", "Sans 10", nullptr);
      const int w10 = dialog_->MeasureTextWidth(IDC_ST_UPDATING, text);
      g_object_set(settings, "gtk-font-name", "Sans 20", nullptr);
      const int w20 = dialog_->MeasureTextWidth(IDC_ST_UPDATING, text);
      g_object_set(settings, "gtk-font-name", saved, nullptr);
      g_free(saved);
      return std::make_tuple(w10, w20, dialog_->BaseUnitX(),
                             dialog_->MeasureTextWidth(IDC_ST_UPDATING, u""));
    });
    EXPECT_GT(small, 150) << "a long text in a 10-point font";
    EXPECT_GT(large, small * 17 / 10);
    EXPECT_LT(large, small * 23 / 10);
    EXPECT_EQ(OnUi(*dialog_, [&] { return dialog_->BaseUnitX(); }), baseUnitX);
    EXPECT_EQ(empty, 0);
    // From another thread the measure is made on the UI thread, never there.
    EXPECT_EQ(dialog_->MeasureTextWidth(IDC_ST_UPDATING, text),
              OnUi(*dialog_, [&] { return dialog_->MeasureTextWidth(IDC_ST_UPDATING, text); }));
  });
}

}  // namespace
}  // namespace qx::platform
