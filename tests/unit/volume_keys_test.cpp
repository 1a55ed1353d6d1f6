// The volume-key watch: every key-down of the three volume keys raises its event once, without
// taking the key, also while the volume hotkeys hold the keys.
#include <X11/XF86keysym.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "shortcuts/media_keys.h"
#include "shortcuts/shortcuts.h"
#include "support/desktop_session.h"
#include "support/x_other_client.h"

using namespace kovrix;

namespace {

class VolumeKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::use_own_desktop());
    auto s = install_volume_key_watch();
    ASSERT_TRUE(s.ok()) << s.error();
  }
  void TearDown() override { (void)apply(ShortcutSpec{}); }

  // With key grabs the answer comes at once.
  static std::string apply(const ShortcutSpec& spec) {
    std::string out = "no answer";
    apply_shortcuts(spec, [&](Json report) { out = report.dump(); });
    return out;
  }

  static void press(const char* key) { ASSERT_EQ(test::run_program({"xdotool", "key", key}), 0) << key; }

  // Waits until the mute key pressed last has reached the page n times: X delivers in order, so
  // everything the presses before it raised has arrived by then.
  void settle_with_mute(int n) {
    int before = rec.count("volume-mute");
    press("XF86AudioMute");
    ASSERT_TRUE(test::spin_until([&] { return rec.count("volume-mute") >= before + n; }));
  }

  test::EventRecorder rec;
};

TEST_F(VolumeKeys, EachPressRaisesOneEventAndTheKeyIsNotTaken) {
  press("XF86AudioRaiseVolume");
  press("XF86AudioLowerVolume");
  press("XF86AudioLowerVolume");
  settle_with_mute(1);
  EXPECT_EQ(rec.count("volume-up"), 1);
  EXPECT_EQ(rec.count("volume-down"), 2);
  EXPECT_EQ(rec.payloads("volume-up"), std::vector<std::string>{"null"});
  // Other keys raise nothing.
  EXPECT_EQ(rec.journal().size(), 4u);

  // Watching holds no grab: another program can still take the keys.
  test::OtherXClient other;
  EXPECT_TRUE(other.is_free(XF86XK_AudioRaiseVolume, 0));
  EXPECT_TRUE(other.is_free(XF86XK_AudioMute, 0));
}

TEST_F(VolumeKeys, WithTheVolumeGroupRegisteredTooEachPressRaisesOneEvent) {
  ShortcutSpec spec;
  spec.toggle = "Ctrl+Shift+Space";
  spec.media_keys = true;
  ASSERT_EQ(apply(spec), R"({"failed":[],"mediaOk":true})");

  // One step per press, and Mute toggles once: twice would mute and unmute again.
  press("XF86AudioRaiseVolume");
  press("XF86AudioMute");
  press("XF86AudioLowerVolume");
  // X delivers in order: once the hotkey pressed last has arrived, so has everything before it.
  press("ctrl+shift+space");
  ASSERT_TRUE(test::spin_until([&] { return rec.count("toggle-playback") == 1; }));
  EXPECT_EQ(rec.count("volume-up"), 1);
  EXPECT_EQ(rec.count("volume-mute"), 1);
  EXPECT_EQ(rec.count("volume-down"), 1);

  // While the hotkey holds the key its release reaches the program only as the hotkey's: the
  // watch must still see that the key is up and not repeat it past the repeat delay.
  test::spin_until([] { return false; }, 1000);
  EXPECT_EQ(rec.count("volume-up"), 1);
  EXPECT_EQ(rec.count("volume-mute"), 1);
}

TEST_F(VolumeKeys, AHeldKeyReportsItsRepeatsUntilReleased) {
  ASSERT_EQ(test::run_program({"xdotool", "keydown", "XF86AudioRaiseVolume"}), 0);
  // The keyboard's repeat delay (660 ms by default) and then one report per repeat interval.
  EXPECT_TRUE(test::spin_until([&] { return rec.count("volume-up") >= 3; }, 5000));
  ASSERT_EQ(test::run_program({"xdotool", "keyup", "XF86AudioRaiseVolume"}), 0);
  settle_with_mute(1);
  int after_release = rec.count("volume-up");
  test::spin_until([] { return false; }, 300);
  EXPECT_EQ(rec.count("volume-up"), after_release);
}

TEST_F(VolumeKeys, InstallingTwiceIsRefused) { EXPECT_FALSE(install_volume_key_watch().ok()); }

}  // namespace
