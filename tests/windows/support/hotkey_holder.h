// A hotkey held from a thread of its own until the holder goes, as another program would hold it.
#pragma once

#include <windows.h>

#include <thread>

namespace kovrix::test {

class OtherHolder {
 public:
  OtherHolder(UINT mods, UINT vk) {
    thread_ = std::thread([this, mods, vk] {
      ok_ = RegisterHotKey(nullptr, 7, mods, vk) != 0;
      SetEvent(ready_);
      WaitForSingleObject(quit_, INFINITE);
      if (ok_) UnregisterHotKey(nullptr, 7);
    });
    WaitForSingleObject(ready_, INFINITE);
  }
  ~OtherHolder() {
    SetEvent(quit_);
    thread_.join();
    CloseHandle(ready_);
    CloseHandle(quit_);
  }
  bool holds() const { return ok_; }

 private:
  HANDLE ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE quit_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool ok_ = false;
  std::thread thread_;
};

}  // namespace kovrix::test
