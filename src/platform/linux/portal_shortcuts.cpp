// Global shortcuts through the desktop portal. The portal answers its methods through Request objects:
// a call returns the request's path at once, and the result arrives later as the Response signal on
// that path. The path is predictable from the caller's unique bus name and the handle_token we pass, so
// we listen there before calling and no answer can slip past.
//
// The program is not sandboxed, so the portal knows it only by its bus connection; where the portal has
// a host registry we tell it our application id first, and the desktop lists our shortcuts under the
// program's name.
#include "platform/linux/portal_shortcuts.h"

#include <gio/gio.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <utility>

#include "base/gdbus_error.h"
#include "base/glib_raii.h"
#include "base/log.h"
#include "kovrix_config.h"

namespace kovrix::platform::portal {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// Asking the portal whether it is there may start it.
constexpr int kProbeTimeoutMs = 5000;
constexpr int kCallTimeoutMs = 5000;
// Binding may put a confirmation dialog in front of the user; unanswered by then, the bindings count as
// refused and their session is closed, so a late confirmation binds nothing.
constexpr int kBindAnswerTimeoutMs = 30000;

constexpr guint32 kResponseSuccess = 0;

struct Portal {
  GDBusConnection* conn = nullptr;  // the shared session bus connection, never released
  std::string sender;               // our unique name as request paths spell it: ":1.42" -> "1_42"
  bool offered = false;
  std::string session;                                 // the live session's path, empty when none
  std::map<std::string, std::function<void()>> bound;  // shortcut id -> press handler
  unsigned serial = 0;                                 // numbers request and session tokens
};

Portal& portal() {
  static Portal p;
  return p;
}

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::strcmp(type, "wayland") == 0);
}

std::string next_token(const char* prefix) { return std::string(prefix) + std::to_string(++portal().serial); }

Result<GVariantPtr> call(const char* path, const char* interface, const char* method, GVariant* params,
                         const char* reply_type, int timeout_ms = kCallTimeoutMs) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(portal().conn, kPortalName, path, interface, method, params,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &raw);
  GErrorPtr err(raw);
  if (!reply) return fail(dbus_error_text(err.get()));
  return GVariantPtr(reply);
}

struct Response {
  guint32 code = 0;
  GVariantPtr results;  // a{sv}
};

struct PendingResponse {
  bool done = false;
  Response response;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                 gpointer data) {
  auto* pending = static_cast<PendingResponse*>(data);
  if (pending->done || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 code = 0;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &code, &results);
  pending->response = Response{code, GVariantPtr(results)};
  pending->done = true;
}

// Calls a portal method that answers through a Request, and waits for the Response. make_params
// receives the handle_token to put into the call's options. The wait runs a main context of its own:
// nothing else of the program runs meanwhile, so no second registration can start in between.
Result<Response> call_with_response(const char* method,
                                    const std::function<GVariant*(const std::string& token)>& make_params,
                                    int answer_timeout_ms) {
  Portal& p = portal();
  std::string token = next_token("kovrix");
  std::string expected = std::string(kPortalPath) + "/request/" + p.sender + "/" + token;

  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  PendingResponse pending;
  auto listen = [&](const std::string& path) {
    return g_dbus_connection_signal_subscribe(p.conn, nullptr, kRequestInterface, "Response", path.c_str(),
                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &pending,
                                              nullptr);
  };
  std::vector<guint> subs = {listen(expected)};

  Result<Response> out = fail("no answer from the desktop");
  auto handle = call(kPortalPath, kShortcutsInterface, method, make_params(token), "(o)");
  if (!handle) {
    out = fail(handle.error());
  } else {
    const char* path = nullptr;
    g_variant_get(handle->get(), "(&o)", &path);
    // Portals older than the predictable paths answer on a path of their own.
    if (expected != path) subs.push_back(listen(path));
    bool timed_out = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(answer_timeout_ms));
    auto expire = [](gpointer flag) -> gboolean {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    };
    g_source_set_callback(timer, expire, &timed_out, nullptr);
    g_source_attach(timer, ctx);
    while (!pending.done && !timed_out) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    if (pending.done) out = std::move(pending.response);
  }
  for (guint s : subs) g_dbus_connection_signal_unsubscribe(p.conn, s);
  // Dispatch what the unsubscriptions left queued, while `pending` still exists.
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  return out;
}

void close_session() {
  Portal& p = portal();
  p.bound.clear();
  if (p.session.empty()) return;
  auto closed = call(p.session.c_str(), kSessionInterface, "Close", nullptr, nullptr);
  if (!closed) log_line("portal session close failed: " + closed.error());
  p.session.clear();
}

void on_activated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                  gpointer) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* id = nullptr;
  g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  Portal& p = portal();
  if (p.session.empty() || p.session != session) return;
  auto it = p.bound.find(id);
  if (it == p.bound.end()) return;
  auto fn = it->second;  // a handler may replace the bindings
  fn();
}

// A vardict of texts: {"handle_token": <"kovrix1">, ...}.
GVariant* text_dict(std::initializer_list<std::pair<const char*, std::string>> entries) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, text] : entries)
    g_variant_builder_add(&b, "{sv}", key, g_variant_new_string(text.c_str()));
  return g_variant_builder_end(&b);
}

Result<std::string> create_session() {
  std::string session_token = next_token("kovrix_session");
  auto answer = call_with_response(
      "CreateSession",
      [&](const std::string& token) {
        return g_variant_new("(@a{sv})",
                             text_dict({{"handle_token", token}, {"session_handle_token", session_token}}));
      },
      kCallTimeoutMs);
  if (!answer) return fail(answer.error());
  if (answer->code != kResponseSuccess) return fail("the desktop declined a shortcuts session");
  const char* handle = nullptr;
  // Documented as a string; accept an object path as well.
  if (!g_variant_lookup(answer->results.get(), "session_handle", "&s", &handle) &&
      !g_variant_lookup(answer->results.get(), "session_handle", "&o", &handle))
    return fail("the portal answered no session");
  return std::string(handle);
}

}  // namespace

bool offers_global_shortcuts() {
  static bool asked = false;
  Portal& p = portal();
  if (asked) return p.offered;
  asked = true;
  if (!wayland_session()) return false;

  GError* raw = nullptr;
  p.conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  GErrorPtr err(raw);
  if (!p.conn) return false;
  std::string unique = g_dbus_connection_get_unique_name(p.conn);
  for (char& c : unique)
    if (c == '.') c = '_';
  p.sender = unique.substr(unique.rfind(':') + 1);

  // The registry must hear of us before any other portal call. Portals without one identify a host
  // program as best they can; nothing else changes.
  (void)call(kPortalPath, kRegistryInterface, "Register",
             g_variant_new("(s@a{sv})", config::kIdentifier,
                           g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
             nullptr, kProbeTimeoutMs);

  auto version = call(kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", kShortcutsInterface, "version"), "(v)", kProbeTimeoutMs);
  if (!version) return false;
  g_dbus_connection_signal_subscribe(p.conn, nullptr, kShortcutsInterface, "Activated", kPortalPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_activated, nullptr, nullptr);
  p.offered = true;
  return true;
}

Result<std::vector<Status>> bind_shortcuts(const std::vector<HotkeyRequest>& set) {
  Portal& p = portal();
  close_session();
  std::vector<Status> out(set.size(), ok_status());
  if (set.empty()) return out;

  // Ids carry the trigger: a combination the user picks anew is a new binding the desktop asks about,
  // not an old one it keeps on its former keys.
  std::vector<std::string> ids(set.size());
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  for (size_t i = 0; i < set.size(); ++i) {
    // The same combination for two actions: the first keeps it, as with key grabs.
    bool taken = false;
    for (size_t j = 0; j < i && !taken; ++j)
      taken = !ids[j].empty() && set[j].hotkey.key == set[i].hotkey.key &&
              set[j].hotkey.modifiers == set[i].hotkey.modifiers;
    if (taken) {
      out[i] = fail("hotkey already registered");
      continue;
    }
    std::string trigger = trigger_text(set[i].hotkey);
    ids[i] = set[i].action + ":" + trigger;
    g_variant_builder_add(&shortcuts, "(s@a{sv})", ids[i].c_str(),
                          text_dict({{"description", set[i].description}, {"preferred_trigger", trigger}}));
  }
  GVariant* shortcuts_value = g_variant_ref_sink(g_variant_builder_end(&shortcuts));
  GVariantPtr shortcuts_owner(shortcuts_value);

  auto session = create_session();
  if (!session) {
    p.offered = false;
    return fail(session.error());
  }
  p.session = *session;

  auto answer = call_with_response(
      "BindShortcuts",
      [&](const std::string& token) {
        return g_variant_new("(o@a(sa{sv})s@a{sv})", p.session.c_str(), shortcuts_value, "",
                             text_dict({{"handle_token", token}}));
      },
      kBindAnswerTimeoutMs);

  std::map<std::string, bool> taken;
  std::string refusal;
  if (!answer) {
    refusal = answer.error();
  } else if (answer->code != kResponseSuccess) {
    refusal = "the desktop declined the shortcuts";
  } else {
    refusal = "the desktop declined the shortcut";
    GVariantIter* iter = nullptr;
    if (g_variant_lookup(answer->results.get(), "shortcuts", "a(sa{sv})", &iter)) {
      const char* id = nullptr;
      GVariant* props = nullptr;
      while (g_variant_iter_loop(iter, "(&s@a{sv})", &id, &props)) taken[id] = true;
      g_variant_iter_free(iter);
    }
  }
  for (size_t i = 0; i < set.size(); ++i) {
    if (ids[i].empty()) continue;
    if (taken.count(ids[i]))
      p.bound[ids[i]] = set[i].on_press;
    else
      out[i] = fail(refusal);
  }
  // Nothing bound, or no answer in time: the session has no use, and closing it keeps a late
  // confirmation from binding anything.
  if (p.bound.empty()) close_session();
  return out;
}

std::string trigger_text(const Hotkey& hotkey) {
  std::string text;
  if (hotkey.modifiers & kModCtrl) text += "CTRL+";
  if (hotkey.modifiers & kModAlt) text += "ALT+";
  if (hotkey.modifiers & kModShift) text += "SHIFT+";
  if (hotkey.modifiers & kModSuper) text += "LOGO+";

  // Key names are the keyboard symbols' names (xkbcommon's, without their prefix).
  std::string_view name = key_name(hotkey.key);
  auto suffix = [&](std::string_view prefix) -> std::string_view {
    return name.substr(0, prefix.size()) == prefix ? name.substr(prefix.size()) : std::string_view();
  };
  if (auto letter = suffix("Key"); letter.size() == 1)
    return text + char(std::tolower(static_cast<unsigned char>(letter[0])));
  if (auto digit = suffix("Digit"); digit.size() == 1) return text + std::string(digit);
  if (auto n = suffix("Numpad"); n.size() == 1 && std::isdigit(static_cast<unsigned char>(n[0])))
    return text + "KP_" + std::string(n);
  if (name.size() >= 2 && name[0] == 'F' && std::isdigit(static_cast<unsigned char>(name[1])))
    return text + std::string(name);

  const char* sym = "";
  switch (hotkey.key) {
    case Key::Space: sym = "space"; break;
    case Key::Enter: sym = "Return"; break;
    case Key::Tab: sym = "Tab"; break;
    case Key::Backspace: sym = "BackSpace"; break;
    case Key::Escape: sym = "Escape"; break;
    case Key::Delete: sym = "Delete"; break;
    case Key::Insert: sym = "Insert"; break;
    case Key::Home: sym = "Home"; break;
    case Key::End: sym = "End"; break;
    case Key::PageUp: sym = "Page_Up"; break;
    case Key::PageDown: sym = "Page_Down"; break;
    case Key::ArrowUp: sym = "Up"; break;
    case Key::ArrowDown: sym = "Down"; break;
    case Key::ArrowLeft: sym = "Left"; break;
    case Key::ArrowRight: sym = "Right"; break;
    case Key::Minus: sym = "minus"; break;
    case Key::Equal: sym = "equal"; break;
    case Key::BracketLeft: sym = "bracketleft"; break;
    case Key::BracketRight: sym = "bracketright"; break;
    case Key::Backslash: sym = "backslash"; break;
    case Key::Semicolon: sym = "semicolon"; break;
    case Key::Quote: sym = "apostrophe"; break;
    case Key::Backquote: sym = "grave"; break;
    case Key::Comma: sym = "comma"; break;
    case Key::Period: sym = "period"; break;
    case Key::Slash: sym = "slash"; break;
    case Key::IntlBackslash: sym = "less"; break;
    case Key::CapsLock: sym = "Caps_Lock"; break;
    case Key::NumLock: sym = "Num_Lock"; break;
    case Key::ScrollLock: sym = "Scroll_Lock"; break;
    case Key::PrintScreen: sym = "Print"; break;
    case Key::Pause: sym = "Pause"; break;
    case Key::ContextMenu: sym = "Menu"; break;
    case Key::Help: sym = "Help"; break;
    case Key::NumpadAdd: sym = "KP_Add"; break;
    case Key::NumpadSubtract: sym = "KP_Subtract"; break;
    case Key::NumpadMultiply: sym = "KP_Multiply"; break;
    case Key::NumpadDivide: sym = "KP_Divide"; break;
    case Key::NumpadDecimal: sym = "KP_Decimal"; break;
    case Key::NumpadEnter: sym = "KP_Enter"; break;
    case Key::NumpadEqual: sym = "KP_Equal"; break;
    case Key::NumpadComma: sym = "KP_Separator"; break;
    case Key::MediaPlayPause: sym = "XF86AudioPlay"; break;
    case Key::MediaStop: sym = "XF86AudioStop"; break;
    case Key::MediaTrackNext: sym = "XF86AudioNext"; break;
    case Key::MediaTrackPrevious: sym = "XF86AudioPrev"; break;
    case Key::MediaSelect: sym = "XF86AudioMedia"; break;
    case Key::AudioVolumeUp: sym = "XF86AudioRaiseVolume"; break;
    case Key::AudioVolumeDown: sym = "XF86AudioLowerVolume"; break;
    case Key::AudioVolumeMute: sym = "XF86AudioMute"; break;
    case Key::BrowserBack: sym = "XF86Back"; break;
    case Key::BrowserForward: sym = "XF86Forward"; break;
    case Key::BrowserRefresh: sym = "XF86Reload"; break;
    case Key::BrowserStop: sym = "XF86Stop"; break;
    case Key::BrowserSearch: sym = "XF86Search"; break;
    case Key::BrowserFavorites: sym = "XF86Favorites"; break;
    case Key::BrowserHome: sym = "XF86HomePage"; break;
    case Key::LaunchMail: sym = "XF86Mail"; break;
    case Key::LaunchApp1: sym = "XF86MyComputer"; break;
    case Key::LaunchApp2: sym = "XF86Calculator"; break;
    case Key::Eject: sym = "XF86Eject"; break;
    case Key::Sleep: sym = "XF86Sleep"; break;
    case Key::Power: sym = "XF86PowerOff"; break;
    case Key::WakeUp: sym = "XF86WakeUp"; break;
    default: break;  // letters, digits and function keys: named above
  }
  return text + sym;
}

}  // namespace kovrix::platform::portal
