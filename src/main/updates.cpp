/*
 * Answers the page's update check and carries out an install, each call with its own updater and
 * its own check. Every step runs only if the one before it succeeded, and a failure goes back with
 * its error text.
 */
#include "main/updates.h"

namespace kovrix::updates {

Json update_info(const updater::Update& update) {
  Json info = Json::object();
  info["version"] = update.version;
  info["current"] = update.current_version;
  info["notes"] = update.notes ? Json(*update.notes) : Json(nullptr);
  return info;
}

Result<Json> check_update(const updater::Config& config) {
  auto updater = updater::Updater::create(config);
  if (!updater) return fail(updater.error());
  auto found = updater->check();
  if (!found) return fail(found.error());
  // Two layers: the outer result holds a failed check, the inner value is empty when there is no
  // update.
  if (!*found) return Json(nullptr);
  return update_info(**found);
}

Result<Json> install_update(const updater::Config& config, const std::string& target, Restart restart) {
  auto updater = updater::Updater::create(config);
  if (!updater) return fail(updater.error());
  auto found = updater->check();
  if (!found) return fail(found.error());
  if (!*found) return fail("no update available");

  std::string path = target;
  if (path.empty()) {
    auto self = platform::running_executable();
    if (!self) return fail(self.error());
    path = *self;
  }
  auto installed = updater->download_and_install(**found, path);
  if (!installed) return fail(installed.error());
  // Restarts from the path just installed to, so a given target is also the program started.
  if (auto restarted = restart(path); !restarted) return fail(restarted.error());
  return Json(nullptr);
}

}  // namespace kovrix::updates
