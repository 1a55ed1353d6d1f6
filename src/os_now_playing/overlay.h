// The operating system's now-playing overlay as the session sees it. The Linux backend is the
// MPRIS player in mpris.cpp.
#pragma once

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

}  // namespace kovrix::osnp
