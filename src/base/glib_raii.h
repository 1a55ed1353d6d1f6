// GLib owners. GLib is the event loop on every platform, so this header is platform-neutral.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace kovrix {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GStrPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GObjectDeleter {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
// Takes over one existing reference and adds none, so a borrowed pointer needs its own
// g_object_ref before it goes in.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// No null check is needed: unique_ptr never runs its deleter on a null pointer, which g_error_free
// does not accept.
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// Names from g_dir_read_name belong to the GDir, so copy them before this owner closes it.
struct GDirDeleter {
  void operator()(GDir* d) const {
    if (d) g_dir_close(d);
  }
};
using GDirPtr = std::unique_ptr<GDir, GDirDeleter>;

}  // namespace kovrix
