// Global shortcuts through the desktop portal. The portal answers its methods through Request objects:
// a call returns the request's path at once, and the result arrives later as the Response signal on
// that path. The path is predictable from the caller's unique bus name and the handle_token we pass, so
// we listen there before calling and no answer can slip past.
//
// Nothing here waits: every call is asynchronous and every answer arrives on the main loop, so a
// dialog the desktop puts in front of the user holds up neither the window nor anything else.
// Signals count only when they come from the portal's own connection (its unique name), never from
// another program on the bus that sends look-alikes.
//
// The program is not sandboxed, so the portal knows it only by its bus connection; where the portal has
// a host registry we tell it our application id first, and the desktop lists our shortcuts under the
// program's name. The portal's name is watched: when the portal restarts, the new one hears of us and
// the set in force is bound again.
#include "platform/linux/portal_shortcuts.h"

#include <gio/gio.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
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

constexpr int kCallTimeoutMs = 5000;
// A session is made without asking the user.
constexpr int kSessionAnswerTimeoutMs = 5000;

constexpr guint32 kResponseSuccess = 0;

struct Response {
  guint32 code = 0;
  GVariantPtr results;  // a{sv}
};

using ResponseHandler = std::function<void(Result<Response>)>;

// A portal request waiting for its Response. Callbacks carry the request's number, never a pointer:
// one that arrives after the request ended finds nothing and does nothing.
struct Request {
  std::string path;           // where the Response comes; the request object to close on a time-out
  std::vector<guint> subs;    // Response subscriptions
  guint timer = 0;
  int timeout_ms = 0;
  ResponseHandler done;
};

// A session of ours at the portal: the shortcut ids the desktop bound in it, and those of them that
// belong to the set in force.
struct Session {
  std::string handle;
  std::set<std::string> ids;
  std::set<std::string> live;
  bool spare = false;  // kept through one set without a live id (see settle_sessions)
};

struct Portal {
  bool started = false;
  GDBusConnection* conn = nullptr;  // the shared session bus connection, never released
  std::string sender;               // our unique name as request paths spell it: ":1.42" -> "1_42"
  std::string owner;                // the portal's unique name, empty while there is none
  Offer offer = Offer::Unknown;
  guint activated_sub = 0;
  unsigned generation = 0;  // counts the portal's appearances: answers of an earlier one are dropped
  std::vector<Session> sessions;
  std::map<std::string, std::function<void()>> handlers;  // shortcut id -> press handler
  std::map<guint, Request> requests;
  guint next_request = 0;
  unsigned serial = 0;  // numbers request and session tokens
  int bind_timeout_ms = 30000;
  std::function<void()> offer_changed;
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

void set_offer(Offer offer) {
  Portal& p = portal();
  p.offer = offer;
  if (p.offer_changed) p.offer_changed();
}

// A call whose answer nobody waits for (closing a session or a request).
void call_and_forget(const std::string& path, const char* interface, const char* method) {
  Portal& p = portal();
  if (p.owner.empty()) return;
  g_dbus_connection_call(p.conn, p.owner.c_str(), path.c_str(), interface, method, nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

void finish_request(guint id, Result<Response> answer) {
  Portal& p = portal();
  auto it = p.requests.find(id);
  if (it == p.requests.end()) return;
  Request r = std::move(it->second);
  p.requests.erase(it);
  for (guint s : r.subs) g_dbus_connection_signal_unsubscribe(p.conn, s);
  if (r.timer) g_source_remove(r.timer);
  r.done(std::move(answer));
}

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                 gpointer data) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 code = 0;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &code, &results);
  finish_request(GPOINTER_TO_UINT(data), Response{code, GVariantPtr(results)});
}

guint listen_for_response(guint id, const std::string& path) {
  Portal& p = portal();
  return g_dbus_connection_signal_subscribe(p.conn, p.owner.c_str(), kRequestInterface, "Response", path.c_str(),
                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, GUINT_TO_POINTER(id),
                                            nullptr);
}

gboolean on_request_timeout(gpointer data) {
  guint id = GPOINTER_TO_UINT(data);
  Portal& p = portal();
  auto it = p.requests.find(id);
  if (it == p.requests.end()) return G_SOURCE_REMOVE;
  it->second.timer = 0;
  // Closing the request takes the question off the desktop: no answer comes for it later.
  call_and_forget(it->second.path, kRequestInterface, "Close");
  finish_request(id, fail("no answer from the desktop"));
  return G_SOURCE_REMOVE;
}

void on_request_handle(GObject* source, GAsyncResult* res, gpointer data) {
  guint id = GPOINTER_TO_UINT(data);
  GError* raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw));
  GErrorPtr err(raw);
  Portal& p = portal();
  auto it = p.requests.find(id);
  if (it == p.requests.end()) return;
  if (!reply) {
    finish_request(id, fail(dbus_error_text(err.get())));
    return;
  }
  const char* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  Request& r = it->second;
  // Portals older than the predictable paths answer on a path of their own.
  if (r.path != path) {
    r.path = path;
    r.subs.push_back(listen_for_response(id, r.path));
  }
  r.timer = g_timeout_add(static_cast<guint>(r.timeout_ms), on_request_timeout, GUINT_TO_POINTER(id));
}

// Calls a portal method that answers through a Request; done runs once, on the main loop, with the
// Response, or with a failure when the call failed, no answer came within answer_timeout_ms (the
// request is then closed) or the portal went away. make_params receives the handle_token to put into
// the call's options.
void call_with_response(const char* method, const std::function<GVariant*(const std::string& token)>& make_params,
                        int answer_timeout_ms, ResponseHandler done) {
  Portal& p = portal();
  if (p.owner.empty()) {
    done(fail("no desktop portal"));
    return;
  }
  std::string token = next_token("kovrix");
  guint id = ++p.next_request;
  Request& r = p.requests[id];
  r.path = std::string(kPortalPath) + "/request/" + p.sender + "/" + token;
  r.timeout_ms = answer_timeout_ms;
  r.done = std::move(done);
  r.subs.push_back(listen_for_response(id, r.path));
  g_dbus_connection_call(p.conn, p.owner.c_str(), kPortalPath, kShortcutsInterface, method, make_params(token),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_request_handle,
                         GUINT_TO_POINTER(id));
}

void close_session(const Session& s) { call_and_forget(s.handle, kSessionInterface, "Close"); }

void on_activated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                  gpointer) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* id = nullptr;
  g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  Portal& p = portal();
  bool live = false;
  for (const auto& s : p.sessions) live = live || (s.handle == session && s.live.count(id));
  auto it = p.handlers.find(id);
  if (!live || it == p.handlers.end()) return;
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

void on_version(GObject* source, GAsyncResult* res, gpointer data) {
  GError* raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw));
  GErrorPtr err(raw);
  Portal& p = portal();
  if (GPOINTER_TO_UINT(data) != p.generation || p.owner.empty()) return;
  set_offer(reply ? Offer::Yes : Offer::No);
}

void ask_version() {
  Portal& p = portal();
  g_dbus_connection_call(p.conn, p.owner.c_str(), kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_version,
                         GUINT_TO_POINTER(p.generation));
}

void on_registered(GObject* source, GAsyncResult* res, gpointer data) {
  GError* raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw));
  GErrorPtr err(raw);
  Portal& p = portal();
  if (GPOINTER_TO_UINT(data) != p.generation || p.owner.empty()) return;
  // Portals without a registry identify a host program as best they can; nothing else changes.
  ask_version();
}

// A portal (the first, or one that restarted): it hears of us, then is asked what it offers.
void on_portal_appeared(GDBusConnection* conn, const char*, const char* owner, gpointer) {
  Portal& p = portal();
  if (p.owner == owner) return;
  p.owner = owner;
  ++p.generation;
  p.sessions.clear();
  if (p.activated_sub) g_dbus_connection_signal_unsubscribe(conn, p.activated_sub);
  p.activated_sub =
      g_dbus_connection_signal_subscribe(conn, owner, kShortcutsInterface, "Activated", kPortalPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_activated, nullptr, nullptr);
  // The registry must hear of us before any other portal call.
  g_dbus_connection_call(conn, owner, kPortalPath, kRegistryInterface, "Register",
                         g_variant_new("(s@a{sv})", config::kIdentifier,
                                       g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_registered,
                         GUINT_TO_POINTER(p.generation));
}

// No portal, or it went away: its sessions went with it, and nothing it started will answer.
void on_portal_vanished(GDBusConnection*, const char*, gpointer) {
  Portal& p = portal();
  bool changed = !p.owner.empty() || p.offer != Offer::No;
  p.owner.clear();
  ++p.generation;
  p.offer = Offer::No;  // before the waiting requests fail: their sets must not start anew here
  p.sessions.clear();
  p.handlers.clear();
  if (p.activated_sub) g_dbus_connection_signal_unsubscribe(p.conn, p.activated_sub);
  p.activated_sub = 0;
  std::vector<guint> waiting;
  for (const auto& [id, r] : p.requests) waiting.push_back(id);
  for (guint id : waiting) finish_request(id, fail("the desktop portal went away"));
  if (changed) set_offer(Offer::No);
}

void on_bus(GObject*, GAsyncResult* res, gpointer) {
  Portal& p = portal();
  GError* raw = nullptr;
  p.conn = g_bus_get_finish(res, &raw);
  GErrorPtr err(raw);
  if (!p.conn) {
    set_offer(Offer::No);
    return;
  }
  std::string unique = g_dbus_connection_get_unique_name(p.conn);
  for (char& c : unique)
    if (c == '.') c = '_';
  p.sender = unique.substr(unique.rfind(':') + 1);
  // Starts a portal that is installed but not running; reports its absence otherwise.
  g_bus_watch_name_on_connection(p.conn, kPortalName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START, on_portal_appeared,
                                 on_portal_vanished, nullptr, nullptr);
}

// The shortcuts of a set as the portal gets them: ids carry the trigger, so a combination the user
// picks anew is a new binding the desktop asks about, not an old one it keeps on its former keys.
struct Entry {
  std::string id;  // empty: not asked (a twin of an earlier entry)
  std::string description, trigger;
};

// The set in force is `entries` (those with a status that is ok): every session routes only the ids
// of the set. A session left with none is closed, except once after a set the desktop or the user
// refused something of: the page then usually asks for the former combinations again, and those are
// still bound, without a new question.
void settle_sessions(const std::vector<Entry>& entries, const std::vector<Status>& out,
                     const std::vector<HotkeyRequest>& set, bool refused) {
  Portal& p = portal();
  std::set<std::string> wanted;
  p.handlers.clear();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id.empty() || !out[i]) continue;
    wanted.insert(entries[i].id);
    p.handlers[entries[i].id] = set[i].on_press;
  }
  std::vector<Session> kept;
  for (auto& s : p.sessions) {
    s.live.clear();
    for (const auto& id : s.ids)
      if (wanted.count(id)) s.live.insert(id);
    bool keep = !s.live.empty() || (refused && !s.spare && !s.ids.empty());
    s.spare = s.live.empty();
    if (keep)
      kept.push_back(std::move(s));
    else
      close_session(s);
  }
  p.sessions = std::move(kept);
}

bool is_bound(const std::string& id) {
  for (const auto& s : portal().sessions)
    if (s.ids.count(id)) return true;
  return false;
}

}  // namespace

Offer offer() {
  Portal& p = portal();
  if (!p.started) {
    p.started = true;
    if (!wayland_session()) {
      p.offer = Offer::No;
    } else {
      g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
    }
  }
  return p.offer;
}

void on_offer_changed(std::function<void()> fn) { portal().offer_changed = std::move(fn); }

void set_bind_answer_timeout(int ms) { portal().bind_timeout_ms = ms; }

void bind_shortcuts(std::vector<HotkeyRequest> set, std::function<void(std::vector<Status>)> done) {
  Portal& p = portal();
  auto out = std::make_shared<std::vector<Status>>(set.size(), ok_status());
  auto entries = std::make_shared<std::vector<Entry>>(set.size());
  auto shared_set = std::make_shared<std::vector<HotkeyRequest>>(std::move(set));
  const auto& req = *shared_set;
  std::vector<size_t> fresh;  // entries the portal has not bound yet
  for (size_t i = 0; i < req.size(); ++i) {
    // The same combination for two actions: the first keeps it, as with key grabs.
    bool taken = false;
    for (size_t j = 0; j < i && !taken; ++j)
      taken = !(*entries)[j].id.empty() && req[j].hotkey.key == req[i].hotkey.key &&
              req[j].hotkey.modifiers == req[i].hotkey.modifiers;
    if (taken) {
      (*out)[i] = fail("hotkey already registered");
      continue;
    }
    Entry& e = (*entries)[i];
    e.trigger = trigger_text(req[i].hotkey);
    e.id = req[i].action + ":" + e.trigger;
    e.description = req[i].description;
    if (!is_bound(e.id)) fresh.push_back(i);
  }
  auto finish = [out, entries, shared_set, done = std::move(done)]() {
    bool refused = false;
    for (size_t i = 0; i < out->size(); ++i) refused = refused || (!(*entries)[i].id.empty() && !(*out)[i]);
    settle_sessions(*entries, *out, *shared_set, refused);
    done(std::move(*out));
  };
  // Everything is bound already (or nothing is asked): only the routing changes, no dialog.
  if (fresh.empty()) {
    finish();
    return;
  }
  auto refuse_fresh = [out, fresh](const std::string& why) {
    for (size_t i : fresh) (*out)[i] = fail(why);
  };

  // Only the new combinations go to a new session: whatever the user answers about them, the ones
  // confirmed before stay bound in their own sessions.
  unsigned generation = p.generation;
  std::string session_token = next_token("kovrix_session");
  call_with_response(
      "CreateSession",
      [&](const std::string& token) {
        return g_variant_new("(@a{sv})",
                             text_dict({{"handle_token", token}, {"session_handle_token", session_token}}));
      },
      kSessionAnswerTimeoutMs,
      [generation, entries, fresh, finish, refuse_fresh, out](Result<Response> answer) {
        Portal& pt = portal();
        const char* handle = nullptr;
        if (answer && answer->code == kResponseSuccess &&
            // Documented as a string; accept an object path as well.
            !g_variant_lookup(answer->results.get(), "session_handle", "&s", &handle))
          g_variant_lookup(answer->results.get(), "session_handle", "&o", &handle);
        if (!answer || answer->code != kResponseSuccess || !handle || generation != pt.generation) {
          std::string why = !answer ? answer.error()
                            : answer->code != kResponseSuccess ? "the desktop declined a shortcuts session"
                            : !handle                          ? "the portal answered no session"
                                                               : "the desktop portal went away";
          log_line("global shortcuts portal failed: " + why);
          refuse_fresh(why);
          finish();
          return;
        }
        std::string session = handle;
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        for (size_t i : fresh) {
          const Entry& e = (*entries)[i];
          g_variant_builder_add(&shortcuts, "(s@a{sv})", e.id.c_str(),
                                text_dict({{"description", e.description}, {"preferred_trigger", e.trigger}}));
        }
        GVariant* list = g_variant_builder_end(&shortcuts);
        call_with_response(
            "BindShortcuts",
            [&](const std::string& token) {
              return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), list, "",
                                   text_dict({{"handle_token", token}}));
            },
            pt.bind_timeout_ms,
            [generation, session, entries, fresh, finish, out](Result<Response> bound_answer) {
              Portal& now = portal();
              std::set<std::string> taken;
              std::string refusal;
              if (!bound_answer) {
                refusal = bound_answer.error();
              } else if (bound_answer->code != kResponseSuccess) {
                refusal = "the desktop declined the shortcuts";
              } else {
                refusal = "the desktop declined the shortcut";
                GVariantIter* iter = nullptr;
                if (g_variant_lookup(bound_answer->results.get(), "shortcuts", "a(sa{sv})", &iter)) {
                  const char* id = nullptr;
                  GVariant* props = nullptr;
                  while (g_variant_iter_loop(iter, "(&s@a{sv})", &id, &props)) taken.insert(id);
                  g_variant_iter_free(iter);
                }
              }
              Session made{session, {}, {}, false};
              for (size_t i : fresh) {
                if (taken.count((*entries)[i].id) && generation == now.generation)
                  made.ids.insert((*entries)[i].id);
                else
                  (*out)[i] = fail(refusal);
              }
              // Unused or unanswered, the session is closed: a late confirmation binds nothing.
              if (generation == now.generation) now.sessions.push_back(std::move(made));
              finish();
            });
      });
}

void release_all() {
  Portal& p = portal();
  for (const auto& s : p.sessions) close_session(s);
  p.sessions.clear();
  p.handlers.clear();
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
