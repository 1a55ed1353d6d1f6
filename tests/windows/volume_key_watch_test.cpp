// The volume-key hook under Wine: every key-down of the three volume keys is reported, releases and
// other keys are not, and each key goes on to the system (a hook installed before ours still sees it).
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/volume_key_watch.h"
#include "support/pump.h"

namespace kovrix::platform {
namespace {

std::vector<DWORD> g_passed_on;  // volume key-downs that reached the hook after ours

LRESULT CALLBACK later_hook(int code, WPARAM msg, LPARAM data) {
  const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
  if (code >= 0 && msg == WM_KEYDOWN && key->vkCode >= VK_VOLUME_MUTE && key->vkCode <= VK_VOLUME_UP)
    g_passed_on.push_back(key->vkCode);
  return CallNextHookEx(nullptr, code, msg, data);
}

TEST(VolumeKeyWatch, ReportsEveryVolumeKeyDownAndPassesEachKeyOn) {
  // Hooks run newest first: this one sees a key only if ours passed it on.
  HHOOK later = SetWindowsHookExW(WH_KEYBOARD_LL, later_hook, GetModuleHandleW(nullptr), 0);
  ASSERT_NE(later, nullptr);
  std::vector<VolumeKey> seen;
  ASSERT_TRUE(watch_volume_keys([&](VolumeKey k) { seen.push_back(k); }).ok());

  test::send_keys({VK_VOLUME_UP}, true, true);
  test::send_keys({'A'}, true, true);
  test::send_keys({VK_VOLUME_DOWN}, true, false);
  test::send_keys({VK_VOLUME_DOWN}, true, true);  // a repeat: a second key-down before the release
  test::send_keys({VK_VOLUME_MUTE}, true, true);
  test::pump_until([&] { return g_passed_on.size() >= 4; });

  const std::vector<VolumeKey> expected = {VolumeKey::Up, VolumeKey::Down, VolumeKey::Down, VolumeKey::Mute};
  EXPECT_EQ(seen, expected);
  const std::vector<DWORD> passed = {VK_VOLUME_UP, VK_VOLUME_DOWN, VK_VOLUME_DOWN, VK_VOLUME_MUTE};
  EXPECT_EQ(g_passed_on, passed);
  EXPECT_FALSE(watch_volume_keys([](VolumeKey) {}).ok()) << "a second watch must be refused";
  UnhookWindowsHookEx(later);
}

}  // namespace
}  // namespace kovrix::platform
