// The tray over a real session bus, read and driven the way a tray host does it: the item's
// properties, the menu's layout over the dbusmenu protocol, clicks as menu events.
#include "tray/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/glib_raii.h"
#include "core/dispatch.h"
#include "main/app.h"
#include "autostart/autostart.h"
#include "main/commands.h"
#include "support/desktop_session.h"
#include "support/stderr_capture.h"

using namespace kovrix;

namespace {

// Where the host side sends its calls. kMenuPath is also the value the item's Menu property must
// carry, since that is how a host finds the menu.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";

// The far side of the menu handler: a window that notes what was done to it in the event journal,
// so the order of window actions and events can be checked.
class JournalWindow final : public shell::Window {
 public:
  // Keeps a reference to the recorder, which must outlive the window.
  explicit JournalWindow(test::EventRecorder& rec) : rec_(rec) {}
  // Window actions go into the same journal as the host events, which is what lets a test compare
  // one list for both. visible_ follows the last show or hide, so is_visible() gives a consistent
  // answer.
  void show() override { rec_.note("show"), visible_ = true; }
  void hide() override { rec_.note("hide"), visible_ = false; }
  void minimize() override { rec_.note("minimize"); }
  void unminimize() override { rec_.note("unminimize"); }
  void focus() override { rec_.note("focus"); }
  bool is_visible() const override { return visible_; }
  // From here on calls leave no journal entry. They report success or a neutral value, except the
  // monitor queries, which fail.
  void set_title(const std::string&) override {}
  void set_always_on_top(bool) override {}
  Status set_resizable(bool) override { return ok_status(); }
  Status set_background(double, double, double, double) override { return ok_status(); }
  Status start_dragging() override { return ok_status(); }
  double scale_factor() const override { return 1; }
  Status set_size(double, double) override { return ok_status(); }
  Status set_position(double, double) override { return ok_status(); }
  Status set_min_size(double, double) override { return ok_status(); }
  Status set_max_size(double, double) override { return ok_status(); }
  shell::SizeI outer_size_physical() const override { return {}; }
  shell::PointI outer_position_physical() const override { return {}; }
  std::vector<shell::MonitorInfo> monitors() const override { return {}; }
  Result<shell::MonitorInfo> current_monitor() const override { return fail("none"); }
  Result<shell::MonitorInfo> primary_monitor() const override { return fail("none"); }
  void on_moved(std::function<void(shell::PointI)>) override {}

 private:
  test::EventRecorder& rec_;
  bool visible_ = false;
};

// A file that cannot be opened reads as "", so a search in the result fails instead of the read.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The Exec line the autostart entry must hold: the path of the running test binary in quotes.
// readlink adds no terminating zero, so the string is built from the returned length; on failure
// the path is empty.
std::string exec_line_for_this_program() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return "Exec=\"" + exe + "\"";
}

// The tray, its menu and the host connection are built once and shared by the tests of this suite,
// while the recorder and window are new for each test. Changes to the menu, such as its language
// or the autostart mark, carry over to the next test, so a test that makes them has to undo them.
class Tray : public ::testing::Test {
 protected:
  // The order matters: the bus address must be exported before anything connects, and
  // XDG_CONFIG_HOME must point at the temporary directory before the tray looks for an autostart
  // entry. Otherwise the tests would work on the user's own desktop and settings.
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::use_own_desktop());
    config_home_ = test::make_temp_dir();
    setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
    init_dispatch();
    // No tray host runs on this bus yet: the tray must build all the same.
    auto s = build_tray();
    ASSERT_TRUE(s.ok()) << s.error();

    GError* err = nullptr;
    // GLib hands out one shared session connection per process. Its unique name serves as the
    // tray's address, so this relies on the tray using the same connection; the tray host test
    // below confirms that by comparing the sender.
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    ASSERT_NE(own, nullptr);
    // Copied into a string before the reference is dropped, because the name belongs to the
    // connection.
    service_ = g_dbus_connection_get_unique_name(own);
    g_object_unref(own);
    // The host's side is a connection of its own, as it would be in another process.
    client_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    ASSERT_NE(client_, nullptr) << (err ? err->message : "");
  }

  // Each test begins with its own window in place and no autostart entry on disk. The menu's mark
  // is not reset here.
  void SetUp() override {
    set_main_window(&window_);
    std::remove(entry_path().c_str());
  }
  // The window is a member of the test object, so the program must let go of it before that object
  // is destroyed.
  void TearDown() override { set_main_window(nullptr); }

  static std::string entry_path() { return config_home_ + "/autostart/KOVRIX.desktop"; }

  // A method call on our tray from the host's connection, with the main loop running meanwhile so
  // the tray can answer. Returns the reply or null with the error text in error.
  static GVariantPtr call(const char* path, const char* iface, const char* method, GVariant* params,
                          std::string* error = nullptr) {
    // Lives on this stack frame while the call is under way. The call gives up after 5000 ms and
    // spin_until waits 10000 ms by default, so the callback has run before the frame goes away.
    struct Out {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } out;
    // Asynchronous on purpose: caller and tray share the main thread, and a blocking call would
    // stop the loop that has to produce the answer.
    g_dbus_connection_call(
        client_, service_.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          GError* err = nullptr;
          o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
          if (err) {
            o->error = err->message;
            g_error_free(err);
          }
          o->done = true;
        },
        &out);
    EXPECT_TRUE(test::spin_until([&] { return out.done; }));
    if (error) *error = out.error;
    return GVariantPtr(out.reply);
  }

  // Get wraps the value in a variant inside a tuple; this takes off both layers. Null when the
  // call failed.
  static GVariantPtr item_property(const char* name) {
    auto r =
        call(kItemPath, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItemIface, name));
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r.get(), "(v)", &v);
    return GVariantPtr(v);
  }

  // One menu item flattened to text, so a whole menu compares as a list of strings. A plain item
  // reads "standard|Показать|||yes|yes", the empty fields being properties the tray did not send.
  struct Row {
    int id;
    std::string text;  // type|label|toggle-type|toggle-state|enabled|visible
  };

  // A missing property gives "", so it stays distinct from "no" or "0". A type none of the
  // branches expects gives "?", which makes the comparison fail visibly.
  static std::string prop_text(GVariant* props, const char* key) {
    GVariantPtr v(g_variant_lookup_value(props, key, nullptr));
    if (!v) return "";
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)) return g_variant_get_string(v.get(), nullptr);
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32))
      return std::to_string(g_variant_get_int32(v.get()));
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN))
      return g_variant_get_boolean(v.get()) ? "yes" : "no";
    return "?";
  }

  // Asks for everything below the root, item 0: depth -1 means all levels, and an empty name list
  // means all properties. Returns no rows when the call fails.
  static std::vector<Row> menu_rows() {
    auto r = call(kMenuPath, kMenuIface, "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<Row> rows;
    if (!r) return rows;
    guint32 revision = 0;
    gint32 root = -1;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    // The @ formats hand over new references to props and children, which is why both are released
    // by hand below.
    g_variant_get(r.get(), "(u(i@a{sv}@av))", &revision, &root, &props, &children);
    EXPECT_EQ(root, 0);
    EXPECT_EQ(prop_text(props, "children-display"), "submenu");
    g_variant_unref(props);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Children come as an array of variants, so each one is taken out of the array and then out
      // of its box.
      GVariantPtr boxed(g_variant_get_child_value(children, i));
      GVariantPtr child(g_variant_get_variant(boxed.get()));
      gint32 id = 0;
      GVariant* p = nullptr;
      GVariant* sub = nullptr;
      g_variant_get(child.get(), "(i@a{sv}@av)", &id, &p, &sub);
      std::string type = prop_text(p, "type");
      // The protocol lets a sender leave out a type that has its default value, so an absent type
      // is read as "standard".
      rows.push_back({id, (type.empty() ? "standard" : type) + "|" + prop_text(p, "label") + "|" +
                              prop_text(p, "toggle-type") + "|" + prop_text(p, "toggle-state") + "|" +
                              prop_text(p, "enabled") + "|" + prop_text(p, "visible")});
      // The menu is flat: an item must not have children of its own.
      EXPECT_EQ(g_variant_n_children(sub), 0u);
      g_variant_unref(p);
      g_variant_unref(sub);
    }
    g_variant_unref(children);
    return rows;
  }

  // Reads the layout anew on each call, so it follows a language change. The bars around the label
  // make it match a whole field, not part of a longer label. When nothing matches, the test is
  // marked failed and -1 returned.
  static int id_of(const std::string& label) {
    for (const auto& r : menu_rows())
      if (r.text.find("|" + label + "|") != std::string::npos) return r.id;
    ADD_FAILURE() << "no menu item " << label;
    return -1;
  }

  // Asks for the single property instead of the layout, so the value read is the one the tray
  // holds at that moment. "1" is ticked, "0" is not, and "" means the call failed.
  static std::string toggle_state(int id) {
    auto r = call(kMenuPath, kMenuIface, "GetProperty", g_variant_new("(is)", id, "toggle-state"));
    if (!r) return "";
    GVariant* v = nullptr;
    g_variant_get(r.get(), "(v)", &v);
    std::string s = std::to_string(g_variant_get_int32(v));
    g_variant_unref(v);
    return s;
  }

  // Sends a menu event as a host does, with a dummy value and a zero timestamp. It checks only
  // that the tray accepted the call; the effect has to be read from the journal.
  static void click(int id, const char* event = "clicked") {
    std::string error;
    auto r =
        call(kMenuPath, kMenuIface, "Event",
             g_variant_new("(is@vu)", id, event, g_variant_new_variant(g_variant_new_int32(0)), 0u), &error);
    EXPECT_TRUE(r) << error;
  }

  // Clicks "Играть / Стоп" and waits for its event: the tray handles calls in order, so whatever
  // earlier clicks raised has arrived by then. Returns the journal before that sentinel.
  std::vector<std::string> journal_after_settling() { return journal_after_settling_in("Играть / Стоп"); }
  // The same with the play item under its label in the menu's current language.
  std::vector<std::string> journal_after_settling_in(const std::string& play_label) {
    // Counted beforehand, since the journal may already hold playback events from earlier clicks
    // and those must not end the wait.
    int before = rec_.count("toggle-playback");
    click(id_of(play_label));
    EXPECT_TRUE(test::spin_until([&] { return rec_.count("toggle-playback") > before; }));
    auto j = rec_.journal();
    // Drops only the sentinel's own event. When the test itself clicked the play item, the journal
    // held two such events and one remains.
    if (!j.empty()) j.pop_back();
    return j;
  }

  static inline std::string config_home_;
  static inline std::string service_;
  static inline GDBusConnection* client_ = nullptr;
  // Must stay declared before window_, which is built with a reference to it and is destroyed
  // first.
  test::EventRecorder rec_;
  JournalWindow window_{rec_};
};

TEST_F(Tray, TheMenuStartsInRussian) {
  std::vector<std::string> texts;
  for (const auto& r : menu_rows()) texts.push_back(r.text);
  // A separator sends no label and no enabled flag, so those fields are empty. The autostart row
  // is the only one with a toggle, and it starts unticked because the configuration directory is
  // new.
  std::vector<std::string> expected = {
      "standard|Показать|||yes|yes",
      "standard|Скрыть|||yes|yes",
      "standard|Играть / Стоп|||yes|yes",
      "standard|Настройки…|||yes|yes",
      "standard|Проверить обновления…|||yes|yes",
      "separator|||||yes",
      "standard|Запускать при входе в систему|checkmark|0|yes|yes",
      "separator|||||yes",
      "standard|Выйти из KOVRIX|||yes|yes",
  };
  EXPECT_EQ(texts, expected);

  // The other ways a host reads items agree with the layout.
  int quit = id_of("Выйти из KOVRIX");
  // The reply is a tuple holding a list of (id, properties) pairs. Asking for one id must give one
  // pair, whose second member is the property map read below.
  auto group =
      call(kMenuPath, kMenuIface, "GetGroupProperties",
           g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &quit, 1, sizeof quit),
                         g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(group);
  GVariantPtr list(g_variant_get_child_value(group.get(), 0));
  ASSERT_EQ(g_variant_n_children(list.get()), 1u);
  GVariantPtr entry(g_variant_get_child_value(list.get(), 0));
  GVariantPtr props(g_variant_get_child_value(entry.get(), 1));
  EXPECT_EQ(prop_text(props.get(), "label"), "Выйти из KOVRIX");

  auto shown = call(kMenuPath, kMenuIface, "AboutToShow", g_variant_new("(i)", 0));
  ASSERT_TRUE(shown);
  // Item 99 does not exist, so the event must come back as a D-Bus error with a text, not be
  // swallowed.
  std::string error;
  EXPECT_FALSE(call(
      kMenuPath, kMenuIface, "Event",
      g_variant_new("(is@vu)", 99, "clicked", g_variant_new_variant(g_variant_new_int32(0)), 0u), &error));
  EXPECT_FALSE(error.empty());
}

// set_ui_lang: the page's language for every label, announced to the host; kept nowhere else.
TEST_F(Tray, TheMenuFollowsThePagesLanguage) {
  // The command has to answer before invoke returns. If it does not, out is still empty and the
  // test sees "no answer" as a failure.
  auto invoke = [](const char* args) {
    std::optional<Result<Json>> out;
    bridge::invoke("set_ui_lang", Json::parse(args), [&](Result<Json> r) { out = std::move(r); });
    return out ? *out : Result<Json>(fail("no answer"));
  };
  auto labels = [] {
    std::vector<std::string> out;
    // Cuts each row at its second bar, keeping type and label: "standard|Show|||yes|yes" becomes
    // "standard|Show".
    for (const auto& r : menu_rows()) out.push_back(r.text.substr(0, r.text.find('|', r.text.find('|') + 1)));
    return out;
  };
  struct Seen {
    int updates = 0;
  } seen;
  // Subscribed on the host's connection, so an update is counted only once it has really crossed
  // the bus.
  guint sub = g_dbus_connection_signal_subscribe(
      client_, service_.c_str(), kMenuIface, "ItemsPropertiesUpdated", kMenuPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
        static_cast<Seen*>(data)->updates++;
      },
      &seen, nullptr);

  auto r = invoke(R"({"lang":"en"})");
  ASSERT_TRUE(r.ok()) << r.error();
  // A command with nothing to report answers JSON null.
  EXPECT_EQ(r->dump(), "null");
  EXPECT_EQ(labels(),
            (std::vector<std::string>{"standard|Show", "standard|Hide", "standard|Play / Stop",
                                      "standard|Settings…", "standard|Check for updates…", "separator|",
                                      "standard|Start at login", "separator|", "standard|Quit KOVRIX"}));
  // The signal is delivered by the main loop and may still be on its way, hence the wait instead
  // of a plain check.
  EXPECT_TRUE(test::spin_until([&] { return seen.updates >= 1; }));
  // The items keep doing what they did.
  click(id_of("Show"));
  EXPECT_EQ(journal_after_settling_in("Play / Stop"),
            (std::vector<std::string>{"unminimize", "show", "focus"}));

  // An unknown language, wrong case, an empty string, a wrong type and a missing key must all be
  // refused with the same opening words; what follows them is left free.
  for (const char* bad : {R"({"lang":"de"})", R"({"lang":"EN"})", R"({"lang":""})", R"({"lang":1})", "{}"}) {
    auto refused = invoke(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().rfind("invalid args `lang` for command `set_ui_lang`: ", 0), 0u)
        << refused.error();
  }
  // The refused calls must leave the last accepted language in place.
  EXPECT_EQ(labels()[0], "standard|Show");

  // Needed beyond this check: the menu is shared, and the later tests look its items up by their
  // Russian labels.
  ASSERT_TRUE(invoke(R"({"lang":"ru"})").ok());
  EXPECT_EQ(labels(),
            (std::vector<std::string>{"standard|Показать", "standard|Скрыть", "standard|Играть / Стоп",
                                      "standard|Настройки…", "standard|Проверить обновления…", "separator|",
                                      "standard|Запускать при входе в систему", "separator|",
                                      "standard|Выйти из KOVRIX"}));
  // The callback writes into seen on this stack frame, so it must be gone before the test returns.
  g_dbus_connection_signal_unsubscribe(client_, sub);
}

TEST_F(Tray, TheIconCarriesTooltipPictureAndMenu) {
  auto tooltip = item_property("ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar* title = nullptr;
  // The title is the third member of the tooltip, after the icon name and the pictures. The &s
  // format only lends the text, so tooltip must stay alive while title is used.
  g_variant_get_child(tooltip.get(), 2, "&s", &title);
  EXPECT_STREQ(title, "KOVRIX");

  auto pixmaps = item_property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  // 32 by 32 pixels of four bytes, 4096 in all. Checked with ASSERT because the pixel reads below
  // rely on it.
  ASSERT_EQ(n, 32u * 32u * 4u);
  // The application's icon, in ARGB, network order: transparent outside the rounded tile, then
  // the lime top band, the orange and the red band of the station stripes.
  auto pixel = [&](int x, int y) {
    // Rows follow one another without gaps: pixel (16, 3) starts at byte (3 * 32 + 16) * 4 = 448.
    const uint8_t* p = argb + (y * 32 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Allows each channel to be off by 8, which leaves room for rounding when the icon is scaled.
  // For 0xC6, or 198, anything from 190 to 206 passes.
  auto near = [](std::vector<int> a, std::vector<int> b) {
    for (size_t i = 0; i < a.size(); ++i)
      if (std::abs(a[i] - b[i]) > 8) return false;
    return true;
  };
  // Only alpha is checked in the corner, as colour has no meaning where the pixel is fully
  // transparent.
  EXPECT_EQ(pixel(0, 0)[0], 0);
  EXPECT_TRUE(near(pixel(16, 3), {255, 0xC6, 0xF0, 0x00}));
  EXPECT_TRUE(near(pixel(16, 18), {255, 0xF2, 0x6A, 0x1B}));
  EXPECT_TRUE(near(pixel(16, 28), {255, 0xE1, 0x1B, 0x22}));
  g_variant_unref(bytes);

  auto menu = item_property("Menu");
  ASSERT_TRUE(menu);
  EXPECT_STREQ(g_variant_get_string(menu.get(), nullptr), kMenuPath);
  // False tells the host that a left click should call Activate and not just open the menu.
  auto is_menu = item_property("ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu.get()));
  auto status = item_property("Status");
  ASSERT_TRUE(status);
  EXPECT_STREQ(g_variant_get_string(status.get(), nullptr), "Active");
}

TEST_F(Tray, EachItemDoesWhatItsRowSays) {
  struct Case {
    const char* label;
    std::vector<std::string> journal;
  } cases[] = {
      {"Показать", {"unminimize", "show", "focus"}},
      {"Скрыть", {"hide"}},
      {"Играть / Стоп", {"event:toggle-playback:null"}},
      {"Настройки…", {"unminimize", "show", "focus", "event:open-settings:null"}},
      {"Проверить обновления…", {"unminimize", "show", "focus", "event:check-update:null"}},
  };
  for (const auto& c : cases) {
    // The recorder lives for the whole test, so each row starts from an empty journal. The
    // comparison is exact: an extra window action or event fails the row, and so does a different
    // order.
    rec_.clear();
    click(id_of(c.label));
    EXPECT_EQ(journal_after_settling(), c.journal) << c.label;
  }

  // Hovering and opening are not choices.
  rec_.clear();
  // The tray must accept these calls and still do nothing. Had "opened" on the quit item counted
  // as a choice, it would ask the program to quit.
  click(id_of("Настройки…"), "hovered");
  click(id_of("Выйти из KOVRIX"), "opened");
  EXPECT_EQ(journal_after_settling(), std::vector<std::string>{});
}

TEST_F(Tray, ALeftClickOnTheIconShowsTheWindowAndOtherClicksDoNothing) {
  // Activate comes last on purpose. Had either of the other two acted on the window, its entries
  // would stand before the expected three.
  for (const char* method : {"SecondaryActivate", "ContextMenu", "Activate"}) {
    auto r = call(kItemPath, kItemIface, method, g_variant_new("(ii)", 10, 10));
    EXPECT_TRUE(r) << method;
  }
  EXPECT_EQ(journal_after_settling(), (std::vector<std::string>{"unminimize", "show", "focus"}));
}

TEST_F(Tray, TheAutostartItemTogglesTheEntryAndReportsOnce) {
  int item = id_of("Запускать при входе в систему");
  // Later checks count changes from the unticked state, so the test stops here if an earlier one
  // left the mark set.
  ASSERT_EQ(toggle_state(item), "0");

  // Another process watching the menu hears of the new mark.
  struct Seen {
    std::vector<std::string> states;
  } seen;
  guint sub = g_dbus_connection_signal_subscribe(
      client_, service_.c_str(), kMenuIface, "ItemsPropertiesUpdated", kMenuPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         gpointer data) {
        // The signal's first argument lists (id, properties) pairs for the changed items. An
        // update without a toggle state is stored as "", so it would show up in the final
        // comparison.
        GVariantPtr updated(g_variant_get_child_value(params, 0));
        for (gsize i = 0; i < g_variant_n_children(updated.get()); ++i) {
          GVariantPtr entry(g_variant_get_child_value(updated.get(), i));
          GVariantPtr props(g_variant_get_child_value(entry.get(), 1));
          static_cast<Seen*>(data)->states.push_back(prop_text(props.get(), "toggle-state"));
        }
      },
      &seen, nullptr);

  click(item);
  // Exactly one event per click; a second report of the same change would make the list longer.
  EXPECT_EQ(journal_after_settling(), std::vector<std::string>{"event:autostart-changed:true"});
  EXPECT_EQ(toggle_state(item), "1");
  std::string entry = read_file(entry_path());
  // The newline in the search makes sure nothing follows the quoted path on the Exec line.
  EXPECT_NE(entry.find(exec_line_for_this_program() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Type=Application\n"), std::string::npos) << entry;
  EXPECT_TRUE(autostart_is_enabled());

  rec_.clear();
  click(item);
  EXPECT_EQ(journal_after_settling(), std::vector<std::string>{"event:autostart-changed:false"});
  EXPECT_EQ(toggle_state(item), "0");
  // Switching off deletes the entry; it is not kept with a disabled flag.
  EXPECT_FALSE(g_file_test(entry_path().c_str(), G_FILE_TEST_EXISTS));

  // An entry the user switched off in the session's settings counts as off: a click turns it on.
  std::ofstream(entry_path())
      << "[Desktop Entry]\nType=Application\nExec=true\nX-GNOME-Autostart-enabled=false\n";
  // The file exists, so a check for mere existence would say on. The flag inside has to be read.
  EXPECT_FALSE(autostart_is_enabled());
  rec_.clear();
  click(item);
  EXPECT_EQ(journal_after_settling(), std::vector<std::string>{"event:autostart-changed:true"});
  EXPECT_EQ(toggle_state(item), "1");
  // The click must replace the old Exec=true line with this program's own, not just flip the flag.
  EXPECT_NE(read_file(entry_path()).find(exec_line_for_this_program()), std::string::npos);

  // Three clicks, three changes. The wait covers a last signal still under way, and the exact list
  // then shows that none was doubled or lost.
  EXPECT_TRUE(test::spin_until([&] { return seen.states.size() >= 3; }));
  EXPECT_EQ(seen.states, (std::vector<std::string>{"1", "0", "1"}));
  g_dbus_connection_signal_unsubscribe(client_, sub);
  // The entry file is removed by the next SetUp, but the mark in the shared menu is not, and the
  // next test builds on it being clear.
  set_autostart_mark(false);
}

TEST_F(Tray, SetAutostartAnswersTheStateReadBackAndSetsTheMarkWithoutAnEvent) {
  int item = id_of("Запускать при входе в систему");
  auto invoke = [](const char* name, const char* args) {
    std::optional<Result<Json>> out;
    bridge::invoke(name, Json::parse(args), [&](Result<Json> r) { out = std::move(r); });
    return out ? *out : Result<Json>(fail("no answer"));
  };

  auto r = invoke("set_autostart", R"({"enabled":true})");
  ASSERT_TRUE(r.ok()) << r.error();
  // The answer is the state after the change, so true here means the entry was found enabled
  // again.
  EXPECT_EQ(r->dump(), "true");
  EXPECT_EQ(invoke("get_autostart", "{}")->dump(), "true");
  EXPECT_EQ(toggle_state(item), "1");

  r = invoke("set_autostart", R"({"enabled":false})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), "false");
  EXPECT_EQ(invoke("get_autostart", "{}")->dump(), "false");
  EXPECT_EQ(toggle_state(item), "0");
  // The event reports a change made from the menu. A page that calls the command already has the
  // answer, so neither call above may raise it.
  EXPECT_EQ(rec_.count("autostart-changed"), 0);

  // A failure to write the entry is the rejection; the mark is not touched.
  std::string dir = config_home_ + "/autostart";
  // Puts a plain file where the autostart folder belongs, so no entry can be created below it.
  // This fails whatever the user's rights, which removing write permission would not do for root.
  ASSERT_EQ(test::run_program({"rm", "-rf", dir}), 0);
  std::ofstream(dir) << "not a folder";
  r = invoke("set_autostart", R"({"enabled":true})");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(dir), std::string::npos) << r.error();
  EXPECT_EQ(toggle_state(item), "0");
  EXPECT_EQ(invoke("get_autostart", "{}")->dump(), "false");
  // Clears the obstacle, so a later test can have an autostart folder again.
  std::remove(dir.c_str());

  // A string is not taken for a boolean.
  EXPECT_FALSE(invoke("set_autostart", R"({"enabled":"yes"})").ok());
}

// Plays the tray host's registry on the client connection, which nobody has done on this bus until
// now. The tray was built long before, so it must notice the name appearing and register itself
// then.
TEST_F(Tray, ATrayHostThatAppearsLaterIsToldOfTheIcon) {
  struct Host {
    std::string registered;
    std::string sender;
  } host;
  static const char* xml =
      "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
      "<arg name='service' type='s' direction='in'/></method></interface></node>";
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
         GDBusMethodInvocation* inv, gpointer data) {
        auto* h = static_cast<Host*>(data);
        const gchar* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        // The text is only borrowed from params, so it is copied before the call ends.
        h->registered = service;
        h->sender = sender;
        // The method has no results, but the caller still needs a reply, or its call would run
        // into its timeout.
        g_dbus_method_invocation_return_value(inv, nullptr);
      },
      nullptr,
      nullptr,
      {}};
  // The object is in place before the name is claimed below, as the tray may call as soon as it
  // sees the name.
  guint obj = g_dbus_connection_register_object(client_, "/StatusNotifierWatcher", info->interfaces[0],
                                                &vtable, &host, nullptr, nullptr);
  ASSERT_NE(obj, 0u);
  guint owner = g_bus_own_name_on_connection(client_, "org.kde.StatusNotifierWatcher",
                                             G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(test::spin_until([&] { return !host.registered.empty(); }));
  // Compares the caller with the name the whole suite uses to address the tray.
  EXPECT_EQ(host.sender, service_);
  // The name carries the process id, which keeps it apart from other programs on the bus. The part
  // after the last dash is left open.
  std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(host.registered.rfind(prefix, 0), 0u) << host.registered;

  // The name goes first, so no new caller is drawn to an object about to vanish. The object goes
  // before host leaves scope, since its handler writes there.
  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(client_, obj);
  g_dbus_node_info_unref(info);
}

TEST_F(Tray, QuitEndsTheProcessWithCodeZero) {
  // In this style the child runs the test binary anew, with the suite's set-up, instead of
  // continuing a fork of a process that has threads and open connections. The desktop is inherited
  // through the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Quit has to end the child from inside the main loop. If it is still alive after 10 s it leaves
  // with code 3, so a quit that does nothing cannot pass for a clean end.
  EXPECT_EXIT(
      {
        click(id_of("Выйти из KOVRIX"));
        test::spin_until([] { return false; }, 10000);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Kept out of the Tray fixture, whose set-up would start a working bus and build the tray on it.
TEST(TrayWithoutBus, TheProgramStartsWithoutAVisibleIcon) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The environment is changed only in the child, so other tests keep their bus. Building must
  // report success although no bus answers, and the reason must be in the log; either one missing
  // gives code 4. The child leaves through _Exit, so what it captured is not printed again.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kovrix-bus", 1);
        setenv("XDG_CONFIG_HOME", test::make_temp_dir().c_str(), 1);
        test::StderrCapture err;
        auto s = build_tray();
        bool logged = !err.lines_starting("[KOVRIX] tray icon unavailable: ").empty();
        std::_Exit(s.ok() && logged ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
