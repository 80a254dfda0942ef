// The tests that run on both toolkits, on GTK: keys and the close button as the X server
// would deliver them, the focus as GtkWindow keeps it, PNG screenshots.
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>

#include "gui/gtk_support.hpp"
#include "platform/dialog/dialog_gtk.hpp"
#include "toolkit/toolkit.hpp"

namespace qx::test {
namespace {

class GtkToolkit final : public Toolkit {
 public:
  std::string Name() const override { return "gtk"; }
  platform::DialogBase& Dialog() override { return *dialog_; }
  std::shared_ptr<platform::Dialog> SharedDialog() override { return dialog_; }
  int Run(const platform::DialogTemplate& tmpl, platform::DialogClient& client,
          const std::function<void()>& driver) override {
    return RunDialogWithDriver(*dialog_, tmpl, client, driver);
  }

  void PressKey(Key key) override {
    const guint keyval = key == Key::Enter    ? GDK_KEY_Return
                         : key == Key::Escape ? GDK_KEY_Escape
                                              : GDK_KEY_Tab;
    dialog_->RunOnUiThread([&] {
      if (GtkWidget* window = dialog_->Window()) qx::test::PressKey(window, keyval);
    });
    Drain();
  }
  void CloseButton() override {
    dialog_->RunOnUiThread([&] {
      if (GtkWidget* window = dialog_->Window()) RequestDelete(window);
    });
    Drain();
  }

  std::string OpenMessageBox() override {
    std::string title;
    ForEachMessageBox([&](GtkWidget* box) { title = gtk_window_get_title(GTK_WINDOW(box)); });
    return title;
  }
  void CloseMessageBoxes() override {
    ForEachMessageBox(
        [](GtkWidget* box) { gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK); });
  }

  int FocusedControl() override {
    int focused = -1;
    dialog_->RunOnUiThread([&] {
      GtkWidget* window = dialog_->Window();
      if (window == nullptr) return;
      // With no focus widget the window itself takes the keys.
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
      focused = focus == nullptr
                    ? 0
                    : GPOINTER_TO_INT(g_object_get_data(G_OBJECT(focus), "qx-control-id"));
    });
    return focused;
  }
  std::vector<int> ReadingOrder() override {
    std::vector<int> order;
    dialog_->RunOnUiThread([&] {
      if (GtkWidget* window = dialog_->Window()) CollectControls(window, order);
    });
    return order;
  }
  int ScalePercent() override {
    const char* scale = std::getenv("GDK_DPI_SCALE");
    return scale != nullptr && *scale != '\0'
               ? static_cast<int>(std::lround(std::atof(scale) * 100))
               : 100;
  }
  size_t QueuedCalls() override { return dialog_->QueuedCalls(); }
  bool Running() override {
    bool running = false;
    dialog_->RunOnUiThread([&] {
      running = dialog_->Window() != nullptr && gtk_widget_get_visible(dialog_->Window());
    });
    return running;
  }
  void Screenshot(const std::string& name) override { SaveScreenshot(*dialog_, name + ".png"); }

 private:
  // Depth first, as ATK hands out the children: a widget that is one of the dialog's controls
  // counts, and what it holds does not.
  static void CollectControls(GtkWidget* widget, std::vector<int>& order) {
    if (const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "qx-control-id"))) {
      order.push_back(id);
      return;
    }
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next) {
      CollectControls(GTK_WIDGET(child->data), order);
    }
    g_list_free(children);
  }

  template <typename Fn>
  void ForEachMessageBox(Fn fn) {
    dialog_->RunOnUiThread([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget) &&
            gtk_window_get_transient_for(GTK_WINDOW(widget)) == GTK_WINDOW(dialog_->Window())) {
          fn(widget);
        }
      }
      g_list_free(windows);
    });
  }

  // GDK hands input to GtkWindow ahead of the dialog's queue, and workers' calls go ahead of
  // input: the first call may run before the input is handled, the second only after.
  void Drain() {
    dialog_->RunOnUiThread([] {});
    dialog_->RunOnUiThread([] {});
  }

  std::shared_ptr<platform::GtkDialog> dialog_ = std::make_shared<platform::GtkDialog>();
};

}  // namespace

std::unique_ptr<Toolkit> MakeToolkit() { return std::make_unique<GtkToolkit>(); }

}  // namespace qx::test
