// The main window's GTK signals and lifetime. The instance is every signal's data.
#include "shell/gtk_window.h"

#include "core/events.h"

namespace kovrix::shell {
namespace {

// Connects one GtkMainWindow to its GTK widgets and its bridge for as long as the object lives.
// Presses and configure events are recorded on the instance, moves and host events go out through
// the bridge, and a close request only raises an event.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  // Every close request is vetoed; the page decides what follows.
  emit_event("ask-quit");
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer self) {
  if (e->type == GDK_BUTTON_PRESS) static_cast<GtkMainWindow*>(self)->note_press(e);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  static_cast<GtkMainWindow*>(self)->note_configure();
  return FALSE;
}

}  // namespace

// Text GTK cannot parse gives no value, so the caller must check before using the colour.
std::optional<Rgba> parse_css_colour(const std::string& text) {
  GdkRGBA c;
  if (!gdk_rgba_parse(&c, text.c_str())) return std::nullopt;
  return Rgba{c.red, c.green, c.blue, c.alpha};
}

GtkMainWindow::GtkMainWindow(GtkWindow* w, WebKitWebView* view, Bridge::Handler on_call)
    : win_(w), view_(view), bridge_(view, std::move(on_call)) {
  (void)set_min_size(config::kWindowMinWidth, config::kWindowMinHeight);
  on_moved([this](PointI p) { bridge_.deliver_event(kWindowMovedEvent, Json{{"x", p.x}, {"y", p.y}}.dump()); });
  g_signal_connect(win_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(win_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  set_event_sink([this](const std::string& name, const std::string& payload) { bridge_.deliver_event(name, payload); });
}

GtkMainWindow::~GtkMainWindow() {
  // The sink and the signal handlers point at this object, so all go before the window is
  // destroyed, which may itself emit signals.
  set_event_sink(nullptr);
  g_signal_handlers_disconnect_by_data(win_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  // The message handler has the bridge as its data, so disconnecting by this would miss it.
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), &bridge_);
  gtk_widget_destroy(GTK_WIDGET(win_));
}

}  // namespace kovrix::shell
