// The radio service as the player sees it: streams, now-playing, stats, covers, sharing and
// update downloads on two ports, plus the fault switches and the control API tests use.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio.h"
#include "http.h"
#include "server.h"
#include "stations.h"

namespace standin {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string bind = "127.0.0.1";
  int origin_port = 8080;
  int stream_port = 8000;
  double title_interval = 30.0;
  std::string downloads_dir;
  bool accept_ranges = true;
  std::vector<std::string> faults;  // query-string specs, as for /_control/fault
};

// Where a request goes; faults are switched per source.
enum class Source { live, streamphp, server, nowplaying, stats, cover, share, downloads };
inline constexpr std::array<const char*, 8> kSourceNames = {"live",  "streamphp", "server", "nowplaying",
                                                            "stats", "cover",     "share",  "downloads"};

struct Fault {
  int delay_ms = 0;               // slow: wait before answering
  bool silent = false;            // read the request, never answer
  bool refuse = false;            // close the connection (reset) without answering
  int status = 0;                 // answer this status instead
  bool nonjson = false;           // answer 200 with an HTML page instead
  long long drop_after = -1;      // close after this many body bytes
  long long stall_after = -1;     // stop sending after this many body bytes, keep the connection
  std::optional<std::string> content_type;  // replace the content type ("" leaves it out)
  bool no_ranges = false;         // streams: no Accept-Ranges line
  long long times = -1;           // applies to this many requests, then clears (-1: until reset)

  Json to_json() const;
};

class Service {
public:
  explicit Service(Options options);
  // Encodes the audio and opens both ports. Throws std::runtime_error.
  void start();
  int origin_port() const { return origin_.port(); }
  int stream_port() const { return stream_.port(); }
  std::string origin_url() const;
  std::string stream_url() const;

private:
  enum class Port { origin, stream };
  struct Conn {
    int id = 0;
    int fd = -1;
    Port port = Port::origin;
    std::atomic<bool> killed{false};
    bool stream = false;  // an open audio stream (kill-streams closes these)
    std::string target;
    std::string mount;
    bool icy = false;
    std::atomic<long long> bytes{0};
    Clock::time_point since = Clock::now();
  };
  struct TitleNow {
    std::string text;
    int index = 0;
    bool overridden = false;
  };
  struct Share {
    std::string id;
    Json record;
  };

  void handle_connection(int fd, Port port);
  void route(Conn& c, const Request& req);
  void route_stream_port(Conn& c, const Request& req);
  void record_request(Port port, const Request& req);

  // Applies a source's fault, then sends `make()`'s answer (or the fault's).
  template <typename Make>
  void serve(Conn& c, const Request& req, Source src, Make make);
  // Handles delay, refuse and silent; false when the connection is dealt with.
  bool fault_prelude(Conn& c, const Fault& f);
  void send_answer(Conn& c, const Request& req, Answer a, const Fault& f);
  void serve_stream(Conn& c, const Request& req, const Station& st, Source src);
  void hold(Conn& c);  // keep the connection open without answering until it ends

  Fault take_fault(Source src);
  std::optional<std::string> apply_fault_spec(const Pairs& params);
  TitleNow title_now(std::size_t station_index);
  TitleNow title_now_locked(std::size_t station_index);
  int listeners_locked(std::size_t station_index);
  const Station* station_by_sid(const Pairs& params, std::size_t* index);

  Answer nowplaying(std::size_t i);
  Answer stats(std::size_t i, bool json);
  Answer current_song(std::size_t i);
  Answer cover(const Pairs& params);
  Answer share_clip(const Request& req);
  Answer share_page(const Request& req);
  Answer download(const std::string& name);
  Answer control(Conn& c, const Request& req);
  Json state_json();

  Options opt_;
  std::vector<Loop> loops_;
  Clock::time_point epoch_ = Clock::now();
  Listener origin_;
  Listener stream_;

  std::mutex mu_;  // guards everything below
  std::map<Source, Fault> faults_;
  std::map<std::size_t, std::pair<std::string, int>> title_override_;  // text, list index or -1
  std::map<std::size_t, int> listener_override_;
  std::map<std::string, long long> counts_origin_;
  std::map<std::string, long long> counts_stream_;
  std::map<std::string, long long> stream_hits_;
  std::deque<Json> recent_;
  std::map<int, std::shared_ptr<Conn>> conns_;
  int next_conn_id_ = 1;
  bool paused_ = false;
  std::optional<Json> last_share_;
  std::deque<Share> shares_;
  std::map<std::string, std::string> files_;  // uploaded through the control API
};

}  // namespace standin
