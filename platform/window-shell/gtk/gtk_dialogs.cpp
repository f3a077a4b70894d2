// Message dialogs of the GTK backend: answered later (show_message) or
// waited for (ask), with texts bounded to the screen.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>

#include "platform/window-shell/dialog_consent.hpp"
#include "platform/window-shell/gtk/gtk_backend_impl.hpp"
#include "platform/window-shell/gtk/x11_display.hpp"

namespace shell::gtk {
namespace {

using Clock = ConsentGuard::Clock;

// Width of a message dialog's text before it wraps.
constexpr int MESSAGE_WIDTH_CHARS = 60;

constexpr const char* CONSENT_KEY = "shell-consent";

// The guard of a dialog with an accepting button, and that button, which is
// insensitive while it would not answer.
struct Consent {
  ConsentGuard guard;
  GtkWidget* button;
  guint timer = 0;
};

Consent* consent_of(gpointer dialog) { return static_cast<Consent*>(g_object_get_data(G_OBJECT(dialog), CONSENT_KEY)); }

void refresh(Consent* c) {
  const auto now = Clock::now();
  const bool works = c->guard.accepting(now);
  gtk_widget_set_sensitive(c->button, works);
  if (c->timer != 0) g_source_remove(c->timer);
  c->timer = 0;
  const auto ready = c->guard.ready_at();
  if (works || !ready) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*ready - now).count();
  c->timer = g_timeout_add(
      guint(std::max<long long>(wait, 1)),
      +[](gpointer data) -> gboolean {
        auto* c = static_cast<Consent*>(data);
        c->timer = 0;
        refresh(c);
        return G_SOURCE_REMOVE;
      },
      c);
}

template <class Report>
void on_change(GtkWidget* dialog, const char* signal, Report report) {
  g_signal_connect(dialog, signal, G_CALLBACK(report), nullptr);
}

void guard_consent(GtkWidget* dialog, const MessageDialog& asked) {
  auto guard = consent_guard_for(asked);
  if (!guard) return;
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), gint(guard->accept_button()));
  if (!button) return;
  g_object_set_data_full(G_OBJECT(dialog), CONSENT_KEY, new Consent{std::move(*guard), button},
                         +[](gpointer data) {
                           auto* c = static_cast<Consent*>(data);
                           if (c->timer != 0) g_source_remove(c->timer);
                           delete c;
                         });
  gtk_widget_set_sensitive(button, FALSE);
  gtk_widget_add_events(dialog, GDK_VISIBILITY_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK);
  on_change(dialog, "map-event", +[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
    auto* c = consent_of(w);
    c->guard.appeared(Clock::now(), keys_held_down());
    refresh(c);
    return FALSE;
  });
  on_change(dialog, "unmap-event", +[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
    consent_of(w)->guard.set_shown(false, Clock::now());
    refresh(consent_of(w));
    return FALSE;
  });
  on_change(dialog, "focus-in-event", +[](GtkWidget* w, GdkEventFocus*, gpointer) -> gboolean {
    consent_of(w)->guard.set_focused(true, Clock::now());
    refresh(consent_of(w));
    return FALSE;
  });
  on_change(dialog, "focus-out-event", +[](GtkWidget* w, GdkEventFocus*, gpointer) -> gboolean {
    consent_of(w)->guard.set_focused(false, Clock::now());
    refresh(consent_of(w));
    return FALSE;
  });
  // Even a corner covered may be the part that hides what is clicked.
  on_change(dialog, "visibility-notify-event", +[](GtkWidget* w, GdkEventVisibility* e, gpointer) -> gboolean {
    consent_of(w)->guard.set_covered(e->state != GDK_VISIBILITY_UNOBSCURED, Clock::now());
    refresh(consent_of(w));
    return FALSE;
  });
}

// A press of the accepting button that came too early answers nothing.
bool refused(GtkDialog* dialog, gint response) {
  const Consent* c = consent_of(dialog);
  return c && response >= 0 && !c->guard.admits(std::size_t(response), Clock::now());
}

}  // namespace

bool GtkBackend::consent_key_dropped(GdkEvent* event) {
  if ((event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) || !event->key.window) return false;
  gpointer widget = nullptr;
  gdk_window_get_user_data(gdk_window_get_toplevel(event->key.window), &widget);
  if (!widget || !GTK_IS_WINDOW(widget)) return false;
  Consent* c = consent_of(widget);
  return c && !c->guard.key_reaches(event->key.hardware_keycode, event->type == GDK_KEY_PRESS, Clock::now());
}

void GtkBackend::show_message(const MessageDialog& dialog, std::function<void(std::optional<std::size_t>)> on_answer) {
  GtkWidget* widget = make_dialog(dialog);
  auto* callback = new std::function<void(std::optional<std::size_t>)>(std::move(on_answer));
  g_signal_connect_data(
      widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        if (refused(d, response)) return;
        auto* cb = static_cast<std::function<void(std::optional<std::size_t>)>*>(data);
        std::optional<std::size_t> answer;
        if (response >= 0) answer = std::size_t(response);
        auto run = std::move(*cb);
        *cb = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (run) run(answer);
      }),
      callback, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(std::optional<std::size_t>)>*>(data); },
      GConnectFlags(0));
  gtk_widget_show(widget);
}

// Not gtk_dialog_run: its modal grab sends every key of the program's other
// windows to this dialog, so Enter on a message beside it would answer it.
// The program's own windows ignore input here instead (held_input).
std::optional<std::size_t> GtkBackend::ask(const MessageDialog& dialog) {
  GtkWidget* widget = make_dialog(dialog);
  g_object_ref(widget);
  struct Wait {
    GMainLoop* loop;
    gint response = GTK_RESPONSE_NONE;
  } wait{g_main_loop_new(nullptr, FALSE)};
  auto answered = +[](GtkDialog* d, gint response, gpointer data) {
    if (refused(d, response)) return;
    auto* w = static_cast<Wait*>(data);
    w->response = response;
    g_main_loop_quit(w->loop);
  };
  auto gone = +[](GtkWidget*, gpointer data) { g_main_loop_quit(static_cast<Wait*>(data)->loop); };
  g_signal_connect(widget, "response", G_CALLBACK(answered), &wait);
  g_signal_connect(widget, "unmap", G_CALLBACK(gone), &wait);
  g_signal_connect(widget, "destroy", G_CALLBACK(gone), &wait);
  ++asking_;
  gtk_window_present(GTK_WINDOW(widget));
  g_main_loop_run(wait.loop);
  --asking_;
  g_signal_handlers_disconnect_by_data(widget, &wait);
  g_main_loop_unref(wait.loop);
  gtk_widget_destroy(widget);
  g_object_unref(widget);
  if (wait.response < 0) return std::nullopt;
  return std::size_t(wait.response);
}

GtkWidget* GtkBackend::make_dialog(const MessageDialog& dialog) {
  GtkMessageType type = dialog.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                        : dialog.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                              : GTK_MESSAGE_INFO;
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, GTK_BUTTONS_NONE, "%s",
                                             dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  bound_message(GTK_MESSAGE_DIALOG(widget));
  std::vector<std::string> buttons = dialog.buttons;
  if (buttons.empty()) buttons.push_back("OK");
  for (std::size_t i = 0; i < buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(widget), buttons[i].c_str(), gint(i));
  if (dialog.default_button && *dialog.default_button < buttons.size())
    gtk_dialog_set_default_response(GTK_DIALOG(widget), gint(*dialog.default_button));
  const auto focus = dialog.focus_button ? dialog.focus_button : dialog.default_button;
  if (focus && *focus < buttons.size())
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), gint(*focus)));
  gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
  guard_consent(widget, dialog);
  return widget;
}

// A long unbroken word (a path) would widen the dialog past the screen, and
// a long text push its buttons below it: wrap anywhere, and scroll beyond
// half the screen's height.
void GtkBackend::bound_message(GtkMessageDialog* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  GtkWidget* label = children && GTK_IS_LABEL(children->data) ? GTK_WIDGET(children->data) : nullptr;
  g_list_free(children);
  if (!label) return;
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  // Also the least width: measuring a wrapped label at no width at all
  // breaks a long word at every character, which takes minutes.
  gtk_label_set_width_chars(GTK_LABEL(label), MESSAGE_WIDTH_CHARS);
  gtk_label_set_max_width_chars(GTK_LABEL(label), MESSAGE_WIDTH_CHARS);
  // A hyphen at a break inside a path would show a character it does not have.
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);

  GdkRectangle work{0, 0, 800, 600};
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_workarea(monitor, &work);

  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  // A Tab stop that shows nothing and does nothing; the wheel still scrolls.
  gtk_widget_set_can_focus(scroll, FALSE);
  GtkScrolledWindow* sw = GTK_SCROLLED_WINDOW(scroll);
  gtk_scrolled_window_set_policy(sw, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(sw, TRUE);
  gtk_scrolled_window_set_propagate_natural_height(sw, TRUE);
  gtk_scrolled_window_set_max_content_height(sw, std::max(100, work.height / 2));
  g_object_ref(label);
  gtk_container_remove(GTK_CONTAINER(area), label);
  gtk_container_add(GTK_CONTAINER(scroll), label);
  g_object_unref(label);
  gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);
  gtk_box_reorder_child(GTK_BOX(area), scroll, 0);
  gtk_widget_show(scroll);
}

}  // namespace shell::gtk
