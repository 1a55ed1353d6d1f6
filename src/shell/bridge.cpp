/*
 * Carries calls from the page's script to the host, and events from the host to the page. attach
 * injects the bridge script and registers the "kovrix" message handler; it has to run before the
 * page loads, since the script goes in at document start. Each message then passes through
 * on_message to receive, which parses and decodes it and hands the call to on_call_ with a
 * callback for the result. Events go out through deliver_event and get no answer.
 */
#include "shell/bridge.h"

#include <cstring>
#include <memory>
#include <string>

#include "base/glib_raii.h"
#include "base/json.h"
#include "shell/bridge_script.h"
#include "shell/page_call.h"

namespace kovrix::shell {
namespace {

// The reply handle of one page call with the script context it answers into. Shared so the answer
// may come later, from the main loop, for calls that run on a worker.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> ctx;

  // Takes its own reference on both handles, because WebKit's are only lent for the length of the
  // signal and the answer may come later.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
  // The destructor drops exactly one reference, so a copy would drop it twice.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Result<Json>& r) const {
    Json env;
    if (r) {
      env["ok"] = true;
      env["value"] = r.value();
    } else {
      env["ok"] = false;
      env["error"] = r.error();
    }
    // With the replace handler, invalid UTF-8 in a value or error becomes U+FFFD; the default
    // handler would throw here and the page would get no proper answer.
    std::string text = env.dump(-1, ' ', false, Json::error_handler_t::replace);
    GObjectPtr<JSCValue> v(jsc_value_new_string(ctx.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply, v.get());
  }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer self) noexcept {
  static_cast<Bridge*>(self)->receive(value, reply);
  // TRUE tells WebKit the reply is taken care of, even when it is sent after this returns.
  return TRUE;
}

// The message as text, within the size and nesting limits.
Result<Json> parse_message(JSCValue* value) {
  if (!jsc_value_is_string(value)) return fail("malformed bridge message");
  GStrPtr raw(jsc_value_to_string(value));
  size_t len = raw ? strlen(raw.get()) : 0;
  return parse_page_message(std::string_view(raw.get(), len));
}

}  // namespace

Status Bridge::attach(const PageStart& start) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view_);
  // The start record is the host's own values, written as JSON (a JSON text is a script expression).
  Json record = Json::object();
  if (!start.relay_base.empty()) record["relayBase"] = start.relay_base;
  // The script text is called as a function with the record: without a relay base the source ends
  // in "({});".
  const std::string source = std::string(kBridgeScript) + "(" + record.dump() + ");\n";
  std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
      webkit_user_script_unref);
  webkit_user_content_manager_add_script(ucm, script.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kovrix", nullptr))
    return fail("could not register the page bridge");
  g_signal_connect(ucm, "script-message-with-reply-received::kovrix", G_CALLBACK(on_message), this);
  return ok_status();
}

// Name and payload travel as arguments, not spliced into the script, so quotes in them need no
// escaping. The payload arrives as JSON text.
void Bridge::deliver_event(const std::string& name, const std::string& payload_json) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  // The floating argument variant is consumed by the call.
  webkit_web_view_call_async_javascript_function(view_, "if (window.__kovrixEmit) window.__kovrixEmit(name, payload);",
                                                 -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void Bridge::receive(JSCValue* value, WebKitScriptMessageReply* reply) noexcept {
  // Declared outside the try so the handlers below can still answer; it is null there only if
  // creating it failed.
  std::shared_ptr<PendingReply> pending;
  try {
    pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    auto msg = parse_message(value);
    if (!msg) return pending->answer(fail(msg.error()));
    auto call = decode_page_call(*msg);
    if (!call) return pending->answer(fail(call.error()));
    if (!on_call_) return pending->answer(fail("command " + call->name + " not found"));
    // The callback's copy of pending keeps the reply alive after receive returns.
    on_call_(std::move(*call), [pending](Result<Json> r) { pending->answer(r); });
  } catch (const std::exception& e) {
    if (pending) pending->answer(fail(std::string("bridge error: ") + e.what()));
  } catch (...) {
    if (pending) pending->answer(fail("bridge error"));
  }
}

}  // namespace kovrix::shell
