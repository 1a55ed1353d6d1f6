// The page's update commands: check_update and install_update. Both block; the command table runs
// them on the worker pool. Nothing is kept between calls: install_update checks again by itself.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "platform/self_update.h"
#include "updates/updater.h"

namespace kovrix::updates {

// UpdateInfo: {"version": offered, "current": running, "notes": text or null}, in that order.
Json update_info(const updater::Update& update);

// The start of the rejection for a copy that cannot replace its own executable (its folder is not
// writable, or the system's package manager owns the file, as for a package in /usr/bin even when
// run as root): neither command offers or installs anything then. The page recognises it by the
// words "package manager".
inline constexpr const char* kManagedCopy = "this copy is updated by the system's package manager";

// null when nothing newer is offered; UpdateInfo otherwise; the updater's error text on failure.
// target as for install_update: the check is refused when it could not be replaced.
Result<Json> check_update(const updater::Config& config = {}, const std::string& target = {});

// How the installed program is started in place of this one. The default does it at once, on the
// calling thread; the running program passes request_restart, which does it on the main thread
// after the exit clean-up.
using Restart = Status (*)(const std::string& path);

// Installs a newer release over target, or over the running executable when target is empty, then
// restarts into it. Fails with kManagedCopy..., "no update available", the updater's error text unchanged, or the
// restart's text; answers null once the restart is on its way.
Result<Json> install_update(const updater::Config& config = {}, const std::string& target = {},
                            Restart restart = platform::restart_as);

// At the end of a good start of the program at target (the running executable when empty): the
// previous program an update kept for going back is removed, since this one started, and so are the
// downloads an interrupted update left beside it.
Status confirm_start(const std::string& target = {});

}  // namespace kovrix::updates
