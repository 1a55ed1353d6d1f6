// set_outer_frame against the real main window, read back from the X server; left_mouse_down
// against the pointer the X server holds.
#include <gtest/gtest.h>

#include <cstring>

#include "core/dispatch.h"
#include "main/app.h"
#include "main/commands.h"
#include "shell/shell.h"
#include "support/desktop_session.h"
// Last: Xlib's macros (Bool, Status) would clash with the project's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace kovrix;

namespace {

// Sends window commands through the bridge and compares the result with what a separate X
// connection reads from the server, not with the toolkit's own view. The suite set-up makes one
// main window and finds its X id by title. The tests share that window, the connection and the id,
// so the frame and minimum size one test leaves are what the next starts from. Tests that expect a
// refused call to change nothing therefore apply a known frame first. The last test asks about the
// mouse button while xdotool presses and releases it.
constexpr const char* kTitle = "kovrix-frame-test";

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Geometry&) const = default;
};

// Lets gtest print a mismatch as size then position: {10, 20, 400, 640} reads 400x640+10+20.
std::ostream& operator<<(std::ostream& os, const Geometry& g) {
  return os << g.w << "x" << g.h << "+" << g.x << "+" << g.y;
}

class Frame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::use_own_desktop());
    std::string home = test::make_temp_dir();
    // Set before the toolkit starts, so that data and cache paths looked up through these
    // variables from here on land in the temporary directory.
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    init_dispatch();
    int argc = 1;
    char arg0[] = "window_frame_test";
    // init_toolkit takes the addresses of argc and argv, so both are writable locals; the list
    // ends with a null pointer as a C argv does.
    char* args[] = {arg0, nullptr};
    char** argv = args;
    ASSERT_TRUE(shell::init_toolkit(&argc, &argv).ok());
    auto w = shell::create_main_window();
    ASSERT_TRUE(w.ok()) << w.error();
    window_ = w->release();  // lives as long as the test program
    window_->set_title(kTitle);
    set_main_window(window_);
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
    // The window and its title reach the server over another connection, so the search is
    // repeated. The lambda also stores the id in xid_; 0 means not found yet.
    ASSERT_TRUE(test::spin_until([] { return (xid_ = find_window()) != 0; }));
  }

  // Without a window manager the toplevel is a child of the root window.
  static ::Window find_window() {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    // A failed query returns 0, the same as "no such window yet", so the polling in the set-up
    // simply tries again.
    if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      // Children without a name are skipped; a name that was fetched belongs to the caller and is
      // freed whether or not it matches.
      if (XFetchName(x_, children[i], &name) && name) {
        if (std::strcmp(name, kTitle) == 0) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  static Geometry server_geometry() {
    ::Window root = 0, child = 0;
    int x = 0, y = 0, rx = 0, ry = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(x_, xid_, &root, &x, &y, &w, &h, &border, &depth);
    // XGetGeometry gives a position relative to the parent window, so x and y are left aside.
    // Translating the window's own corner (0, 0) to the root gives the place on the screen,
    // whatever the parent is.
    XTranslateCoordinates(x_, xid_, root, 0, 0, &rx, &ry, &child);
    return {rx, ry, static_cast<int>(w), static_cast<int>(h)};
  }

  struct Hints {
    bool has_min = false, has_max = false;
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
  };
  static Hints server_hints() {
    XSizeHints h{};
    long supplied = 0;
    Hints out;
    // Without the property the result keeps its defaults: no limits present and all sizes 0, which
    // fails any check against a real minimum.
    if (!XGetWMNormalHints(x_, xid_, &h, &supplied)) return out;
    out.has_min = h.flags & PMinSize;
    out.has_max = h.flags & PMaxSize;
    out.min_w = h.min_width;
    out.min_h = h.min_height;
    out.max_w = h.max_width;
    out.max_h = h.max_height;
    return out;
  }

  // Only for commands that answer before bridge::invoke returns: the callback writes to a local by
  // reference, and the local is read at once without waiting. No answer by then becomes the
  // failure "no answer".
  static Result<Json> invoke(const char* name, const Json& args) {
    std::optional<Result<Json>> out;
    bridge::invoke(name, args, [&](Result<Json> r) { out = std::move(r); });
    return out ? *out : Result<Json>(fail("no answer"));
  }

  // Applies a frame and waits until the X server shows the expected box.
  static void expect_frame(const Json& args, Geometry expected) {
    auto r = invoke("set_outer_frame", args);
    ASSERT_TRUE(r.ok()) << args.dump() << ": " << r.error();
    EXPECT_EQ(r->dump(), "null");
    // The outcome of the wait is not checked here; after a time-out the comparison below fails and
    // prints both boxes.
    test::spin_until([&] { return server_geometry() == expected; }, 5000);
    EXPECT_EQ(server_geometry(), expected) << args.dump();
  }

  static inline shell::Window* window_ = nullptr;
  static inline Display* x_ = nullptr;
  static inline ::Window xid_ = 0;
};

TEST_F(Frame, SizesOutsideTheRangeAreRefusedAndChangeNothing) {
  expect_frame({{"x", 10}, {"y", 20}, {"w", 400}, {"h", 640}}, {10, 20, 400, 640});
  // Widths and heights of 31 and 4001 lie just outside the accepted 32 to 4000. 31.9 would round
  // to 32, so its refusal shows that the range applies to the number as given.
  for (auto [w, h] : {std::pair{31.0, 400.0},
                      {4001.0, 400.0},
                      {400.0, 31.0},
                      {400.0, 4001.0},
                      {31.9, 400.0},
                      {-400.0, 400.0}}) {
    // Position, size and minimum all differ from the current ones, so a partly applied call would
    // show below as a moved window or a minimum of 40.
    auto r =
        invoke("set_outer_frame", {{"x", 300}, {"y", 300}, {"w", w}, {"h", h}, {"minW", 40}, {"minH", 40}});
    ASSERT_FALSE(r.ok()) << w << "x" << h;
    EXPECT_EQ(r.error(), "bad frame size");
  }
  // A number sent as text is not converted; the error has to name the argument at fault.
  auto r = invoke("set_outer_frame", {{"x", 300}, {"y", 300}, {"w", "400"}, {"h", 400}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("`w`"), std::string::npos) << r.error();
  // The condition is never true, so this waits the full 200 ms and gives a wrongly applied change
  // time to reach the server.
  test::spin_until([] { return false; }, 200);
  EXPECT_EQ(server_geometry(), (Geometry{10, 20, 400, 640}));
  EXPECT_EQ(server_hints().min_w, 360);  // the window's own minimum, untouched
}

TEST_F(Frame, TheMiniStripIsFixedAndTheFullWindowResizable) {
  // The strip: minimum 280 x 56, not resizable, so its size is its only size.
  expect_frame({{"x", 1500}, {"y", 1000}, {"w", 280}, {"h", 56}, {"minW", 280}, {"minH", 56}},
               {1500, 1000, 280, 56});
  Hints h = server_hints();
  EXPECT_TRUE(h.has_min && h.has_max);
  EXPECT_EQ(h.min_w, 280);
  EXPECT_EQ(h.min_h, 56);
  EXPECT_EQ(h.max_w, 280);
  EXPECT_EQ(h.max_h, 56);

  // Back to full: minimum 360 x 600 makes it resizable again, limits lifted by a huge maximum.
  expect_frame({{"x", 200},
                {"y", 100},
                {"w", 390},
                {"h", 700},
                {"minW", 360},
                {"minH", 600},
                {"maxW", 100000},
                {"maxH", 100000}},
               {200, 100, 390, 700});
  h = server_hints();
  EXPECT_EQ(h.min_w, 360);
  EXPECT_EQ(h.min_h, 600);
  // Either no maximum or one of at least 100000 both ways counts as lifted; the strip's 280 x 56
  // left in place would fail.
  EXPECT_TRUE(!h.has_max || (h.max_w >= 100000 && h.max_h >= 100000)) << h.max_w << "x" << h.max_h;
}

TEST_F(Frame, AHalfGivenMinimumIsIgnoredButSizeAndPositionStillApply) {
  // This complete pair is the minimum that must survive the calls below, which have a null minH,
  // no minW, and a minW of 31. Unlike a width of 31, a minimum of 31 is ignored and does not
  // refuse the call.
  expect_frame({{"x", 50}, {"y", 60}, {"w", 400}, {"h", 650}, {"minW", 370}, {"minH", 610}},
               {50, 60, 400, 650});
  expect_frame({{"x", 70}, {"y", 80}, {"w", 420}, {"h", 660}, {"minW", 280}, {"minH", nullptr}},
               {70, 80, 420, 660});
  expect_frame({{"x", 90}, {"y", 100}, {"w", 430}, {"h", 670}, {"minH", 56}}, {90, 100, 430, 670});
  expect_frame({{"x", 90}, {"y", 100}, {"w", 430}, {"h", 670}, {"minW", 31}, {"minH", 56}},
               {90, 100, 430, 670});
  Hints h = server_hints();
  EXPECT_EQ(h.min_w, 370);
  EXPECT_EQ(h.min_h, 610);
  EXPECT_FALSE(h.has_max && h.max_w == 430);  // still resizable
}

TEST_F(Frame, BothEndsOfTheRangeAndNegativePositionsPassUnchanged) {
  expect_frame({{"x", -50}, {"y", -40}, {"w", 32}, {"h", 32}, {"minW", 32}, {"minH", 32}},
               {-50, -40, 32, 32});
  expect_frame({{"x", 0.4},
                {"y", 0},
                {"w", 4000},
                {"h", 4000},
                {"minW", 32},
                {"minH", 32},
                {"maxW", 100000},
                {"maxH", 100000}},
               {0, 0, 4000, 4000});
  // Also puts the minimum back to 360 x 600, which the next test reads.
  expect_frame({{"x", 2500}, {"y", 10}, {"w", 390}, {"h", 700}, {"minW", 360}, {"minH", 600}},
               {2500, 10, 390, 700});
}

// Numbers far beyond any screen are refused before they become pixels, and the window stays.
TEST_F(Frame, CoordinatesBeyondAnyScreenAreRefused) {
  expect_frame({{"x", 10}, {"y", 20}, {"w", 400}, {"h", 640}}, {10, 20, 400, 640});
  struct Case {
    const char* name;  // a command, or with an array of arguments a window operation
    Json args;
    // The text tells which value was refused. The huge numbers here do not fit a 32-bit int (3e9
    // is above 2147483647), and C++ leaves converting such a double to int undefined, so the check
    // has to come before the conversion.
    const char* error;
  } cases[] = {
      {"set_outer_frame", {{"x", 1e300}, {"y", 0}, {"w", 400}, {"h", 640}}, "invalid position"},
      {"set_outer_frame", {{"x", 0}, {"y", -3e9}, {"w", 400}, {"h", 640}}, "invalid position"},
      {"set_outer_frame", {{"x", 0}, {"y", 0}, {"w", 400}, {"h", 640}, {"minW", 1e12}, {"minH", 300}},
       "invalid size limit"},
      {"setPosition", Json::array({{{"type", "Logical"}, {"x", 5e9}, {"y", 0}}}), "invalid position"},
      {"setSize", Json::array({{{"type", "Logical"}, {"width", 400}, {"height", 1e20}}}), "invalid size"},
      {"setMinSize", Json::array({{{"type", "Logical"}, {"width", 1e20}, {"height", 400}}}), "invalid size limit"},
  };
  for (const auto& c : cases) {
    // Stays empty if an operation gives no answer, and the assertion below tests for that before
    // it looks inside.
    std::optional<Result<Json>> r;
    if (c.args.is_array())
      bridge::invoke_window_op(c.name, c.args, [&](Result<Json> got) { r = std::move(got); });
    else
      r = invoke(c.name, c.args);
    ASSERT_TRUE(r && !r->ok()) << c.args.dump();
    EXPECT_EQ(r->error(), c.error) << c.args.dump();
  }
  test::spin_until([] { return false; }, 200);
  EXPECT_EQ(server_geometry(), (Geometry{10, 20, 400, 640}));
  EXPECT_EQ(server_hints().min_w, 360);
}

TEST_F(Frame, WithoutAWindowTheCommandSaysSo) {
  set_main_window(nullptr);
  auto r = invoke("set_outer_frame", {{"x", 0}, {"y", 0}, {"w", 400}, {"h", 400}});
  // Restored before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would find no main window.
  set_main_window(window_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "window not found");
}

TEST_F(Frame, LeftMouseDownFollowsThePhysicalButton) {
  // A failed call is recorded as a test failure and reads as "not down", so the value is taken
  // only from a good answer.
  auto down = [] {
    auto r = invoke("left_mouse_down", Json::object());
    EXPECT_TRUE(r.ok());
    return r.ok() && r->get<bool>();
  };
  EXPECT_FALSE(down());
  // Pressed outside the window, as at the end of a drag across a seam between displays.
  ASSERT_EQ(test::run_program({"xdotool", "mousemove", "1900", "1060", "mousedown", "1"}), 0);
  EXPECT_TRUE(test::spin_until(down, 5000));
  ASSERT_EQ(test::run_program({"xdotool", "mouseup", "1"}), 0);
  EXPECT_TRUE(test::spin_until([&] { return !down(); }, 5000));
  // Another button is not the left one.
  ASSERT_EQ(test::run_program({"xdotool", "mousedown", "3"}), 0);
  // The answer is already false, so polling for it would prove nothing; the press gets a fixed 200
  // ms to arrive first.
  test::spin_until([] { return false; }, 200);
  EXPECT_FALSE(down());
  ASSERT_EQ(test::run_program({"xdotool", "mouseup", "3"}), 0);
}

}  // namespace
