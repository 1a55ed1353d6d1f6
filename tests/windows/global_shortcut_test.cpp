// Hotkeys under Wine: registration, a combination another program holds refused with the system's
// error 1409, a press reaching its handler, a release raising nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "platform/global_shortcut.h"
#include "support/hotkey_holder.h"
#include "support/pump.h"

namespace kovrix::platform {
namespace {

using test::OtherHolder;

// Whether another thread can take the combination now, i.e. nobody holds it.
bool free_for_others(UINT mods, UINT vk) {
  OtherHolder probe(mods, vk);
  return probe.holds();
}

// The statuses replace_hotkeys reports; with key grabs alone they come before it returns.
std::vector<Status> replace_now(std::vector<HotkeyRequest> set) {
  std::vector<Status> statuses;
  bool reported = false;
  replace_hotkeys(std::move(set), [&](std::vector<Status> s) {
    statuses = std::move(s);
    reported = true;
  });
  EXPECT_TRUE(reported);
  return statuses;
}

class HotkeyTest : public ::testing::Test {
 protected:
  void TearDown() override { unregister_all_hotkeys(); }
};

TEST_F(HotkeyTest, CombinationHeldByAnotherProgramIsRefusedWithError1409) {
  OtherHolder other(MOD_CONTROL | MOD_ALT, 'J');
  ASSERT_TRUE(other.holds());
  Status s = register_hotkey(Hotkey{kModCtrl | kModAlt, Key::KeyJ}, [] {});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("1409"), std::string::npos) << s.error();
}

TEST_F(HotkeyTest, ReplacingTheSetRefusesARepeatAndReleasesEverythingBefore) {
  auto first = replace_now({{Hotkey{kModCtrl | kModShift, Key::Space}, "toggle-playback", "", [] {}}});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].ok()) << first[0].error();
  EXPECT_FALSE(free_for_others(MOD_CONTROL | MOD_SHIFT, VK_SPACE));

  auto second = replace_now({
      {Hotkey{kModCtrl | kModAlt, Key::KeyP}, "toggle-playback", "", [] {}},
      {Hotkey{kModCtrl | kModAlt, Key::KeyP}, "station-next", "", [] {}},
      {Hotkey{kModAlt | kModShift, Key::F7}, "station-prev", "", [] {}},
  });
  ASSERT_EQ(second.size(), 3u);
  EXPECT_TRUE(second[0].ok()) << second[0].error();
  ASSERT_FALSE(second[1].ok());
  EXPECT_NE(second[1].error().find("1409"), std::string::npos) << second[1].error();
  EXPECT_TRUE(second[2].ok()) << second[2].error();
  // The first set is gone, the second is held.
  EXPECT_TRUE(free_for_others(MOD_CONTROL | MOD_SHIFT, VK_SPACE));
  EXPECT_FALSE(free_for_others(MOD_ALT | MOD_SHIFT, VK_F7));

  unregister_all_hotkeys();
  EXPECT_TRUE(free_for_others(MOD_CONTROL | MOD_ALT, 'P'));
  EXPECT_TRUE(free_for_others(MOD_ALT | MOD_SHIFT, VK_F7));
}

TEST_F(HotkeyTest, KeysAreRegisteredAsTheirVirtualKeys) {
  struct Case {
    Key key;
    UINT vk;
  };
  // Character keys as they sit on a US layout, the layout of the test prefix.
  const Case cases[] = {
      {Key::KeyQ, 'Q'},           {Key::Digit0, '0'},         {Key::F12, VK_F12},
      {Key::ArrowLeft, VK_LEFT},  {Key::Numpad5, VK_NUMPAD5}, {Key::Slash, VK_OEM_2},
      {Key::MediaTrackNext, VK_MEDIA_NEXT_TRACK},             {Key::AudioVolumeMute, VK_VOLUME_MUTE},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(register_hotkey(Hotkey{kModCtrl | kModAlt | kModShift, c.key}, [] {}).ok()) << key_name(c.key);
    EXPECT_FALSE(free_for_others(MOD_CONTROL | MOD_ALT | MOD_SHIFT, c.vk)) << key_name(c.key);
  }
  Status none = register_hotkey(Hotkey{0, Key::Eject}, [] {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "key Eject is not on this keyboard");
}

TEST_F(HotkeyTest, APressRunsTheHandlerOnceAndTheReleaseNothing) {
  int presses = 0;
  ASSERT_TRUE(register_hotkey(Hotkey{kModCtrl | kModAlt, Key::KeyK}, [&] { ++presses; }).ok());
  test::send_keys({VK_CONTROL, VK_MENU, 'K'}, true, false);
  test::pump_until([&] { return presses > 0; });
  EXPECT_EQ(presses, 1);
  test::send_keys({VK_CONTROL, VK_MENU, 'K'}, false, true);
  test::pump_until([] { return false; }, 300);
  EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace kovrix::platform
