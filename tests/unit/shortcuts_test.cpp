// Accelerator parsing, apply_shortcuts and the set-up defaults against a real X server: keys are
// pressed with xdotool and the grabs are checked from another X client.
#include "shortcuts/shortcuts.h"

#include <X11/XF86keysym.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "shortcuts/accelerator.h"
#include "main/commands.h"
#include "support/desktop_session.h"
#include "support/stderr_capture.h"
#include "support/x_other_client.h"

using namespace kovrix;
using platform::Key;

namespace {

TEST(Accelerator, ParsesThePagesFormAndRefusesTheRest) {
  using namespace platform;
  struct Case {
    const char* text;
    bool ok;
    unsigned mods;
    Key key;
  } cases[] = {
      {"CmdOrCtrl+Shift+Space", true, kModCtrl | kModShift, Key::Space},
      {"Ctrl+Super+Alt+Shift+KeyP", true, kModCtrl | kModSuper | kModAlt | kModShift, Key::KeyP},
      {"shift+ctrl+keyp", true, kModCtrl | kModShift, Key::KeyP},
      {" Control + Option + Digit7 ", true, kModCtrl | kModAlt, Key::Digit7},
      {"Command+F24", true, kModSuper, Key::F24},
      {"CMD+F1", true, kModSuper, Key::F1},
      {"CommandOrControl+ArrowLeft", true, kModCtrl, Key::ArrowLeft},
      {"CmdOrControl+Numpad1", true, kModCtrl, Key::Numpad1},
      {"CommandOrCtrl+NumpadAdd", true, kModCtrl, Key::NumpadAdd},
      {"MediaPlayPause", true, 0, Key::MediaPlayPause},
      {"MediaTrackNext", true, 0, Key::MediaTrackNext},
      {"MediaTrackPrevious", true, 0, Key::MediaTrackPrevious},
      {"AudioVolumeUp", true, 0, Key::AudioVolumeUp},
      {"AudioVolumeDown", true, 0, Key::AudioVolumeDown},
      {"AudioVolumeMute", true, 0, Key::AudioVolumeMute},
      {"Alt+A", true, kModAlt, Key::KeyA},
      {"Ctrl+0", true, kModCtrl, Key::Digit0},
      {"Ctrl+Ctrl+KeyZ", true, kModCtrl, Key::KeyZ},
      {"Ctrl+", false},
      {"Ctrl++KeyA", false},
      {"+KeyA", false},
      {"", false},
      {"   ", false},
      {"Shift", false},
      {"KeyA+Ctrl", false},
      {"Hyper+KeyA", false},
      {"Ctrl+KeyAA", false},
      {"Ctrl+F25", false},
      {"Ctrl+ShiftLeft", false},
      {"Meta+KeyA", false},
  };
  for (const auto& c : cases) {
    auto r = parse_accelerator(c.text);
    ASSERT_EQ(r.ok(), c.ok) << "'" << c.text << "'";
    if (!c.ok) continue;
    EXPECT_EQ(r->modifiers, c.mods) << c.text;
    EXPECT_EQ(r->key, c.key) << c.text;
  }
}

TEST(Accelerator, EveryKeyNameParsesToItself) {
  for (size_t i = 0; i < std::size(platform::kKeyNames); ++i) {
    auto r = parse_accelerator(platform::kKeyNames[i]);
    ASSERT_TRUE(r.ok()) << platform::kKeyNames[i];
    EXPECT_EQ(static_cast<size_t>(r->key), i);
  }
}

class Shortcuts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(test::use_own_desktop()); }
  void SetUp() override {
    // Start each test from an empty registration set.
    (void)apply(R"({"spec":{"mediaKeys":false}})");
  }
  void TearDown() override { (void)apply(R"({"spec":{"mediaKeys":false}})"); }

  static Result<Json> apply(const char* args) {
    std::optional<Result<Json>> out;
    bridge::invoke("apply_shortcuts", Json::parse(args), [&](Result<Json> r) { out = std::move(r); });
    if (!out) return fail("no answer");
    return *out;
  }

  static void run(const std::vector<std::string>& argv) { ASSERT_EQ(test::run_program(argv), 0) << argv[1]; }
  static void press(const char* keys) { ASSERT_EQ(test::run_program({"xdotool", "key", keys}), 0) << keys; }

  // Presses the sentinel combination and waits for its event: X delivers in order, so every event
  // of earlier presses has been handled by then.
  void settle(const char* keys, const char* event) {
    int before = rec.count(event);
    press(keys);
    ASSERT_TRUE(test::spin_until([&] { return rec.count(event) > before; })) << keys;
  }

  test::EventRecorder rec;
};

TEST_F(Shortcuts, APressRaisesItsEventOnceAndTheReleaseNothing) {
  auto r = apply(R"({"spec":{"toggle":"CmdOrCtrl+Shift+Space","next":"Ctrl+Shift+KeyZ","mediaKeys":false}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"failed":[],"mediaOk":true})");

  // Held past the server's auto-repeat delay (660 ms by default), so repeated presses arrive, then
  // released while the modifiers are still down: one press.
  run({"xdotool", "keydown", "ctrl+shift+space"});
  g_usleep(1200 * 1000);
  run({"xdotool", "keyup", "space"});
  run({"xdotool", "keyup", "ctrl+shift"});
  settle("ctrl+shift+z", "station-next");
  EXPECT_EQ(rec.count("toggle-playback"), 1);
  EXPECT_EQ(rec.payloads("toggle-playback"), std::vector<std::string>{"null"});

  press("ctrl+shift+space");
  settle("ctrl+shift+z", "station-next");
  EXPECT_EQ(rec.count("toggle-playback"), 2);

  // With Caps Lock on the combination still counts.
  press("Caps_Lock");
  press("ctrl+shift+space");
  press("Caps_Lock");
  settle("ctrl+shift+z", "station-next");
  EXPECT_EQ(rec.count("toggle-playback"), 3);
}

// The page captures a physical key; the hotkey stays on that key whatever the layout types there.
// xdotool presses the key that types a symbol in the layout in force: on AZERTY "w" is typed by the
// key where QWERTY has Z, in Russian "я" is. A press on the key that types "z" must not count.
TEST_F(Shortcuts, AHotkeyStaysOnItsPhysicalKeyInEveryLayout) {
  struct Layout {
    std::vector<std::string> setxkbmap;
    const char* on_key;     // the combination on the physical KeyZ in this layout
    const char* other_key;  // a combination on another key, or null
  } layouts[] = {
      {{"-layout", "us"}, "ctrl+shift+z", "ctrl+shift+w"},
      {{"-layout", "fr"}, "ctrl+shift+w", "ctrl+shift+z"},
      {{"-layout", "us", "-variant", "dvorak"}, "ctrl+shift+semicolon", "ctrl+shift+z"},
      // Only a Russian layout: no key types a Latin letter at all.
      {{"-layout", "ru"}, "ctrl+shift+Cyrillic_ya", nullptr},
      // Two layouts, the second one in force after a group switch.
      {{"-layout", "us,ru", "-option", "grp:caps_toggle"}, "ctrl+shift+z", nullptr},
  };
  for (const auto& l : layouts) {
    std::vector<std::string> argv{"setxkbmap"};
    argv.insert(argv.end(), l.setxkbmap.begin(), l.setxkbmap.end());
    run(argv);
    auto r = apply(R"({"spec":{"toggle":"Ctrl+Shift+KeyZ","next":"Ctrl+Shift+Space","mediaKeys":false}})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(), R"({"failed":[],"mediaOk":true})") << argv[2];
    rec.clear();
    if (l.other_key) {
      press(l.other_key);
      settle("ctrl+shift+space", "station-next");
      EXPECT_EQ(rec.count("toggle-playback"), 0) << argv[2] << ": " << l.other_key;
    }
    press(l.on_key);
    settle("ctrl+shift+space", "station-next");
    EXPECT_EQ(rec.count("toggle-playback"), 1) << argv[2] << ": " << l.on_key;
  }
  // A group switch after the registration: the same physical key still fires.
  press("ISO_Next_Group");
  rec.clear();
  press("ctrl+shift+Cyrillic_ya");
  settle("ctrl+shift+space", "station-next");
  EXPECT_EQ(rec.count("toggle-playback"), 1) << "after the switch to the Russian group";
  run({"setxkbmap", "-layout", "us", "-option", ""});
}

TEST_F(Shortcuts, RefusalsAreListedOnceAsSentLessOuterWhiteSpace) {
  auto r = apply(
      R"({"spec":{"toggle":"Ctrl+Alt+KeyA","prev":"Ctrl++KeyB","next":"  ctrl+alt+keya\t","mini":"Ctrl+Alt+","mediaKeys":false}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"failed":["Ctrl++KeyB","ctrl+alt+keya","Ctrl+Alt+"],"mediaOk":true})");

  // The first of the twins holds the key.
  press("ctrl+alt+a");
  settle("ctrl+alt+a", "toggle-playback");
  EXPECT_EQ(rec.count("station-next"), 0);
  EXPECT_EQ(rec.count("toggle-playback"), 2);
}

TEST_F(Shortcuts, ACombinationAnotherClientHoldsIsRefused) {
  test::OtherXClient other;
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(other.grab(XK_k, ControlMask | Mod1Mask));

  auto r =
      apply(R"({"spec":{"toggle":" Ctrl+Alt+KeyK ","mini":"Ctrl+Alt+KeyL","prev":"","mediaKeys":false}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"failed":["Ctrl+Alt+KeyK"],"mediaOk":true})");
  settle("ctrl+alt+l", "toggle-mini");

  // Once the other client lets go, the same spec gets it.
  other.release(XK_k, ControlMask | Mod1Mask);
  r = apply(R"({"spec":{"toggle":" Ctrl+Alt+KeyK ","mediaKeys":false}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"failed":[],"mediaOk":true})");
  settle("ctrl+alt+k", "toggle-playback");
}

TEST_F(Shortcuts, AnEmptySpecRemovesEveryRegistrationIncludingTheDefaults) {
  test::StderrCapture err;
  register_default_shortcuts();
  EXPECT_TRUE(err.lines_starting("[KOVRIX] shortcuts refused").empty()) << err.text();

  test::OtherXClient other;
  ASSERT_TRUE(other.connected());
  EXPECT_FALSE(other.is_free(XK_space, ControlMask | ShiftMask));
  EXPECT_FALSE(other.is_free(XF86XK_AudioPlay, 0));
  settle("XF86AudioPlay", "toggle-playback");

  auto r = apply(R"({"spec":{"toggle":null,"prev":null,"mediaKeys":false}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"failed":[],"mediaOk":true})");
  EXPECT_TRUE(other.is_free(XK_space, ControlMask | ShiftMask));
  EXPECT_TRUE(other.is_free(XF86XK_AudioPlay, 0));
}

TEST_F(Shortcuts, ARefusedDefaultIsLoggedAndTheOtherStays) {
  test::OtherXClient other;
  ASSERT_TRUE(other.grab(XF86XK_AudioPlay, 0));
  test::StderrCapture err;
  register_default_shortcuts();
  EXPECT_EQ(err.lines_starting("[KOVRIX] shortcuts"),
            std::vector<std::string>{R"([KOVRIX] shortcuts refused by OS: ["MediaPlayPause"])"});
  EXPECT_FALSE(other.is_free(XK_space, ControlMask | ShiftMask));
}

TEST_F(Shortcuts, MediaKeysComeAsTwoGroupsAndOnlyTheMediaGroupDecidesMediaOk) {
  test::OtherXClient other;
  ASSERT_TRUE(other.grab(XF86XK_AudioNext, 0));
  ASSERT_TRUE(other.grab(XF86XK_AudioMute, 0));
  test::StderrCapture err;

  auto r = apply(R"({"spec":{"toggle":"Ctrl+Shift+Space","mediaKeys":true}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"failed":[],"mediaOk":false})");
  EXPECT_EQ(err.lines_starting("[KOVRIX] media keys"),
            std::vector<std::string>{R"([KOVRIX] media keys unavailable: ["MediaTrackNext"])"});
  EXPECT_EQ(err.lines_starting("[KOVRIX] volume keys"),
            std::vector<std::string>{R"([KOVRIX] volume keys unavailable: ["AudioVolumeMute"])"});

  // The rest of both groups is registered.
  press("XF86AudioPrev");
  press("XF86AudioRaiseVolume");
  press("XF86AudioLowerVolume");
  settle("XF86AudioPlay", "toggle-playback");
  EXPECT_EQ(rec.count("station-prev"), 1);
  EXPECT_EQ(rec.count("volume-up"), 1);
  EXPECT_EQ(rec.count("volume-down"), 1);

  // With every media key free the answer is true; the volume refusal alone does not change it.
  other.release(XF86XK_AudioNext, 0);
  r = apply(R"({"spec":{"mediaKeys":true}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"failed":[],"mediaOk":true})");

  // Turning the preference off drops both groups.
  r = apply(R"({"spec":{"mediaKeys":false}})");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(other.is_free(XF86XK_AudioNext, 0));
  EXPECT_TRUE(other.is_free(XF86XK_AudioRaiseVolume, 0));
}

TEST_F(Shortcuts, AMalformedSpecIsRejectedAndChangesNothing) {
  ASSERT_TRUE(apply(R"({"spec":{"toggle":"Ctrl+Shift+KeyQ","mediaKeys":false}})").ok());
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"spec":{"toggle":"Ctrl+Shift+Space"}})", "missing required key `mediaKeys`"},
      {R"({"spec":{"mediaKeys":null}})", "missing required key `mediaKeys`"},
      {R"({"spec":{"mediaKeys":"yes"}})", "`mediaKeys`: expected a boolean"},
      {R"({"spec":{"toggle":5,"mediaKeys":false}})", "`toggle`: expected a string or null"},
      {R"({"spec":{"mini":["KeyA"],"mediaKeys":false}})", "`mini`: expected a string or null"},
      {R"({"spec":"Ctrl+KeyA"})", "expected an object"},
      {R"({})", "missing required key"},
  };
  test::OtherXClient other;
  for (const auto& c : cases) {
    auto r = apply(c.args);
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("`spec`"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("`apply_shortcuts`"), std::string::npos) << r.error();
    EXPECT_FALSE(other.is_free(XK_q, ControlMask | ShiftMask)) << c.args;
  }
}

}  // namespace
