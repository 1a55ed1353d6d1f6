#include "core/events.h"

#include <array>

#include "core/dispatch.h"

namespace kovrix {
namespace {

constexpr std::array<std::string_view, 11> kEvents = {
    "ask-quit",    "toggle-playback", "station-next",  "station-prev",
    "toggle-mini", "volume-up",       "volume-down",   "volume-mute",
    "check-update", "open-settings",  "autostart-changed",
};

EventSink& sink() {
  static EventSink s;
  return s;
}

}  // namespace

bool is_known_event(std::string_view name) {
  for (auto e : kEvents)
    if (e == name) return true;
  return false;
}

void set_event_sink(EventSink s) { sink() = std::move(s); }

void emit_event(std::string_view name, Json payload) {
  if (!is_known_event(name)) return;
  std::string text;
  try {
    // Replace invalid UTF-8 rather than throw: the page gets a well-formed string either way.
    text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    return;
  }
  std::string n(name);
  run_on_main([n = std::move(n), text = std::move(text)] {
    if (sink()) sink()(n, text);
  });
}

}  // namespace kovrix
