// The page bridge: page messages in (parsed, size- and depth-limited, handed to the handler main
// installs), answers and host events out. Internal to the shell. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "base/result.h"
#include "shell/shell.h"

namespace kovrix::shell {

class Bridge {
 public:
  using Handler = CallHandler;

  Bridge(WebKitWebView* view, Handler on_call) : view_(view), on_call_(std::move(on_call)) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registers the "kovrix" message handler on the view's content manager, with this bridge as the
  // signal's data, and injects the page's bridge script with its start record.
  Status attach(const PageStart& start = {});

  // Calls the page's __kovrixEmit(name, payload_json). Name and payload travel as call arguments,
  // never as script text.
  void deliver_event(const std::string& name, const std::string& payload_json);

  // The message as the page sent it: one call, answered exactly once through answer.
  void receive(JSCValue* value, WebKitScriptMessageReply* reply) noexcept;

 private:
  WebKitWebView* view_;
  Handler on_call_;
};

}  // namespace kovrix::shell
