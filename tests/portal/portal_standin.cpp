// A stand-in desktop portal for tests: owns org.freedesktop.portal.Desktop on the session bus and
// implements the public global-shortcuts interface (sessions, BindShortcuts, ListShortcuts, the
// Request/Response pattern, Activated) and the host registry, as a desktop's portal does, minus the
// dialog. The test drives it through an interface of its own at /standin:
//   Activate(s trigger) -> (b)  a key press: Activated then Deactivated for each live shortcut bound
//                               with that trigger; false when there is none
//   State() -> (s)              JSON: {"registered": {sender: app id}, "sessions": [{"handle",
//                               "sender", "closed", "bound": [ids], "shortcuts": [{"id",
//                               "description", "trigger"}]}], "held": [request paths],
//                               "closedRequests": [request paths]}
//   Answer() -> (u)             answers every held BindShortcuts now, as the user finally does;
//                               returns how many
//   FailNextSession()           the next CreateSession fails, as a portal's backend may
//   Restart()                   the portal restarts: a new process with the same options, a new
//                               unique name, no sessions
// Options: --refuse TRIGGER (repeatable): a binding with that preferred trigger is declined, as a
// user declines it in the desktop's dialog. --cancel TRIGGER: a BindShortcuts asking for that
// trigger is cancelled as a whole (the user closed the dialog). --hold TRIGGER: a BindShortcuts
// asking for that trigger is answered only on Answer() (the dialog stays open); a request closed
// meanwhile is never answered. --no-registry: a portal without the host registry.
// --applications DIR: where desktop entries are; as with a desktop's portal, registering an id
// fails unless DIR holds the entry "<id>.desktop".
// Prints "ready" on standard output once it owns the name.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Also the prefix of the request and session paths built below.
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kControlPath = "/standin";

// GDBus checks calls against this description before portal_call runs, so the format strings used
// there to unpack arguments must match the types given here.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

constexpr const char* kSessionXml = R"xml(<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

constexpr const char* kControlXml = R"xml(<node>
  <interface name="ru.kovrix.test.PortalStandin">
    <method name="Activate">
      <arg type="s" name="trigger" direction="in"/>
      <arg type="b" name="found" direction="out"/>
    </method>
    <method name="State"><arg type="s" name="json" direction="out"/></method>
    <method name="Answer"><arg type="u" name="count" direction="out"/></method>
    <method name="FailNextSession"/>
    <method name="Restart"/>
  </interface>
</node>)xml";

// Exported at a request's path just while its answer is held. The Response signal needs no
// exported object, so requests answered at once never get one.
constexpr const char* kRequestXml = R"xml(<node>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>)xml";

// The trigger is the caller's preferred_trigger, empty when none was given. The command-line
// options and Activate compare it as exact text.
struct Shortcut {
  std::string id, description, trigger;
};

// A closed session stays in the map with closed set, so State still lists it and its handle cannot
// be used again. bound means that BindShortcuts was accepted once, whatever the dialog's outcome.
// object is the registration id needed to take the session off the bus.
struct Session {
  std::string sender;
  bool closed = false;
  bool bound = false;
  guint object = 0;
  std::vector<Shortcut> shortcuts;  // as asked for
  std::vector<Shortcut> taken;      // as bound
};

// Set in main before the loop starts. The D-Bus callbacks run on that loop's thread, so the
// globals here need no lock.
GDBusConnection* g_conn = nullptr;
GDBusNodeInfo* g_session_info = nullptr;
GDBusNodeInfo* g_request_info = nullptr;
std::set<std::string> g_refused;
std::set<std::string> g_cancel;
std::set<std::string> g_hold;
bool g_fail_next_session = false;
char** g_argv = nullptr;

// A BindShortcuts whose answer waits for Answer(), with the object that lets the caller close it.
struct Held {
  std::string sender;
  std::string session;
  guint object = 0;
};
std::map<std::string, Held> g_held;          // by request path
std::vector<std::string> g_closed_requests;  // closed by their caller before an answer
bool g_registry = true;
std::string g_applications;
std::map<std::string, std::string> g_registered;  // sender -> app id
// A sender listed here can no longer register an application id.
std::set<std::string> g_called;                   // senders that used the portal
std::map<std::string, Session> g_sessions;        // by handle

// The portal convention for a sender in an object path: ":1.42" becomes "1_42". A caller can thus
// work out its request path beforehand and subscribe to the Response before making the call.
std::string path_part(const char* sender) {
  std::string s = sender[0] == ':' ? sender + 1 : sender;
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

// The fallback also serves when the key holds something other than a string. The text found is
// borrowed from options and copied into the result, so options may be released afterwards.
std::string option(GVariant* options, const char* key, const std::string& fallback) {
  const char* v = nullptr;
  return g_variant_lookup(options, key, "&s", &v) ? v : fallback;
}

// With the token "a1", sender ":1.42" gets a path ending in "/request/1_42/a1". The serial
// advances even when a token is given, so the first request without one may be t2 or later; the
// numbers are unique but not consecutive.
std::string request_path(const char* sender, GVariant* options) {
  static unsigned serial = 0;
  return std::string(kPortalPath) + "/request/" + path_part(sender) + "/" +
         option(options, "handle_token", "t" + std::to_string(++serial));
}

// Addressed to the one sender, not broadcast. Code 0 means success and 1 means cancelled by the
// user. The signal takes over results when it is freshly built, as it is in the calls here, so
// callers do not release it.
void respond(const char* sender, const std::string& request, guint32 code, GVariant* results) {
  g_dbus_connection_emit_signal(g_conn, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", code, results), nullptr);
}

// Gives the trigger text back unchanged as trigger_description. The element type is fixed at the
// start, so an empty list still makes a valid empty array.
GVariant* shortcut_list(const std::vector<Shortcut>& list) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& s : list) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(s.trigger.c_str()));
    // Passing the inner builder by address finishes it as part of this call, so it needs no
    // separate end.
    g_variant_builder_add(&b, "(sa{sv})", s.id.c_str(), &props);
  }
  return g_variant_builder_end(&b);
}

// A null key makes an empty dictionary and leaves value unused, which is the form a cancelled
// request needs.
GVariant* results_with(const char* key, GVariant* value) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (key) g_variant_builder_add(&b, "{sv}", key, value);
  return g_variant_builder_end(&b);
}

// This finishes the invocation: the caller must return without sending another reply.
void error(GDBusMethodInvocation* inv, const char* text) {
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.Failed", text);
}

void session_call(GDBusConnection*, const char* sender, const char* path, const char*, const char* method,
                  GVariant*, GDBusMethodInvocation* inv, gpointer) {
  auto it = g_sessions.find(path);
  // Another sender's session gets the same error as one that does not exist.
  if (it == g_sessions.end() || it->second.sender != sender || std::strcmp(method, "Close") != 0) {
    error(inv, "no such session");
    return;
  }
  it->second.closed = true;
  g_dbus_connection_unregister_object(g_conn, it->second.object);
  g_dbus_method_invocation_return_value(inv, nullptr);
}

const GDBusInterfaceVTable kSessionVtable = {session_call, nullptr, nullptr, {}};

// On null the error has already been sent, so the caller just cleans up and returns. The pointer
// stays good while other sessions are added, because map entries do not move and sessions are
// never erased.
Session* own_session(const char* sender, const char* handle, GDBusMethodInvocation* inv) {
  auto it = g_sessions.find(handle);
  if (it == g_sessions.end() || it->second.sender != sender || it->second.closed) {
    error(inv, "no such session");
    return nullptr;
  }
  return &it->second;
}

void request_call(GDBusConnection*, const char* sender, const char* path, const char*, const char*, GVariant*,
                  GDBusMethodInvocation* inv, gpointer) {
  auto it = g_held.find(path);
  // Held requests are the ones found here; once answered or closed, a request is gone from the
  // map.
  if (it == g_held.end() || it->second.sender != sender) {
    error(inv, "no such request");
    return;
  }
  // The registration id lives in the entry, so the object is removed before the entry is erased.
  // Erasing it is what keeps a later Answer from responding to this request.
  g_dbus_connection_unregister_object(g_conn, it->second.object);
  g_closed_requests.push_back(path);
  g_held.erase(it);
  g_dbus_method_invocation_return_value(inv, nullptr);
}

const GDBusInterfaceVTable kRequestVtable = {request_call, nullptr, nullptr, {}};

// The dialog's outcome for a session's requested shortcuts: cancelled as a whole, or the ones not
// refused.
void answer_bind(const std::string& sender, const std::string& request, Session& s) {
  bool cancelled = false;
  // One cancelled trigger is enough to cancel the whole request. taken then stays empty, so
  // neither Activate nor ListShortcuts finds anything for the session.
  for (const auto& sc : s.shortcuts) cancelled = cancelled || g_cancel.count(sc.trigger);
  if (cancelled) {
    respond(sender.c_str(), request, 1, results_with(nullptr, nullptr));
    return;
  }
  for (const auto& sc : s.shortcuts)
    if (!g_refused.count(sc.trigger)) s.taken.push_back(sc);
  // Refusals do not change the code: with every shortcut refused the answer is still 0, with an
  // empty list.
  respond(sender.c_str(), request, 0, results_with("shortcuts", shortcut_list(s.taken)));
}

void portal_call(GDBusConnection*, const char* sender, const char*, const char* interface, const char* method,
                 GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  // Dealt with before the sender is noted in g_called, so registering does not itself count as a
  // portal call. A registration that fails for want of a desktop entry records nothing and may be
  // tried again.
  if (std::strcmp(interface, "org.freedesktop.host.portal.Registry") == 0) {
    const char* app_id = nullptr;
    g_variant_get(params, "(&sa{sv})", &app_id, nullptr);
    if (g_registered.count(sender) || g_called.count(sender)) {
      error(inv, "registering must come once, before any portal call");
      return;
    }
    if (!g_file_test((g_applications + "/" + app_id + ".desktop").c_str(), G_FILE_TEST_IS_REGULAR)) {
      error(inv, "no desktop entry for the application id");
      return;
    }
    g_registered[sender] = app_id;
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  // Noted before the method is looked at, so even a call that goes on to fail rules out a later
  // registration.
  g_called.insert(sender);
  if (std::strcmp(method, "CreateSession") == 0) {
    GVariant* options = nullptr;
    g_variant_get(params, "(@a{sv})", &options);
    std::string request = request_path(sender, options);
    static unsigned serial = 0;
    std::string handle = std::string(kPortalPath) + "/session/" + path_part(sender) + "/" +
                         option(options, "session_handle_token", "s" + std::to_string(++serial));
    // Both tokens have been copied into strings by now.
    g_variant_unref(options);
    if (g_fail_next_session) {
      g_fail_next_session = false;
      error(inv, "the backend could not make a session");
      return;
    }
    // Closed sessions count too, so a sender cannot reuse a session token after closing its
    // session.
    if (g_sessions.count(handle)) {
      error(inv, "session exists");
      return;
    }
    Session& s = g_sessions[handle];
    s.sender = sender;
    // Exported before the reply and the Response, so the caller can close the session as soon as
    // it learns the handle.
    s.object = g_dbus_connection_register_object(g_conn, handle.c_str(), g_session_info->interfaces[0],
                                                 &kSessionVtable, nullptr, nullptr, nullptr);
    // The method reply with the request path goes out before the Response signal. Messages on one
    // connection keep their order, so the caller sees them this way round.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", request.c_str()));
    respond(sender, request, 0, results_with("session_handle", g_variant_new_string(handle.c_str())));
    return;
  }
  if (std::strcmp(method, "BindShortcuts") == 0) {
    const char* handle = nullptr;
    GVariantIter* list = nullptr;
    GVariant* options = nullptr;
    // handle is borrowed from params, while list and options are owned here and must be released
    // on every way out. The null skips the parent window.
    g_variant_get(params, "(&oa(sa{sv})&s@a{sv})", &handle, &list, nullptr, &options);
    std::string request = request_path(sender, options);
    g_variant_unref(options);
    Session* s = own_session(sender, handle, inv);
    if (s && s->bound) {
      error(inv, "a session binds once");
      s = nullptr;
    }
    // Reached for an unknown session as well as for a second bind. The error is already sent in
    // both cases, so what remains is to free the list.
    if (!s) {
      g_variant_iter_free(list);
      return;
    }
    // Set before the outcome is known, so a cancelled or held bind also uses up the session's one
    // chance.
    s->bound = true;
    const char* id = nullptr;
    GVariant* props = nullptr;
    bool hold = false;
    // The loop call releases props before each new round and at the end. Leaving the loop early
    // would need an explicit release.
    while (g_variant_iter_loop(list, "(&s@a{sv})", &id, &props)) {
      Shortcut sc{id, option(props, "description", ""), option(props, "preferred_trigger", "")};
      s->shortcuts.push_back(sc);
      // One held trigger holds the whole request, including its other shortcuts.
      hold = hold || g_hold.count(sc.trigger);
    }
    g_variant_iter_free(list);
    if (hold) {
      // Registered before the reply below, so the caller can close the request from the moment it
      // knows the path.
      Held& h = g_held[request];
      h.sender = sender;
      h.session = handle;
      h.object = g_dbus_connection_register_object(g_conn, request.c_str(), g_request_info->interfaces[0],
                                                   &kRequestVtable, nullptr, nullptr, nullptr);
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", request.c_str()));
    if (!hold) answer_bind(sender, request, *s);
    return;
  }
  if (std::strcmp(method, "ListShortcuts") == 0) {
    const char* handle = nullptr;
    GVariant* options = nullptr;
    g_variant_get(params, "(&o@a{sv})", &handle, &options);
    std::string request = request_path(sender, options);
    g_variant_unref(options);
    Session* s = own_session(sender, handle, inv);
    if (!s) return;
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", request.c_str()));
    // Lists what was bound, not what was asked for. While a bind is still held the list is empty
    // and the code is still 0.
    respond(sender, request, 0, results_with("shortcuts", shortcut_list(s->taken)));
    return;
  }
  error(inv, "unknown method");
}

// version is the one property the portal interfaces declare, so the name is not looked at and both
// report 1.
GVariant* portal_property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                          gpointer) {
  return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable kPortalVtable = {portal_call, portal_property, nullptr, {}};

void emit_shortcut_signal(const std::string& handle, const Session& s, const Shortcut& sc, const char* name) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_emit_signal(
      g_conn, s.sender.c_str(), kPortalPath, kShortcuts, name,
      g_variant_new("(ost@a{sv})", handle.c_str(), sc.id.c_str(),
                    static_cast<guint64>(g_get_monotonic_time() / 1000), g_variant_builder_end(&options)),
      nullptr);
}

void control_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                  GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (std::strcmp(method, "Activate") == 0) {
    const char* trigger = nullptr;
    g_variant_get(params, "(&s)", &trigger);
    bool found = false;
    for (const auto& [handle, s] : g_sessions) {
      if (s.closed) continue;
      // Goes through the bound shortcuts, so one that was refused, cancelled or is still held does
      // not fire.
      for (const auto& sc : s.taken) {
        if (sc.trigger != trigger) continue;
        emit_shortcut_signal(handle, s, sc, "Activated");
        emit_shortcut_signal(handle, s, sc, "Deactivated");
        found = true;
      }
    }
    // The signals were sent before this reply. The bool is widened to int when passed, which is
    // what the "b" format reads.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", found));
    return;
  }
  if (std::strcmp(method, "Answer") == 0) {
    // Taken out as a whole first, so g_held is already empty while the answers go out; the count
    // returned comes from this copy.
    auto held = std::move(g_held);
    g_held.clear();
    for (auto& [request, h] : held) {
      g_dbus_connection_unregister_object(g_conn, h.object);
      auto it = g_sessions.find(h.session);
      if (it != g_sessions.end()) answer_bind(h.sender, request, it->second);
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", static_cast<guint32>(held.size())));
    return;
  }
  if (std::strcmp(method, "FailNextSession") == 0) {
    g_fail_next_session = true;
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  if (std::strcmp(method, "Restart") == 0) {
    // The reply must come first, since a successful execv never returns here. The loop does not
    // run during this call, so the handler for losing the name cannot end the process after the
    // release below.
    g_dbus_method_invocation_return_value(inv, nullptr);
    // The name is free before the new process asks for it.
    GVariant* released = g_dbus_connection_call_sync(
        g_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (released) g_variant_unref(released);
    // Pushes out the reply, which would otherwise be lost if still queued when the process image
    // is replaced.
    g_dbus_connection_flush_sync(g_conn, nullptr, nullptr);
    // The same arguments bring back the same options, while sessions, registrations and held
    // requests start empty. The lines after this run just when execv fails.
    execv("/proc/self/exe", g_argv);
    std::fprintf(stderr, "restart failed\n");
    std::exit(1);
  }
  // State is the one declared control method left at this point; GDBus turns away undeclared ones
  // before they get here.
  nlohmann::json state = {{"registered", g_registered}, {"sessions", nlohmann::json::array()}};
  for (const auto& [handle, s] : g_sessions) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& sc : s.shortcuts)
      list.push_back({{"id", sc.id}, {"description", sc.description}, {"trigger", sc.trigger}});
    nlohmann::json taken = nlohmann::json::array();
    // "bound" lists the ids taken, not the session's bound flag. If a and b were asked for and b
    // was refused, "shortcuts" has both and "bound" has a alone.
    for (const auto& sc : s.taken) taken.push_back(sc.id);
    state["sessions"].push_back({{"handle", handle},
                                 {"sender", s.sender},
                                 {"closed", s.closed},
                                 {"bound", taken},
                                 {"shortcuts", list}});
  }
  state["held"] = nlohmann::json::array();
  for (const auto& [request, h] : g_held) state["held"].push_back(request);
  state["closedRequests"] = g_closed_requests;
  g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", state.dump().c_str()));
}

const GDBusInterfaceVTable kControlVtable = {control_call, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  g_argv = argv;
  for (int i = 1; i < argc; ++i) {
    // An option that needs a value but comes last matches none of these branches and ends in the
    // usage text with exit code 2. The trigger options add up when repeated; for --applications
    // the last one wins.
    if (std::strcmp(argv[i], "--refuse") == 0 && i + 1 < argc) {
      g_refused.insert(argv[++i]);
    } else if (std::strcmp(argv[i], "--cancel") == 0 && i + 1 < argc) {
      g_cancel.insert(argv[++i]);
    } else if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) {
      g_hold.insert(argv[++i]);
    } else if (std::strcmp(argv[i], "--applications") == 0 && i + 1 < argc) {
      g_applications = argv[++i];
    } else if (std::strcmp(argv[i], "--no-registry") == 0) {
      g_registry = false;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--refuse TRIGGER]... [--cancel TRIGGER]... [--hold TRIGGER]... "
                   "[--applications DIR] [--no-registry]\n",
                   argv[0]);
      return 2;
    }
  }
  GError* err = nullptr;
  g_conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!g_conn) {
    std::fprintf(stderr, "no session bus: %s\n", err->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  GDBusNodeInfo* control = g_dbus_node_info_new_for_xml(kControlXml, nullptr);
  g_session_info = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
  g_request_info = g_dbus_node_info_new_for_xml(kRequestXml, nullptr);
  // Both portal interfaces share one path and one handler, which tells them apart by interface
  // name. With --no-registry the registry is simply not exported, so GDBus itself answers calls to
  // it with an error.
  for (int i = 0; info->interfaces[i]; ++i) {
    if (!g_registry && std::strcmp(info->interfaces[i]->name, "org.freedesktop.host.portal.Registry") == 0)
      continue;
    g_dbus_connection_register_object(g_conn, kPortalPath, info->interfaces[i], &kPortalVtable, nullptr,
                                      nullptr, nullptr);
  }
  g_dbus_connection_register_object(g_conn, kControlPath, control->interfaces[0], &kControlVtable, nullptr,
                                    nullptr, nullptr);
  // Asked for after the objects are exported, so a client that sees the name appear finds them in
  // place. Without queueing, a name that is already owned ends the program with code 1 instead of
  // leaving it waiting.
  g_bus_own_name_on_connection(
      g_conn, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        // Output to a pipe is buffered, so without the flush a test waiting for this line might
        // not see it.
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer) {
        std::fprintf(stderr, "the portal name is taken\n");
        std::exit(1);
      },
      nullptr, nullptr);
  // Nothing quits this loop: the program serves until it is killed, loses the name or restarts
  // itself.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
