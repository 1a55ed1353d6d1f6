// The OS now-playing session: the page publishes title, artist, album, cover and play state; the
// overlay's buttons come back as the events "toggle-playback", "station-next", "station-prev".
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
};

struct Session {
  Overlay* overlay = nullptr;  // lives as long as the process
  CoverConfig cover_config;
  CoverCache cover;
};

// The process-wide session value behind its one mutex. No session: set-up has not attached the
// overlay yet, or could not; commands then succeed without effect. Never removed once stored.
struct SessionState {
  std::mutex mu;
  std::optional<Session> session;
};

SessionState& process_state();

struct CoverChoice {
  bool no_session = false;
  std::optional<std::string> file;  // the picture to show, or none
};

// The cover cache rule. `lock` is on state.mu and passed unlocked; it is held on a successful
// return and released while a picture downloads. Fails with "join: " + text when the download
// job ends abnormally.
Result<CoverChoice> resolve_cover_file(SessionState& state, std::unique_lock<std::mutex>& lock,
                                       bool enabled, std::string_view cover_url);

// Resolves the cover, then publishes the record with the lock held.
Status apply_now_playing(SessionState& state, const NowPlaying& record);

// Creates the overlay and stores the session in `state`; logs its own failures. Main thread.
void start_session(SessionState& state, std::function<void()> raise_window, CoverConfig cover);

// Set-up, once, on the main thread while the main loop is (about to be) running. The overlay's
// "raise" request calls raise_window on the main thread.
void init_os_now_playing(std::function<void()> raise_window,
                         CoverConfig cover = CoverConfig::standard());

// The `set_os_now_playing` command (worker thread): publishes record to the process's session.
Status set_os_now_playing(const NowPlaying& record);

}  // namespace kovrix::osnp
