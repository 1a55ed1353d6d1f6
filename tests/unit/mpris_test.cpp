// The OS media session as a desktop sees it: an MPRIS player on a private session bus, inspected
// and pressed with playerctl, fed through the real command table. Each process starts its own bus,
// so parallel runs never compete for the player's name.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/glib_raii.h"
#include "core/dispatch.h"
#include "core/events.h"
#include "main/commands.h"
#include "os_now_playing/os_now_playing.h"
#include "support/fake_upstream.h"
#include "support/stderr_capture.h"

using namespace kovrix;
using kovrix::test::FakeUpstream;

namespace {

constexpr const char* kPlayerName = "org.mpris.MediaPlayer2.kovrix";

std::string png_bytes() { return "\x89PNG\r\n\x1a\n" + test::pattern_bytes(300, 11); }

// Runs the default main context (the host's event loop) until cond holds.
bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
  return true;
}

struct Output {
  bool ok = false;  // exited with 0
  std::string out;
};

// Runs a program while the main loop keeps serving the bus (the player answers on that loop).
Output run(std::vector<std::string> args) {
  std::vector<const char*> argv;
  for (auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* raw = nullptr;
  GObjectPtr<GSubprocess> proc(g_subprocess_newv(
      argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &raw));
  GErrorPtr err(raw);
  if (!proc) {
    ADD_FAILURE() << "cannot start " << args[0] << ": " << raw->message;
    return {};
  }
  struct Done {
    bool finished = false;
    GStrPtr out;
  } done;
  g_subprocess_communicate_utf8_async(
      proc.get(), nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* d = static_cast<Done*>(data);
        char* out = nullptr;
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(src), res, &out, nullptr, nullptr);
        d->out.reset(out);
        d->finished = true;
      },
      &done);
  EXPECT_TRUE(pump_until([&] { return done.finished; })) << args[0] << " did not finish";
  Output r;
  r.ok = g_subprocess_get_if_exited(proc.get()) && g_subprocess_get_exit_status(proc.get()) == 0;
  r.out = done.out ? done.out.get() : "";
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

Output playerctl(std::vector<std::string> args) {
  args.insert(args.begin(), {"playerctl", "-p", "kovrix"});
  return run(std::move(args));
}

Result<Json> invoke(const std::string& name, const Json& args) {
  std::optional<Result<Json>> answer;
  bridge::invoke(name, args, [&](Result<Json> r) { answer.emplace(std::move(r)); });
  EXPECT_TRUE(pump_until([&] { return answer.has_value(); })) << name << " did not answer";
  return answer ? std::move(*answer) : Result<Json>(fail("no answer"));
}

Json record(bool enabled, bool playing, const std::string& title, const std::string& cover) {
  return Json{{"enabled", enabled}, {"playing", playing},    {"title", title},
              {"artist", "Artist"}, {"album", "KOVRIX · HOUSE / BREAKS"}, {"coverUrl", cover}};
}

// Everything one test process shares: the bus, the cover endpoint, the session and the events.
class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);  // sets DBUS_SESSION_BUS_ADDRESS for us and for playerctl
    init_dispatch();
    GStrPtr dir(g_dir_make_tmp("kovrix-mpris-test-XXXXXX", nullptr));
    dir_ = dir.get();
    cover_ = std::make_unique<FakeUpstream>(FakeUpstream::routes(
        {{"/cover.php?sid=3&k=Song", {200, {"Content-Type: image/png"}, png_bytes()}}}));
    set_event_sink([this](const std::string& name, const std::string&) { events.push_back(name); });
    osnp::init_os_now_playing(
        [this] {
          raised_on_main = on_main_thread();
          ++raises;
        },
        osnp::CoverConfig{cover_->base(), dir_, {}});
  }
  void TearDown() override {
    for (const char* name : {"kovrix-os-cover.png", "kovrix-os-cover.jpg"}) ::unlink((dir_ + "/" + name).c_str());
    ::rmdir(dir_.c_str());
    // Stops the daemon only: the player keeps its connection for the life of the process, and
    // dropping bus_ would wait for that connection to go away.
    g_test_dbus_stop(bus_);
  }
  std::string cover_base() const { return cover_->base(); }
  const std::string& dir() const { return dir_; }

  std::vector<std::string> events;
  int raises = 0;
  bool raised_on_main = false;

 private:
  GTestDBus* bus_ = nullptr;
  std::string dir_;
  std::unique_ptr<FakeUpstream> cover_;
};

Desktop* desktop = static_cast<Desktop*>(::testing::AddGlobalTestEnvironment(new Desktop));

// PropertiesChanged of the player, as a second client on the bus receives them.
class ChangeWatch {
 public:
  ChangeWatch() {
    GError* raw = nullptr;
    GStrPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr err(raw);
    conn_.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    id_ = g_dbus_connection_signal_subscribe(
        conn_.get(), nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        "/org/mpris/MediaPlayer2", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           gpointer self) {
          GVariantPtr changed(g_variant_get_child_value(params, 1));
          static_cast<ChangeWatch*>(self)->seen.emplace_back(g_variant_print(changed.get(), FALSE));
        },
        this, nullptr);
    // The subscription is in place once a round trip has passed.
    GVariantPtr pong(g_dbus_connection_call_sync(conn_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  }
  ~ChangeWatch() { g_dbus_connection_signal_unsubscribe(conn_.get(), id_); }
  // The next change not yet taken, as GVariant text.
  std::string next() {
    if (!pump_until([&] { return seen.size() > taken_; })) return "";
    return seen[taken_++].get();
  }
  std::vector<GStrPtr> seen;

 private:
  GObjectPtr<GDBusConnection> conn_;
  guint id_ = 0;
  size_t taken_ = 0;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Runs first in a process that runs every test (ctest gives each test its own process).
TEST(Mpris, NoTrackUntilTheFirstCommand) {
  EXPECT_EQ(run({"playerctl", "-l"}).out, "kovrix");
  Output status = playerctl({"status"});
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.out, "Paused");
  EXPECT_EQ(playerctl({"metadata", "--format", "{{xesam:title}}|{{mpris:trackid}}"}).out, "");
}

TEST(Mpris, ShowsWhatTheLastCommandSent) {
  ChangeWatch changes;
  const std::string cover = desktop->cover_base() + "/cover.php?sid=3&k=Song";
  auto first = invoke("set_os_now_playing", record(true, true, "Song", cover));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->is_null());

  EXPECT_EQ(playerctl({"status"}).out, "Playing");
  EXPECT_EQ(playerctl({"metadata", "xesam:title"}).out, "Song");
  EXPECT_EQ(playerctl({"metadata", "xesam:artist"}).out, "Artist");
  EXPECT_EQ(playerctl({"metadata", "xesam:album"}).out, "KOVRIX · HOUSE / BREAKS");
  // The state is out at once; the picture follows when its download ends.
  std::string art;
  EXPECT_TRUE(test::wait_until([&] { return !(art = playerctl({"metadata", "mpris:artUrl"}).out).empty(); }));
  EXPECT_EQ(art, "file://" + desktop->dir() + "/kovrix-os-cover.png");
  GStrPtr path(g_filename_from_uri(art.c_str(), nullptr, nullptr));
  ASSERT_TRUE(path);
  EXPECT_TRUE(read_file(path.get()) == png_bytes());
  std::string change = changes.next();
  EXPECT_NE(change.find("'Metadata'"), std::string::npos) << change;
  EXPECT_NE(change.find("'Song'"), std::string::npos) << change;
  EXPECT_NE(change.find("'PlaybackStatus': <'Playing'>"), std::string::npos) << change;
  change = changes.next();
  EXPECT_NE(change.find("artUrl"), std::string::npos) << change;

  // Stopped shows as paused with the title kept; without the cover switch there is no picture.
  ASSERT_TRUE(invoke("set_os_now_playing", record(false, false, "Other Song", cover)).ok());
  EXPECT_EQ(playerctl({"status"}).out, "Paused");
  EXPECT_EQ(playerctl({"metadata", "xesam:title"}).out, "Other Song");
  EXPECT_EQ(playerctl({"metadata", "mpris:artUrl"}).out, "");
  change = changes.next();
  EXPECT_NE(change.find("'Other Song'"), std::string::npos) << change;
  EXPECT_EQ(change.find("artUrl"), std::string::npos) << change;
  EXPECT_NE(change.find("'PlaybackStatus': <'Paused'>"), std::string::npos) << change;

  // A record without an album is refused by the table and leaves the overlay as it was.
  Json no_album = record(true, true, "Third", cover);
  no_album.erase("album");
  auto refused = invoke("set_os_now_playing", no_album);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("`album`"), std::string::npos) << refused.error();
  EXPECT_EQ(playerctl({"metadata", "xesam:title"}).out, "Other Song");
  EXPECT_EQ(playerctl({"status"}).out, "Paused");
}

TEST(Mpris, ButtonsBecomePageEvents) {
  desktop->events.clear();
  for (const char* button : {"play-pause", "next", "previous", "stop"})
    EXPECT_TRUE(playerctl({button}).ok) << button;
  // A last press whose event is known to follow every earlier one: stop must have left nothing.
  EXPECT_TRUE(playerctl({"next"}).ok);
  ASSERT_TRUE(pump_until([&] { return desktop->events.size() >= 4; }));
  EXPECT_EQ(desktop->events,
            (std::vector<std::string>{"toggle-playback", "station-next", "station-prev", "station-next"}));

  // Play and Pause each say which state is wanted, whatever the page published (the page knows what
  // plays); PlayPause toggles. (A lock screen pauses every player: a stopped one must stay stopped.)
  struct Case {
    bool playing;
    const char* button;
    const char* event;
  } cases[] = {
      {false, "play", "play-playback"}, {false, "pause", "pause-playback"}, {false, "play-pause", "toggle-playback"},
      {true, "play", "play-playback"},  {true, "pause", "pause-playback"},  {true, "play-pause", "toggle-playback"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(invoke("set_os_now_playing", record(false, c.playing, "Song", "")).ok());
    desktop->events.clear();
    EXPECT_TRUE(playerctl({c.button}).ok) << c.button;
    EXPECT_TRUE(playerctl({"next"}).ok);
    ASSERT_TRUE(
        pump_until([&] { return !desktop->events.empty() && desktop->events.back() == "station-next"; }));
    EXPECT_EQ(desktop->events, (std::vector<std::string>{c.event, "station-next"}))
        << (c.playing ? "playing, " : "stopped, ") << c.button;
  }

  // Raise brings the window forward, on the main thread.
  int before = desktop->raises;
  Output raised = run({"gdbus", "call", "--session", "--dest", kPlayerName, "--object-path", "/org/mpris/MediaPlayer2",
                    "--method", "org.mpris.MediaPlayer2.Raise"});
  EXPECT_TRUE(raised.ok);
  EXPECT_EQ(desktop->raises, before + 1);
  EXPECT_TRUE(desktop->raised_on_main);
}

TEST(Mpris, ASessionThatCannotAttachIsLoggedAndStaysAbsent) {
  // The player's objects are already exported on this connection, so a second one cannot attach.
  osnp::SessionState second;
  {
    test::StderrCapture log;
    osnp::start_session(second, [] {}, osnp::CoverConfig{desktop->cover_base(), desktop->dir(), {}});
    auto lines = log.lines_starting("[KOVRIX] os now-playing attach failed: ");
    EXPECT_EQ(lines.size(), 1u) << log.text();
  }
  EXPECT_FALSE(second.session.has_value());
  auto status = osnp::apply_now_playing(
      second, osnp::NowPlaying{true, true, "T", "A", "B", desktop->cover_base() + "/cover.php?sid=3&k=Song"});
  EXPECT_TRUE(status.ok());
}
