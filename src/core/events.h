// Host-to-page events. emit_event may be called from any thread; delivery happens on the main loop
// to every page listener of that name. A failed emit is dropped without a log line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace kovrix {

void emit_event(std::string_view name, Json payload = nullptr);

// The shell installs the sink that hands (name, JSON text of the payload) to the page. Main thread.
using EventSink = std::function<void(const std::string& name, const std::string& payload_json)>;
void set_event_sink(EventSink sink);

// Every event name the host may raise: the contract's event list (cmake/contract.cmake).
bool is_known_event(std::string_view name);

}  // namespace kovrix
