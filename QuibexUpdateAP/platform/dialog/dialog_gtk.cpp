#include "platform/dialog/dialog_gtk.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "platform/system/utf8.hpp"

namespace qx::platform {
namespace {

// Where GObject data on a control's widget keeps the control id.
constexpr const char* kIdKey = "qx-control-id";

std::string WidgetName(int id) { return "qx-" + std::to_string(id); }

// A push button's text with its access key marked as GTK marks it: "&Update" is "_Update",
// "&&" a plain "&", and a "_" of the text itself is doubled.
std::string MnemonicLabel(std::u16string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) {
      out += text[i + 1] == u'&' ? u'&' : u'_';
      if (text[i + 1] == u'&') ++i;
    } else if (text[i] == u'_') {
      out += u"__";
    } else {
      out += text[i];
    }
  }
  return ToUtf8(out);
}

// The text without its access-key marks, as a screen reader says it.
std::string PlainLabel(std::u16string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  // "更新(&U)" reads as "更新".
  if (out.size() >= 3 && out.back() == u')' && out[out.size() - 3] == u'(')
    out.resize(out.size() - 3);
  return ToUtf8(out);
}

int ControlIdOf(gpointer widget) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kIdKey));
}

// The theme's push button and progress bar trimmed so that the rectangles of the template, not
// the theme's minimum sizes, decide their size. The font is the desktop's ("gtk-font-name"), not
// the template's: a user who set a larger font reads this dialog in it too, and the dialog units
// come from it, so that everything grows with it.
// `families`, a font list as Pango spells it ("DejaVu Sans,Sans"), is the dialog's: see
// LatinFirstFamilies.
std::string DialogCss(const std::map<int, PixelRect>& progressBars, const std::string& families) {
  std::string css = "#qx-dialog button { min-height: 0; min-width: 0; padding: 0 4px; }\n";
  if (!families.empty()) {
    // Each family quoted; one whose name CSS would need escapes for is left out.
    std::string list;
    for (size_t start = 0, end; start <= families.size(); start = end + 1) {
      end = std::min(families.find(',', start), families.size());
      std::string family = families.substr(start, end - start);
      family.erase(0, family.find_first_not_of(' '));
      family.erase(family.find_last_not_of(' ') + 1);
      if (family.empty() || family.find_first_of("\"\\") != std::string::npos) continue;
      list += (list.empty() ? "\"" : ", \"") + family + "\"";
    }
    if (!list.empty()) css += "#qx-dialog { font-family: " + list + "; }\n";
  }
  for (const auto& [id, rect] : progressBars) {
    // The trough and the bar inside it each draw a one-pixel border.
    const int trough = std::max(1, rect.height - 2);
    const int bar = std::max(1, rect.height - 4);
    css += "#" + WidgetName(id) + " trough { min-height: " + std::to_string(trough) +
           "px; border-radius: 0; }\n";
    css += "#" + WidgetName(id) + " progress { min-height: " + std::to_string(bar) +
           "px; border-radius: 0; }\n";
  }
  return css;
}

// Whether `font` is a face for Latin text: it has the Latin letters and no Han characters. A CJK
// face has Latin letters too, of another width and height than the desktop's Latin face.
gboolean IsLatinFace(PangoFontset*, PangoFont* font, gpointer found) {
  PangoCoverage* coverage = pango_font_get_coverage(font, pango_language_from_string("en"));
  const bool latin = pango_coverage_get(coverage, 'a') == PANGO_COVERAGE_EXACT;
  const bool han = pango_coverage_get(coverage, 0x4E00) != PANGO_COVERAGE_NONE;
  g_object_unref(coverage);
  if (!latin || han) return FALSE;
  *static_cast<PangoFont**>(found) = PANGO_FONT(g_object_ref(font));
  return TRUE;
}

// The desktop font's families with the face its Latin letters come from in front. A bare "Sans"
// is whatever fontconfig ranks first for the languages of the environment: under a Chinese
// locale, with some CJK fonts' configuration, that is the CJK face even for English text (the
// locale's language is added to every request), and the dialog's Latin text, the model line and
// the version, came out in other proportions than in English. With the first face of the list
// that is not a CJK one named first, Latin text is drawn in it in every locale, and CJK text in
// the face fontconfig chooses for the language.
std::string LatinFirstFamilies(PangoContext* context) {
  const PangoFontDescription* desktop = pango_context_get_font_description(context);
  const char* desktopFamilies = desktop ? pango_font_description_get_family(desktop) : nullptr;
  std::string families = desktopFamilies ? desktopFamilies : "Sans";
  PangoFontset* fontset =
      pango_context_load_fontset(context, desktop, pango_language_from_string("en"));
  if (fontset == nullptr) return families;
  PangoFont* latin = nullptr;
  pango_fontset_foreach(fontset, &IsLatinFace, &latin);
  g_object_unref(fontset);
  if (latin == nullptr) return families;
  PangoFontDescription* described = pango_font_describe(latin);
  const char* family = pango_font_description_get_family(described);
  if (family != nullptr && *family != '\0') families = std::string(family) + "," + families;
  pango_font_description_free(described);
  g_object_unref(latin);
  return families;
}

}  // namespace

// The wake-up of the dialog's queue in the GTK main loop: ready while a wake-up is pending, and
// then it drains the queue. It runs just below GTK's layout and painting, so that a stream of
// posts never starves the window of repaints. One source for the whole run, rather than an idle
// source per wake-up: none can outlive the dialog in the default context.
struct GtkDialog::Source {
  GSource base;
  GtkDialog* self;

  static constexpr int kPriority = GDK_PRIORITY_REDRAW + 10;

  static gboolean Prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<Source*>(source)->self->woken_.load();
  }
  static gboolean Check(GSource* source) {
    return reinterpret_cast<Source*>(source)->self->woken_.load();
  }
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    GtkDialog* self = reinterpret_cast<Source*>(source)->self;
    self->woken_ = false;
    self->DrainQueue();
    return G_SOURCE_CONTINUE;
  }

  static inline GSourceFuncs kFuncs = {&Prepare, &Check, &Dispatch, nullptr, nullptr, nullptr};
};

GtkDialog::GtkDialog(IconImages icons) : iconImages_(std::move(icons)) {}

GtkDialog::~GtkDialog() {
  // Possibly on a worker that held the last reference: only GLib's thread-safe calls here. The
  // window and everything else of GTK went with the end of RunModal.
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
}

int GtkDialog::RunModal(const DialogTemplate& tmpl, DialogClient& client) {
  if (!BeginRun(client)) return -1;
  if (!gtk_init_check(nullptr, nullptr)) {
    EndRun();
    return -1;
  }

  context_ = g_main_context_ref(g_main_context_default());
  loop_ = g_main_loop_new(context_, FALSE);
  source_ = g_source_new(&Source::kFuncs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->self = this;
  g_source_set_priority(source_, Source::kPriority);
  g_source_set_name(source_, "qx dialog queue");
  g_source_attach(source_, context_);
  BuildWindow(tmpl);

  // The window exists but is hidden; workers' calls and posts queue until start-up is over.
  client.OnInitDialog();

  if (FinishStartUp()) {
    ReadingOrder();
    // Start-up may have disabled the button that would take the focus: it gets the focus when it
    // is enabled, as after it was disabled with the focus.
    if (Control* first = FindControl(firstButton_)) {
      if (!gtk_widget_get_sensitive(first->widget)) focusParkedBy_ = firstButton_;
    }
    gtk_widget_show(window_);
    SetDialogVisible(true);
    g_main_loop_run(loop_);
  }

  SetDialogVisible(false);
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
  DestroyWindow();
  return EndRun();
}

void GtkDialog::BuildWindow(const DialogTemplate& tmpl) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, "qx-dialog");
  gtk_window_set_title(GTK_WINDOW(window_), ToUtf8(tmpl.caption).c_str());
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkDialog::OnDeleteEvent), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkDialog::OnKeyPress), this);

  fixed_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window_), fixed_);

  // The theme comes first: the base units, and so every position, depend on its font.
  css_ = gtk_css_provider_new();
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_),
                                            GTK_STYLE_PROVIDER(css_),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_css_provider_load_from_data(css_, DialogCss({}, {}).c_str(), -1, nullptr);

  // Dialog base units as the Windows dialog manager takes them from the dialog font: the
  // average width of the 52 Latin letters, rounded, and the font's height.
  // Measured as English text in the Latin face, whatever the user's language: under a Chinese
  // locale fontconfig would pick a CJK font for the Latin letters, with other base units, and
  // the whole dialog would come out in other proportions than for everyone else.
  PangoContext* probeContext = gtk_widget_create_pango_context(fixed_);
  pango_context_set_language(probeContext, pango_language_from_string("en"));
  families_ = LatinFirstFamilies(probeContext);
  PangoFontDescription* probeFont =
      pango_font_description_copy(pango_context_get_font_description(probeContext));
  pango_font_description_set_family(probeFont, families_.c_str());
  pango_context_set_font_description(probeContext, probeFont);
  pango_font_description_free(probeFont);
  PangoLayout* probe = pango_layout_new(probeContext);
  pango_layout_set_text(probe, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
  int letters = 0;
  int height = 0;
  pango_layout_get_pixel_size(probe, &letters, &height);
  g_object_unref(probe);
  g_object_unref(probeContext);
  baseUnitX_ = letters > 0 ? (letters / 26 + 1) / 2 : 6;
  baseUnitY_ = height > 0 ? height : 13;

  const auto toPixels = [this](const ControlTemplate& control) {
    return DialogUnitsToPixels(control, baseUnitX_, baseUnitY_);
  };
  const PixelRect client =
      toPixels(ControlTemplate{0, ControlKind::Label, u"", 0, 0, tmpl.width, tmpl.height});
  gtk_widget_set_size_request(fixed_, client.width, client.height);
  InitClientSize(client.width, client.height);

  std::map<int, PixelRect> progressBars;
  for (const ControlTemplate& control : tmpl.controls) {
    if (control.kind == ControlKind::ProgressBar) progressBars[control.id] = toPixels(control);
  }
  gtk_css_provider_load_from_data(css_, DialogCss(progressBars, families_).c_str(), -1, nullptr);

  // GtkFixed paints its children in the order they were put, the last on top; the template's
  // first control is the top one, so they go in backwards. (Start-up puts them in reading order
  // before the window is shown, ReadingOrder.)
  for (auto it = tmpl.controls.rbegin(); it != tmpl.controls.rend(); ++it) {
    MakeControl(*it, toPixels(*it));
  }
  // The first push button takes the focus when the window comes up; a disabled one gets it once
  // it is enabled (ApplyEnable).
  for (const ControlTemplate& control : tmpl.controls) {
    if (control.kind == ControlKind::PushButton) {
      firstButton_ = control.id;
      break;
    }
  }
  gtk_widget_show(fixed_);
  InitControlStates(tmpl, toPixels);
}

GtkWidget* GtkDialog::MakeControl(const ControlTemplate& control, const PixelRect& rect) {
  Control state;
  state.kind = control.kind;
  state.text = ToUtf8(control.text);
  GtkWidget* widget = nullptr;
  switch (control.kind) {
    case ControlKind::Label:
      // Drawn by hand rather than with GtkLabel: a GtkLabel grows to fit its wrapped text,
      // while a static control keeps its rectangle and cuts off what does not fit.
      widget = gtk_drawing_area_new();
      g_signal_connect(widget, "draw", G_CALLBACK(&GtkDialog::OnDrawLabel), this);
      // A screen reader reads it as the label it is, by its text.
      atk_object_set_role(gtk_widget_get_accessible(widget), ATK_ROLE_LABEL);
      atk_object_set_name(gtk_widget_get_accessible(widget), state.text.c_str());
      break;
    case ControlKind::PushButton:
      widget = gtk_button_new_with_mnemonic(MnemonicLabel(control.text).c_str());
      gtk_widget_set_can_focus(widget, TRUE);
      g_signal_connect(widget, "clicked", G_CALLBACK(&GtkDialog::OnButtonClicked), this);
      break;
    case ControlKind::ProgressBar:
      widget = gtk_progress_bar_new();
      break;
  }
  gtk_widget_set_name(widget, WidgetName(control.id).c_str());
  g_object_set_data(G_OBJECT(widget), kIdKey, GINT_TO_POINTER(control.id));
  gtk_widget_set_size_request(widget, rect.width, rect.height);
  gtk_fixed_put(GTK_FIXED(fixed_), widget, rect.x, rect.y);
  gtk_widget_show(widget);
  state.widget = widget;
  widgets_[control.id] = std::move(state);
  if (control.kind == ControlKind::ProgressBar) UpdateProgress(widgets_[control.id]);
  return widget;
}

void GtkDialog::DestroyWindow() {
  if (window_ != nullptr) {
    gtk_style_context_remove_provider_for_screen(gtk_widget_get_screen(window_),
                                                 GTK_STYLE_PROVIDER(css_));
    gtk_widget_destroy(window_);
  }
  if (css_ != nullptr) g_object_unref(css_);
  g_list_free_full(icons_, g_object_unref);
  icons_ = nullptr;
  css_ = nullptr;
  window_ = nullptr;
  fixed_ = nullptr;
  widgets_.clear();
  // Let the X server see the window go before RunModal returns.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

GtkDialog::Control* GtkDialog::FindControl(int id) {
  const auto it = widgets_.find(id);
  return it != widgets_.end() ? &it->second : nullptr;
}

GtkWidget* GtkDialog::ControlWidget(int id) const {
  const auto it = widgets_.find(id);
  return it != widgets_.end() ? it->second.widget : nullptr;
}

std::optional<PixelRect> GtkDialog::AllocatedRect(int id) const {
  GtkWidget* widget = ControlWidget(id);
  if (widget == nullptr || !gtk_widget_get_visible(widget) || !gtk_widget_get_realized(widget)) {
    return std::nullopt;
  }
  GtkAllocation alloc;
  gtk_widget_get_allocation(widget, &alloc);
  int x = 0;
  int y = 0;
  if (!gtk_widget_translate_coordinates(widget, fixed_, 0, 0, &x, &y)) return std::nullopt;
  return PixelRect{x, y, alloc.width, alloc.height};
}

// ---- The queue's wake-up ----

bool GtkDialog::WakeUiThread() {
  woken_ = true;
  g_main_context_wakeup(context_);
  return true;
}

void GtkDialog::EndLoop(int /*result*/) { g_main_loop_quit(loop_); }

void GtkDialog::ShowMessageBox(const std::u16string& title, const std::u16string& text) {
  if (window_ == nullptr) return;
  // The first paragraph is the message; what follows a blank line is for the user to copy (a
  // command): selectable, in a fixed-width font, broken into lines only where the text itself
  // breaks them, never inside a path.
  const std::string all = ToUtf8(text);
  const std::size_t split = all.find("\n\n");
  const std::string message = all.substr(0, split);
  const std::string detail = split == std::string::npos ? std::string() : all.substr(split + 2);
  // Not gtk_dialog_run: the box is modal for the user, but the UI thread goes on with the
  // queue, so that workers waiting for it are not held up for as long as the box is open.
  // Every box the program shows reports a problem: a warning, not an information.
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(window_),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), ToUtf8(title).c_str());
  if (!detail.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", detail.c_str());
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
    GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
    if (labels != nullptr && labels->next != nullptr && GTK_IS_LABEL(labels->next->data)) {
      GtkLabel* command = GTK_LABEL(labels->next->data);
      gtk_label_set_selectable(command, TRUE);
      gtk_label_set_line_wrap(command, FALSE);
      PangoAttrList* attrs = pango_attr_list_new();
      pango_attr_list_insert(attrs, pango_attr_family_new("Monospace"));
      gtk_label_set_attributes(command, attrs);
      pango_attr_list_unref(attrs);
    }
    g_list_free(labels);
  }
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
  // The selectable text would take the focus and come up selected; OK has it, as in every box.
  if (GtkWidget* ok = gtk_dialog_get_widget_for_response(reinterpret_cast<::GtkDialog*>(box),
                                                         GTK_RESPONSE_OK)) {
    gtk_widget_grab_focus(ok);
  }
}

// ---- User input ----

void GtkDialog::CatchUpBeforeInput() {
  // GDK hands over input ahead of our queue's source, but the user acts on what the program
  // had already decided when the input came: the workers' calls waiting then and the messages
  // posted before it are handled first, as on Windows. Otherwise an Esc could overtake the
  // writer's "Updating" and end the dialog while blocks are being written. What arrives later
  // waits for its turn after the input.
  DrainQueue();
}

void GtkDialog::RequestClose(CloseRequest request) {
  CatchUpBeforeInput();
  if (!IsRunning()) return;
  Client().OnCloseRequest(request);
}

gboolean GtkDialog::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  // The title bar's close button, the window menu's Close and the window manager's Alt+F4 all
  // arrive here. The client decides; the window never goes away on its own.
  static_cast<GtkDialog*>(self)->RequestClose(CloseRequest::System);
  return TRUE;
}

gboolean GtkDialog::OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  auto* dialog = static_cast<GtkDialog*>(self);
  switch (event->keyval) {
    case GDK_KEY_Escape:
      dialog->RequestClose(CloseRequest::Escape);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: {
      // Enter on a push button that has the focus clicks it (GTK activates the focus widget);
      // with no such button it asks to close, as the Windows dialog manager's IDOK does.
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
      if (focus != nullptr && GTK_IS_BUTTON(focus) && gtk_widget_is_sensitive(focus) &&
          gtk_widget_get_visible(focus)) {
        return FALSE;
      }
      dialog->RequestClose(CloseRequest::Enter);
      return TRUE;
    }
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab: {
      // Tab goes round the controls that take the focus, from the last back to the first, as in
      // a dialog box; GTK would leave the focus on nothing after the last one.
      const bool back =
          event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK) != 0;
      const GtkDirectionType direction = back ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD;
      if (!gtk_widget_child_focus(widget, direction)) {
        gtk_window_set_focus(GTK_WINDOW(widget), nullptr);
        gtk_widget_child_focus(widget, direction);
      }
      gtk_window_set_focus_visible(GTK_WINDOW(widget), TRUE);
      return TRUE;
    }
    case GDK_KEY_F4:
      // Normally the window manager takes Alt+F4 and sends a delete event; without one, do it
      // here.
      if ((event->state & GDK_MOD1_MASK) != 0) {
        dialog->RequestClose(CloseRequest::System);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void GtkDialog::OnButtonClicked(GtkButton* button, gpointer self) {
  auto* dialog = static_cast<GtkDialog*>(self);
  dialog->CatchUpBeforeInput();
  if (!dialog->IsRunning()) return;
  // What came first may have disabled the button; a disabled button takes no click.
  const int id = ControlIdOf(button);
  if (!dialog->IsControlEnabled(id)) return;
  dialog->Client().OnClicked(id);
}

gboolean GtkDialog::OnDrawLabel(GtkWidget* widget, cairo_t* cr, gpointer self) {
  const Control* control = static_cast<GtkDialog*>(self)->FindControl(ControlIdOf(widget));
  if (control == nullptr) return FALSE;
  // Left-aligned, wrapped at word boundaries (a word longer than the line breaks inside it),
  // cut off at the control's edges.
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, control->text.c_str());
  pango_layout_set_width(layout, gtk_widget_get_allocated_width(widget) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  gtk_render_layout(gtk_widget_get_style_context(widget), cr, 0, 0, layout);
  g_object_unref(layout);
  return FALSE;
}

// ---- Controls ----

void GtkDialog::ApplyShow(int id, bool show) {
  Control* control = FindControl(id);
  if (control == nullptr) return;
  gtk_widget_set_visible(control->widget, show);
  // Labels that come and go are the status line: the one that appears is the news of the
  // moment, which a screen reader would otherwise not hear (it follows the focus, and the focus
  // stays where it is). It also names the progress bar, which shows how far that status is.
  if (control->kind != ControlKind::Label) return;
  control->live = true;
  if (show && IsDialogVisible()) Announce(*control);
}

void GtkDialog::NameLabel(Control& control) {
  const std::string name =
      control.accessibleLabel.empty() ? control.text : control.accessibleLabel + " " + control.text;
  atk_object_set_name(gtk_widget_get_accessible(control.widget), name.c_str());
}

void GtkDialog::Announce(Control& control) {
  AtkObject* accessible = gtk_widget_get_accessible(control.widget);
  for (auto& [id, other] : widgets_) {
    if (other.kind == ControlKind::ProgressBar) {
      atk_object_set_name(gtk_widget_get_accessible(other.widget), control.text.c_str());
    }
  }
  // ATK's announcement reaches a screen reader as AT-SPI's object:announcement, spoken at once.
  if (g_signal_lookup("announcement", G_OBJECT_TYPE(accessible)) != 0) {
    g_signal_emit_by_name(accessible, "announcement", control.text.c_str());
  }
}

void GtkDialog::SetAccessibleLabel(int id, std::u16string_view label) {
  if (!IsUiThread()) {
    RunOnUiThread([&] { SetAccessibleLabel(id, label); });
    return;
  }
  Control* control = FindControl(id);
  if (control == nullptr) return;
  control->accessibleLabel = ToUtf8(label);
  if (control->kind == ControlKind::Label) NameLabel(*control);
}

void GtkDialog::ReadingOrder() {
  // A screen reader goes through the controls in the order of the container's children; they
  // went in backwards for the painting order. Put in again top to bottom, left to right as the
  // controls now lie, they read as they are seen. Start-up has laid them out by now, and none
  // overlaps another any more, so the painting order no longer matters.
  for (const int id : ControlsInReadingOrder()) {
    Control* control = FindControl(id);
    if (control == nullptr) continue;
    const PixelRect rect = GetControlRect(id);
    GtkWidget* widget = control->widget;
    g_object_ref(widget);
    gtk_container_remove(GTK_CONTAINER(fixed_), widget);
    gtk_fixed_put(GTK_FIXED(fixed_), widget, rect.x, rect.y);
    g_object_unref(widget);
  }
}

void GtkDialog::ApplyEnable(int id, bool enable) {
  Control* control = FindControl(id);
  if (control == nullptr) return;
  GtkWindow* window = GTK_WINDOW(window_);
  if (!enable && gtk_window_get_focus(window) == control->widget) focusParkedBy_ = id;
  gtk_widget_set_sensitive(control->widget, enable);
  // A control that had the focus when it was disabled gets it back when it is enabled again,
  // unless the user has put the focus elsewhere meanwhile: after an update the keyboard reaches
  // the Update button again.
  if (enable && focusParkedBy_ == id) {
    focusParkedBy_ = 0;
    GtkWidget* focus = gtk_window_get_focus(window);
    if (focus == nullptr || focus == control->widget || !gtk_widget_is_sensitive(focus)) {
      gtk_widget_grab_focus(control->widget);
    }
  }
}

void GtkDialog::ApplyText(int id, std::u16string_view text) {
  Control* control = FindControl(id);
  if (control == nullptr) return;
  control->text = ToUtf8(text);
  switch (control->kind) {
    case ControlKind::Label:
      NameLabel(*control);
      gtk_widget_queue_draw(control->widget);
      // A status text that changes while it is on screen is news, like a status shown.
      if (control->live && gtk_widget_get_visible(control->widget) && IsDialogVisible()) {
        Announce(*control);
      }
      break;
    case ControlKind::PushButton:
      gtk_button_set_label(GTK_BUTTON(control->widget), MnemonicLabel(text).c_str());
      gtk_button_set_use_underline(GTK_BUTTON(control->widget), TRUE);
      atk_object_set_name(gtk_widget_get_accessible(control->widget), PlainLabel(text).c_str());
      break;
    case ControlKind::ProgressBar:
      break;
  }
}

void GtkDialog::ApplyMove(int id, PixelRect rect) {
  Control* control = FindControl(id);
  if (control == nullptr) return;
  gtk_widget_set_size_request(control->widget, rect.width, rect.height);
  gtk_fixed_move(GTK_FIXED(fixed_), control->widget, rect.x, rect.y);
  gtk_widget_queue_draw(control->widget);
}

void GtkDialog::ApplyProgressRange(int id, int low, int high) {
  Control* control = FindControl(id);
  if (control == nullptr) return;
  control->low = low;
  control->high = high;
  control->pos = std::clamp(control->pos, std::min(low, high), std::max(low, high));
  UpdateProgress(*control);
}

void GtkDialog::ApplyProgressPos(int id, int pos) {
  Control* control = FindControl(id);
  if (control == nullptr) return;
  control->pos = pos;
  UpdateProgress(*control);
}

void GtkDialog::UpdateProgress(Control& control) {
  if (control.kind != ControlKind::ProgressBar) return;
  double fraction = 0.0;
  if (control.high > control.low) {
    fraction = static_cast<double>(control.pos - control.low) / (control.high - control.low);
  }
  // Whole percents, as the bar can show them: each change is a value change a screen reader
  // may speak, and a finer one tells nobody anything.
  const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0 + 0.5);
  if (percent == control.percent) return;
  control.percent = percent;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(control.widget), percent / 100.0);
}

void GtkDialog::ApplyIcon(IconSize size) {
  if (window_ == nullptr || !iconImages_) return;
  // The big icon serves the task switcher and the window list, the small one the title bar.
  static constexpr int kBig[] = {48, 32};
  static constexpr int kSmall[] = {16};
  const std::span<const int> sizes =
      size == IconSize::Big ? std::span<const int>(kBig) : std::span<const int>(kSmall);
  for (int pixels : sizes) {
    const auto png = iconImages_(pixels);
    if (png.empty()) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    bool present = false;
    for (GList* item = icons_; item != nullptr; item = item->next) {
      if (gdk_pixbuf_get_width(GDK_PIXBUF(item->data)) == pixels) present = true;
    }
    if (pixbuf != nullptr && !present) icons_ = g_list_append(icons_, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  gtk_window_set_icon_list(GTK_WINDOW(window_), icons_);
}

void GtkDialog::ApplyBeep() {
  // The display's bell, whatever the desktop's "gtk-error-bell" setting says: it is the only
  // sign the user gets that the request was refused.
  if (window_ != nullptr && gtk_widget_get_realized(window_)) {
    gdk_window_beep(gtk_widget_get_window(window_));
  } else {
    gdk_display_beep(gdk_display_get_default());
  }
}

void GtkDialog::ApplyClientSize(int width, int height) {
  if (fixed_ != nullptr) gtk_widget_set_size_request(fixed_, width, height);
}

// ---- Measuring and pictures ----

int GtkDialog::MeasureTextWidth(int id, std::u16string_view text) {
  if (!IsUiThread()) {
    // Only the UI thread may touch GTK; a caller elsewhere gets the measure made there (0 once
    // the dialog has ended).
    int width = 0;
    RunOnUiThread([&] { width = MeasureTextWidth(id, text); });
    return width;
  }
  GtkWidget* widget = ControlWidget(id);
  if (widget == nullptr || text.empty()) return 0;
  // The desktop's default font, as a device context fresh from the window has it: the control
  // draws in the dialog font, but the measure is meant in the default one.
  gchar* fontName = nullptr;
  g_object_get(gtk_widget_get_settings(widget), "gtk-font-name", &fontName, nullptr);
  PangoFontDescription* font = pango_font_description_from_string(fontName ? fontName : "Sans 10");
  g_free(fontName);
  // In the dialog's faces, Latin first, as the labels draw.
  if (!families_.empty()) pango_font_description_set_family(font, families_.c_str());
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, ToUtf8(text).c_str());
  pango_layout_set_font_description(layout, font);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  pango_font_description_free(font);
  return width;
}

TextExtent GtkDialog::MeasureText(int id, std::u16string_view text, int wrapWidth) {
  if (!IsUiThread()) {
    TextExtent extent;
    RunOnUiThread([&] { extent = MeasureText(id, text, wrapWidth); });
    return extent;
  }
  GtkWidget* widget = ControlWidget(id);
  if (widget == nullptr) return {};
  // The same layout as OnDrawLabel draws.
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, ToUtf8(text).c_str());
  if (wrapWidth > 0) {
    pango_layout_set_width(layout, wrapWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  TextExtent extent;
  pango_layout_get_pixel_size(layout, &extent.width, &extent.height);
  g_object_unref(layout);
  return extent;
}

bool GtkDialog::SaveScreenshot(const std::string& path) {
  if (window_ == nullptr || !gtk_widget_get_realized(window_)) return false;
  // A change just made (a label shown, a button disabled) is laid out and painted in the next
  // frame; lay it out and paint it now, then take the picture from the display, as it is on
  // screen, rather than drawing the widgets once more into a picture of their own.
  gtk_container_check_resize(GTK_CONTAINER(window_));
  GdkWindow* window = gtk_widget_get_window(window_);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(window, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gdk_display_sync(gdk_window_get_display(window));
  const int width = gdk_window_get_width(window);
  const int height = gdk_window_get_height(window);
  if (width <= 1 || height <= 1) return false;
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
  if (picture == nullptr) return false;
  const bool ok = gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(picture);
  return ok;
}

}  // namespace qx::platform
