// The tray icon as a StatusNotifierItem on the session bus with its menu exported over the dbusmenu
// protocol. Our own implementation rather than an indicator library: the library routes a left
// click to its menu and never to the application, and a left click must show the window.
#include "platform/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <mutex>

#include "base/glib_raii.h"
#include "base/log.h"

namespace kovrix::platform {
namespace {

// Puts an icon in the desktop tray by exporting two objects on the session bus, one for the icon
// and one for its menu, and announces the icon to the tray watcher. The menu model holds the
// entries behind a mutex and emits change signals once a connection is attached; the icon object
// owns the connection and answers the host's property reads and method calls for both objects.
// Clicks travel from the host through the static bus callbacks to the handlers in the spec.
// Creation runs in a fixed order: check the menu type, export the menu, attach the connection,
// export the icon, own a bus name, then watch for the tray host. Separate helpers turn SVG or PNG
// bytes into the square RGBA pictures that an icon can carry.
constexpr const char* kItemPath = "/StatusNotifierItem";
// The same path serves in three places that must agree: the export of the menu object, the path on
// the change signals, and the value of the icon's Menu property.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherIface = "org.kde.StatusNotifierWatcher";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";

// GDBus answers property reads through item_property by the names and types given here, so a
// property added to this text needs a branch there that returns the declared type.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// GDBus checks the argument types of an incoming call against this text before it calls
// menu_method. That is why the unpacking there does not test types, and why its format strings
// must change together with these signatures.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated">
   <arg type="u" name="revision"/>
   <arg type="i" name="parent"/>
  </signal>
  <signal name="ItemActivationRequested">
   <arg type="i" name="id"/>
   <arg type="u" name="timestamp"/>
  </signal>
 </interface>
</node>)xml";

// The parse error is dropped and a null result is the only sign of failure, which start turns into
// its own message. The caller owns the returned reference.
GDBusNodeInfo* parse_xml(const char* xml) {
  GError* err = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, &err);
  if (err) g_error_free(err);
  return info;
}

// ---- The menu model. Item ids on the bus are 1..n in menu order; 0 is the root. ----

class DbusMenu final : public TrayMenu {
 public:
  // Takes its own copy of the entries. Their number, order and ids stay fixed from here on, so a
  // bus id keeps meaning the same entry; only labels, check marks, the revision and the connection
  // change later.
  explicit DbusMenu(std::vector<TrayMenuEntry> entries) : entries_(std::move(entries)) {}

  // Changes the model under the lock, then tells the host with the lock released. With no
  // connection attached the change still takes effect and a host reads it later. Setting the value
  // an item already has raises the revision and emits the signals all the same.
  Status set_checked(const std::string& id, bool on) override {
    int bus_id = 0;
    GDBusConnection* conn = nullptr;
    {
      // The lock must end before the signals go out, because revision() takes the same mutex and
      // std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(mu_);
      bus_id = bus_id_of(id);
      // The test for a missing item comes first, as an id of 0 would index entry -1. The entry at
      // index 2, for example, has bus id 3 and is read back as entries_[3 - 1].
      if (bus_id <= 0 || entries_[bus_id - 1].kind != TrayMenuEntry::Kind::Check)
        return fail("no checkable menu item " + id);
      entries_[bus_id - 1].checked = on;
      ++revision_;
      conn = conn_;
    }
    if (conn) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(on ? 1 : 0));
      GVariantBuilder updated;
      g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
      // Adding a builder to another one consumes it, so props needs no cleanup of its own; updated
      // is consumed the same way by g_variant_new. The null for the second array stands for an
      // empty list of removed properties.
      g_variant_builder_add(&updated, "(ia{sv})", bus_id, &props);
      g_dbus_connection_emit_signal(conn, nullptr, kMenuPath, kMenuIface, "ItemsPropertiesUpdated",
                                    g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr), nullptr);
      // Some hosts only refresh on a layout change.
      g_dbus_connection_emit_signal(conn, nullptr, kMenuPath, kMenuIface, "LayoutUpdated",
                                    g_variant_new("(ui)", revision(), 0), nullptr);
    }
    return ok_status();
  }

  // Renames several items as one change: one revision step and one pair of signals, whatever the
  // number of labels. If an id occurs twice in the list, the later label is the one the model
  // keeps.
  Status set_labels(const std::vector<std::pair<std::string, std::string>>& labels) override {
    GDBusConnection* conn = nullptr;
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    {
      std::lock_guard lock(mu_);
      // All ids are checked before the first label is written, so an unknown id leaves the model
      // as it was. Separators, if their id is empty, cannot be renamed, since an empty id finds
      // nothing.
      for (const auto& [id, label] : labels)
        if (bus_id_of(id) <= 0) return fail("no menu item " + id);
      for (const auto& [id, label] : labels) {
        int bus_id = bus_id_of(id);
        entries_[bus_id - 1].label = label;
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(label.c_str()));
        g_variant_builder_add(&updated, "(ia{sv})", bus_id, &props);
      }
      ++revision_;
      conn = conn_;
    }
    // Sinking the floating value gives it an owner here, so it is released even when no connection
    // is attached and no signal takes it.
    GVariantPtr changes(g_variant_ref_sink(g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr)));
    if (conn) {
      g_dbus_connection_emit_signal(conn, nullptr, kMenuPath, kMenuIface, "ItemsPropertiesUpdated",
                                    changes.get(), nullptr);
      g_dbus_connection_emit_signal(conn, nullptr, kMenuPath, kMenuIface, "LayoutUpdated",
                                    g_variant_new("(ui)", revision(), 0), nullptr);
    }
    return ok_status();
  }

  // Fails for an unknown id and for an item of another kind, so false in a successful result means
  // an unticked check item and nothing else.
  Result<bool> checked(const std::string& id) const override {
    std::lock_guard lock(mu_);
    int bus_id = bus_id_of(id);
    if (bus_id <= 0 || entries_[bus_id - 1].kind != TrayMenuEntry::Kind::Check)
      return fail("no checkable menu item " + id);
    return entries_[bus_id - 1].checked;
  }

  // Stores the pointer without taking a reference; the icon that calls this holds one. From this
  // call on, changes to the model are also emitted as signals.
  void attach(GDBusConnection* conn) {
    std::lock_guard lock(mu_);
    conn_ = conn;
  }

  // Takes the lock itself, so it must not be called from code that already holds mu_.
  uint32_t revision() const {
    std::lock_guard lock(mu_);
    return revision_;
  }

  // Reads without the lock, which works because entries are not added or removed after
  // construction.
  int size() const { return static_cast<int>(entries_.size()); }

  // The entry's id, or empty for the root, separators and unknown ids.
  std::string entry_id(int bus_id) const {
    // Ids are also left unlocked, for they do not change. The lower bound matters: 0 is a valid
    // node on the bus but has no entry behind it.
    if (bus_id < 1 || bus_id > size()) return {};
    return entries_[bus_id - 1].id;
  }

  // Properties of one node as a{sv}, limited to names when that list is not empty.
  GVariant* properties(int bus_id, const std::vector<std::string>& names) const {
    std::lock_guard lock(mu_);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    auto want = [&](const char* n) {
      if (names.empty()) return true;
      for (const auto& x : names)
        if (x == n) return true;
      return false;
    };
    // Each value is built before the filter is asked, so an unwanted one has to be freed here:
    // sinking the floating reference and dropping it does that.
    auto add = [&](const char* n, GVariant* v) {
      if (want(n))
        g_variant_builder_add(&b, "{sv}", n, v);
      else
        g_variant_unref(g_variant_ref_sink(v));
    };
    if (bus_id == 0) {
      // The root carries this one property, which tells the host that the node has children to
      // show.
      add("children-display", g_variant_new_string("submenu"));
    } else {
      const auto& e = entries_[bus_id - 1];
      if (e.kind == TrayMenuEntry::Kind::Separator) {
        add("type", g_variant_new_string("separator"));
        add("visible", g_variant_new_boolean(TRUE));
      } else {
        add("type", g_variant_new_string("standard"));
        add("label", g_variant_new_string(e.label.c_str()));
        add("enabled", g_variant_new_boolean(e.enabled));
        add("visible", g_variant_new_boolean(TRUE));
        // Only check items get the toggle properties, so asking for toggle-state on a plain item
        // yields nothing, and GetProperty then answers with an error.
        if (e.kind == TrayMenuEntry::Kind::Check) {
          add("toggle-type", g_variant_new_string("checkmark"));
          add("toggle-state", g_variant_new_int32(e.checked ? 1 : 0));
        }
      }
    }
    return g_variant_builder_end(&b);
  }

  // Builds a node with its children by recursion. Only the root has children, so the tree is two
  // levels at most. Depth 0 gives the node alone, 1 gives the root and its items, and a negative
  // depth means no limit and is passed down as -1. It holds no lock itself, because properties
  // locks for each node.
  GVariant* layout(int bus_id, int depth, const std::vector<std::string>& names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (bus_id == 0 && depth != 0) {
      for (int i = 1; i <= size(); ++i)
        g_variant_builder_add(&children, "v", layout(i, depth < 0 ? -1 : depth - 1, names));
    }
    return g_variant_new("(i@a{sv}av)", bus_id, properties(bus_id, names), &children);
  }

 private:
  // Turns an entry's id into its bus id, the index plus one. The result 0 means not found here,
  // although 0 is the root on the bus, so callers must refuse it before they index. The first
  // match wins if ids repeat.
  int bus_id_of(const std::string& id) const {
    if (id.empty()) return 0;
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].id == id) return static_cast<int>(i) + 1;
    return 0;
  }

  // Guards the labels, check marks, revision_ and conn_. It is mutable so that the const readers
  // can lock it.
  mutable std::mutex mu_;
  std::vector<TrayMenuEntry> entries_;
  // Raised by one for each accepted change and sent with both the layout and the LayoutUpdated
  // signal, so a host can tell whether the layout it holds is out of date.
  uint32_t revision_ = 1;
  GDBusConnection* conn_ = nullptr;
};

// The iterator lends pointers into the variant, so each string is copied; the caller may release
// the variant as soon as this returns.
std::vector<std::string> string_list(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter it;
  g_variant_iter_init(&it, as);
  const gchar* s = nullptr;
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

// ---- The icon. ----

// name when an installed icon theme (hicolor, where applications put theirs) or the pixmaps folder
// of a data directory carries it, else empty.
std::string themed_icon(const std::string& name) {
  // A slash would turn the name into a path and let the lookup leave the icon folders, so such
  // names count as not themed.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  // The user's own data directory is searched before the system ones. With a system directory
  // /usr/share and the name demo, the first file tried there is
  // /usr/share/icons/hicolor/scalable/apps/demo.svg.
  std::vector<std::string> dirs = {g_get_user_data_dir()};
  for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d) dirs.emplace_back(*d);
  for (const auto& dir : dirs) {
    for (const char* sub : {"/icons/hicolor/scalable/apps/", "/icons/hicolor/32x32/apps/",
                            "/icons/hicolor/48x48/apps/", "/icons/hicolor/256x256/apps/", "/pixmaps/"}) {
      for (const char* ext : {".svg", ".png"}) {
        std::string path = dir + sub + name + ext;
        // The bare name is returned and not the path found, because the host does its own theme
        // lookup from the name.
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return name;
      }
    }
  }
  return {};
}

// Bus callbacks receive this object as a plain pointer. It serves both exported objects:
// item_method and item_property answer for the icon, menu_method and menu_property for the menu.
class SniIcon final : public TrayIcon {
 public:
  // The cast has no run-time check of its own and relies on create_tray_icon having tested the
  // menu's type. menu_ only points into the object that spec_.menu keeps alive.
  explicit SniIcon(TrayIconSpec spec)
      : spec_(std::move(spec)), menu_(static_cast<DbusMenu*>(spec_.menu.get())) {}

  // Connects, exports and announces the icon. GDBus delivers the callbacks on the main context
  // that is the thread default here, so a loop has to run on that context before the host gets
  // answers. A missing session bus counts as success, while a failed export is an error.
  Status start() {
    GError* err = nullptr;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!conn) {
      GErrorPtr e(err);
      // No session bus means no tray host either: the program runs without a visible icon.
      log_line(std::string("tray icon unavailable: ") + e->message);
      return ok_status();
    }
    conn_.reset(conn);

    // Parsed once and kept for the life of the process, shared by all icons. A failed parse is
    // kept as well, so later calls fail in the same way.
    static GDBusNodeInfo* item_info = parse_xml(kItemXml);
    static GDBusNodeInfo* menu_info = parse_xml(kMenuXml);
    if (!item_info || !menu_info) return fail("tray interface description is invalid");

    // The empty third slot is the property setter; both descriptions declare their properties as
    // read-only.
    static const GDBusInterfaceVTable item_vtable = {item_method, item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {menu_method, menu_property, nullptr, {}};
    // The menu is exported before the icon, so a host that reads the icon's Menu property finds an
    // object at that path.
    if (!g_dbus_connection_register_object(conn, kMenuPath, menu_info->interfaces[0], &menu_vtable, this,
                                           nullptr, &err)) {
      GErrorPtr e(err);
      return fail(std::string("cannot export the tray menu: ") + e->message);
    }
    menu_->attach(conn);
    if (!g_dbus_connection_register_object(conn, kItemPath, item_info->interfaces[0], &item_vtable, this,
                                           nullptr, &err)) {
      GErrorPtr e(err);
      return fail(std::string("cannot export the tray icon: ") + e->message);
    }

    static int counter = 0;
    // The process id keeps names apart between programs and the counter within one: in process
    // 1234 the first icon is org.kde.StatusNotifierItem-1234-1 and the second ends in -2. The name
    // must be set before the watch begins, because watcher_appeared sends it.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    g_bus_own_name_on_connection(conn, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                 nullptr, nullptr);
    // Tray hosts come and go (a panel restart); register again with every watcher that appears.
    g_bus_watch_name_on_connection(conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared,
                                   nullptr, this, nullptr);
    return ok_status();
  }

 private:
  // Also runs when a watcher is already on the bus as the watch starts, so the first registration
  // takes this path too. The reply callback gets no pointer to the icon, so a late reply touches
  // none of its state.
  static void watcher_appeared(GDBusConnection* conn, const gchar*, const gchar*, gpointer self) {
    auto* icon = static_cast<SniIcon*>(self);
    g_dbus_connection_call(conn, kWatcherName, kWatcherPath, kWatcherIface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", icon->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, registered, nullptr);
  }

  // A refusal is only logged. The watch stays in place, so the next watcher that appears is asked
  // again.
  static void registered(GObject* source, GAsyncResult* res, gpointer) {
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (v) g_variant_unref(v);
    if (err) {
      GErrorPtr e(err);
      log_line(std::string("tray host refused the icon: ") + e->message);
    }
  }

  // Offers at most one picture. A missing picture, or one whose byte count does not fit its size,
  // gives an empty array instead of a read past the end: 32 by 32 pixels need exactly 4096 bytes.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    const auto& p = spec_.picture;
    if (p.width > 0 && p.height > 0 && p.rgba.size() == static_cast<size_t>(p.width) * p.height * 4) {
      // The protocol wants ARGB32 in network byte order: A, R, G, B per pixel.
      std::vector<uint8_t> argb(p.rgba.size());
      // Moves alpha from last to first in each pixel: the bytes 10, 20, 30, 255 become 255, 10,
      // 20, 30.
      for (size_t i = 0; i < p.rgba.size(); i += 4) {
        argb[i] = p.rgba[i + 3];
        argb[i + 1] = p.rgba[i];
        argb[i + 2] = p.rgba[i + 1];
        argb[i + 3] = p.rgba[i + 2];
      }
      // The bytes are copied into the variant, so the local buffer may go away when this block
      // ends.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_builder_end(&b);
  }

  // The element type is spelled out because an array with no elements has nothing to infer it
  // from.
  static GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  // Returns a new value for each read, or null with the error set, as GDBus requires one of the
  // two. The values come from the spec and from themed_name_, which do not change after
  // construction.
  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError** error, gpointer self) {
    auto* icon = static_cast<SniIcon*>(self);
    std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(icon->spec_.title.c_str());
    if (n == "Title") return g_variant_new_string(icon->spec_.title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconThemePath") return g_variant_new_string("");
    // Most hosts prefer a themed name over the pixels, so it is offered only when a theme has it.
    if (n == "IconName") return g_variant_new_string(icon->themed_name_.c_str());
    if (n == "IconPixmap") return icon->pixmaps();
    if (n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
      return g_variant_new_string("");
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
    if (n == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), icon->spec_.tooltip.c_str(), "");
    // False tells the host that the item does more than open a menu, so a left click should arrive
    // as Activate.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  void pointer(TrayButton button) {
    if (!spec_.on_pointer) return;
    // A host reports a finished click, so the handler sees it as the button coming back up.
    spec_.on_pointer(TrayPointerEvent{TrayPointer::Click, button, TrayButtonState::Up});
  }

  // The call is answered before the handler runs, so the host does not wait for it, and its
  // outcome is not reported back. The click position is ignored, and Scroll gets its empty reply
  // with no further effect.
  static void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant*, GDBusMethodInvocation* inv, gpointer self) {
    auto* icon = static_cast<SniIcon*>(self);
    std::string m = method;
    g_dbus_method_invocation_return_value(inv, nullptr);
    try {
      if (m == "Activate")
        icon->pointer(TrayButton::Left);
      else if (m == "SecondaryActivate")
        icon->pointer(TrayButton::Middle);
      else if (m == "ContextMenu")
        icon->pointer(TrayButton::Right);
    } catch (...) {
      // A handler's failure must not reach the bus library.
    }
  }

  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError** error, gpointer) {
    std::string n = name;
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  // The gate for ids that come from the bus: 0 is the root, and with five entries 1 to 5 are the
  // items. Code that passes an id on to properties or layout must ask this first.
  bool valid_id(int id) const { return id >= 0 && id <= menu_->size(); }

  // Runs the menu handler for a click; other event kinds (hovered, opened, closed) mean nothing here.
  void menu_event(int id, const std::string& event) {
    if (event != "clicked" || !spec_.on_menu) return;
    std::string item = menu_->entry_id(id);
    if (item.empty()) return;
    try {
      spec_.on_menu(item);
    } catch (...) {
      // A handler's failure must not reach the bus library.
    }
  }

  // Each branch must answer the invocation exactly once. Answering gives it up together with the
  // parameters it owns, so text borrowed from params has to be copied if it is needed afterwards.
  static void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* icon = static_cast<SniIcon*>(self);
    const DbusMenu& menu = *icon->menu_;
    std::string m = method;
    // Answers the call with an error, so the caller must return at once and not reply again.
    auto unknown_id = [&](int id) {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "unknown menu item %d", id);
    };
    if (m == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      auto list = string_list(names);
      g_variant_unref(names);
      if (!icon->valid_id(parent)) return unknown_id(parent);
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(u@(ia{sv}av))", menu.revision(), menu.layout(parent, depth, list)));
    } else if (m == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(params, "(@ai@as)", &ids, &names);
      auto list = string_list(names);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      GVariantIter it;
      g_variant_iter_init(&it, ids);
      gint32 id = 0;
      bool any = false;
      while (g_variant_iter_next(&it, "i", &id)) {
        // Unknown ids are left out instead of failing the whole call. With five entries, a request
        // for 2 and 99 returns item 2 alone.
        if (!icon->valid_id(id)) continue;
        g_variant_builder_add(&b, "(i@a{sv})", id, menu.properties(id, list));
        any = true;
      }
      // An empty id list asks for every item.
      if (!any && g_variant_n_children(ids) == 0)
        for (int i = 0; i <= menu.size(); ++i)
          g_variant_builder_add(&b, "(i@a{sv})", i, menu.properties(i, list));
      g_variant_unref(ids);
      g_variant_unref(names);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      if (!icon->valid_id(id)) return unknown_id(id);
      // The lookup needs a value with a firm owner, so the floating result is sunk first.
      // Filtering by the one name keeps the dictionary to a single entry at most.
      GVariantPtr props(g_variant_ref_sink(menu.properties(id, {name})));
      GVariant* value = g_variant_lookup_value(props.get(), name, nullptr);
      if (!value) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
                                              name);
        return;
      }
      // The lookup returns the bare value with its own reference, while the reply has to be a
      // variant, so it is wrapped again. The wrapper takes a reference too, which is why ours is
      // dropped on the next line.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@v)", g_variant_new_variant(value)));
      g_variant_unref(value);
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 ts = 0;
      g_variant_get(params, "(i&s@vu)", &id, &event, &data, &ts);
      g_variant_unref(data);
      if (!icon->valid_id(id)) return unknown_id(id);
      // Copied because the text belongs to the call's parameters, which may be gone once the reply
      // is sent.
      std::string ev = event;
      // Answer first: the handler may end the process (quit).
      g_dbus_method_invocation_return_value(inv, nullptr);
      icon->menu_event(id, ev);
    } else if (m == "EventGroup") {
      GVariant* events = nullptr;
      g_variant_get(params, "(@a(isvu))", &events);
      // Clicks are gathered first and run after the reply, in the order received. The event names
      // are stored as copies because the variant they point into is released before the handlers
      // run.
      std::vector<std::pair<int, std::string>> todo;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      GVariantIter it;
      g_variant_iter_init(&it, events);
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 ts = 0;
      while (g_variant_iter_next(&it, "(i&s@vu)", &id, &event, &data, &ts)) {
        g_variant_unref(data);
        // With five entries, events for 2 and 99 queue item 2 and send 99 back in the error list;
        // the bad id does not stop the good one.
        if (icon->valid_id(id))
          todo.emplace_back(id, event);
        else
          g_variant_builder_add(&errors, "i", id);
      }
      g_variant_unref(events);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
      for (const auto& [i, e] : todo) icon->menu_event(i, e);
    } else if (m == "AboutToShow") {
      // No update is needed at opening time, because set_checked and set_labels signal their
      // changes as they happen.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      GVariant* ids = nullptr;
      g_variant_get(params, "(@ai)", &ids);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      GVariantIter it;
      g_variant_iter_init(&it, ids);
      gint32 id = 0;
      // The list of needed updates in the reply stays empty; only ids outside the menu are
      // reported, in the error list.
      while (g_variant_iter_next(&it, "i", &id))
        if (!icon->valid_id(id)) g_variant_builder_add(&errors, "i", id);
      g_variant_unref(ids);
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
    } else {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                            method);
    }
  }

  // Must be declared before themed_name_ and menu_, since members are initialised in order of
  // declaration and both of those read it.
  TrayIconSpec spec_;
  // Looked up once when the icon is built; a theme icon installed later is not noticed by this
  // object.
  std::string themed_name_ = themed_icon(spec_.icon_name);
  DbusMenu* menu_;
  GObjectPtr<GDBusConnection> conn_;
  std::string bus_name_;
};

}  // namespace

namespace {

// Decodes image bytes into a picture of size by size pixels in RGBA order with no gaps between
// rows. The type is named by the caller and not guessed from the data, and it fails when
// gdk-pixbuf has no loader for that type.
Result<TrayPicture> read_picture(const char* mime, const unsigned char* data, size_t length, int size) {
  GError* err = nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_mime_type(mime, &err));
  if (!loader) {
    GErrorPtr e(err);
    return fail(std::string("no reader for ") + mime + ": " + e->message);
  }
  // Has to be set before the first bytes are written, because the loader scales while it decodes.
  // Both sides are forced to size, so an image that is not square is stretched.
  gdk_pixbuf_loader_set_size(loader.get(), size, size);
  bool written = gdk_pixbuf_loader_write(loader.get(), data, length, &err);
  // close must run even after a failed write, or the loader complains when it is freed.
  bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &err : nullptr);
  if (!written || !closed) {
    GErrorPtr e(err);
    return fail(std::string("cannot read the icon: ") + (e ? e->message : "unknown error"));
  }
  // The pixbuf belongs to the loader, so it is not released here and is valid only while the
  // loader lives.
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pb || gdk_pixbuf_get_width(pb) != size || gdk_pixbuf_get_height(pb) != size ||
      gdk_pixbuf_get_bits_per_sample(pb) != 8 || gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB)
    return fail("cannot read the icon: unexpected image");
  int channels = gdk_pixbuf_get_n_channels(pb);
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  // Rows may be padded, so a row starts at y times the stride and not at y times width times
  // channels. Three-channel pixels in a row 5 wide take 15 bytes, yet the stride may be 16.
  int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  TrayPicture out{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4)};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const guchar* in = px + y * stride + x * channels;
      uint8_t* o = &out.rgba[(static_cast<size_t>(y) * size + x) * 4];
      o[0] = in[0];
      o[1] = in[1];
      o[2] = in[2];
      // A source without alpha has only three channels, so reading in[3] would give the next
      // pixel's red; such pixels are made opaque instead.
      o[3] = alpha ? in[3] : 255;
    }
  }
  return out;
}

}  // namespace

// Depends on an SVG loader module for gdk-pixbuf being installed; without one the result is an
// error that names the type.
Result<TrayPicture> render_svg(const std::string& svg, int size) {
  return read_picture("image/svg+xml", reinterpret_cast<const unsigned char*>(svg.data()), svg.size(), size);
}

Result<TrayPicture> decode_png(const unsigned char* data, size_t length, int size) {
  return read_picture("image/png", data, length, size);
}

// The entries are checked before the model is built, so a refused list yields the error of that
// check and no menu. The menu keeps its own copy, and later changes to the caller's vector do not
// reach it.
Result<std::shared_ptr<TrayMenu>> make_tray_menu(const std::vector<TrayMenuEntry>& entries) {
  if (auto s = check_tray_entries(entries); !s) return fail(s.error());
  return std::shared_ptr<TrayMenu>(std::make_shared<DbusMenu>(entries));
}

// Success does not promise a visible icon: without a session bus, or with no tray host running,
// the object is still returned.
Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) {
  // The type test protects the unchecked cast in the SniIcon constructor: another TrayMenu
  // implementation is refused here with an error.
  if (!spec.menu || !dynamic_cast<DbusMenu*>(spec.menu.get())) return fail("tray icon without a menu");
  auto icon = std::make_unique<SniIcon>(std::move(spec));
  if (auto s = icon->start(); !s) return fail(s.error());
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace kovrix::platform
