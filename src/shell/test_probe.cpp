// Test builds only: a private Unix socket through which the real-program tests run a script in the
// page and read its JSON result. Enabled by KOVRIX_TEST_PROBE=<socket path>; packages are built
// without it.
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "base/glib_raii.h"
#include "base/json.h"
#include "base/log.h"
#include "core/dispatch.h"
#include "core/events.h"
#include "shell/gtk_window.h"
#include "shell/shell.h"

namespace kovrix::shell {

#ifdef KOVRIX_TEST_PROBE
namespace {

// One probe connection: the socket and the page it asks about. Owned by the pending callback.
struct Request {
  GObjectPtr<GSocketConnection> conn;
  WebKitWebView* view;
};

void write_line(GSocketConnection* conn, const Json& j) {
  std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
}

void on_script_done(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* raw_err = nullptr;
  GObjectPtr<JSCValue> v(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &raw_err));
  GErrorPtr err(raw_err);
  Json out;
  if (!v) {
    out = {{"ok", false}, {"error", err ? err->message : "failed"}};
  } else {
    GStrPtr text(jsc_value_is_undefined(v.get()) ? nullptr : jsc_value_to_json(v.get(), 0));
    Json value = text ? Json::parse(text.get(), nullptr, false) : Json(nullptr);
    if (value.is_discarded()) value = nullptr;
    out = {{"ok", true}, {"value", value}};
  }
  write_line(request->conn.get(), out);
}

void on_line(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GSocketConnection* conn = request->conn.get();
  gsize len = 0;
  GObjectPtr<GDataInputStream> in(G_DATA_INPUT_STREAM(src));  // the reference on_incoming made
  GStrPtr line(g_data_input_stream_read_line_finish_utf8(in.get(), res, &len, nullptr));
  Json req = line ? Json::parse(line.get(), nullptr, false) : Json();
  WebKitWebView* view = request->view;
  // {"emit": name, "payloadHex": bytes of the payload's JSON text, "from": "worker"|"main"}: raises a
  // host event the way host code does, so tests can see what reaches the page.
  if (req.is_object() && req.contains("emit") && req["emit"].is_string()) {
    std::string name = req["emit"].get<std::string>();
    auto text = [&req](const char* key) {
      auto it = req.find(key);
      return it != req.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string hex = text("payloadHex");
    std::string raw;
    // A bad digit ends the payload there rather than throwing out of this callback.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      int hi = g_ascii_xdigit_value(hex[i]), lo = g_ascii_xdigit_value(hex[i + 1]);
      if (hi < 0 || lo < 0) break;
      raw.push_back(static_cast<char>(hi * 16 + lo));
    }
    // The payload is a JSON string holding the raw bytes, invalid UTF-8 included.
    auto raise = [name, raw] { emit_event(name, Json(raw)); };
    if (text("from") == "worker") run_on_worker(raise); else raise();
    write_line(conn, {{"ok", true}, {"value", nullptr}});
    return;
  }
  if (!req.is_object() || !req.contains("js") || !req["js"].is_string()) {
    write_line(conn, {{"ok", false}, {"error", "bad probe request"}});
    return;
  }
  std::string js = req["js"].get<std::string>();
  webkit_web_view_call_async_javascript_function(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_script_done, request.release());
}

gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer view) {
  auto* request = new Request{GObjectPtr<GSocketConnection>(G_SOCKET_CONNECTION(g_object_ref(conn))),
                              static_cast<WebKitWebView*>(view)};
  GDataInputStream* in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
  g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, on_line, request);
  return TRUE;
}

}  // namespace

void start_test_probe(Window& window) {
  const char* path = g_getenv("KOVRIX_TEST_PROBE");
  if (!path || !*path) return;
  unlink(path);
  // Serves for the life of the process.
  static GObjectPtr<GSocketService> service(g_socket_service_new());
  GObjectPtr<GSocketAddress> addr(g_unix_socket_address_new(path));
  mode_t old = umask(077);  // only this user may talk to it
  GError* raw_err = nullptr;
  bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), addr.get(), G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &raw_err);
  GErrorPtr err(raw_err);
  umask(old);
  if (!ok) {
    log_line(std::string("test probe failed: ") + (err ? err->message : "?"));
    return;
  }
  g_signal_connect(service.get(), "incoming", G_CALLBACK(on_incoming), static_cast<GtkMainWindow&>(window).view());
  g_socket_service_start(service.get());
}
#else
void start_test_probe(Window&) {}
#endif

}  // namespace kovrix::shell
