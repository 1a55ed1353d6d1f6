// The page's calls answered by the Windows program: every call enters where the web view's message
// handler hands it over (the bridge's receive) and goes through the command table, after the
// program's set-up (relay, overlay, keys, tray, hotkeys) has run as the Windows entry runs it.
// Wine has no WebView2 runtime, so a fake web view stands in on the page's side.
#include <gtest/gtest.h>
#include <windows.h>

#include <objbase.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/socket.h"
#include "core/dispatch.h"
#include "core/events.h"
#include "kovrix_config.h"
#include "main/app.h"
#include "main/commands.h"
#include "main/features.h"
#include "shell/windows/message_bridge.h"
#include "shell/windows/win32_window.h"
#include "support/fake_server.h"
#include "support/hotkey_holder.h"
#include "support/pump.h"

using namespace kovrix;

namespace {

constexpr int kWindowWidth = 420;
constexpr int kWindowHeight = 310;

struct FakeView : shell::MessagePort {
  std::vector<std::string> posted;
  void post_to_page(const std::string& text) override { posted.push_back(text); }
};

// The program's window as set-up finds it (the overlay looks for its title), without a web view.
class Program : public ::testing::Environment {
 public:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    init_dispatch();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KOVRIX.contract-test";
    RegisterClassExW(&wc);
    const std::string title = config::kWindowTitle;
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, std::wstring(title.begin(), title.end()).c_str(), WS_POPUP, 10, 10,
                            kWindowWidth, kWindowHeight, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(hwnd_);
    ShowWindow(hwnd_, SW_SHOW);
    window_ = std::make_unique<shell::Win32Window>(hwnd_);
    set_main_window(window_.get());
    Status started = start_features();
    ASSERT_TRUE(started.ok()) << started.error();
  }
  void TearDown() override {
    stop_features();
    set_main_window(nullptr);
    DestroyWindow(hwnd_);
  }

 private:
  HWND hwnd_ = nullptr;
  std::unique_ptr<shell::Win32Window> window_;
};

const auto* const kProgram = ::testing::AddGlobalTestEnvironment(new Program);

// Sends one call as the bridge script frames it and waits (taking messages, as the program's loop
// does) for its answer: {"ok": true, "value": ...} or {"ok": false, "error": ...}.
Json call(const std::string& name, const Json& args) {
  static long long next_id = 100;
  const long long id = next_id++;
  FakeView view;
  shell::MessageBridge bridge(view, bridge::handle_page_call);
  Json message{{"kind", "invoke"}, {"name", name}, {"args", args}};
  bridge.receive(std::to_string(id) + ":" + message.dump());
  test::pump_until([&] { return !view.posted.empty(); }, 15000);
  if (view.posted.size() != 1) return Json{{"posted", view.posted.size()}};
  Json frame = Json::parse(view.posted[0]);
  EXPECT_EQ(frame["id"].get<long long>(), id) << view.posted[0];
  return Json::parse(frame["answer"].get<std::string>());
}

constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value the program keeps, or "(none)".
std::string run_value() {
  wchar_t data[1024];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, kRun, L"KOVRIX", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return "(none)";
  std::wstring text(data);
  return std::string(text.begin(), text.end());
}

std::string quoted_program_path() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, n);
  return "\"" + std::string(text.begin(), text.end()) + "\"";
}

Json ok(const Json& value) { return Json{{"ok", true}, {"value", value}}; }
Json refused(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

}  // namespace

TEST(WindowsPageContract, StreamProxyBaseNamesTheRunningRelay) {
  Json answer = call("stream_proxy_base", Json::object());
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const std::string base = answer["value"].get<std::string>();
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_EQ(base.rfind(prefix, 0), 0u) << base;
  const std::string rest = base.substr(prefix.size());
  const size_t slash = rest.find('/');
  ASSERT_NE(slash, std::string::npos) << base;
  EXPECT_EQ(rest.size() - slash - 1, 32u) << "a relay key of 32 characters: " << base;
  // The relay answers there: a request without its key is refused with 403.
  net::Socket peer(net::connect_loopback(static_cast<uint16_t>(std::stoi(rest.substr(0, slash)))));
  ASSERT_TRUE(peer);
  fake::send_text(peer.get(), "GET /live/zuna HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(fake::read_all(peer.get()).rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
}

TEST(WindowsPageContract, CommandsAnswerAsOnLinux) {
  // The build's service address: the now-playing record and the update manifest come from its
  // loopback origin.
  fake::FakeServer service(
      [](int fd, const std::string& head) {
        std::string body;
        if (head.rfind("GET /nowplaying.php?sid=7&_=", 0) == 0) body = R"({"title":"  Zuna\tLive  ","listeners":3})";
        // The update manifest offers an older version than any build's.
        if (head.rfind("GET /downloads/latest.json ", 0) == 0) body = R"({"version":"0.0.1"})";
        if (!body.empty()) {
          fake::send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        } else {
          fake::send_text(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
      },
      8080);
  ASSERT_TRUE(service.listening()) << "the service's loopback port 8080 is taken";
  test::OtherHolder other(MOD_CONTROL | MOD_ALT, 'J');
  ASSERT_TRUE(other.holds());

  struct Case {
    const char* name;
    Json args;
    Json answer;
  } cases[] = {
      {"fetch_nowplaying", {{"sid", 7}}, ok({{"title", "  Zuna\tLive  "}, {"listeners", 3}, {"songtitle", "Zuna Live"}})},
      {"fetch_nowplaying", {{"sid", 0}}, refused("bad sid")},
      {"fetch_nowplaying", {{"sid", -1}},
       refused("invalid args `sid` for command `fetch_nowplaying`: expected an unsigned 32-bit integer")},
      {"apply_shortcuts",
       {{"spec", {{"toggle", "Ctrl+Alt+J"}, {"next", "Ctrl+Alt+N"}, {"mediaKeys", false}}}},
       ok({{"failed", {"Ctrl+Alt+J"}}, {"mediaOk", true}})},
      {"set_os_now_playing",
       {{"enabled", true}, {"playing", true}, {"title", "Zuna Live"}, {"artist", "Zuna"}, {"album", "KOVRIX"},
        {"coverUrl", "http://127.0.0.1:8080/cover.php?sid=7"}},
       ok(nullptr)},
      {"check_update", Json::object(), ok(nullptr)},
      {"install_update", Json::object(), refused("no update available")},
      {"set_ui_lang", {{"lang", "en"}}, ok(nullptr)},
      {"set_ui_lang", {{"lang", "de"}}, refused("invalid args `lang` for command `set_ui_lang`: expected \"ru\" or \"en\"")},
      {"no_such_command", Json::object(), refused("command no_such_command not found")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args.dump();
  // The refused combination's holder still has it; ours took the free one.
  EXPECT_FALSE(RegisterHotKey(nullptr, 10, MOD_CONTROL | MOD_ALT, 'N'));
  EXPECT_EQ(GetLastError(), 1409u);
}

TEST(WindowsPageContract, AutostartFollowsTheRunKey) {
  const std::string program = quoted_program_path();
  struct Step {
    const char* name;
    Json args;
    Json answer;
    std::string run;
  } steps[] = {
      {"set_autostart", {{"enabled", true}}, ok(true), program},
      {"get_autostart", Json::object(), ok(true), program},
      {"set_autostart", {{"enabled", false}}, ok(false), "(none)"},
      {"get_autostart", Json::object(), ok(false), "(none)"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(call(s.name, s.args), s.answer) << s.name << " " << s.args.dump();
    EXPECT_EQ(run_value(), s.run) << s.name << " " << s.args.dump();
  }
}

TEST(WindowsPageContract, WindowOperationsActOnTheMainWindow) {
  FakeView view;
  shell::MessageBridge bridge(view, bridge::handle_page_call);
  bridge.receive(R"(7:{"kind":"window","op":"outerSize","args":[]})");
  bridge.receive(R"(8:{"kind":"window","op":"print","args":[]})");
  ASSERT_EQ(view.posted.size(), 2u);
  EXPECT_EQ(Json::parse(Json::parse(view.posted[0])["answer"].get<std::string>()),
            ok({{"width", kWindowWidth}, {"height", kWindowHeight}}));
  EXPECT_EQ(Json::parse(Json::parse(view.posted[1])["answer"].get<std::string>()),
            refused("window operation print not allowed"));

  // The mini strip: limits, size and place in one call (logical pixels; Wine's scale is 1).
  Json strip{{"x", 40}, {"y", 50}, {"w", 300}, {"h", 64}, {"minW", 300}, {"minH", 64}, {"maxW", 300}, {"maxH", 64}};
  EXPECT_EQ(call("set_outer_frame", strip), ok(nullptr));
  HWND hwnd = FindWindowW(L"KOVRIX.contract-test", nullptr);
  RECT r{};
  GetWindowRect(hwnd, &r);
  EXPECT_EQ((std::vector<long>{r.left, r.top, r.right - r.left, r.bottom - r.top}), (std::vector<long>{40, 50, 300, 64}));
  EXPECT_EQ(call("set_outer_frame", {{"x", 0}, {"y", 0}, {"w", 20}, {"h", 64}}), refused("bad frame size"));
  SetWindowPos(hwnd, nullptr, 10, 10, kWindowWidth, kWindowHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Last: the program is quitting afterwards.
TEST(WindowsPageContract, QuitGivesThePageItsFlushThenEndsTheMessageLoop) {
  FakeView view;
  shell::MessageBridge bridge(view, bridge::handle_page_call);
  set_event_sink([&](const std::string& name, const std::string& payload) { bridge.deliver_event(name, payload); });
  // A loop that does not end is ended here, and said so.
  static bool gave_up = false;
  SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) {
    gave_up = true;
    PostQuitMessage(0);
  });
  bridge.receive(R"(5:{"kind":"invoke","name":"quit_app","args":{}})");
  const auto restart = run_main_loop();
  set_event_sink(nullptr);
  EXPECT_FALSE(gave_up);
  EXPECT_FALSE(restart);
  ASSERT_EQ(view.posted.size(), 2u);
  const Json answer = Json::parse(view.posted[0]);
  EXPECT_EQ(answer["id"], 5);
  EXPECT_EQ(Json::parse(answer["answer"].get<std::string>()), ok(nullptr));
  EXPECT_EQ(Json::parse(view.posted[1]), (Json{{"event", "flush-prefs"}, {"payload", "null"}}));
}
