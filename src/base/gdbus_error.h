// The text of a D-Bus call's error, without the remote error name GDBus puts in front of it.
#pragma once

#include <gio/gio.h>

#include <string>

namespace kovrix {

inline std::string dbus_error_text(GError* err) {
  if (!err) return "unknown error";
  g_dbus_error_strip_remote_error(err);
  return err->message;
}

}  // namespace kovrix
