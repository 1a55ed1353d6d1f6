#include "main/features.h"

#include <vector>

#include "base/log.h"
#include "main/app.h"
#include "shortcuts/media_keys.h"
#include "shortcuts/shortcuts.h"
#include "os_now_playing/os_now_playing.h"
#include "stream_proxy/proxy.h"
#include "tray/tray.h"
#include "updates/updates.h"

namespace kovrix {
namespace {

Status start_relay() {
  if (!proxy::stream_proxy_base().empty()) return ok_status();  // started before the page
  if (auto port = proxy::start_stream_proxy(); !port) return fail("stream proxy failed: " + port.error());
  return ok_status();
}

Status start_os_now_playing() {
  // Logs its own failures. The desktop's media controls belong to the main window.
  if (main_window()) osnp::init_os_now_playing(show_main_window);
  return ok_status();
}

Status start_volume_keys() {
  // The watch sees every press of the volume keys without taking them.
  if (auto s = install_volume_key_watch(); !s) return fail("volume key watch failed: " + s.error());
  return ok_status();
}

Status start_shortcuts() {
  // Default hotkeys until the page applies its own.
  register_default_shortcuts();
  return ok_status();
}

Status start_confirm_update() {
  if (auto s = updates::confirm_start(); !s) return fail("update confirmation failed: " + s.error());
  return ok_status();
}

// The order is set-up's: the relay first (main starts it before the page loads, so this finds it
// running), since the page needs its address as soon as it boots;
// the tray is the one step whose failure stops the program.
constexpr Feature kFeatures[] = {
    {"stream relay", start_relay, proxy::stop_stream_proxy, false},
    {"os now playing", start_os_now_playing, osnp::stop_os_now_playing, false},
    {"volume keys", start_volume_keys, nullptr, false},
    {"tray", build_tray, remove_tray, true},
    {"shortcuts", start_shortcuts, unregister_shortcuts, false},
    // Last: reaching it is the good start an update waits for before it lets the previous program go.
    {"update confirmation", start_confirm_update, nullptr, false},
};

std::vector<const Feature*>& started() {
  static std::vector<const Feature*> list;
  return list;
}

}  // namespace

std::string start_relay_before_page() {
  if (!start_relay()) return "";
  return proxy::stream_proxy_base();
}

Status start_features() {
  for (const Feature& f : kFeatures) {
    Status s = f.start();
    if (s) {
      started().push_back(&f);
      continue;
    }
    if (f.required) {
      stop_features();
      return s;
    }
    log_line(s.error());
  }
  return ok_status();
}

void stop_features() {
  auto& list = started();
  while (!list.empty()) {
    const Feature* f = list.back();
    list.pop_back();
    if (f->stop) f->stop();
  }
}

}  // namespace kovrix
