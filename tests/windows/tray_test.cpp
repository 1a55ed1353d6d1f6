// The tray icon under Wine: the icon's callback messages as the notification area sends them, the
// popup menu as the user sees and uses it, and the icon coming back when the taskbar is made again.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <thread>

#include "platform/tray.h"
#include "platform/windows/tray_window.h"

namespace kovrix::platform {
namespace {

using K = TrayMenuEntry::Kind;

// The order matters to the tests below, which check entries by position: 5 and 7 are the
// separators and 6 is the check entry, created unchecked.
std::vector<TrayMenuEntry> player_menu() {
  return {
      {K::Item, "show", "Показать"},
      {K::Item, "hide", "Скрыть"},
      {K::Item, "play", "Играть / Стоп"},
      {K::Item, "settings", "Настройки…"},
      {K::Item, "update", "Проверить обновления…"},
      {K::Separator, "", ""},
      {K::Check, "autostart", "Запускать с Windows", true, false},
      {K::Separator, "", ""},
      {K::Item, "quit", "Выйти из KOVRIX"},
  };
}

// Filled by the icon's two handlers, so a test can tell a pointer event from a menu choice and
// count either.
struct Seen {
  std::vector<TrayPointerEvent> pointer;
  std::vector<std::string> chosen;
};

class TrayTest : public ::testing::Test {
 protected:
  // The menu is made first and kept by the fixture as well as given to the icon, so a test can
  // change marks and labels after the icon exists. The ASSERT lines end the setup on failure,
  // before a missing menu or icon is used.
  void SetUp() override {
    auto m = make_tray_menu(player_menu());
    ASSERT_TRUE(m.ok()) << m.error();
    menu = *m;
    TrayIconSpec spec;
    spec.id = "main";
    spec.title = "KOVRIX";
    spec.tooltip = "KOVRIX";
    spec.picture = TrayPicture{32, 32, std::vector<uint8_t>(32 * 32 * 4, 200)};
    spec.menu = menu;
    spec.on_pointer = [this](const TrayPointerEvent& e) { seen.pointer.push_back(e); };
    spec.on_menu = [this](const std::string& id) { seen.chosen.push_back(id); };
    auto i = create_tray_icon(std::move(spec));
    ASSERT_TRUE(i.ok()) << i.error();
    icon = std::move(*i);
    // The icon's window is looked up by its class, because the tests talk to it directly, in place
    // of the notification area.
    window = FindWindowW(tray_window::kClass, nullptr);
    ASSERT_NE(window, nullptr);
  }

  // Packs the message as the notification area does in its version 4 layout: the pointer position
  // in wParam, the event in the low word of lParam and the icon id in the high word. SendMessageW
  // returns once the window has handled the message, so the tests look at `seen` right after it.
  void callback(UINT event) {
    SendMessageW(window, tray_window::kCallback, MAKEWPARAM(5, 5), MAKELPARAM(event, tray_window::kIconId));
  }

  std::shared_ptr<TrayMenu> menu;
  std::unique_ptr<TrayIcon> icon;
  HWND window = nullptr;
  Seen seen;
};

TEST_F(TrayTest, CallbackMessagesReachThePointerHandlerAsClicks) {
  struct Case {
    UINT message;
    TrayPointer kind;
    TrayButton button;
    TrayButtonState state;
  };
  // Down and up are separate events of one click, while a double click is reported as Down. A move
  // has no button of its own, so Left and Up are just the values expected to fill those fields.
  // NIN_KEYSELECT, a choice made by keyboard, must look like the release of a left click.
  const Case cases[] = {
      {WM_LBUTTONDOWN, TrayPointer::Click, TrayButton::Left, TrayButtonState::Down},
      {WM_LBUTTONUP, TrayPointer::Click, TrayButton::Left, TrayButtonState::Up},
      {WM_LBUTTONDBLCLK, TrayPointer::DoubleClick, TrayButton::Left, TrayButtonState::Down},
      {WM_RBUTTONUP, TrayPointer::Click, TrayButton::Right, TrayButtonState::Up},
      {WM_MBUTTONUP, TrayPointer::Click, TrayButton::Middle, TrayButtonState::Up},
      {WM_MOUSEMOVE, TrayPointer::Move, TrayButton::Left, TrayButtonState::Up},
      {NIN_KEYSELECT, TrayPointer::Click, TrayButton::Left, TrayButtonState::Up},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so a size of 1 proves that this one message gave exactly one event.
    seen.pointer.clear();
    callback(c.message);
    ASSERT_EQ(seen.pointer.size(), 1u) << "message " << c.message;
    EXPECT_EQ(seen.pointer[0].kind, c.kind) << "message " << c.message;
    EXPECT_EQ(seen.pointer[0].button, c.button) << "message " << c.message;
    EXPECT_EQ(seen.pointer[0].state, c.state) << "message " << c.message;
  }
  // NIN_SELECT follows the button-up of the same click: one click, one event.
  seen.pointer.clear();
  callback(NIN_SELECT);
  EXPECT_TRUE(seen.pointer.empty());
  EXPECT_TRUE(seen.chosen.empty());
}

// A copy of one entry as the open popup held it, so it can be checked after the menu has closed.
struct MenuLine {
  std::wstring label;
  bool separator = false;
  bool checked = false;
};

// Opens the menu with the icon's context-menu message, reads it from another thread as it is on
// screen, then moves down `downs` entries and presses Enter (or Escape when downs is 0).
std::vector<MenuLine> open_and_choose(HWND tray, int downs) {
  // Written by the `user` thread and read here after join(), which is why it needs no lock.
  std::vector<MenuLine> lines;
  std::atomic<bool> done{false};
  std::thread user([&] {
    HWND popup = nullptr;
    // Up to 200 tries 25 ms apart give the popup about five seconds to appear. After that the
    // thread gives up and `done` stays false.
    for (int i = 0; i < 200 && !popup; ++i) {
      // "#32768" is the system's window class for popup menus.
      popup = FindWindowW(L"#32768", nullptr);
      if (!popup) Sleep(25);
    }
    if (!popup) return;
    auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1 /* MN_GETHMENU */, 0, 0));
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
      wchar_t text[128] = {0};
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
      info.dwTypeData = text;
      // The size is in characters, not bytes, and the call overwrites it with the text's length,
      // so `info` is built afresh for each entry.
      info.cch = ARRAYSIZE(text);
      GetMenuItemInfoW(menu, i, TRUE, &info);
      lines.push_back({text, (info.fType & MFT_SEPARATOR) != 0, (info.fState & MFS_CHECKED) != 0});
    }
    // Posted keys wait in the popup's queue and are taken in order. Nothing is highlighted when
    // the menu opens, so with downs = 2 the first key lands on "show", the second on "hide", and
    // Enter then chooses it.
    for (int i = 0; i < downs; ++i) PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(popup, WM_KEYDOWN, downs ? VK_RETURN : VK_ESCAPE, 0);
    done = true;
  });
  // This call can last as long as the menu is open, so the thread that plays the user must already
  // be running.
  SendMessageW(tray, tray_window::kCallback, MAKEWPARAM(40, 40), MAKELPARAM(WM_CONTEXTMENU, tray_window::kIconId));
  user.join();
  EXPECT_TRUE(done.load()) << "no popup menu appeared";
  return lines;
}

TEST_F(TrayTest, ContextMenuShowsTheEntriesAndAChoiceReachesTheMenuHandler) {
  auto lines = open_and_choose(window, 2);  // the second entry: "hide"
  ASSERT_EQ(lines.size(), 9u);
  const wchar_t* labels[] = {L"Показать", L"Скрыть", L"Играть / Стоп", L"Настройки…", L"Проверить обновления…",
                             L"", L"Запускать с Windows", L"", L"Выйти из KOVRIX"};
  // The empty labels at 5 and 7 only keep the array in step with the menu; a separator's text is
  // not compared.
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(lines[i].separator, i == 5 || i == 7) << i;
    if (!lines[i].separator) {
      EXPECT_EQ(lines[i].label, labels[i]) << i;
    }
  }
  EXPECT_FALSE(lines[6].checked);
  // Comparing the whole list also proves that the choice was reported once.
  EXPECT_EQ(seen.chosen, std::vector<std::string>{"hide"});
  // The menu never reports pointer events of its own.
  EXPECT_TRUE(seen.pointer.empty());
}

TEST_F(TrayTest, MarkAndLabelsChangedBetweenOpeningsAreShownAndAmpersandsStayLetters) {
  ASSERT_TRUE(menu->set_checked("autostart", true).ok());
  // The labels come in another order than the entries, so they must be matched by id: "play" is
  // given last but is read back at index 2.
  ASSERT_TRUE(menu->set_labels({{"show", "Show"}, {"quit", "Quit KOVRIX"}, {"play", "Rock & Roll"}}).ok());
  auto lines = open_and_choose(window, 0);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0].label, L"Show");
  // A single ampersand in a menu text marks the shortcut letter, so a literal one is stored
  // doubled and drawn once.
  EXPECT_EQ(lines[2].label, L"Rock && Roll");
  EXPECT_EQ(lines[8].label, L"Quit KOVRIX");
  EXPECT_TRUE(lines[6].checked);
  EXPECT_TRUE(seen.chosen.empty());  // Escape chooses nothing
  // An id that the menu does not have must be refused.
  EXPECT_FALSE(menu->set_labels({{"nothing", "x"}}).ok());
}

TEST_F(TrayTest, IconComesBackWhenTheTaskbarIsMadeAgain) {
  // NIM_MODIFY serves as a probe: it succeeds only while an icon with this window and id exists.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = tray_window::kIconId;
  data.uFlags = NIF_TIP;
  lstrcpyW(data.szTip, L"KOVRIX");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data)) << "the icon was never added";
  // What a restarting Explorer leaves: no icon, then the broadcast.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  // Proves the icon is really gone, so the last check can pass only if the window added it again.
  ASSERT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
  // RegisterWindowMessageW gives the same number to whoever asks for this name, so the test gets
  // the message the taskbar broadcasts.
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
}

}  // namespace
}  // namespace kovrix::platform
