#include "updates/updates.h"

namespace kovrix::updates {

Json update_info(const updater::Update& update) {
  Json info = Json::object();
  info["version"] = update.version;
  info["current"] = update.current_version;
  info["notes"] = update.notes ? Json(*update.notes) : Json(nullptr);
  return info;
}

namespace {

// The executable an update would replace: target, or the running program when target is empty.
Result<std::string> install_target(const std::string& target) {
  if (!target.empty()) return target;
  return platform::running_executable();
}

// A copy in a folder it cannot write to (a package in /usr/bin) would be offered every update and
// then always fail to install it; a copy run as root over a package's files would take them from
// the package manager. Either is left to whatever installed it.
Status check_self_updatable(const std::string& path) {
  auto replaceable = platform::check_replaceable(path);
  if (!replaceable) return fail(std::string(kManagedCopy) + " (" + replaceable.error() + ")");
  return ok_status();
}

}  // namespace

Result<Json> check_update(const updater::Config& config, const std::string& target) {
  auto path = install_target(target);
  if (!path) return fail(path.error());
  if (auto updatable = check_self_updatable(*path); !updatable) return fail(updatable.error());
  auto updater = updater::Updater::create(config);
  if (!updater) return fail(updater.error());
  auto found = updater->check();
  if (!found) return fail(found.error());
  if (!*found) return Json(nullptr);
  return update_info(**found);
}

Result<Json> install_update(const updater::Config& config, const std::string& target, Restart restart) {
  auto path = install_target(target);
  if (!path) return fail(path.error());
  if (auto updatable = check_self_updatable(*path); !updatable) return fail(updatable.error());
  auto updater = updater::Updater::create(config);
  if (!updater) return fail(updater.error());
  auto found = updater->check();
  if (!found) return fail(found.error());
  if (!*found) return fail("no update available");

  auto installed = updater->download_and_install(**found, *path);
  if (!installed) return fail(installed.error());
  if (auto restarted = restart(*path); !restarted) return fail(restarted.error());
  return Json(nullptr);
}

Status confirm_start(const std::string& target) {
  auto path = install_target(target);
  if (!path) return fail(path.error());
  platform::remove_leftover_downloads(*path);
  return platform::confirm_started(*path);
}

}  // namespace kovrix::updates
