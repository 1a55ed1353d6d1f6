// Runs the thread's message loop until done() or about five seconds have passed: the system hands
// hotkeys and hook calls to a thread only while it takes messages. And keys pressed as the
// keyboard would press them.
#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace kovrix::test {

inline void pump_until(const std::function<bool()>& done, int max_ms = 5000) {
  for (int waited = 0; !done() && waited < max_ms; waited += 10) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// Presses the keys in order (down), then releases them in reverse order (up).
inline void send_keys(std::initializer_list<WORD> keys, bool down, bool up) {
  std::vector<INPUT> in;
  if (down)
    for (WORD k : keys) {
      INPUT i{};
      i.type = INPUT_KEYBOARD;
      i.ki.wVk = k;
      in.push_back(i);
    }
  if (up)
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
      INPUT i{};
      i.type = INPUT_KEYBOARD;
      i.ki.wVk = *it;
      i.ki.dwFlags = KEYEVENTF_KEYUP;
      in.push_back(i);
    }
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

}  // namespace kovrix::test
