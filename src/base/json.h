#pragma once

#include <nlohmann/json.hpp>

namespace kovrix {
// Records on the bridge keep their members in the order they were built or received.
using Json = nlohmann::ordered_json;
}  // namespace kovrix
