// The page's update commands: check_update and install_update. Both block; the command table runs
// them on the worker pool. Nothing is kept between calls: install_update checks again by itself.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "main/updater.h"

namespace kovrix::updates {

// UpdateInfo: {"version": offered, "current": running, "notes": text or null}, in that order.
Json update_info(const updater::Update& update);

// null when nothing newer is offered; UpdateInfo otherwise; the updater's error text on failure.
Result<Json> check_update(const updater::Config& config = {});

// Installs a newer release over target, or over the running executable when target is empty,
// then starts the installed program with this process's arguments in place of this process.
// Returns only on failure: "no update available", or the updater's error text unchanged.
Result<Json> install_update(const updater::Config& config = {}, const std::string& target = {});

}  // namespace kovrix::updates
