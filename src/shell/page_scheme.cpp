/*
 * Feeds the web view from the files linked into the executable and holds its navigation to them.
 * The start page is unpacked and handed over as a string under kStartUrl, so its relative
 * references resolve to the scheme and arrive at serve_page. The scheme must be registered on the
 * context before a view in it loads anything. If the web process ends, the same start load runs
 * again.
 */
#include "shell/page_scheme.h"

#include <libsoup/soup.h>

#include <optional>
#include <string>

#include "base/glib_raii.h"
#include "base/log.h"
#include "shell/page_assets.h"

namespace kovrix::shell {
namespace {

void serve_page(WebKitURISchemeRequest* request, gpointer) noexcept {
  const char* requested = webkit_uri_scheme_request_get_path(request);
  std::string path = requested ? requested : "/";
  if (path.empty() || path == "/") path = "/index.html";
  const page::Asset* asset = page::find_asset(path);
  std::optional<std::string> body = asset ? page::decompress(*asset) : std::nullopt;
  std::string mime = asset ? asset->mime : "text/plain; charset=utf-8";
  guint status = 200;
  const char* reason = "OK";
  // An unknown path and a damaged stream end alike, so the type is reset here too: the asset's own
  // type would not fit the text.
  if (!body) {
    body = "not found";
    status = 404;
    reason = "Not Found";
    mime = "text/plain; charset=utf-8";
  }
  // The bytes are copied, since the engine may read the stream after this function has returned
  // and body is gone.
  GBytesPtr bytes(g_bytes_new(body->data(), body->size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> resp(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  webkit_uri_scheme_response_set_status(resp.get(), status, reason);
  // The response's content type takes the bare type, while the header keeps the parameters:
  // "text/html; charset=utf-8" gives "text/html". Without a semicolon the whole string stays.
  std::string bare = mime.substr(0, mime.find(';'));
  webkit_uri_scheme_response_set_content_type(resp.get(), bare.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", mime.c_str());
  soup_message_headers_append(h, "Content-Security-Policy", page::kContentSecurityPolicy);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp.get());
}

// Only the embedded page and the service may be shown; anything else opens nowhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // The slash after the host is part of the test; without it a longer host name beginning with
    // "app" would match too.
    if (uri && g_str_has_prefix(uri, "kovrix://app/")) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE leaves the remaining kind, response decisions, to WebKit's default handling; TRUE above
  // means the decision has been made here.
  return FALSE;
}

void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  log_line("web view process ended; reloading the page");
  load_start_page(view);
}

}  // namespace

// The markup goes to the engine with the load itself (its policy is in it, as a meta element): the
// scheme's answer would reach the web process in pieces through this process's busy main loop, some
// 30 ms after the navigation starts (bench/RESULTS.md). Everything else comes through the scheme.
void load_start_page(WebKitWebView* view) {
  const page::Asset* asset = page::find_asset("/index.html");
  std::optional<std::string> html = asset ? page::decompress(*asset) : std::nullopt;
  // If the markup cannot be unpacked, loading by address lets serve_page answer, so the view shows
  // its 404 text rather than staying blank.
  if (html) {
    webkit_web_view_load_html(view, html->c_str(), kStartUrl);
  } else {
    webkit_web_view_load_uri(view, kStartUrl);
  }
}

void register_page_scheme(WebKitWebContext* ctx) {
  webkit_web_context_register_uri_scheme(ctx, kScheme, serve_page, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
}

void keep_to_page(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_ended), nullptr);
}

}  // namespace kovrix::shell
