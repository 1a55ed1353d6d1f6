#include "core/events.h"

#include "core/dispatch.h"
#include "kovrix_config.h"

namespace kovrix {
namespace {

// The sink the shell installed; main thread only.
EventSink EVENT_SINK;

}  // namespace

bool is_known_event(std::string_view name) {
  for (auto e : config::kHostEvents)
    if (e == name) return true;
  return false;
}

void set_event_sink(EventSink s) { EVENT_SINK = std::move(s); }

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
    if (EVENT_SINK) EVENT_SINK(n, text);
  });
}

}  // namespace kovrix
