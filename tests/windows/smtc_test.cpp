// The system media overlay where its class is not registered (Wine): no overlay, one log line
// naming the failure, and no second attempt.
#include <gtest/gtest.h>
#include <windows.h>
#include <roapi.h>
#include <winstring.h>

#include "os_now_playing/overlay.h"

namespace kovrix::osnp {
namespace {

bool class_registered() {
  HSTRING name = nullptr;
  const wchar_t* text = L"Windows.Media.SystemMediaTransportControls";
  WindowsCreateString(text, static_cast<UINT32>(wcslen(text)), &name);
  IUnknown* factory = nullptr;
  HRESULT hr = RoGetActivationFactory(name, IID_IUnknown, reinterpret_cast<void**>(&factory));
  if (factory) factory->Release();
  WindowsDeleteString(name);
  return hr != static_cast<HRESULT>(0x80040154);
}

TEST(SystemOverlay, WithoutTheClassTheProgramGoesOnWithoutAnOverlayAndSaysSoOnce) {
  if (class_registered()) GTEST_SKIP() << "this system has the media overlay";
  testing::internal::CaptureStderr();
  Overlay* first = start_system_overlay([] {});
  Overlay* second = start_system_overlay([] {});
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(log.rfind("[KOVRIX] os now-playing init failed: ", 0), 0u) << log;
  EXPECT_NE(log.find("(0x80040154)\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace kovrix::osnp
