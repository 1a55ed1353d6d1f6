// Autostart as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config when
// the variable is unset or not absolute). Session managers skip entries marked Hidden=true or
// X-GNOME-Autostart-enabled=false, so those count as off.
#include "platform/autostart.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/glib_raii.h"
#include "base/log.h"

namespace kovrix::platform {
namespace {

Result<std::string> config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config";
  const char* pw_home = g_get_home_dir();
  if (pw_home && pw_home[0] == '/') return std::string(pw_home) + "/.config";
  return fail("no home directory for the autostart entry");
}

Result<std::string> entry_path(const std::string& name) {
  auto home = config_home();
  if (!home) return home;
  return *home + "/autostart/" + name + ".desktop";
}

Result<std::string> running_executable() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return fail("cannot find the running executable: " + os_error_text(errno));
  std::string path(buf, static_cast<size_t>(n));
  // After the executable was replaced on disk (an update) the link names the old inode; the path
  // itself then holds the new program, which is the one to start.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    std::string stripped = path.substr(0, path.size() - kDeleted.size());
    if (::access(stripped.c_str(), X_OK) == 0) path = stripped;
  }
  return path;
}

// One argument of an Exec line: always quoted, with the characters the desktop entry format
// reserves inside quotes escaped, and '%' doubled so it is not read as a field code.
std::string exec_quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Status make_dirs(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return fail("cannot create " + dir + ": " + os_error_text(errno));
  return ok_status();
}

}  // namespace

Result<bool> autostart_enabled(const std::string& name) {
  auto path = entry_path(name);
  if (!path) return fail(path.error());
  GKeyFile* raw = g_key_file_new();
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> kf(raw, g_key_file_free);
  GError* err = nullptr;
  if (!g_key_file_load_from_file(raw, path->c_str(), G_KEY_FILE_NONE, &err)) {
    GErrorPtr e(err);
    if (e->domain == G_FILE_ERROR && e->code == G_FILE_ERROR_NOENT) return false;
    return fail(std::string("cannot read ") + *path + ": " + e->message);
  }
  auto flag = [&](const char* key, bool fallback) {
    GError* ferr = nullptr;
    gboolean v = g_key_file_get_boolean(raw, G_KEY_FILE_DESKTOP_GROUP, key, &ferr);
    if (ferr) {
      g_error_free(ferr);
      return fallback;
    }
    return v != FALSE;
  };
  if (flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false)) return false;
  if (!flag("X-GNOME-Autostart-enabled", true)) return false;
  return true;
}

Status enable_autostart(const std::string& name) {
  auto path = entry_path(name);
  if (!path) return fail(path.error());
  auto exe = running_executable();
  if (!exe) return fail(exe.error());

  GKeyFile* raw = g_key_file_new();
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> kf(raw, g_key_file_free);
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(raw, group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(raw, group, G_KEY_FILE_DESKTOP_KEY_NAME, name.c_str());
  // set_string escapes for the key file format; the quoting above is the Exec format's own.
  g_key_file_set_string(raw, group, G_KEY_FILE_DESKTOP_KEY_EXEC, exec_quote(*exe).c_str());
  g_key_file_set_boolean(raw, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(raw, group, "X-GNOME-Autostart-enabled", TRUE);
  gsize len = 0;
  GStrPtr data(g_key_file_to_data(raw, &len, nullptr));

  std::string dir = path->substr(0, path->rfind('/'));
  if (auto s = make_dirs(dir); !s) return s;
  GError* err = nullptr;
  // Written to a temporary file and renamed, so a crash never leaves a half-written entry.
  if (!g_file_set_contents_full(path->c_str(), data.get(), static_cast<gssize>(len),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &err)) {
    GErrorPtr e(err);
    return fail(std::string("cannot write ") + *path + ": " + e->message);
  }
  return ok_status();
}

Status disable_autostart(const std::string& name) {
  auto path = entry_path(name);
  if (!path) return fail(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return fail("cannot remove " + *path + ": " + os_error_text(errno));
  return ok_status();
}

const char* autostart_label(const std::string& lang) {
  // Desktops on Linux speak of logging in, not of the system starting.
  return lang == "en" ? "Start at login" : "Запускать при входе в систему";
}

}  // namespace kovrix::platform
