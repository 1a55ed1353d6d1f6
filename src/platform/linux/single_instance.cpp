// Linux single instance: an exclusive flock on a lock file in the user's runtime directory, holding
// the owner's process id; the running window is found on the X display by that process id
// (_NET_WM_PID) together with a property only our windows carry.
#include "platform/single_instance.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/log.h"

namespace kovrix::platform {
namespace {

std::string lock_path(const std::string& identifier) {
  const char* dir = g_getenv("XDG_RUNTIME_DIR");
  std::string base = (dir && *dir && g_file_test(dir, G_FILE_TEST_IS_DIR)) ? dir : g_get_tmp_dir();
  // The temp dir is shared by all users: put the user id in the name so users do not collide.
  if (base != (dir ? dir : "")) return base + "/" + identifier + "." + std::to_string(getuid()) + ".lock";
  return base + "/" + identifier + ".lock";
}

constexpr const char* kMarkProperty = "_KOVRIX_INSTANCE";

// A property of the window as text (8-bit formats) or as its first 32-bit number; empty when absent.
std::string text_property(Display* d, Window w, Atom property) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, property, 0, 256, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<char*>(data), n);
    if (format == 32 && n >= 1) out = std::to_string(reinterpret_cast<unsigned long*>(data)[0]);
    XFree(data);
  }
  return out;
}

// The window of process pid that carries our mark for identifier: another program's window, even one
// titled like ours, has neither.
Window find_marked(Display* d, Window root, const std::string& pid, const std::string& identifier,
                   int depth = 0) {
  if (depth > 4) return 0;
  Window r, parent, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, root, &r, &parent, &kids, &n)) return 0;
  Atom net_pid = XInternAtom(d, "_NET_WM_PID", False);
  Atom mark = XInternAtom(d, kMarkProperty, False);
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i)
    if (text_property(d, kids[i], mark) == identifier && text_property(d, kids[i], net_pid) == pid)
      found = kids[i];
  for (unsigned int i = 0; i < n && !found; ++i) found = find_marked(d, kids[i], pid, identifier, depth + 1);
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

// The window a _NET_SUPPORTING_WM_CHECK property on w names, or None.
Window supporting_check(Display* d, Window w, Atom check) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  Window named = None;
  if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
      data) {
    if (n == 1) named = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
    XFree(data);
  }
  return named;
}

// A running window manager's check window names itself. A manager that ended may leave the root's
// property behind, naming a window that is gone: then nobody would act on an activation request.
// (Called with X errors ignored: the named window may have vanished.)
bool has_window_manager(Display* d) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Window child = supporting_check(d, DefaultRootWindow(d), check);
  return child != None && supporting_check(d, child, check) == child;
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

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process holding the flock on the file with this inode, from the kernel's lock table; 0 when
// it cannot be told.
int lock_holder(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    fields >> number >> kind >> mode >> access >> pid >> where;
    if (kind != "FLOCK") continue;  // a waiter's line reads "->" there
    auto colon = where.rfind(':');
    if (colon != std::string::npos && where.substr(colon + 1) == std::to_string(inode)) return std::atoi(pid.c_str());
  }
  return 0;
}

// Whether process pid runs this program: the same executable name, and it wrote its id into the
// lock file as we do once we hold it.
bool is_ours(int pid, int fd) {
  if (pid <= 0) return false;
  auto name = [](const std::string& proc) {
    std::string comm = read_text(proc + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
  };
  std::string theirs = name("/proc/" + std::to_string(pid));
  if (theirs.empty() || theirs != name("/proc/self")) return false;
  char buf[32] = {0};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  return n > 0 && std::atoi(buf) == pid;
}

// Opens the lock file, putting right what would keep it from being a regular file of ours: a
// symbolic link (dangling or not) is removed, as is an empty directory; anything else is refused.
// Returns the descriptor, or -1 with guard set to why not.
int open_lock(const std::string& path, Guard& guard) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd >= 0) {
      struct stat st {};
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) return fd;
      ::close(fd);
      log_line("single-instance lock " + path + " is not a regular file of this user; not starting");
      guard = Guard::Refused;
      return -1;
    }
    int err = errno;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      log_line("single-instance lock " + path + " cannot be made (" + std::strerror(err) +
               "); running without it");
      guard = Guard::Unavailable;
      return -1;
    }
    if (S_ISLNK(st.st_mode) && ::unlink(path.c_str()) == 0) {
      log_line("single-instance lock " + path + " was a symbolic link; removed it");
      continue;
    }
    if (S_ISDIR(st.st_mode) && st.st_uid == getuid() && ::rmdir(path.c_str()) == 0) {
      log_line("single-instance lock " + path + " was an empty directory; removed it");
      continue;
    }
    break;
  }
  log_line("single-instance lock " + path + " is not a regular file and cannot be replaced; not starting");
  guard = Guard::Refused;
  return -1;
}

}  // namespace

Instance acquire_single_instance(const std::string& identifier) {
  std::string path = lock_path(identifier);
  Instance out;
  int fd = open_lock(path, out.guard);
  if (fd < 0) return out;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // fd stays open for life; the id tells a later start who holds the lock.
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
      log_line("single-instance lock " + path + ": cannot write the process id");
    out.guard = Guard::Acquired;
    return out;
  }
  int err = errno;
  if (err != EWOULDBLOCK) {
    ::close(fd);
    log_line("single-instance lock " + path + " cannot be taken (" + std::strerror(err) + "); running without it");
    out.guard = Guard::Unavailable;
    return out;
  }
  struct stat st {};
  fstat(fd, &st);
  // The holder may have just taken the lock and not written its id yet: ask again a few times.
  for (int i = 0; i < 20; ++i) {
    out.holder = lock_holder(st.st_ino);
    if (out.holder == 0) {
      // No lock table to read: the id the holder wrote, if any.
      char buf[32] = {0};
      if (pread(fd, buf, sizeof buf - 1, 0) > 0) out.holder = std::atoi(buf);
    }
    if (is_ours(out.holder, fd)) {
      ::close(fd);
      out.guard = Guard::AlreadyRunning;
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  log_line("single-instance lock " + path + " is held by another program (process " + std::to_string(out.holder) +
           "); not starting");
  out.guard = Guard::HeldByOther;
  return out;
}

void mark_instance_windows(const std::string& identifier) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    GdkWindow* native = gtk_widget_get_window(w);
    if (!native || !GDK_IS_X11_WINDOW(native) || gtk_window_get_window_type(GTK_WINDOW(w)) != GTK_WINDOW_TOPLEVEL)
      continue;
    Display* d = gdk_x11_display_get_xdisplay(gdk_window_get_display(native));
    XChangeProperty(d, gdk_x11_window_get_xid(native), XInternAtom(d, kMarkProperty, False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(identifier.data()), static_cast<int>(identifier.size()));
    XFlush(d);
  }
  g_list_free(windows);
}

bool bring_instance_forward(int pid, const std::string& identifier, int tries, int pause_ms) {
  Display* d = XOpenDisplay(nullptr);
  // Xlib's handler is process-wide; put back whatever was there before.
  auto* previous = XSetErrorHandler(ignore_x_error);
  bool found = false;
  for (int i = 0; i < tries && !found; ++i) {
    if (d) {
      if (Window w = find_marked(d, DefaultRootWindow(d), std::to_string(pid), identifier)) {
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
