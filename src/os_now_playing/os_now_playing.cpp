#include "os_now_playing/os_now_playing.h"

#include "os_now_playing/mpris.h"

namespace kovrix::osnp {

SessionState& process_state() {
  // Never destroyed: workers may still publish while the process exits.
  static SessionState* state = new SessionState;
  return *state;
}

Status apply_now_playing(SessionState& state, const NowPlaying& record) {
  std::unique_lock<std::mutex> lock(state.mu, std::defer_lock);
  auto choice = resolve_cover_file(state, lock, record.enabled, record.cover_url);
  if (!choice) return fail(choice.error());
  if (choice->no_session) return ok_status();
  Session& session = *state.session;
  Track track{record.title, record.artist, record.album, std::nullopt, record.playing};
  if (choice->file) track.art_url = cover_file_address(*choice->file);
  session.overlay->publish(track);
  session.cover.last_file = std::move(choice->file);
  return ok_status();
}

void start_session(SessionState& state, std::function<void()> raise_window, CoverConfig cover) {
  Overlay* overlay = start_mpris_player(std::move(raise_window));
  if (!overlay) return;
  std::lock_guard<std::mutex> lock(state.mu);
  state.session = Session{overlay, std::move(cover), {}};
}

void init_os_now_playing(std::function<void()> raise_window, CoverConfig cover) {
  SessionState& state = process_state();
  {
    std::lock_guard<std::mutex> lock(state.mu);
    if (state.session) return;
  }
  start_session(state, std::move(raise_window), std::move(cover));
}

Status set_os_now_playing(const NowPlaying& record) { return apply_now_playing(process_state(), record); }

}  // namespace kovrix::osnp
