// Hotkey sets through the desktop portal, against the stand-in portal on the test's own bus: answers
// arrive on the main loop whenever the desktop gives them, a portal that restarts gets the set again,
// a refusal or a failed request costs only what it was about, and only the portal's own signals count.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "shortcuts/accelerator.h"
#include "platform/global_shortcut.h"
#include "platform/linux/portal_shortcuts.h"
#include "support/desktop_session.h"
#include "support/x_other_client.h"
// Xlib defines Status as a macro; ours is the result type.
#undef Status

using namespace kovrix;

namespace {

constexpr const char* kHeld = "CTRL+ALT+h";       // the desktop's dialog stays open until Answer()
constexpr const char* kCancelled = "CTRL+ALT+c";  // the user closes the dialog

class PortalShortcuts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::use_own_desktop());
    // A Wayland session's variables: the hotkeys go to the portal (the X display stays for the rest).
    g_setenv("XDG_SESSION_TYPE", "wayland", TRUE);
    GError* err = nullptr;
    std::string exe = std::string(KOVRIX_BUILD_DIR) + "/tests/kovrix-portal-standin";
    std::string apps = std::string(KOVRIX_SOURCE_DIR) + "/packaging/linux";
    portal_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &err, exe.c_str(), "--applications", apps.c_str(),
                               "--hold", kHeld, "--cancel", kCancelled, nullptr);
    ASSERT_TRUE(portal_) << err->message;
    ASSERT_TRUE(wait_ready());
  }
  static void TearDownTestSuite() {
    if (!portal_) return;
    g_subprocess_send_signal(portal_, SIGTERM);
    g_subprocess_wait(portal_, nullptr, nullptr);
    g_object_unref(portal_);
  }
  void TearDown() override { apply({}); }

  // Reads the stand-in's output up to its next "ready" line.
  static bool wait_ready() {
    GInputStream* out = g_subprocess_get_stdout_pipe(portal_);
    std::string line;
    char c = 0;
    while (g_input_stream_read(out, &c, 1, nullptr, nullptr) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line == "ready") return true;
      line.clear();
    }
    return false;
  }

  static GVariant* control(const char* method, const char* reply_type = nullptr) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/standin",
                                              "ru.kovrix.test.PortalStandin", method, nullptr,
                                              reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_object_unref(bus);
    EXPECT_TRUE(r) << method << ": " << (err ? err->message : "");
    if (err) g_error_free(err);
    return r;
  }

  static Json state() {
    GVariant* r = control("State", "(s)");
    if (!r) return Json::object();
    const char* text = nullptr;
    g_variant_get(r, "(&s)", &text);
    Json j = Json::parse(text);
    g_variant_unref(r);
    return j;
  }

  // A key press the desktop saw; true when a live binding has this trigger.
  static bool activate(const std::string& trigger) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/standin",
                                              "ru.kovrix.test.PortalStandin", "Activate",
                                              g_variant_new("(s)", trigger.c_str()), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    gboolean found = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &found);
      g_variant_unref(r);
    }
    return found;
  }

  // The ids the live sessions bound.
  static std::vector<std::string> bound() {
    std::vector<std::string> ids;
    Json now = state();
    for (const auto& s : now["sessions"])
      if (!s["closed"].get<bool>())
        for (const auto& id : s["bound"]) ids.push_back(id.get<std::string>());
    return ids;
  }

  struct Pending {
    std::optional<std::vector<Status>> answer;
  };

  // Hands a set over; each hotkey (accelerator, action) counts its presses in presses[action].
  std::shared_ptr<Pending> replace(const std::vector<std::pair<const char*, const char*>>& set) {
    std::vector<platform::HotkeyRequest> requests;
    for (const auto& [accelerator, action] : set) {
      auto hotkey = parse_accelerator(accelerator);
      EXPECT_TRUE(hotkey.ok()) << accelerator;
      std::string name = action;
      requests.push_back({*hotkey, name, name, [this, name] { ++presses[name]; }});
    }
    auto pending = std::make_shared<Pending>();
    platform::replace_hotkeys(std::move(requests), [pending](std::vector<Status> r) { pending->answer = std::move(r); });
    return pending;
  }

  // Hands a set over and waits for its answer: which entries were refused, as "ok"/"failed".
  std::vector<std::string> apply(const std::vector<std::pair<const char*, const char*>>& set) {
    auto pending = replace(set);
    EXPECT_TRUE(test::spin_until([&] { return pending->answer.has_value(); })) << "no answer";
    std::vector<std::string> out;
    if (pending->answer)
      for (const auto& s : *pending->answer) out.push_back(s ? "ok" : "failed");
    return out;
  }

  // Presses trigger at the desktop, then the sentinel (bound to "sentinel"): signals arrive in order,
  // so once the sentinel's press is in, so is everything before it.
  void press_then_settle(const std::string& trigger) {
    int before = presses["sentinel"];
    if (!trigger.empty()) {
      EXPECT_TRUE(activate(trigger)) << trigger;
    }
    ASSERT_TRUE(activate("CTRL+SHIFT+F12"));
    ASSERT_TRUE(test::spin_until([&] { return presses["sentinel"] > before; }));
  }

  static GSubprocess* portal_;
  std::map<std::string, int> presses;
};

GSubprocess* PortalShortcuts::portal_ = nullptr;

TEST_F(PortalShortcuts, TheAnswerComesWhenTheDesktopGivesItAndNothingWaitsMeanwhile) {
  auto pending = replace({{"Ctrl+Alt+KeyH", "toggle"}, {"Ctrl+Shift+F12", "sentinel"}});
  EXPECT_FALSE(pending->answer.has_value());
  // The dialog is open: the main loop runs on and the set stays unanswered.
  ASSERT_TRUE(test::spin_until([] { return state()["held"].size() == 1; }));
  EXPECT_FALSE(pending->answer.has_value());

  GVariant* answered = control("Answer", "(u)");
  ASSERT_TRUE(answered);
  g_variant_unref(answered);
  ASSERT_TRUE(test::spin_until([&] { return pending->answer.has_value(); }));
  ASSERT_EQ(pending->answer->size(), 2u);
  EXPECT_TRUE((*pending->answer)[0].ok()) << (*pending->answer)[0].error();
  press_then_settle(kHeld);
  EXPECT_EQ(presses["toggle"], 1);
}

TEST_F(PortalShortcuts, AQuestionLeftUnansweredIsWithdrawnAndItsSessionClosed) {
  platform::portal::set_bind_answer_timeout(300);
  auto answer = apply({{"Ctrl+Alt+KeyH", "toggle"}});
  platform::portal::set_bind_answer_timeout(30000);
  EXPECT_EQ(answer, std::vector<std::string>{"failed"});
  ASSERT_TRUE(test::spin_until([] { return state()["held"].empty(); }));
  Json s = state();
  EXPECT_EQ(s["closedRequests"].size(), 1u) << s.dump();
  EXPECT_TRUE(test::spin_until([] {
    Json now = state();
    for (const auto& session : now["sessions"])
      if (!session["closed"].get<bool>()) return false;
    return true;
  })) << state().dump();
}

TEST_F(PortalShortcuts, DecliningANewCombinationKeepsTheOnesConfirmedBefore) {
  ASSERT_EQ(apply({{"Ctrl+Shift+Space", "toggle"}, {"Ctrl+Alt+KeyN", "next"}, {"Ctrl+Shift+F12", "sentinel"}}),
            (std::vector<std::string>{"ok", "ok", "ok"}));
  // The user closes the dialog about the new combination for "next".
  EXPECT_EQ(apply({{"Ctrl+Shift+Space", "toggle"}, {"Ctrl+Alt+KeyC", "next"}, {"Ctrl+Shift+F12", "sentinel"}}),
            (std::vector<std::string>{"ok", "failed", "ok"}));
  press_then_settle("CTRL+SHIFT+space");
  EXPECT_EQ(presses["toggle"], 1);
  // The combination given up no longer raises anything.
  press_then_settle("CTRL+ALT+n");
  EXPECT_EQ(presses["next"], 0);
}

TEST_F(PortalShortcuts, OneFailedSessionRequestFailsOnlyItsOwnSet) {
  GVariant* r = control("FailNextSession");
  ASSERT_TRUE(r);
  g_variant_unref(r);
  EXPECT_EQ(apply({{"Ctrl+Alt+KeyF", "toggle"}}), std::vector<std::string>{"failed"});
  // The next set goes to the portal again, not to key grabs.
  EXPECT_EQ(apply({{"Ctrl+Alt+KeyF", "toggle"}}), std::vector<std::string>{"ok"});
  EXPECT_EQ(bound(), std::vector<std::string>{"toggle:CTRL+ALT+f"});
  test::OtherXClient other;
  EXPECT_TRUE(other.is_free(XK_f, ControlMask | Mod1Mask));
}

TEST_F(PortalShortcuts, OnlyThePortalsOwnActivationCounts) {
  ASSERT_EQ(apply({{"Ctrl+Alt+KeyK", "toggle"}, {"Ctrl+Shift+F12", "sentinel"}}),
            (std::vector<std::string>{"ok", "ok"}));
  std::string session;
  Json now = state();
  for (const auto& s : now["sessions"])
    if (!s["closed"].get<bool>() && s["bound"].size() == 2) session = s["handle"].get<std::string>();
  ASSERT_FALSE(session.empty()) << state().dump();
  // Another program on the bus sends a look-alike of the portal's signal.
  ASSERT_EQ(test::run_program({"gdbus", "emit", "--session", "--object-path", "/org/freedesktop/portal/desktop",
                               "--signal", "org.freedesktop.portal.GlobalShortcuts.Activated",
                               "objectpath '" + session + "'", "'toggle:CTRL+ALT+k'", "uint64 1", "@a{sv} {}"}),
            0);
  press_then_settle("");
  EXPECT_EQ(presses["toggle"], 0);
  press_then_settle("CTRL+ALT+k");
  EXPECT_EQ(presses["toggle"], 1);
}

TEST_F(PortalShortcuts, APortalThatRestartsGetsTheSetInForceAgain) {
  ASSERT_EQ(apply({{"Ctrl+Alt+KeyR", "toggle"}, {"Ctrl+Shift+F12", "sentinel"}}),
            (std::vector<std::string>{"ok", "ok"}));
  GVariant* r = control("Restart");
  if (r) g_variant_unref(r);
  ASSERT_TRUE(wait_ready());
  // The new portal has never heard of us: it learns our id and gets the set again.
  ASSERT_TRUE(test::spin_until([] { return bound().size() == 2; })) << state().dump();
  EXPECT_EQ(state()["registered"].size(), 1u);
  press_then_settle("CTRL+ALT+r");
  EXPECT_EQ(presses["toggle"], 1);
}

}  // namespace
