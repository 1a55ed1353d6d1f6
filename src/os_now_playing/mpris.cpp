/*
 * Exports a media player object on the session bus so that desktop panels, lock screens and media
 * keys can show the track and send commands. start_mpris_player connects and attaches; from then
 * on data flows out through publish, which stores the newest track and signals what changed, while
 * incoming calls reach two C callbacks that look up their answer in constant tables. The stored
 * track and its serial number are shared between publishing threads and the property getters, so
 * one mutex guards both. The objects must be registered before the bus name is requested.
 */
#include "os_now_playing/mpris.h"

#include <gio/gio.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "base/gdbus_error.h"
#include "base/glib_raii.h"
#include "base/log.h"
#include "base/result.h"
#include "kovrix_config.h"
#include "core/dispatch.h"
#include "core/events.h"

namespace kovrix::osnp {
namespace {

constexpr const char* kBusName = "org.mpris.MediaPlayer2.kovrix";
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
// These two names do triple duty: attach looks them up in the parsed XML, the tables below use
// them as keys, and PropertiesChanged carries the player one. They must match the XML letter for
// letter.
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// MPRIS wants the base name of the desktop file here, without the ".desktop" suffix.
constexpr const char* kDesktopEntry = "ru.kovrix.desktop";
// Track ids may not live under /org/mpris; ours sit under the application's identifier.
constexpr const char* kTrackPathPrefix = "/ru/kovrix/desktop/track/";

// The bus daemon's own service name. Its interface has the same name, so the RequestName call
// passes this constant twice.
constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// A request flag, not a reply code, though kNameAlreadyOwner is 4 as well. Without it the daemon
// would put us in a queue behind the present owner instead of refusing at once.
constexpr guint32 kNameDoNotQueue = 4;
constexpr guint32 kNamePrimaryOwner = 1;
constexpr guint32 kNameAlreadyOwner = 4;
// In milliseconds. The name request is synchronous, so start-up can stand still this long if the
// bus does not answer.
constexpr int kBusCallTimeoutMs = 5000;

// GDBus checks incoming calls against this description before the callbacks see them, so a member
// needs both an entry here and a row in kMethods or kProperties, with the same type. No method has
// an out argument, which is why one empty reply suits them all.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// GVariant strings must be UTF-8 without NUL; page texts are cut at a NUL and repaired.
GVariant* text_variant(const std::string& text) {
  // Without a NUL, find gives npos and substr keeps the whole text; "Ab\0cd" becomes "Ab". The
  // later calls take C strings and would stop at the NUL anyway.
  std::string head = text.substr(0, text.find('\0'));
  if (g_utf8_validate(head.c_str(), -1, nullptr)) return g_variant_new_string(head.c_str());
  // The repaired copy is ours to free; the variant makes its own copy of the text, so freeing it
  // on return is fine.
  GStrPtr fixed(g_utf8_make_valid(head.c_str(), -1));
  return g_variant_new_string(fixed.get());
}

// GDBus holds a bare pointer to this object as callback data, so it must outlive its registrations
// and any call already queued for them.
class MprisPlayer final : public Overlay {
 public:
  MprisPlayer(GDBusConnection* conn, std::function<void()> raise)
      : conn_(conn), raise_(std::move(raise)) {}

  Status attach();
  void publish(const Track& track) override;

  // Hands the callback to the main thread rather than calling it in place. The check matters
  // because calling an empty std::function throws.
  void raise() const {
    if (raise_) run_on_main(raise_);
  }
  bool playing() const {
    std::lock_guard<std::mutex> lock(mu_);
    return track_ && track_->playing;
  }
  // The public getters take mu_, the private *_variant builders expect it held. The mutex is not
  // recursive, so publish, which already holds it, must use the private ones or it would deadlock.
  GVariant* playback_status() const {
    std::lock_guard<std::mutex> lock(mu_);
    return status_variant();
  }
  GVariant* metadata() const {
    std::lock_guard<std::mutex> lock(mu_);
    return metadata_variant();
  }

 private:
  // Callers hold mu_.
  GVariant* status_variant() const {
    // Before the first publish this says "Paused", which agrees with publish counting a missing
    // track as not playing.
    return g_variant_new_string(track_ && track_->playing ? "Playing" : "Paused");
  }
  GVariant* metadata_variant() const;

  GDBusConnection* conn_;
  std::function<void()> raise_;
  // Registration ids from GDBus; 0 means not registered.
  guint root_id_ = 0;
  guint player_id_ = 0;

  mutable std::mutex mu_;
  std::optional<Track> track_;  // nothing shown until the first publish
  guint64 serial_ = 0;          // numbers the track id; a new title, artist or album is a new track
};

void emit(const char* event) { emit_event(event); }
void ignore() {}

// Every method either raises an event for the page or deliberately does nothing: the page owns
// playback, so stop, seeking and opening addresses have no meaning here.
struct Method {
  const char* interface;
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture. The call's arguments are
  // not passed on, which is enough because the methods that have arguments are ignored.
  void (*run)(const MprisPlayer&);
};
constexpr Method kMethods[] = {
    {kRootInterface, "Raise", [](const MprisPlayer& p) { p.raise(); }},
    {kRootInterface, "Quit", [](const MprisPlayer&) { ignore(); }},
    // Play and Pause say which state is wanted: a lock screen pauses every player, and a blind
    // toggle would start a stopped one. Only PlayPause toggles. The page decides what each acts on.
    {kPlayerInterface, "Play", [](const MprisPlayer&) { emit("play-playback"); }},
    {kPlayerInterface, "Pause", [](const MprisPlayer&) { emit("pause-playback"); }},
    {kPlayerInterface, "PlayPause", [](const MprisPlayer&) { emit("toggle-playback"); }},
    {kPlayerInterface, "Next", [](const MprisPlayer&) { emit("station-next"); }},
    {kPlayerInterface, "Previous", [](const MprisPlayer&) { emit("station-prev"); }},
    {kPlayerInterface, "Stop", [](const MprisPlayer&) { ignore(); }},
    {kPlayerInterface, "Seek", [](const MprisPlayer&) { ignore(); }},
    {kPlayerInterface, "SetPosition", [](const MprisPlayer&) { ignore(); }},
    {kPlayerInterface, "OpenUri", [](const MprisPlayer&) { ignore(); }},
};

// The length 0 allows the null pointer. The result still has the type "as", which both the
// properties and the PropertiesChanged signal need.
GVariant* empty_strv() { return g_variant_new_strv(nullptr, 0); }

struct Property {
  const char* interface;
  const char* name;
  // Returns a new value, whose ownership passes to GDBus, of the type the XML declares for the
  // property.
  GVariant* (*get)(const MprisPlayer&);
};
// Quitting from outside would pass by the page's own quit confirmation, so CanQuit is false.
constexpr Property kProperties[] = {
    {kRootInterface, "CanQuit", [](const MprisPlayer&) { return g_variant_new_boolean(FALSE); }},
    {kRootInterface, "CanRaise", [](const MprisPlayer&) { return g_variant_new_boolean(TRUE); }},
    {kRootInterface, "HasTrackList", [](const MprisPlayer&) { return g_variant_new_boolean(FALSE); }},
    {kRootInterface, "Identity", [](const MprisPlayer&) { return g_variant_new_string(config::kProductName); }},
    {kRootInterface, "DesktopEntry", [](const MprisPlayer&) { return g_variant_new_string(kDesktopEntry); }},
    {kRootInterface, "SupportedUriSchemes", [](const MprisPlayer&) { return empty_strv(); }},
    {kRootInterface, "SupportedMimeTypes", [](const MprisPlayer&) { return empty_strv(); }},
    {kPlayerInterface, "PlaybackStatus", [](const MprisPlayer& p) { return p.playback_status(); }},
    {kPlayerInterface, "Rate", [](const MprisPlayer&) { return g_variant_new_double(1.0); }},
    {kPlayerInterface, "Metadata", [](const MprisPlayer& p) { return p.metadata(); }},
    {kPlayerInterface, "Volume", [](const MprisPlayer&) { return g_variant_new_double(1.0); }},
    {kPlayerInterface, "Position", [](const MprisPlayer&) { return g_variant_new_int64(0); }},
    {kPlayerInterface, "MinimumRate", [](const MprisPlayer&) { return g_variant_new_double(1.0); }},
    {kPlayerInterface, "MaximumRate", [](const MprisPlayer&) { return g_variant_new_double(1.0); }},
    {kPlayerInterface, "CanGoNext", [](const MprisPlayer&) { return g_variant_new_boolean(TRUE); }},
    {kPlayerInterface, "CanGoPrevious", [](const MprisPlayer&) { return g_variant_new_boolean(TRUE); }},
    {kPlayerInterface, "CanPlay", [](const MprisPlayer&) { return g_variant_new_boolean(TRUE); }},
    {kPlayerInterface, "CanPause", [](const MprisPlayer&) { return g_variant_new_boolean(TRUE); }},
    {kPlayerInterface, "CanSeek", [](const MprisPlayer&) { return g_variant_new_boolean(FALSE); }},
    {kPlayerInterface, "CanControl", [](const MprisPlayer&) { return g_variant_new_boolean(TRUE); }},
};

// GDBus callbacks: C boundary, so nothing may escape them.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                    const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                    gpointer user_data) noexcept {
  const auto* player = static_cast<const MprisPlayer*>(user_data);
  for (const auto& m : kMethods) {
    if (std::strcmp(m.interface, interface) == 0 && std::strcmp(m.name, method) == 0) {
      // The callback is noexcept, so an exception leaving it would end the process. One from run
      // is dropped and the caller still gets the normal reply.
      try {
        m.run(*player);
      } catch (...) {
      }
      // Ignored methods are answered too, or the caller would wait for its timeout. This uses up
      // the invocation, so nothing may touch it afterwards.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
  }
  // GDBus turns away undeclared methods itself, so this answers for one that is in the XML but has
  // no row in kMethods.
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "No such method: %s.%s", interface, method);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar* name, GError** error, gpointer user_data) noexcept {
  const auto* player = static_cast<const MprisPlayer*>(user_data);
  for (const auto& p : kProperties) {
    if (std::strcmp(p.interface, interface) == 0 && std::strcmp(p.name, name) == 0) {
      try {
        return p.get(*player);
      } catch (...) {
        // Leaves the loop, not just the handler, so a getter that throws ends in the error below.
        // GDBus needs either a value or a set error.
        break;
      }
    }
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s.%s",
              interface, name);
  return nullptr;
}

// The null entry is the property setter: every property is declared read-only, so none is needed.
const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {}};

GDBusNodeInfo* node_info(GError** error) {
  // Parsed on the first call and kept for the life of the process.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, error);
  return info;
}

GVariant* MprisPlayer::metadata_variant() const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  // With no track the result is an empty dictionary, still of type a{sv}.
  if (track_) {
    std::string id = kTrackPathPrefix + std::to_string(serial_);
    g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(id.c_str()));
    g_variant_builder_add(&b, "{sv}", "xesam:title", text_variant(track_->title));
    // xesam:artist is a list of strings, so the single artist text is wrapped in an array of one,
    // even when it is empty. The array takes over the floating element.
    GVariant* artist = text_variant(track_->artist);
    g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_array(G_VARIANT_TYPE_STRING, &artist, 1));
    g_variant_builder_add(&b, "{sv}", "xesam:album", text_variant(track_->album));
    if (track_->art_url) g_variant_builder_add(&b, "{sv}", "mpris:artUrl", text_variant(*track_->art_url));
  }
  return g_variant_builder_end(&b);
}

void MprisPlayer::publish(const Track& track) {
  // Held until the signal is queued, so signals from different threads leave in the order in which
  // the tracks were stored.
  std::lock_guard<std::mutex> lock(mu_);
  // Cover, play state and volume do not make a new track. With serial_ at 3, a cover that arrives
  // late keeps ".../track/3" and resends Metadata; a new title moves on to ".../track/4".
  const bool same_track = track_ && track_->title == track.title && track_->artist == track.artist &&
                          track_->album == track.album;
  const bool same_metadata = same_track && track_->art_url == track.art_url;
  const bool was_playing = track_ && track_->playing;
  if (!same_track) ++serial_;
  // Must come after the comparisons above, which need the old track, and before the builders
  // below, which read track_ and serial_.
  track_ = track;

  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
  if (!same_metadata) g_variant_builder_add(&changed, "{sv}", "Metadata", metadata_variant());
  if (was_playing != track.playing) g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", status_variant());
  // Exactly the case in which neither entry was added. Publishing an equal track again sends no
  // signal, and the unfinished builder has to be cleared by hand.
  if (same_metadata && was_playing == track.playing) {
    g_variant_builder_clear(&changed);
    return;
  }
  // Thread-safe and non-blocking; a failure (the bus went away) leaves nothing to do.
  g_dbus_connection_emit_signal(conn_, nullptr, kObjectPath, kPropertiesInterface, "PropertiesChanged",
                                g_variant_new("(s@a{sv}@as)", kPlayerInterface,
                                              g_variant_builder_end(&changed), empty_strv()),
                                nullptr);
}

Status MprisPlayer::attach() {
  // GLib wants this null on entry to each call. It stays so because each failed registration
  // returns before the next call.
  GError* raw = nullptr;
  GDBusNodeInfo* info = node_info(&raw);
  if (!info) {
    GErrorPtr err(raw);
    return fail(dbus_error_text(raw));
  }
  root_id_ = g_dbus_connection_register_object(
      conn_, kObjectPath, g_dbus_node_info_lookup_interface(info, kRootInterface), &kVTable, this,
      nullptr, &raw);
  if (root_id_ == 0) {
    GErrorPtr err(raw);
    return fail(dbus_error_text(raw));
  }
  player_id_ = g_dbus_connection_register_object(
      conn_, kObjectPath, g_dbus_node_info_lookup_interface(info, kPlayerInterface), &kVTable, this,
      nullptr, &raw);
  if (player_id_ == 0) {
    GErrorPtr err(raw);
    // Takes back the first registration, so a failed attach leaves no half-exported player behind.
    g_dbus_connection_unregister_object(conn_, root_id_);
    return fail(dbus_error_text(raw));
  }
  // The objects are in place before the name appears, so a client that sees the name finds them.
  GVariantPtr reply(g_dbus_connection_call_sync(
      conn_, kBusService, kBusPath, kBusService, "RequestName",
      g_variant_new("(su)", kBusName, kNameDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &raw));
  // Collects both kinds of failure, a call that failed and a name that was refused, so that they
  // share one clean-up.
  std::string why;
  if (!reply) {
    GErrorPtr err(raw);
    why = dbus_error_text(raw);
  } else {
    guint32 code = 0;
    g_variant_get(reply.get(), "(u)", &code);
    // If another program holds the name, the daemon replies 3 because queueing was declined, and
    // that lands here.
    if (code != kNamePrimaryOwner && code != kNameAlreadyOwner)
      why = std::string("the name ") + kBusName + " is owned by another program";
  }
  if (!why.empty()) {
    g_dbus_connection_unregister_object(conn_, player_id_);
    g_dbus_connection_unregister_object(conn_, root_id_);
    return fail(why);
  }
  return ok_status();
}

}  // namespace

Overlay* start_mpris_player(std::function<void()> raise_window) {
  GError* raw = nullptr;
  // Returns a reference to the process's shared session connection. It is never released, so conn_
  // stays valid for the player.
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (!conn) {
    GErrorPtr err(raw);
    log_line("os now-playing init failed: " + dbus_error_text(raw));
    return nullptr;
  }
  // The connection is shared and kept for the life of the process; a bus that goes away must
  // not take the player with it.
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  // Kept even when attaching fails: the bus may still hold a queued call addressed to it.
  auto* player = new MprisPlayer(conn, std::move(raise_window));
  auto attached = player->attach();
  if (!attached) {
    log_line("os now-playing attach failed: " + attached.error());
    return nullptr;
  }
  return player;
}

}  // namespace kovrix::osnp
