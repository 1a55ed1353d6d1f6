// Test builds only: a private Unix socket through which the real-program tests run a script in the
// page and read its JSON result. Enabled by KOVRIX_TEST_PROBE=<socket path>; packages are built
// without it.
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <string>

#include "base/glib_raii.h"
#include "base/json.h"
#include "base/log.h"
#include "core/dispatch.h"
#include "core/events.h"
#include "shell/shell.h"

namespace kovrix::shell {

WebKitWebView* main_web_view();

#ifdef KOVRIX_TEST_PROBE
namespace {

void write_line(GSocketConnection* conn, const Json& j) {
  std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
}

void on_script_done(GObject* src, GAsyncResult* res, gpointer data) {
  auto* conn = static_cast<GSocketConnection*>(data);
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
  Json out;
  if (!v) {
    out = {{"ok", false}, {"error", err ? err->message : "failed"}};
    if (err) g_error_free(err);
  } else {
    GStrPtr text(jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0));
    Json value = text ? Json::parse(text.get(), nullptr, false) : Json(nullptr);
    if (value.is_discarded()) value = nullptr;
    out = {{"ok", true}, {"value", value}};
    g_object_unref(v);
  }
  write_line(conn, out);
  g_object_unref(conn);
}

void on_line(GObject* src, GAsyncResult* res, gpointer data) {
  auto* conn = static_cast<GSocketConnection*>(data);
  gsize len = 0;
  GStrPtr line(g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(src), res, &len, nullptr));
  g_object_unref(src);
  Json req = line ? Json::parse(line.get(), nullptr, false) : Json();
  WebKitWebView* view = main_web_view();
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
    g_object_unref(conn);
    return;
  }
  if (!view || !req.is_object() || !req.contains("js") || !req["js"].is_string()) {
    write_line(conn, {{"ok", false}, {"error", "bad probe request"}});
    g_object_unref(conn);
    return;
  }
  std::string js = req["js"].get<std::string>();
  webkit_web_view_call_async_javascript_function(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_script_done, conn);
}

gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer) {
  g_object_ref(conn);
  GDataInputStream* in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
  g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, on_line, conn);
  return TRUE;
}

}  // namespace

void start_test_probe(Window*) {
  const char* path = g_getenv("KOVRIX_TEST_PROBE");
  if (!path || !*path) return;
  unlink(path);
  GSocketService* service = g_socket_service_new();
  GObjectPtr<GSocketAddress> addr(g_unix_socket_address_new(path));
  mode_t old = umask(077);  // only this user may talk to it
  GError* err = nullptr;
  bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service), addr.get(), G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err);
  umask(old);
  if (!ok) {
    log_line(std::string("test probe failed: ") + (err ? err->message : "?"));
    if (err) g_error_free(err);
    return;
  }
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
  g_socket_service_start(service);
}
#else
void start_test_probe(Window*) {}
#endif

}  // namespace kovrix::shell
