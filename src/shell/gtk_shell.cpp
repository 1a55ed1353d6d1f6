// GTK 3 + WebKitGTK backend of the shell: the main window, its web view, the embedded page served
// from the "kovrix" scheme, and the page bridge. Main thread only.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/glib_raii.h"
#include "base/json.h"
#include "base/json_limits.h"
#include "base/log.h"
#include "kovrix_config.h"
#include "main/commands.h"
#include "main/events.h"
#include "shell/bridge_script.h"
#include "shell/page_assets.h"
#include "shell/shell.h"

namespace kovrix::shell {
namespace {

// Runs the shell's single main window: a GTK window holding one web view that shows the page built
// into the program. create_main_window wires everything, in an order where the scheme handler,
// injected script and message handler exist before the first load. Page requests enter through
// on_message, which passes window operations to window_op and the rest to bridge::invoke, and both
// go back through answer as a JSON envelope. Host events take the other way, through
// deliver_event. The GTK callbacks and both directions of the bridge share g_window, which stays
// null until the window is built.
constexpr const char* kScheme = "kovrix";
constexpr const char* kStartUrl = "kovrix://app/index.html";
constexpr const char* kMovedEvent = "kovrix:window-moved";
constexpr int kWidth = 390, kHeight = 700, kMinWidth = 360, kMinHeight = 600;
// A page message larger than 1 MiB is refused before it is parsed. Copying or printing a value
// recurses once per level, so a message nested deeper than 128 levels is refused while it is
// parsed, before any copy could exhaust the stack; so is an object of more members than any
// command takes, before it could cost quadratic time on the main thread.
constexpr JsonLimits kMessageLimits{1u << 20, 128, 256};

// Invalid UTF-8 in a string is replaced rather than thrown on, so an odd byte in a title or error
// text cannot stop an answer from being sent.
std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---------------------------------------------------------------------------------------------
// The window.

class GtkMainWindow final : public Window {
 public:
  // Borrows both widgets. The members below take sizes and positions in logical units, except
  // those named physical, which multiply by the scale factor.
  GtkMainWindow(GtkWindow* w, WebKitWebView* view) : win_(w), view_(view) {}

  GtkWindow* gtk() const { return win_; }
  WebKitWebView* view() const { return view_; }

  void show() override { gtk_widget_show(GTK_WIDGET(win_)); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(win_)); }
  void minimize() override { gtk_window_iconify(win_); }
  void unminimize() override { gtk_window_deiconify(win_); }
  void focus() override {
    // The request comes from the page and carries no GTK event, so there is no real timestamp to
    // pass.
    gtk_window_present_with_time(win_, GDK_CURRENT_TIME);
    // Presenting raises only the window; the view needs the focus itself for keys to reach the
    // page.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(win_)); }
  void set_title(const std::string& t) override { gtk_window_set_title(win_, t.c_str()); }
  void set_always_on_top(bool on) override { gtk_window_set_keep_above(win_, on); }
  // Reads the current size before switching, so a 390 by 700 window made fixed gets a size request
  // of 390 by 700 and does not shrink. Switching back passes -1 for both, which clears the
  // request. A call that changes nothing returns early.
  Status set_resizable(bool on) override {
    if (on == resizable_) return ok_status();
    int w, h;
    gtk_window_get_size(win_, &w, &h);
    // A fixed-size GTK window takes its size from the size request; a resizable one must not keep
    // that request as a floor.
    gtk_widget_set_size_request(GTK_WIDGET(win_), on ? -1 : w, on ? -1 : h);
    gtk_window_set_resizable(win_, on);
    resizable_ = on;
    return ok_status();
  }
  Status set_background(double r, double g, double b, double a) override {
    GdkRGBA c{r, g, b, a};
    webkit_web_view_set_background_color(view_, &c);
    return ok_status();
  }
  // The window manager needs the button, root position and time of the press that began the drag.
  // The page's request arrives later as a message without them, so the values come from the last
  // note_press; before any press there is nothing to drag from and the call fails.
  Status start_dragging() override {
    if (!have_press_) return fail("no pointer press to drag from");
    gtk_window_begin_move_drag(win_, press_button_, press_x_, press_y_, press_time_);
    return ok_status();
  }

  double scale_factor() const override { return gtk_widget_get_scale_factor(GTK_WIDGET(win_)); }

  Status set_size(double w, double h) override {
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too; infinity passes the first test and is caught by isfinite. Both must be gone
    // before lround, whose result for them is unspecified.
    if (!(w >= 1 && h >= 1) || !std::isfinite(w) || !std::isfinite(h)) return fail("invalid size");
    int iw = static_cast<int>(std::lround(w)), ih = static_cast<int>(std::lround(h));
    if (!resizable_) {
      // A fixed-size GTK window takes its size from the size request.
      gtk_widget_set_size_request(GTK_WIDGET(win_), iw, ih);
    }
    gtk_window_resize(win_, iw, ih);
    return ok_status();
  }
  // Negative coordinates are accepted, since a monitor may lie left of or above the origin. Only
  // values that cannot be rounded to an integer are refused.
  Status set_position(double x, double y) override {
    if (!std::isfinite(x) || !std::isfinite(y)) return fail("invalid position");
    gtk_window_move(win_, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    return ok_status();
  }
  // A width or height that is not positive drops the minimum altogether; window_op passes 0, 0
  // when the page sends null. The new limit takes effect only through apply_hints.
  Status set_min_size(double w, double h) override {
    min_ = (w > 0 && h > 0) ? SizeI{static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))}
                            : SizeI{};
    apply_hints();
    return ok_status();
  }
  // Works like set_min_size: a pair that is not fully positive removes the maximum.
  Status set_max_size(double w, double h) override {
    max_ = (w > 0 && h > 0) ? SizeI{static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))}
                            : SizeI{};
    apply_hints();
    return ok_status();
  }
  // GTK reports logical units, so the result is multiplied by the integer scale: 390 by 700 at
  // scale 2 gives 780 by 1400. A page that sends such numbers back must mark them "Physical" for
  // logical_pair to divide them again.
  SizeI outer_size_physical() const override {
    int w, h;
    gtk_window_get_size(win_, &w, &h);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(win_));
    return {w * s, h * s};
  }
  PointI outer_position_physical() const override {
    int x, y;
    gtk_window_get_position(win_, &x, &y);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(win_));
    return {x * s, y * s};
  }

  std::vector<MonitorInfo> monitors() const override {
    std::vector<MonitorInfo> out;
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win_));
    int n = gdk_display_get_n_monitors(d);
    for (int i = 0; i < n; ++i) out.push_back(describe(gdk_display_get_monitor(d, i), i));
    return out;
  }
  Result<MonitorInfo> current_monitor() const override {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win_));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_));
    // A window that is not yet realized has no GdkWindow, so the primary monitor stands in for it.
    GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d);
    // A display need not have a primary monitor; the first one is the next choice, and only a
    // display with no monitors at all ends in an error.
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (!m) return fail("no monitor");
    return describe(m, index_of(m));
  }
  Result<MonitorInfo> primary_monitor() const override {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win_));
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (!m) return fail("no monitor");
    return describe(m, index_of(m));
  }
  void on_moved(std::function<void(PointI)> handler) override { moved_ = std::move(handler); }

  // From GTK signals.
  void note_press(const GdkEventButton* e) {
    have_press_ = true;
    press_button_ = static_cast<int>(e->button);
    press_x_ = static_cast<int>(e->x_root);
    press_y_ = static_cast<int>(e->y_root);
    press_time_ = e->time;
  }
  void note_configure() {
    PointI p = outer_position_physical();
    // GTK also sends configure events for size changes, so an unchanged position is dropped here.
    // have_pos_ lets the first report through even when it is 0, 0, which equals the initial
    // last_pos_.
    if (have_pos_ && p.x == last_pos_.x && p.y == last_pos_.y) return;
    have_pos_ = true;
    // Stored before the handler runs, so a configure event caused by the handler compares against
    // the new position.
    last_pos_ = p;
    if (moved_) moved_(p);
  }

 private:
  // Gives the position in the display's monitor list, so that a monitor without a model name gets
  // the same fallback name here as in monitors(). A monitor no longer in the list counts as 0.
  int index_of(GdkMonitor* m) const {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win_));
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
      if (gdk_display_get_monitor(d, i) == m) return i;
    return 0;
  }
  static MonitorInfo describe(GdkMonitor* m, int index) {
    MonitorInfo info;
    const char* model = gdk_monitor_get_model(m);
    // The model may be null or empty; the second monitor is then called "monitor-1".
    info.name = model && *model ? model : "monitor-" + std::to_string(index);
    int s = gdk_monitor_get_scale_factor(m);
    info.scale = s;
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    // GDK gives both rectangles in logical units. Scaling origin and size alike turns a 1920 by
    // 1080 monitor at scale 2 into 3840 by 2160, in the same units as outer_position_physical.
    info.frame = {g.x * s, g.y * s, g.width * s, g.height * s};
    info.work_area = {wa.x * s, wa.y * s, wa.width * s, wa.height * s};
    return info;
  }
  // Each call to GTK replaces the earlier hints, so both limits are always sent together; sending
  // only the changed one would drop the other. A limit with zero width is left out of the mask,
  // and an empty mask removes all limits.
  void apply_hints() {
    GdkGeometry geo{};
    int mask = 0;
    if (min_.w > 0) {
      geo.min_width = min_.w;
      geo.min_height = min_.h;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (max_.w > 0) {
      geo.max_width = max_.w;
      geo.max_height = max_.h;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win_, nullptr, &geo, static_cast<GdkWindowHints>(mask));
  }

  GtkWindow* win_;
  WebKitWebView* view_;
  // Must agree with the real window, which create_main_window makes resizable; set_resizable and
  // set_size rely on it.
  bool resizable_ = true;
  SizeI min_{kMinWidth, kMinHeight};
  // Zero width means no maximum.
  SizeI max_{};
  // Stays false until the first press; the four press fields mean nothing before that.
  bool have_press_ = false;
  int press_button_ = 1, press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
  bool have_pos_ = false;
  PointI last_pos_{};
  std::function<void(PointI)> moved_;
};

// Set once by create_main_window. Callbacks and accessors test it for null because they can be
// reached before then.
GtkMainWindow* g_window = nullptr;

// ---------------------------------------------------------------------------------------------
// Events to the page: name and payload travel as call arguments, never as script text.

void deliver_event(const std::string& name, const std::string& payload_json) {
  // With no window there is no page to tell, so the event is dropped, not queued.
  if (!g_window) return;
  GVariantBuilder b;
  // The dictionary keys become the parameter names of the script body below, so "name" and
  // "payload" must match the words used there.
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  // The body tests for __kovrixEmit because a document may not have run the bridge script yet; the
  // event is then lost. No callback is given, so the result is not waited for or reported.
  webkit_web_view_call_async_javascript_function(
      g_window->view(), "if (window.__kovrixEmit) window.__kovrixEmit(name, payload);", -1,
      g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Window operations requested by the page.

Json monitor_json(const MonitorInfo& m) {
  Json j;
  j["name"] = m.name;
  j["scaleFactor"] = m.scale;
  j["position"] = {{"x", m.frame.x}, {"y", m.frame.y}};
  j["size"] = {{"width", m.frame.w}, {"height", m.frame.h}};
  j["workArea"] = {{"position", {{"x", m.work_area.x}, {"y", m.work_area.y}}},
                   {"size", {{"width", m.work_area.w}, {"height", m.work_area.h}}}};
  return j;
}

// A size or position record {type, width, height} / {type, x, y} in logical units.
Result<std::pair<double, double>> logical_pair(const Json& v, const char* a, const char* b, double scale) {
  if (!v.is_object()) return fail("expected a size or position object");
  auto ia = v.find(a), ib = v.find(b);
  if (ia == v.end() || ib == v.end() || !ia->is_number() || !ib->is_number())
    return fail(std::string("expected numbers `") + a + "` and `" + b + "`");
  double x = ia->get<double>(), y = ib->get<double>();
  auto t = v.find("type");
  // Only the exact type "Physical" is converted: a width of 780 at scale 2 becomes 390. A missing
  // or different type is taken as logical already. The test on scale prevents a division by zero.
  if (t != v.end() && t->is_string() && t->get<std::string>() == "Physical" && scale > 0) {
    x /= scale;
    y /= scale;
  }
  return std::make_pair(x, y);
}

// Turns a Status into the answer form: success carries no data, so the page's promise resolves
// with null.
Result<Json> from_status(const Status& s) {
  if (!s) return fail(s.error());
  return Json(nullptr);
}

// Runs one operation synchronously and returns its answer. The names must match those the bridge
// script sends; an unknown name fails at the end, which makes this chain the list of what the page
// may do to the window.
Result<Json> window_op(const std::string& op, const Json& args) {
  GtkMainWindow* w = g_window;
  if (!w) return fail("window not found");
  // Each operation takes at most one argument. Missing arguments become null, which the typed
  // operations refuse and the size limits read as "no limit".
  const Json arg = args.is_array() && !args.empty() ? args[0] : Json(nullptr);
  double scale = w->scale_factor();
  // The comma runs the void call first and then yields null as the answer.
  if (op == "hide") return w->hide(), Json(nullptr);
  if (op == "show") return w->show(), Json(nullptr);
  // Does not close anything. It raises the same event as the window manager's close request, so
  // both ways of closing end with the page's decision.
  if (op == "close") return emit_event("ask-quit"), Json(nullptr);
  if (op == "minimize") return w->minimize(), Json(nullptr);
  if (op == "unminimize") return w->unminimize(), Json(nullptr);
  if (op == "setFocus") return w->focus(), Json(nullptr);
  if (op == "isVisible") return Json(w->is_visible());
  if (op == "setTitle") {
    if (!arg.is_string()) return fail("setTitle expects a string");
    w->set_title(arg.get<std::string>());
    return Json(nullptr);
  }
  if (op == "setAlwaysOnTop") {
    // Anything but a boolean true counts as off, with no error.
    w->set_always_on_top(arg.is_boolean() && arg.get<bool>());
    return Json(nullptr);
  }
  if (op == "setResizable") return from_status(w->set_resizable(arg.is_boolean() && arg.get<bool>()));
  if (op == "setBackgroundColor") {
    GdkRGBA c;
    if (!arg.is_string() || !gdk_rgba_parse(&c, arg.get<std::string>().c_str()))
      return fail("setBackgroundColor expects a CSS colour");
    return from_status(w->set_background(c.red, c.green, c.blue, c.alpha));
  }
  if (op == "startDragging") return from_status(w->start_dragging());
  if (op == "setSize") {
    auto p = logical_pair(arg, "width", "height", scale);
    if (!p) return fail(p.error());
    return from_status(w->set_size(p->first, p->second));
  }
  if (op == "setMinSize" || op == "setMaxSize") {
    double a = 0, b = 0;
    // Null leaves both numbers at 0, which set_min_size and set_max_size take as removing the
    // limit.
    if (!arg.is_null()) {
      auto p = logical_pair(arg, "width", "height", scale);
      if (!p) return fail(p.error());
      a = p->first;
      b = p->second;
    }
    return from_status(op == "setMinSize" ? w->set_min_size(a, b) : w->set_max_size(a, b));
  }
  if (op == "setPosition") {
    auto p = logical_pair(arg, "x", "y", scale);
    if (!p) return fail(p.error());
    return from_status(w->set_position(p->first, p->second));
  }
  if (op == "scaleFactor") return Json(scale);
  if (op == "outerSize") {
    SizeI s = w->outer_size_physical();
    return Json{{"width", s.w}, {"height", s.h}};
  }
  if (op == "outerPosition") {
    PointI p = w->outer_position_physical();
    return Json{{"x", p.x}, {"y", p.y}};
  }
  if (op == "currentMonitor" || op == "primaryMonitor") {
    auto m = op == "currentMonitor" ? w->current_monitor() : w->primary_monitor();
    // No monitor is answered as null, not as an error, so the page's promise still resolves.
    if (!m) return Json(nullptr);
    return monitor_json(*m);
  }
  if (op == "availableMonitors") {
    Json list = Json::array();
    for (const auto& m : w->monitors()) list.push_back(monitor_json(m));
    return list;
  }
  return fail("window operation " + op + " not allowed");
}

// ---------------------------------------------------------------------------------------------
// Page messages.

void answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const Result<Json>& r) {
  Json env;
  if (r) {
    env["ok"] = true;
    env["value"] = r.value();
  } else {
    env["ok"] = false;
    env["error"] = r.error();
  }
  std::string text = dump(env);
  GObjectPtr<JSCValue> v(jsc_value_new_string(ctx, text.c_str()));
  webkit_script_message_reply_return_value(reply, v.get());
}

// Checks a message step by step and answers on the first failure. For example
// {"kind":"window","op":"setTitle","args":["A"]} reaches window_op with "setTitle" and is answered
// {"ok":true,"value":null}. Exceptions are caught here because they must not unwind into the C
// code that emits the signal, and TRUE tells WebKit the reply is taken care of.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) noexcept {
  JSCContext* ctx = jsc_value_get_context(value);
  try {
    // The bridge script sends text. Any other value is refused before conversion, which could run
    // the page's own toString.
    if (!jsc_value_is_string(value)) {
      answer(reply, ctx, fail("malformed bridge message"));
      return TRUE;
    }
    GStrPtr raw(jsc_value_to_string(value));
    size_t len = raw ? strlen(raw.get()) : 0;
    LimitedJson parsed = parse_limited_json(std::string_view(raw.get(), len), kMessageLimits);
    // A broken limit is answered with its own reason. Text that is not JSON goes on to the shape
    // check below and is reported as malformed.
    if (parsed.refusal != JsonRefusal::None && parsed.refusal != JsonRefusal::NotJson) {
      answer(reply, ctx, fail(std::string("bridge message ") + refusal_text(parsed.refusal)));
      return TRUE;
    }
    Json& msg = parsed.value;
    if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string()) {
      answer(reply, ctx, fail("malformed bridge message"));
      return TRUE;
    }
    const std::string kind = msg["kind"].get<std::string>();
    if (kind == "window") {
      if (!msg.contains("op") || !msg["op"].is_string()) {
        answer(reply, ctx, fail("malformed window operation"));
        return TRUE;
      }
      // Absent arguments become an empty array here and an empty object for commands, the same
      // shapes the script sends.
      Json args = msg.contains("args") ? msg["args"] : Json::array();
      answer(reply, ctx, window_op(msg["op"].get<std::string>(), args));
      return TRUE;
    }
    if (kind != "invoke" || !msg.contains("name") || !msg["name"].is_string()) {
      answer(reply, ctx, fail("malformed bridge message"));
      return TRUE;
    }
    Json args = msg.contains("args") ? msg["args"] : Json::object();
    // The reply outlives this handler for asynchronous commands.
    webkit_script_message_reply_ref(reply);
    // Building the answer string needs the context, so it must live as long as the reply.
    g_object_ref(ctx);
    // The callback must run exactly once: it gives back both references taken above, and a second
    // run would use them after release.
    bridge::invoke(msg["name"].get<std::string>(), args, [reply, ctx](Result<Json> r) {
      answer(reply, ctx, r);
      g_object_unref(ctx);
      webkit_script_message_reply_unref(reply);
    });
  } catch (const std::exception& e) {
    answer(reply, ctx, fail(std::string("bridge error: ") + e.what()));
  } catch (...) {
    answer(reply, ctx, fail("bridge error"));
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The embedded page.

void serve_page(WebKitURISchemeRequest* request, gpointer) noexcept {
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  if (path.empty() || path == "/") path = "/index.html";
  const page::Asset* asset = page::find_asset(path);
  std::optional<std::string> body = asset ? page::decompress(*asset) : std::nullopt;
  std::string mime = asset ? asset->mime : "text/plain; charset=utf-8";
  guint status = 200;
  const char* reason = "OK";
  if (!body) {
    body = "not found";
    status = 404;
    reason = "Not Found";
    mime = "text/plain; charset=utf-8";
  }
  // The bytes are a copy of the body and the stream holds its own reference, so the local one can
  // be dropped at once.
  auto* bytes = g_bytes_new(body->data(), body->size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> resp(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  webkit_uri_scheme_response_set_status(resp.get(), status, reason);
  std::string ctype = mime;
  // WebKit's content type takes the bare type, so "text/plain; charset=utf-8" is cut to
  // "text/plain"; without a semicolon the whole string stays. The charset still travels in the
  // Content-Type header.
  std::string bare = ctype.substr(0, ctype.find(';'));
  webkit_uri_scheme_response_set_content_type(resp.get(), bare.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", ctype.c_str());
  // Set on every response, the 404 included, since the policy reaches the page only through this
  // header.
  soup_message_headers_append(h, "Content-Security-Policy", page::kContentSecurityPolicy);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp.get());
}

// Only the embedded page and the service may be shown; anything else opens nowhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // The trailing slash is part of the test: without it a host that merely starts with "app",
    // such as "apple", would match.
    if (uri && g_str_has_prefix(uri, "kovrix://app/")) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  // Requests for a new window are refused whatever their address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Response decisions are left to WebKit's default handling.
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  // Every close request is vetoed; the page decides what follows.
  emit_event("ask-quit");
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer) {
  // GDK sends extra events of other types for double and triple clicks; only the plain press is
  // recorded.
  if (g_window && e->type == GDK_BUTTON_PRESS) g_window->note_press(e);
  // FALSE lets the press go on to the web view; otherwise the page would get no clicks.
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer) {
  if (g_window) g_window->note_configure();
  // GTK's own configure handling must still run, so the event is not consumed.
  return FALSE;
}

// The view, window and content manager outlive the web process, so loading the start address is
// enough: the script is injected again. Anything the page held in memory is gone.
void on_web_process_crashed(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  log_line("web view process ended; reloading the page");
  webkit_web_view_load_uri(view, kStartUrl);
}

std::string data_dir(const char* base) {
  return std::string(base) + "/" + config::kIdentifier;
}

}  // namespace

// Must succeed before create_main_window. The backend has to be chosen before gtk_init_check,
// which opens the display; that call reports a missing display instead of ending the process.
Status init_toolkit(int* argc, char*** argv) {
  // The page's X11 window: keep GTK on X11 so hotkeys, the drag and the single-instance search
  // see the same server.
  gdk_set_allowed_backends("x11");
  g_set_prgname("kovrix");  // WM_CLASS and the desktop file name
  g_set_application_name(config::kProductName);
  if (!gtk_init_check(argc, argv)) return fail("cannot open display");
  return ok_status();
}

// Needs init_toolkit first. Builds from the inside out: context, content manager, settings, view,
// window, then signals, and starts the load last. The caller gets a borrowed pointer and must not
// delete it.
Result<Window*> create_main_window() {
  std::string data = data_dir(g_get_user_data_dir());
  std::string cache = data_dir(g_get_user_cache_dir());
  GObjectPtr<WebKitWebsiteDataManager> mgr(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr.get());
  // One small page: keep the engine's caches small.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Has to precede the load, since kStartUrl can only be answered by this handler.
  webkit_web_context_register_uri_scheme(ctx, kScheme, serve_page, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  // Lets the page count as a secure origin, so features and checks tied to secure contexts treat
  // it like an https page.
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Top frame only, so a nested frame gets no kovrixHost from this script.
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  // Without this registration messageHandlers.kovrix is missing and the injected script leaves the
  // page without a bridge. The name must match the signal detail below and the one in the script.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kovrix", nullptr))
    return fail("could not register the page bridge");
  g_signal_connect(ucm, "script-message-with-reply-received::kovrix", G_CALLBACK(on_message), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  // Only the presence of the variable counts; an empty value turns the tools on as well.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("KOVRIX_DEVTOOLS") != nullptr);
  // Together with the autoplay policy below, this lets the page play sound or video before the
  // user has touched it.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("KOVRIX_CONSOLE") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);

  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  // Context, content manager and policies can be given only at construction, so all of them had to
  // be ready by now.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                            "settings", settings, "website-policies", policies, nullptr));
  // The view keeps its own references, so the local ones are released.
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(ucm);
  // 10 is 0x0a, the same colour as the window's CSS below, so no lighter surface shows before the
  // page has painted.
  GdkRGBA bg{10 / 255.0, 10 / 255.0, 10 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &bg);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(win, "main");
  gtk_window_set_title(GTK_WINDOW(win), config::kWindowTitle);
  gtk_window_set_role(GTK_WINDOW(win), "main");
  gtk_window_set_default_size(GTK_WINDOW(win), kWidth, kHeight);
  // With no title bar, moving the window depends on the page calling startDragging.
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(win), TRUE);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_icon_name(GTK_WINDOW(win), "kovrix");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0a0a0a; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

  // Assigned before the signals are connected, because their callbacks look the window up here.
  g_window = new GtkMainWindow(GTK_WINDOW(win), view);  // lives as long as the process
  (void)g_window->set_min_size(kMinWidth, kMinHeight);
  // The page receives physical pixels, as from outerPosition.
  g_window->on_moved([](PointI p) { deliver_event(kMovedEvent, dump(Json{{"x", p.x}, {"y", p.y}})); });

  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_crashed), nullptr);

  // From here on, events raised in the host reach the page through deliver_event.
  set_event_sink(deliver_event);
  webkit_web_view_load_uri(view, kStartUrl);
  gtk_widget_show_all(win);
  return static_cast<Window*>(g_window);
}

// Both accessors return null until the window has been created, and lend the widget without a new
// reference.
GtkWidget* main_gtk_window() { return g_window ? GTK_WIDGET(g_window->gtk()) : nullptr; }
WebKitWebView* main_web_view() { return g_window ? g_window->view() : nullptr; }

}  // namespace kovrix::shell
