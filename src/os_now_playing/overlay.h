// The operating system's now-playing overlay as the session sees it. The Linux backend is the
// MPRIS player in mpris.cpp; the Windows one the System Media Transport Controls in windows/smtc.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kovrix::osnp {

struct Track {
  std::string title;
  std::string artist;
  std::string album;
  std::optional<std::string> art_url;  // a file address; absent: no picture
  bool playing = false;
  std::optional<double> volume;  // the page's volume, 0 to 1; absent: as before
};

class Overlay {
 public:
  virtual ~Overlay() = default;
  // Shows the track and the play state. Any thread; failures are the overlay's own business.
  virtual void publish(const Track& track) = 0;
};

// This system's overlay. Main thread, once. On failure logs "os now-playing init failed: " or
// "os now-playing attach failed: " with the reason and returns null; the program then runs without
// an overlay. The overlay lives as long as the process. Its "raise" request, where the system has
// one, calls raise_window on the main thread.
Overlay* start_system_overlay(std::function<void()> raise_window);

}  // namespace kovrix::osnp
