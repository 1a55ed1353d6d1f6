// The page bridge over a web view's text messages (WebView2's web messages). Every call the page
// sends carries an id; its one answer goes back with the same id, and host events travel as their
// own messages. The contract with the page is the Linux bridge's: the same calls, the same answers
// and rejection texts. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace kovrix::shell {

// The web view's side: posts one text message to the page.
class MessagePort {
 public:
  virtual ~MessagePort() = default;
  virtual void post_to_page(const std::string& text) = 0;
};

class MessageBridge {
 public:
  MessageBridge(MessagePort& port, CallHandler on_call);
  ~MessageBridge();
  MessageBridge(const MessageBridge&) = delete;
  MessageBridge& operator=(const MessageBridge&) = delete;

  // One message from the page, as text. A message without a usable id cannot be answered and is
  // dropped; every other one is answered exactly once, however it fails.
  void receive(std::string_view text) noexcept;

  // Delivers a host event to the page's listeners of that name.
  void deliver_event(const std::string& name, const std::string& payload_json);

 private:
  struct Link;
  std::shared_ptr<Link> link_;  // what a late answer needs; cut when the bridge goes
  CallHandler on_call_;
};

// The script run before the page's own, defining window.kovrixHost over chrome.webview.
extern const char* const kMessageBridgeScript;

}  // namespace kovrix::shell
