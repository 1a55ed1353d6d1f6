#include "shell/windows/message_bridge.h"

#include <string>

#include "base/log.h"
#include "shell/bridge_script.h"
#include "shell/page_call.h"

namespace kovrix::shell {
namespace {

// A call's id: decimal digits before the first colon, at most 15 of them (exact in a script's
// number), not zero.
constexpr size_t kMaxIdDigits = 15;

std::optional<std::pair<long long, std::string_view>> split_frame(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > kMaxIdDigits) return std::nullopt;
  long long id = 0;
  for (char c : text.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  if (id == 0) return std::nullopt;
  return std::make_pair(id, text.substr(colon + 1));
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

struct MessageBridge::Link {
  MessagePort* port;

  void answer(long long id, const Result<Json>& r) const {
    if (!port) return;  // the window is gone
    Json env;
    if (r) {
      env["ok"] = true;
      env["value"] = r.value();
    } else {
      env["ok"] = false;
      env["error"] = r.error();
    }
    Json out;
    out["id"] = id;
    out["answer"] = dump(env);
    port->post_to_page(dump(out));
  }
};

MessageBridge::MessageBridge(MessagePort& port, CallHandler on_call)
    : link_(std::make_shared<Link>(Link{&port})), on_call_(std::move(on_call)) {}

MessageBridge::~MessageBridge() { link_->port = nullptr; }

void MessageBridge::receive(std::string_view text) noexcept {
  try {
    auto frame = split_frame(text);
    if (!frame) {
      log_line("page bridge: a message without a call id was dropped");
      return;
    }
    const long long id = frame->first;
    auto msg = parse_page_message(frame->second);
    if (!msg) return link_->answer(id, fail(msg.error()));
    auto call = decode_page_call(*msg);
    if (!call) return link_->answer(id, fail(call.error()));
    if (!on_call_) return link_->answer(id, fail("command " + call->name + " not found"));
    std::shared_ptr<Link> link = link_;
    on_call_(std::move(*call), [link, id](Result<Json> r) { link->answer(id, r); });
  } catch (...) {
    // Only allocation fails here; the page's promise stays open rather than the process ending.
    log_line("page bridge: a message could not be handled");
  }
}

void MessageBridge::deliver_event(const std::string& name, const std::string& payload_json) {
  if (!link_->port) return;
  Json out;
  out["event"] = name;
  out["payload"] = payload_json;
  link_->port->post_to_page(dump(out));
}

// WebView2 gives the page chrome.webview (postMessage, "message" events). The shared bridge script
// expects a channel whose postMessage answers with the reply text; this wrapper provides one over
// web messages, numbering each call, then removes it again so the page sees only kovrixHost.
namespace {

constexpr const char* kChannelBefore = R"JS(
(() => {
  'use strict';
  const view = window.chrome && window.chrome.webview;
  if (!view || window.kovrixHost) return;
  const pending = new Map();
  let next = 1;
  view.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.id === 'number') {
      const done = pending.get(m.id);
      if (done) { pending.delete(m.id); done(m.answer); }
    } else if (typeof m.event === 'string' && window.__kovrixEmit) {
      window.__kovrixEmit(m.event, m.payload);
    }
  });
  const kovrix = { postMessage: (text) => new Promise((resolve) => {
    const id = next++;
    pending.set(id, resolve);
    view.postMessage(id + ':' + text);
  }) };
  Object.defineProperty(window, 'webkit', { value: { messageHandlers: { kovrix } }, configurable: true });
})();
)JS";

constexpr const char* kChannelAfter = R"JS(
(() => { try { delete window.webkit; } catch (e) {} })();
)JS";

const std::string& joined_script() {
  // No start record here: the page asks for what it needs.
  static const std::string script = std::string(kChannelBefore) + kBridgeScript + "({});\n" + kChannelAfter;
  return script;
}

}  // namespace

const char* const kMessageBridgeScript = joined_script().c_str();

}  // namespace kovrix::shell
