// The OS now-playing session: the page publishes title, artist, album, cover and play state; the
// overlay's buttons come back as the events "play-playback", "pause-playback", "toggle-playback",
// "station-next", "station-prev".
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "os_now_playing/cover_cache.h"
#include "os_now_playing/overlay.h"

namespace kovrix::osnp {

// The arguments of `set_os_now_playing`.
struct NowPlaying {
  bool enabled = false;  // a cover picture may be shown
  bool playing = false;
  std::string title;
  std::string artist;
  std::string album;
  std::string cover_url;
  std::optional<double> volume;  // the page's volume, 0 to 100; absent: unchanged
};

// What the overlay shows: the newest command's record and the cover address it asked for.
struct Shown {
  NowPlaying record;
  std::string accepted_cover;  // empty: no picture asked for
};

struct Session {
  Overlay* overlay = nullptr;  // lives as long as the process
  CoverConfig cover_config;
  CoverCache cover;
  std::optional<Shown> shown;
  std::string downloading;  // the cover address being downloaded now; empty: none
  // Starts a download job; false when it cannot be started. Empty: the pool's cover workers.
  std::function<bool(std::function<void()>)> start_download;
  bool closed = false;  // the program is ending: pictures that still arrive are dropped
};

// The process-wide session value behind its one mutex. No session: set-up has not attached the
// overlay yet, or could not; commands then succeed without effect. Never removed once stored.
struct SessionState {
  std::mutex mu;
  std::optional<Session> session;
};

SessionState& process_state();

// Publishes the record at once, with the cached picture when its address is the one asked for and
// none otherwise; a new picture is downloaded in the background and shown when it arrives, if the
// command that asked for it is still the newest one wanting that address. So the play state never
// waits for a cover, and an older command's picture never brings back an older title. Texts lose
// control characters and are cut to kMaxDisplayChars characters. Never fails.
Status apply_now_playing(SessionState& state, const NowPlaying& record);

// At exit: removes the picture files; a download that still finishes keeps nothing.
void end_session(SessionState& state);

// Creates the overlay and stores the session in `state`; logs its own failures. Main thread.
void start_session(SessionState& state, std::function<void()> raise_window, CoverConfig cover);

// Set-up, once, on the main thread while the main loop is (about to be) running. The overlay's
// "raise" request calls raise_window on the main thread.
void init_os_now_playing(std::function<void()> raise_window,
                         CoverConfig cover = CoverConfig::standard());

// The `set_os_now_playing` command (main thread, so calls take effect in the page's order):
// publishes record to the process's session at once, its cover when it arrives.
Status set_os_now_playing(const NowPlaying& record);

// At exit, for the process's session (end_session).
void stop_os_now_playing();

}  // namespace kovrix::osnp
