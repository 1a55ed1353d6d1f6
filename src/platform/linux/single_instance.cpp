// Linux single instance: an exclusive flock on a lock file in the user's runtime directory, and
// the running window found by its title on the X display.
#include "platform/single_instance.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace kovrix::platform {
namespace {

std::string lock_path(const std::string& identifier) {
  const char* dir = g_getenv("XDG_RUNTIME_DIR");
  std::string base = (dir && *dir && g_file_test(dir, G_FILE_TEST_IS_DIR)) ? dir : g_get_tmp_dir();
  // The temp dir is shared by all users: put the user id in the name so users do not collide.
  if (base != (dir ? dir : "")) return base + "/" + identifier + "." + std::to_string(getuid()) + ".lock";
  return base + "/" + identifier + ".lock";
}

std::string window_title(Display* d, Window w) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

Window find_by_title(Display* d, Window root, const std::string& title, int depth = 0) {
  if (depth > 4) return 0;
  Window r, parent, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, root, &r, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i)
    if (window_title(d, kids[i]) == title) found = kids[i];
  for (unsigned int i = 0; i < n && !found; ++i) found = find_by_title(d, kids[i], title, depth + 1);
  if (kids) XFree(kids);
  return found;
}

bool is_iconic(Display* d, Window w) {
  Atom wm_state = XInternAtom(d, "WM_STATE", True);
  if (wm_state == None) return false;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  bool iconic = false;
  if (XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    if (n >= 1) iconic = reinterpret_cast<long*>(data)[0] == IconicState;
    XFree(data);
  }
  return iconic;
}

bool has_window_manager(Display* d) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  bool yes = false;
  if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n,
                         &after, &data) == Success &&
      data) {
    yes = n == 1;
    XFree(data);
  }
  return yes;
}

void activate(Display* d, Window w) {
  XWindowAttributes attrs;
  bool viewable = XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
  if (is_iconic(d, w)) XMapWindow(d, w);  // restore
  if (has_window_manager(d)) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager-like source: honoured without focus-stealing checks
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  } else if (viewable) {
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
  }
  XFlush(d);
}

// Windows come and go while the tree is walked: one that vanished between the listing and the
// question about it answers BadWindow, and Xlib's default handler would end this process for it.
// The call that met the error simply reports failure and the search goes on.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

Guard acquire_single_instance(const std::string& identifier) {
  std::string path = lock_path(identifier);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Guard::Unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Guard::Acquired;  // fd stays open for life
  int err = errno;
  ::close(fd);
  return err == EWOULDBLOCK ? Guard::AlreadyRunning : Guard::Unavailable;
}

bool bring_instance_forward(const std::string& title, int tries, int pause_ms) {
  Display* d = XOpenDisplay(nullptr);
  // Xlib's handler is process-wide; put back whatever was there before.
  auto* previous = XSetErrorHandler(ignore_x_error);
  bool found = false;
  for (int i = 0; i < tries && !found; ++i) {
    if (d) {
      if (Window w = find_by_title(d, DefaultRootWindow(d), title)) {
        activate(d, w);
        found = true;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  if (d) {
    XSync(d, False);  // errors of the last requests arrive while ours is still the handler
    XCloseDisplay(d);
  }
  XSetErrorHandler(previous);
  return found;
}

}  // namespace kovrix::platform
