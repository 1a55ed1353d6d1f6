// Another X client on the test's display, for holding key grabs the program under test must not
// get, and for asking whether a combination is free.
#pragma once

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kovrix::test {

class OtherXClient {
 public:
  OtherXClient() : d_(XOpenDisplay(nullptr)) {}
  ~OtherXClient() {
    if (d_) XCloseDisplay(d_);
  }
  OtherXClient(const OtherXClient&) = delete;
  OtherXClient& operator=(const OtherXClient&) = delete;

  bool connected() const { return d_ != nullptr; }

  // Grabs sym with exactly mods plus every Caps/Num Lock state. True when the server granted all.
  bool grab(KeySym sym, unsigned mods) {
    KeyCode code = XKeysymToKeycode(d_, sym);
    if (!code) return false;
    int err = trapped([&] {
      for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(Mod2Mask | LockMask)})
        XGrabKey(d_, code, mods | lock, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync);
    });
    if (err) {
      release(sym, mods);
      return false;
    }
    return true;
  }

  void release(KeySym sym, unsigned mods) {
    KeyCode code = XKeysymToKeycode(d_, sym);
    trapped([&] {
      for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(Mod2Mask | LockMask)})
        XUngrabKey(d_, code, mods | lock, DefaultRootWindow(d_));
    });
  }

  // True when nobody else holds sym with mods: the grab succeeds and is given back at once.
  bool is_free(KeySym sym, unsigned mods) {
    if (!grab(sym, mods)) return false;
    release(sym, mods);
    return true;
  }

 private:
  template <class F>
  int trapped(F&& f) {
    XSync(d_, False);
    static int code;
    code = 0;
    auto* prev = XSetErrorHandler([](Display*, XErrorEvent* e) {
      if (!code) code = e->error_code;
      return 0;
    });
    f();
    XSync(d_, False);
    XSetErrorHandler(prev);
    return code;
  }

  Display* d_;
};

}  // namespace kovrix::test
