#include "os_now_playing/os_now_playing.h"

#include "base/unicode_space.h"
#include "core/dispatch.h"
#include "os_now_playing/cover_files.h"

namespace kovrix::osnp {

SessionState& process_state() {
  // Never destroyed: workers may still publish while the process exits.
  static SessionState* state = new SessionState;
  return *state;
}

namespace {

void publish(Session& session, const Shown& shown, const std::optional<std::string>& file) {
  const NowPlaying& r = shown.record;
  Track track{r.title, r.artist, r.album, std::nullopt, r.playing, std::nullopt};
  if (file) track.art_url = cover_file_address(*file);
  // Anything but a number from 0 to 100 leaves the desktop's volume as it was.
  if (r.volume && *r.volume >= 0 && *r.volume <= 100) track.volume = *r.volume / 100;
  session.overlay->publish(track);
}

// Drops a picture file that no longer backs the cache.
void discard(const std::optional<std::string>& file) {
  if (file) remove_cover_file(*file);
}

// The cache now holds file for address; the file it held before goes.
void keep_cover(Session& session, const std::string& address, std::optional<std::string> file) {
  if (session.cover.last_file != file) discard(session.cover.last_file);
  session.cover.last_url = file ? address : std::string();
  session.cover.last_file = std::move(file);
}

// Background: fetch the picture, then show it if the newest command still wants this address.
void download_and_show(SessionState& state, const std::string& address) {
  std::optional<std::string> file;
  CoverConfig config;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    if (!state.session) return;
    config = state.session->cover_config;
  }
  try {
    file = config.download ? config.download(address, config.dir) : download_cover(address, config.dir);
  } catch (...) {
    file.reset();  // an abnormal end of the download is a download without a picture
  }
  std::lock_guard<std::mutex> lock(state.mu);
  if (!state.session) return discard(file);
  Session& session = *state.session;
  if (session.downloading == address) session.downloading.clear();
  // A picture nobody wants any more (a newer command asked for another, or the session ended)
  // changes nothing: it arrived late, and the cache may already hold the newer one.
  if (session.closed || !session.shown || session.shown->accepted_cover != address) return discard(file);
  // A failed download is tried again by the next command that asks for the address.
  keep_cover(session, address, file);
  if (file) publish(session, *session.shown, file);
}

bool start_download(Session& session, std::function<void()> job) {
  if (session.start_download) return session.start_download(std::move(job));
  return run_on_worker(Lane::Cover, std::move(job));
}

}  // namespace

Status apply_now_playing(SessionState& state, const NowPlaying& record) {
  std::lock_guard<std::mutex> lock(state.mu);
  if (!state.session) return ok_status();
  Session& session = *state.session;
  Shown shown{record, accept_cover_address(record.enabled, record.cover_url, session.cover_config.origin)};
  for (std::string* text : {&shown.record.title, &shown.record.artist, &shown.record.album})
    *text = display_text(*text, kMaxDisplayChars);

  std::optional<std::string> file;
  if (shown.accepted_cover.empty()) {
    keep_cover(session, {}, std::nullopt);
  } else if (shown.accepted_cover == session.cover.last_url) {
    file = session.cover.last_file;
  } else if (session.downloading != shown.accepted_cover) {
    const std::string address = shown.accepted_cover;
    SessionState* target = &state;
    if (start_download(session, [target, address] { download_and_show(*target, address); }))
      session.downloading = address;
  }
  session.shown = shown;
  publish(session, shown, file);
  return ok_status();
}

void start_session(SessionState& state, std::function<void()> raise_window, CoverConfig cover) {
  Overlay* overlay = start_system_overlay(std::move(raise_window));
  if (!overlay) return;
  std::lock_guard<std::mutex> lock(state.mu);
  state.session = Session{overlay, std::move(cover), {}, {}, {}, {}, false};
}

void end_session(SessionState& state) {
  std::lock_guard<std::mutex> lock(state.mu);
  if (!state.session) return;
  Session& session = *state.session;
  session.closed = true;
  session.cover = CoverCache{};
  // Every picture this run made, including one a download still finishing has written already.
  remove_cover_files(session.cover_config.dir);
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

void stop_os_now_playing() { end_session(process_state()); }

}  // namespace kovrix::osnp
