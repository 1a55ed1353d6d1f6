#include "platform/linux/x_connection.h"

#include <glib.h>

#include <vector>

namespace kovrix::platform::x11 {
namespace {

Display* g_display = nullptr;
std::vector<std::function<void(XEvent&)>>& handlers() {
  static std::vector<std::function<void(XEvent&)>> h;
  return h;
}

// Xlib reads events into its own queue during any round trip, so readiness of the socket alone
// misses events: the source also asks Xlib's queue, as toolkits do.
struct XSource {
  GSource base;
  GPollFD poll;
};

gboolean x_prepare(GSource*, gint* timeout) {
  *timeout = -1;
  return g_display && XPending(g_display) > 0;
}

gboolean x_check(GSource* s) {
  auto* src = reinterpret_cast<XSource*>(s);
  if (src->poll.revents & (G_IO_ERR | G_IO_HUP)) return FALSE;
  return g_display && XPending(g_display) > 0;
}

void dispatch_one(XEvent& ev) {
  bool cookie = ev.type == GenericEvent && XGetEventData(g_display, &ev.xcookie);
  for (auto& h : handlers()) {
    try {
      h(ev);
    } catch (...) {
      // A handler's failure must not stop the others or the loop.
    }
  }
  if (cookie) XFreeEventData(g_display, &ev.xcookie);
}

gboolean x_dispatch(GSource*, GSourceFunc, gpointer) {
  while (g_display && XPending(g_display) > 0) {
    XEvent ev;
    XNextEvent(g_display, &ev);
    dispatch_one(ev);
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_funcs = {x_prepare, x_check, x_dispatch, nullptr, nullptr, nullptr};

// Xlib's error handler is process-wide; ours is installed only for the moment of a trapped call
// and then the previous one (possibly the toolkit's) is put back.
int g_trap_code = 0;
int trap_handler(Display* d, XErrorEvent* e) {
  if (d == g_display && g_trap_code == 0) g_trap_code = e->error_code;
  return 0;
}

}  // namespace

Display* display() {
  if (g_display) return g_display;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  g_display = d;
  auto* src = reinterpret_cast<XSource*>(g_source_new(&g_funcs, sizeof(XSource)));
  src->poll.fd = ConnectionNumber(d);
  src->poll.events = G_IO_IN | G_IO_ERR | G_IO_HUP;
  g_source_add_poll(&src->base, &src->poll);
  g_source_set_name(&src->base, "kovrix-x11");
  g_source_attach(&src->base, nullptr);
  g_source_unref(&src->base);
  return g_display;
}

int trapped(const std::function<void()>& fn) {
  Display* d = display();
  if (!d) return BadImplementation;
  XSync(d, False);
  g_trap_code = 0;
  auto* previous = XSetErrorHandler(trap_handler);
  fn();
  XSync(d, False);
  XSetErrorHandler(previous);
  int code = g_trap_code;
  g_trap_code = 0;
  // The round trips may have queued events; wake the source so they are not left waiting.
  if (XPending(d) > 0) g_main_context_wakeup(nullptr);
  return code;
}

std::string error_text(int code) {
  char buf[256] = {0};
  if (g_display) XGetErrorText(g_display, code, buf, sizeof buf - 1);
  std::string text = buf[0] ? buf : "X error " + std::to_string(code);
  return text;
}

void add_event_handler(std::function<void(XEvent&)> handler) { handlers().push_back(std::move(handler)); }

}  // namespace kovrix::platform::x11
