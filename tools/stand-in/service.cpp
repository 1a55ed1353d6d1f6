/*
 * Answers the HTTP requests of a make-believe radio service on two ports, with faults that can be
 * switched on per source. start encodes one audio loop per station, applies the initial faults and
 * opens both listeners; after that each connection runs handle_connection on its own thread, which
 * reads one request, routes it and closes. Ordinary answers pass through serve and send_answer,
 * audio through serve_stream, and both consult take_fault first. Requests under /_control/ change
 * or report the shared state, which mu_ guards; methods ending in _locked expect the caller to
 * hold it.
 */
#include "service.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "png.h"

namespace standin {
namespace {

// 32768 bytes; a longer request head is answered with 431.
constexpr std::size_t kMaxHead = 32 * 1024;
// Counts audio bytes between two title blocks, not the blocks themselves. At the announced 128
// kbit/s it is one second of sound.
constexpr int kIcyMetaint = 16000;
// Audio sent ahead of real time when a stream opens, so that a player can fill its buffer at once.
constexpr double kBurstSeconds = 1.5;
constexpr std::size_t kRecentMax = 200;
// Limits the distinct paths counted per port, since clients can ask for any number of them.
constexpr std::size_t kCountKeysMax = 1000;
// Without a limit, a silent or stalled connection whose peer stays would keep its thread and its
// place under the connection cap for good.
constexpr auto kHoldMax = std::chrono::minutes(15);
constexpr int kCoverSize = 128;

// Control requests may carry whole files to be served later, hence 256 MiB there and 1 MiB
// elsewhere.
std::size_t body_limit_for(std::string_view path) {
  return path.starts_with("/_control/") ? std::size_t{256} << 20 : std::size_t{1} << 20;
}

// Request targets and bodies can hold bytes that are not UTF-8. The replace mode substitutes them,
// where the default mode would throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Answer json_answer(const Json& j, int status = 200) {
  Answer a;
  a.status = status;
  a.content_type = "application/json; charset=utf-8";
  a.body = dump(j);
  return a;
}

Answer text_answer(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer not_found() { return text_answer(404, "not found\n"); }

// Echoes the header names the browser asks about, so custom headers pass the check; "*" is used
// when the request names none. There is no body, so the content type is cleared.
Answer preflight(const Request& req) {
  Answer a;
  a.status = 204;
  a.content_type.clear();
  a.extra_headers = {{"Access-Control-Allow-Methods", "GET, POST, HEAD, OPTIONS"},
                     {"Access-Control-Allow-Headers", req.header("access-control-request-headers").value_or("*")},
                     {"Access-Control-Max-Age", "600"}};
  return a;
}

// The status stays 200 on purpose of the fault: a client that expects JSON sees success and then
// fails to parse the body.
Answer html_fault_page() {
  Answer a;
  a.content_type = "text/html; charset=utf-8";
  a.body = "<!doctype html>\n<html><head><title>Maintenance</title></head>"
           "<body><h1>Service temporarily unavailable</h1></body></html>\n";
  return a;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of white space become one blank; both ends trimmed.
std::string tidy(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (is_space(c)) {
      // Blanks before the first character set no gap, and a gap at the end is not written out,
      // which trims both ends. For example " a \t b " becomes "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

// Accepts plain digits only, with no sign or blanks. The cap of 12 characters keeps v at or below
// 999999999999, so the multiplication cannot overflow; it also refuses longer strings that merely
// have leading zeros.
std::optional<long long> parse_int(std::string_view s, long long lo, long long hi) {
  if (s.empty() || s.size() > 12) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// An empty value counts as on, as in "silent=". Other text, including "TRUE" in capitals, counts
// as off.
bool flag_value(const std::string& v) { return v.empty() || v == "1" || v == "true" || v == "yes" || v == "on"; }

// Without slashes or a leading dot, the name cannot be ".." or point into another directory when
// it is appended to downloads_dir.
bool valid_file_name(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool valid_hex6(std::string_view s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The search resumes behind the inserted text, so `to` may contain `from`. `from` must not be
// empty, because an empty match would be found without end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

// A block is one length byte, counting units of 16 bytes, followed by text padded with zeros. The
// title "A - B" gives 20 bytes of content, so (20 + 15) / 16 = 2 units: 32 bytes, or 33 with the
// length byte.
std::string icy_block(const std::string& title) {
  // The length byte can say at most 255 units, which is 4080 bytes; the 15 bytes of wrapping leave
  // 4065 for the title.
  static constexpr std::size_t kMaxTitle = 255 * 16 - std::string_view("StreamTitle='';").size();
  std::string t = title;
  if (t.size() > kMaxTitle) {
    std::size_t cut = kMaxTitle;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
    t.resize(cut);
  }
  std::string content = "StreamTitle='" + t + "';";
  std::size_t blocks = (content.size() + 15) / 16;
  content.resize(blocks * 16, '\0');
  return std::string(1, static_cast<char>(blocks)) + content;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// After an early answer the peer may still be sending; closing with unread input would reset
// the connection and could destroy the answer before the peer reads it. Read on for a while.
void drain_and_close_write(int fd) {
  ::shutdown(fd, SHUT_WR);
  char scratch[16384];
  // Two seconds or 8 MiB, whichever comes first, so a peer that keeps sending cannot hold the
  // thread. The loop ends sooner when the peer closes.
  auto until = Clock::now() + std::chrono::seconds(2);
  std::size_t total = 0;
  while (Clock::now() < until && total < (std::size_t{8} << 20)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0) return;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    if (n > 0) total += static_cast<std::size_t>(n);
  }
}

// Linger with zero time makes the later close send a reset instead of an orderly end. Nothing
// happens on the wire until handle_connection closes the descriptor.
void reset_on_close(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace

// Writes the fields that are set, under the names apply_fault_spec reads. For drop, stall and
// times a negative number means unset, because a drop or stall after 0 bytes is a real setting. A
// "noctype" fault shows up as an empty "ctype".
Json Fault::to_json() const {
  Json j = Json::object();
  if (delay_ms) j["slow"] = delay_ms;
  if (silent) j["silent"] = true;
  if (refuse) j["refuse"] = true;
  if (status) j["status"] = status;
  if (nonjson) j["nonjson"] = true;
  if (drop_after >= 0) j["drop"] = drop_after;
  if (stall_after >= 0) j["stall"] = stall_after;
  if (content_type) j["ctype"] = *content_type;
  if (no_ranges) j["noranges"] = true;
  if (times >= 0) j["times"] = times;
  return j;
}

Service::Service(Options options) : opt_(std::move(options)) {}

std::string Service::origin_url() const { return "http://" + opt_.bind + ":" + std::to_string(origin_port()); }
std::string Service::stream_url() const { return "http://" + opt_.bind + ":" + std::to_string(stream_port()); }

void Service::start() {
  const auto& table = station_table();
  std::vector<std::future<Loop>> jobs;
  // Encodes the stations in parallel. The results are collected in table order, so loops_[i]
  // belongs to station_table()[i]; serve_stream relies on that. An exception from an encoder comes
  // out of get and makes start fail.
  for (const auto& st : table) jobs.push_back(std::async(std::launch::async, [&st] { return Loop::encode(st.voice); }));
  for (auto& j : jobs) loops_.push_back(j.get());
  for (const auto& spec : opt_.faults) {
    std::string_view rest = spec;
    while (!rest.empty()) {  // several specs may be joined with ";"
      // "source=live&drop=100;source=cover&silent=1" becomes two specs. The split comes before
      // form decoding, so a semicolon inside a value has to be written as %3B.
      std::size_t semi = rest.find(';');
      std::string one(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (one.empty()) continue;
      // A bad spec stops the start before either port is open.
      if (auto err = apply_fault_spec(parse_form(one))) throw std::runtime_error("--faults " + one + ": " + *err);
    }
  }
  epoch_ = Clock::now();  // before the first request can read it
  // The handlers keep a bare `this` and run on detached threads, so the Service has to outlive
  // every connection.
  origin_.open(opt_.bind, opt_.origin_port, [this](int fd) { handle_connection(fd, Port::origin); });
  stream_.open(opt_.bind, opt_.stream_port, [this](int fd) { handle_connection(fd, Port::stream); });
}

// Owns fd from here on and closes it on each way out. The Conn is shared between this thread and
// conns_, through which control requests can see and stop the connection.
void Service::handle_connection(int fd, Port port) {
  auto c = std::make_shared<Conn>();
  c->fd = fd;
  c->port = port;
  try {
    // 15 seconds for receiving and 20 for sending, so a peer that stops midway cannot block the
    // thread for good.
    timeval rcv{15, 0}, snd{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd);
    // Sends small pieces at once; the audio loop writes a little at a time and should not wait for
    // more data to gather.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      // Registered before the request is read, so kill-streams with "all" also reaches connections
      // that have not sent anything yet.
      std::lock_guard lock(mu_);
      c->id = next_conn_id_++;
      conns_[c->id] = c;
    }
    auto send_error = [fd](int status, const std::string& text) {
      // These answers can go out before the request has been read to its end, which is why the
      // rest is drained afterwards.
      send_all(fd, answer_head(text_answer(status, text), text.size()) + text);
      drain_and_close_write(fd);
    };
    Request req;
    switch (read_request(fd, req, kMaxHead, body_limit_for)) {
      case ReadStatus::ok:
        // Written without the lock. state_json reads the target only once `stream` is set under
        // mu_, which happens later on this same thread.
        c->target = req.target.substr(0, 2048);
        if (port == Port::origin) {
          route(*c, req);
        } else {
          route_stream_port(*c, req);
        }
        break;
      case ReadStatus::bad_request: send_error(400, "bad request\n"); break;
      case ReadStatus::head_too_large: send_error(431, "header too large\n"); break;
      case ReadStatus::body_too_large: send_error(413, "body too large\n"); break;
      // There is no complete request to answer, so the connection just closes.
      case ReadStatus::closed:
      case ReadStatus::timed_out: break;
    }
  } catch (...) {
    // Whatever went wrong belongs to this connection alone.
  }
  {
    // Remove the entry before closing. kill-streams calls shutdown on the descriptors in conns_,
    // and a closed number could already belong to a new connection.
    std::lock_guard lock(mu_);
    conns_.erase(c->id);
  }
  ::close(fd);
}

void Service::record_request(Port port, const Request& req) {
  std::lock_guard lock(mu_);
  auto& counts = port == Port::origin ? counts_origin_ : counts_stream_;
  std::string key = req.path.substr(0, 512);
  // Once 1000 paths are known, a new one is counted under "(other)", while known paths keep their
  // own counters.
  if (counts.size() >= kCountKeysMax && !counts.contains(key)) key = "(other)";
  ++counts[key];
  Json headers = Json::object();
  // The values go into an object, so of a header sent twice the last value remains.
  for (const auto& [k, v] : req.headers) headers[k] = v.substr(0, 1024);
  Json entry;
  entry["port"] = port == Port::origin ? "origin" : "stream";
  entry["method"] = req.method;
  entry["target"] = req.target.substr(0, 2048);
  entry["headers"] = std::move(headers);
  entry["time_ms"] = ms_since(epoch_);
  recent_.push_back(std::move(entry));
  while (recent_.size() > kRecentMax) recent_.pop_front();
}

// Returns null when sid is missing, not a number from 1 to 99, or not in the table. `index` is
// written only on success.
const Station* Service::station_by_sid(const Pairs& params, std::size_t* index) {
  auto sid = find_param(params, "sid");
  if (!sid) return nullptr;
  auto v = parse_int(*sid, 1, 99);
  if (!v) return nullptr;
  const auto& table = station_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].sid == *v) {
      *index = i;
      return &table[i];
    }
  }
  return nullptr;
}

void Service::route(Conn& c, const Request& req) {
  const std::string& path = req.path;
  // Control requests are handled before record_request and take no faults, so a test can poll the
  // state without changing the counters it looks at.
  if (path.starts_with("/_control/")) {
    Answer a = req.method == "OPTIONS" ? preflight(req) : control(c, req);
    std::string head = answer_head(a, a.body.size());
    send_all(c.fd, req.method == "HEAD" ? head : head + a.body);
    return;
  }
  record_request(Port::origin, req);
  const auto& table = station_table();
  auto find_mount = [&](std::string_view m) -> const Station* {
    for (const auto& st : table) {
      if (st.mount == m) return &st;
    }
    return nullptr;
  };
  const Pairs params = req.params();
  // A mount that is not in the table falls through to the final 404 without taking a fault, so it
  // uses up no "times" count. The same goes for /stream.php.
  if (path.starts_with("/live/")) {
    if (const Station* st = find_mount(std::string_view(path).substr(6))) return serve_stream(c, req, *st, Source::live);
  } else if (path == "/stream.php") {
    if (const Station* st = find_mount(find_param(params, "mount").value_or(""))) {
      return serve_stream(c, req, *st, Source::streamphp);
    }
  } else if (path == "/nowplaying.php") {
    return serve(c, req, Source::nowplaying, [&] {
      std::size_t i = 0;
      return station_by_sid(params, &i) ? nowplaying(i) : json_answer({{"error", "unknown sid"}}, 404);
    });
  } else if (path == "/cover.php") {
    return serve(c, req, Source::cover, [&] { return cover(params); });
  } else if (path == "/share-clip.php") {
    return serve(c, req, Source::share, [&] { return share_clip(req); });
  } else if (path.starts_with("/share/")) {
    return serve(c, req, Source::share, [&] { return share_page(req); });
  } else if (path.starts_with("/downloads/")) {
    std::string name = path.substr(11);
    return serve(c, req, Source::downloads, [&] { return download(name); });
  }
  // A preflight is answered even for paths that do not exist.
  Answer a = req.method == "OPTIONS" ? preflight(req) : not_found();
  send_answer(c, req, a, Fault{});
}

void Service::route_stream_port(Conn& c, const Request& req) {
  record_request(Port::stream, req);
  const Pairs params = req.params();
  // Both paths share the stats source, so one fault covers them together.
  if (req.path == "/stats" || req.path == "/currentsong") {
    return serve(c, req, Source::stats, [&] {
      std::size_t i = 0;
      if (!station_by_sid(params, &i)) return text_answer(404, "unknown sid\n");
      if (req.path == "/currentsong") return current_song(i);
      return stats(i, find_param(params, "json") == "1");
    });
  }
  for (const auto& st : station_table()) {
    if (req.path == "/" + st.mount) return serve_stream(c, req, st, Source::server);
  }
  Answer a = req.method == "OPTIONS" ? preflight(req) : not_found();
  send_answer(c, req, a, Fault{});
}

// Takes a fault once per request, so a preflight uses up a "times" count too. Delay, refusal and
// silence come first; then OPTIONS wins over a status fault, and that over the HTML page. `make`
// runs last and only if nothing replaced the answer, so a form posted to /share-clip.php under a
// status fault is not stored.
template <typename Make>
void Service::serve(Conn& c, const Request& req, Source src, Make make) {
  Fault f = take_fault(src);
  if (!fault_prelude(c, f)) return;
  Answer a;
  if (req.method == "OPTIONS") {
    a = preflight(req);
  } else if (f.status) {
    a = text_answer(f.status, "HTTP " + std::to_string(f.status) + "\n");
  } else if (f.nonjson) {
    a = html_fault_page();
  } else {
    a = make();
  }
  send_answer(c, req, std::move(a), f);
}

// Returns false when the fault has used up the connection and the caller must send nothing. The
// delay comes first, so "slow" combines with "refuse" and "silent".
bool Service::fault_prelude(Conn& c, const Fault& f) {
  if (f.delay_ms > 0) {
    // Waits in steps of 10 ms so that kill-streams can end a long delay early.
    auto until = Clock::now() + std::chrono::milliseconds(f.delay_ms);
    while (Clock::now() < until && !c.killed) sleep_ms(10);
  }
  if (f.refuse) {
    reset_on_close(c.fd);
    return false;
  }
  if (f.silent) {
    hold(c);
    return false;
  }
  return true;
}

// Keeps the connection open without sending, and throws away what the peer sends. Ends when the
// peer closes, the socket fails, the connection is killed or kHoldMax has passed.
void Service::hold(Conn& c) {
  auto until = Clock::now() + kHoldMax;
  char scratch[4096];
  while (!c.killed && Clock::now() < until) {
    pollfd p{c.fd, POLLIN, 0};
    int r = ::poll(&p, 1, 100);
    if (r <= 0) continue;
    ssize_t n = ::recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0) return;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
  }
}

// The head announces the full length even when the body is cut. With a body of 500 bytes and
// drop=100 the client is promised 500, gets 100 and sees the connection end; drop=500 or more
// changes nothing. A stall cuts in the same way but leaves the connection open. HEAD ignores both.
void Service::send_answer(Conn& c, const Request& req, Answer a, const Fault& f) {
  if (f.content_type) a.content_type = *f.content_type;
  std::string head = answer_head(a, a.body.size());
  if (req.method == "HEAD") {
    send_all(c.fd, head);
    return;
  }
  if (f.drop_after >= 0 && static_cast<std::size_t>(f.drop_after) < a.body.size()) {
    send_all(c.fd, head + a.body.substr(0, static_cast<std::size_t>(f.drop_after)));
    return;
  }
  if (f.stall_after >= 0 && static_cast<std::size_t>(f.stall_after) < a.body.size()) {
    if (send_all(c.fd, head + a.body.substr(0, static_cast<std::size_t>(f.stall_after)))) hold(c);
    return;
  }
  send_all(c.fd, head + a.body);
}

void Service::serve_stream(Conn& c, const Request& req, const Station& st, Source src) {
  {
    std::lock_guard lock(mu_);
    // Checked before take_fault, so requests refused during a pause use up no "times" count.
    if (paused_ && req.method != "OPTIONS") {
      reset_on_close(c.fd);
      return;
    }
  }
  Fault f = take_fault(src);
  if (!fault_prelude(c, f)) return;
  if (req.method == "OPTIONS" || f.status || f.nonjson) {
    Answer a = req.method == "OPTIONS" ? preflight(req)
               : f.status             ? text_answer(f.status, "HTTP " + std::to_string(f.status) + "\n")
                                      : html_fault_page();
    send_answer(c, req, std::move(a), f);
    return;
  }
  // Works by pointer distance, so `st` must be a reference into station_table(), not a copy.
  const std::size_t index = static_cast<std::size_t>(&st - station_table().data());
  const bool icy = tidy(req.header("icy-metadata").value_or("")) == "1";
  std::string content_type = f.content_type.value_or("audio/mpeg");
  std::string head = "HTTP/1.1 200 OK\r\n";
  if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
  if (opt_.accept_ranges && !f.no_ranges) head += "Accept-Ranges: none\r\n";
  head += "Access-Control-Allow-Origin: *\r\n"
          "Cache-Control: no-cache, no-store\r\n"
          "Connection: close\r\n"
          "icy-br: 128\r\n"
          "icy-name: " + st.name + "\r\n"
          "icy-genre: " + st.genre + "\r\n"
          "icy-pub: 1\r\n"
          "icy-url: " + origin_url() + "\r\n";
  if (icy) head += "icy-metaint: " + std::to_string(kIcyMetaint) + "\r\n";
  head += "\r\n";
  // A HEAD request stops here and is counted neither as a hit nor as an open stream.
  if (!send_all(c.fd, head) || req.method == "HEAD") return;
  {
    // state_json and kill-streams read these fields from other threads, so they are filled in
    // together under the lock.
    std::lock_guard lock(mu_);
    c.stream = true;
    c.mount = st.mount;
    c.icy = icy;
    c.since = Clock::now();
    ++stream_hits_[st.mount];
  }

  const Loop& loop = loops_[index];
  const double frame_s = Loop::frame_seconds();
  const auto burst = static_cast<long long>(kBurstSeconds / frame_s);
  const auto t0 = Clock::now();
  // The position follows from the time since epoch_, not from the client, so listeners of one
  // station hear the same part of the loop at the same moment.
  const auto live = static_cast<long long>(std::chrono::duration<double>(t0 - epoch_).count() / frame_s);
  const auto n = static_cast<long long>(loop.frames());
  // In C++ the remainder of a negative number is negative, hence the second step. With live = 10,
  // burst = 57 and n = 100 the first remainder is -47, and adding 100 gives frame 53.
  long long next_frame = ((live - burst) % n + n) % n;
  long long sent_frames = 0;
  long long body = 0;
  int until_meta = kIcyMetaint;
  while (!c.killed) {
    // The total that should have been sent by now, worked out from t0 on each pass. Adding up
    // sleeps instead would let small timing errors pile up.
    const auto due = burst + static_cast<long long>(std::chrono::duration<double>(Clock::now() - t0).count() / frame_s);
    std::string out;
    // The 64 KiB limit spreads a large backlog over several passes, so the kill flag and the byte
    // faults are still looked at in between.
    while (sent_frames < due && out.size() < 64 * 1024) {
      std::string_view frame = loop.frame(static_cast<std::size_t>(next_frame));
      next_frame = (next_frame + 1) % n;
      ++sent_frames;
      if (!icy) {
        out.append(frame);
        continue;
      }
      // A title block must come after exactly kIcyMetaint audio bytes, even in the middle of a
      // frame. If 100 bytes are left and the frame has 417, 100 go out, then the block, then 317,
      // which leaves until_meta at 15683.
      while (!frame.empty()) {
        auto take = std::min<std::size_t>(frame.size(), static_cast<std::size_t>(until_meta));
        out.append(frame.substr(0, take));
        frame.remove_prefix(take);
        until_meta -= static_cast<int>(take);
        if (until_meta == 0) {
          // The title is looked up when the block is built, so a change reaches a running stream
          // with its next block. title_now takes mu_, which must not be held here.
          out += icy_block(title_now(index).text);
          until_meta = kIcyMetaint;
        }
      }
    }
    if (!out.empty()) {
      // `body` counts what followed the head, title blocks included. With body = 15000, 2000 bytes
      // waiting and drop=16000, another 1000 go out and the stream ends. The subtraction cannot go
      // negative, because the pass that reaches the limit returns. If drop and stall are reached
      // in the same pass, drop wins.
      if (f.drop_after >= 0 && body + static_cast<long long>(out.size()) >= f.drop_after) {
        send_all(c.fd, std::string_view(out).substr(0, static_cast<std::size_t>(f.drop_after - body)));
        return;
      }
      if (f.stall_after >= 0 && body + static_cast<long long>(out.size()) >= f.stall_after) {
        if (send_all(c.fd, std::string_view(out).substr(0, static_cast<std::size_t>(f.stall_after - body)))) hold(c);
        return;
      }
      if (!send_all(c.fd, out)) return;
      body += static_cast<long long>(out.size());
      c.bytes = body;
    }
    sleep_ms(20);
  }
}

// Copying the fault and counting it down happen under one lock, so parallel requests cannot share
// a count. With times = 2 the first call leaves 1, the second erases the entry and the third gets
// no fault. A negative count is not reduced and lasts until cleared.
Fault Service::take_fault(Source src) {
  std::lock_guard lock(mu_);
  auto it = faults_.find(src);
  if (it == faults_.end()) return Fault{};
  Fault f = it->second;
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return f;
}

// Returns an error text, or nullopt on success. faults_ is touched only after the whole spec has
// been checked, so a bad spec changes nothing. A new fault replaces the old one for its source;
// the fields are not merged.
std::optional<std::string> Service::apply_fault_spec(const Pairs& params) {
  auto sources = find_param(params, "source");
  if (!sources || sources->empty()) return "source is missing";
  std::vector<Source> targets;
  std::string_view rest = *sources;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    // "live,,cover" fails on the empty name in the middle, while a single comma at the end is
    // accepted.
    std::string name(tidy(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (name == "all") {
      // Positions in kSourceNames are used as Source values here and below, so the names and the
      // enum must keep the same order.
      for (std::size_t i = 0; i < kSourceNames.size(); ++i) targets.push_back(static_cast<Source>(i));
      continue;
    }
    if (name == "streams") {  // every stream path on both ports
      targets.insert(targets.end(), {Source::live, Source::streamphp, Source::server});
      continue;
    }
    auto it = std::find_if(kSourceNames.begin(), kSourceNames.end(), [&](const char* s) { return name == s; });
    if (it == kSourceNames.end()) return "unknown source: " + name;
    targets.push_back(static_cast<Source>(it - kSourceNames.begin()));
  }
  Fault f;
  bool any = false;
  for (const auto& [k, v] : params) {
    if (k == "source") continue;
    // Any field besides source makes this a setting, even "silent=0". A spec with source alone
    // removes the fault.
    any = true;
    if (k == "slow") {
      auto ms = parse_int(v, 0, 600000);
      if (!ms) return "slow needs milliseconds (0..600000)";
      f.delay_ms = static_cast<int>(*ms);
    } else if (k == "silent") {
      f.silent = flag_value(v);
    } else if (k == "refuse") {
      f.refuse = flag_value(v);
    } else if (k == "status") {
      auto s = parse_int(v, 100, 599);
      if (!s) return "status needs a code (100..599)";
      f.status = static_cast<int>(*s);
    } else if (k == "nonjson") {
      f.nonjson = flag_value(v);
    } else if (k == "drop" || k == "stall") {
      auto b = parse_int(v, 0, 1LL << 40);
      if (!b) return k + " needs a byte count";
      (k == "drop" ? f.drop_after : f.stall_after) = *b;
    } else if (k == "ctype") {
      // The value is written into the answer's head as it is, where a line break would start
      // another header line.
      if (v.find_first_of("\r\n") != std::string::npos) return "ctype must be one line";
      f.content_type = v;
    } else if (k == "noctype") {
      // An empty string removes the Content-Type line, whereas an unset value leaves the answer's
      // own type in place.
      if (flag_value(v)) f.content_type = "";
    } else if (k == "noranges") {
      f.no_ranges = flag_value(v);
    } else if (k == "times") {
      auto t = parse_int(v, 1, 1000000);
      if (!t) return "times needs a count (1..1000000)";
      f.times = *t;
    } else {
      return "unknown fault field: " + k;
    }
  }
  std::lock_guard lock(mu_);
  for (Source s : targets) {
    if (any) {
      faults_[s] = f;
    } else {
      faults_.erase(s);
    }
  }
  return std::nullopt;
}

Service::TitleNow Service::title_now(std::size_t i) {
  std::lock_guard lock(mu_);
  return title_now_locked(i);
}

// An override wins; otherwise the title follows from the clock and nothing is stored. With an
// interval of 10 s, three titles and 47 s elapsed, k = 4 and 4 % 3 = 1, the second title. A
// station needs at least one title, or the remainder would divide by zero.
Service::TitleNow Service::title_now_locked(std::size_t i) {
  const Station& st = station_table()[i];
  if (auto it = title_override_.find(i); it != title_override_.end()) {
    return {it->second.first, it->second.second, true};
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - epoch_).count();
  auto k = static_cast<long long>(std::floor(elapsed / opt_.title_interval));
  auto len = static_cast<long long>(st.titles.size());
  auto index = static_cast<std::size_t>(((k % len) + len) % len);
  return {st.titles[index], static_cast<int>(index), false};
}

int Service::listeners_locked(std::size_t i) {
  if (auto it = listener_override_.find(i); it != listener_override_.end()) return it->second;
  return station_table()[i].listeners;
}

Answer Service::nowplaying(std::size_t i) {
  const Station& st = station_table()[i];
  std::lock_guard lock(mu_);
  TitleNow t = title_now_locked(i);
  Json j;
  j["songtitle"] = t.text;
  j["currentlisteners"] = listeners_locked(i);
  j["streamstatus"] = 1;
  // The key is the tidied title, so the cover address changes with the track and a client does not
  // reuse the previous picture.
  j["cover"] = "/cover.php?sid=" + std::to_string(st.sid) + "&k=" + url_encode_component(tidy(t.text)) +
               (st.jpeg_covers ? "&fmt=jpg" : "");
  return json_answer(j);
}

Answer Service::stats(std::size_t i, bool json) {
  const Station& st = station_table()[i];
  std::lock_guard lock(mu_);
  TitleNow t = title_now_locked(i);
  int current = listeners_locked(i);
  Json j;
  j["currentlisteners"] = current;
  // Derived so that the peak stays above the current number: 10 listeners give 10 + 5 + 2 = 17.
  j["peaklisteners"] = current + current / 2 + 2;
  j["maxlisteners"] = st.max_listeners;
  j["uniquelisteners"] = current;
  j["averagetime"] = 600 + st.sid * 37;
  j["servergenre"] = st.genre;
  j["servergenre2"] = "";
  j["servergenre3"] = "";
  j["servergenre4"] = "";
  j["servergenre5"] = "";
  j["serverurl"] = "http://" + opt_.bind + ":" + std::to_string(origin_port());
  j["servertitle"] = st.name;
  j["songtitle"] = t.text;
  // For a mount without hits, operator[] adds a zero entry, so this line changes the map and needs
  // the lock.
  j["streamhits"] = stream_hits_[st.mount];
  j["streamstatus"] = 1;
  j["backupstatus"] = 0;
  j["streamlisted"] = 1;
  j["streamlistederror"] = 0;
  j["streampath"] = "/" + st.mount;
  j["streamuptime"] = ms_since(epoch_) / 1000;
  j["bitrate"] = "128";
  j["samplerate"] = "44100";
  j["content"] = "audio/mpeg";
  if (json) return json_answer(j);
  // Without json=1 the statistics come as XML, element names in upper case.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<SHOUTCASTSERVER>";
  for (const auto& [k, v] : j.items()) {
    std::string upper = k;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
    // Strings are taken without JSON quotes and numbers through dump; html_escape then keeps
    // titles from breaking the XML.
    std::string text = v.is_string() ? v.get<std::string>() : dump(v);
    xml += "<" + upper + ">" + html_escape(text) + "</" + upper + ">";
  }
  xml += "</SHOUTCASTSERVER>\n";
  Answer a;
  a.content_type = "text/xml; charset=utf-8";
  a.body = std::move(xml);
  return a;
}

Answer Service::current_song(std::size_t i) { return text_answer(200, title_now(i).text); }

// The key is not compared with the current title, so addresses handed out for earlier tracks still
// give their pictures.
Answer Service::cover(const Pairs& params) {
  std::size_t i = 0;
  const Station* st = station_by_sid(params, &i);
  if (!st) return not_found();
  Answer a;
  std::string key = find_param(params, "k").value_or("");
  if (find_param(params, "fmt") == "jpg") {
    a.content_type = "image/jpeg";
    a.body = render_cover_jpeg(st->sid, key, kCoverSize);
  } else {
    a.content_type = "image/png";
    a.body = render_cover_png(st->sid, key, kCoverSize);
  }
  return a;
}

// Records each attempt that reaches it, refused ones too, as last_share_, so a test can inspect
// through the state what the client sent. Accepted forms also go into shares_, where share_page
// finds them by id.
Answer Service::share_clip(const Request& req) {
  std::string ctype = req.header("content-type").value_or("");
  Pairs fields = parse_form(req.body);
  Json record;
  record["method"] = req.method;
  record["content_type"] = ctype;
  record["body"] = req.body.substr(0, 64 * 1024);
  Json obj = Json::object(), pairs = Json::array();
  for (const auto& [k, v] : fields) {
    // "fields" keeps the first value of a repeated name, while "pairs" keeps them all in order.
    if (!obj.contains(k)) obj[k] = v;
    pairs.push_back({k, v});
  }
  record["fields"] = std::move(obj);
  record["pairs"] = std::move(pairs);
  record["time_ms"] = ms_since(epoch_);

  // Takes mu_ itself, so it may be called only above the point where this method locks it.
  auto fail = [&](int status, const std::string& error) {
    record["answer"] = {{"ok", false}, {"error", error}};
    std::lock_guard lock(mu_);
    last_share_ = record;
    return json_answer({{"ok", false}, {"error", error}}, status);
  };
  if (req.method != "POST") return fail(405, "POST only");
  // Media types ignore case, and the prefix test lets parameters such as "; charset=UTF-8" follow.
  std::string lowered = ctype;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char ch) { return static_cast<char>(std::tolower(ch)); });
  if (!lowered.starts_with("application/x-www-form-urlencoded")) return fail(400, "expected a form");
  std::string mount = find_param(fields, "mount").value_or("");
  const auto& table = station_table();
  if (std::none_of(table.begin(), table.end(), [&](const Station& st) { return st.mount == mount; })) {
    return fail(400, "unknown mount");
  }
  std::lock_guard lock(mu_);
  std::ostringstream id;
  std::uint64_t h = 1469598103934665603ULL;
  // The number of shares and the time are mixed in so that the same form posted twice can get
  // different links. The low 32 bits become the id, at most eight hex digits without leading
  // zeros.
  for (unsigned char ch : req.body + std::to_string(shares_.size()) + std::to_string(ms_since(epoch_))) {
    h = (h ^ ch) * 1099511628211ULL;
  }
  id << std::hex << (h & 0xffffffffULL);
  std::string url = origin_url() + "/share/" + id.str();
  record["id"] = id.str();
  record["answer"] = {{"ok", true}, {"url", url}};
  last_share_ = record;
  // Past 100 shares the oldest is dropped; its link then matches neither an id nor a mount and
  // leads to the 404 page.
  shares_.push_back({id.str(), record});
  while (shares_.size() > 100) shares_.pop_front();
  return json_answer({{"ok", true}, {"url", url}});
}

Answer Service::share_page(const Request& req) {
  std::string key = req.path.substr(7);
  Pairs fields;
  {
    std::lock_guard lock(mu_);
    for (const auto& s : shares_) {
      if (s.id == key) {
        for (const auto& [k, v] : s.record["fields"].items()) fields.emplace_back(k, v.get<std::string>());
      }
    }
  }
  // A stored share has passed the mount check, so empty fields mean that no id matched.
  if (fields.empty()) {  // a link the page built itself: /share/<mount>?bg=..&fg=..&artist=..&title=..
    fields = req.params();
    fields.emplace_back("mount", key);
  }
  std::string mount = find_param(fields, "mount").value_or("");
  const Station* st = nullptr;
  for (const auto& s : station_table()) {
    if (s.mount == mount) st = &s;
  }
  Answer a;
  a.content_type = "text/html; charset=utf-8";
  if (!st) {
    a.status = 404;
    a.body = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Not found</title></head>"
             "<body><p>This share link does not exist.</p></body></html>\n";
    return a;
  }
  std::string bg = find_param(fields, "bg").value_or("");
  std::string fg = find_param(fields, "fg").value_or("");
  // The colours go into the style attribute without escaping, so anything but six hex digits is
  // replaced by a default.
  if (!valid_hex6(bg)) bg = "0a0a0a";
  if (!valid_hex6(fg)) fg = "ffffff";
  std::string artist = find_param(fields, "artist").value_or("");
  std::string title = find_param(fields, "title").value_or("");
  // Missing or "0" means the download is offered; any other value, even an empty one, turns it
  // off.
  bool nodl = find_param(fields, "nodl").value_or("0") != "0";
  a.body = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>KOVRIX \xC2\xB7 " + html_escape(st->name) +
           "</title></head>\n<body style=\"background:#" + bg + ";color:#" + fg + "\">\n<h1>" +
           html_escape(st->name) + "</h1>\n<p class=\"artist\">" + html_escape(artist) + "</p>\n<p class=\"title\">" +
           html_escape(title) + "</p>\n" +
           (nodl ? "<p class=\"nodl\">Download disabled</p>\n" : "<p class=\"dl\">Download available</p>\n") +
           "</body></html>\n";
  return a;
}

// An uploaded file comes first, then one in downloads_dir, then the built-in latest.json. A test
// can thus replace any of them by uploading under the same name.
Answer Service::download(const std::string& name) {
  if (!valid_file_name(name)) return not_found();
  std::optional<std::string> content;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock, so a reset or a new upload cannot change the content while it is
    // being sent.
    if (auto it = files_.find(name); it != files_.end()) content = it->second;
  }
  if (!content && !opt_.downloads_dir.empty()) {
    std::filesystem::path p = std::filesystem::path(opt_.downloads_dir) / name;
    std::error_code ec;
    // The error_code form gives false for a missing or unreadable path instead of throwing.
    if (std::filesystem::is_regular_file(p, ec)) {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      if (in) content = ss.str();
    }
  }
  if (!content && name == "latest.json") {
    Json m;
    m["version"] = "1.4.10";
    m["notes"] = "No newer release.";
    m["pub_date"] = "2025-01-01T00:00:00Z";
    m["platforms"] = {{"linux-x86_64",
                       {{"url", "{{ORIGIN}}/downloads/kovrix-1.4.10-linux-x86_64"}, {"signature", ""}}}};
    content = m.dump(2);
  }
  if (!content) return not_found();
  Answer a;
  if (name.ends_with(".json")) {
    a.content_type = "application/json";
    // Applies to uploaded and on-disk JSON as well. The address is filled in when asked for,
    // because the port may have been chosen by the system at start.
    a.body = replace_all(std::move(*content), "{{ORIGIN}}", origin_url());
  } else {
    a.content_type = name.ends_with(".sig") || name.ends_with(".minisig") ? "text/plain" : "application/octet-stream";
    a.body = std::move(*content);
  }
  return a;
}

// Runs a command for any method other than OPTIONS, so even a HEAD request changes state. Most
// parameters may come in the query or in a form body.
Answer Service::control(Conn& c, const Request& req) {
  const std::string what = req.path.substr(10);
  Pairs params = req.params();
  std::string ctype = req.header("content-type").value_or("");
  // For "file" the body is the content to store and must not be read as a form.
  if (what != "file" && ctype.starts_with("application/x-www-form-urlencoded")) {
    for (auto& p : parse_form(req.body)) params.push_back(std::move(p));
  }
  auto bad = [](const std::string& e) { return json_answer({{"ok", false}, {"error", e}}, 400); };
  const Json ok = {{"ok", true}};

  if (what == "state") return json_answer(state_json());
  // Clears faults, overrides, counters, shares and files, but leaves epoch_ and open connections
  // alone: running streams go on and the title rotation does not restart.
  if (what == "reset") {
    {
      std::lock_guard lock(mu_);
      faults_.clear();
      title_override_.clear();
      listener_override_.clear();
      counts_origin_.clear();
      counts_stream_.clear();
      stream_hits_.clear();
      recent_.clear();
      paused_ = false;
      last_share_.reset();
      shares_.clear();
      files_.clear();
    }
    if (!stream_.is_open()) {
      try {
        // port() still holds the number from before the close, so clients find the stream port
        // where it was.
        stream_.open(opt_.bind, stream_.port(), [this](int fd) { handle_connection(fd, Port::stream); });
      } catch (const std::exception& e) {
        return json_answer({{"ok", false}, {"error", e.what()}}, 500);
      }
    }
    return json_answer(ok);
  }
  if (what == "clear-counters") {
    std::lock_guard lock(mu_);
    counts_origin_.clear();
    counts_stream_.clear();
    recent_.clear();
    return json_answer(ok);
  }
  if (what == "fault") {
    if (auto err = apply_fault_spec(params)) return bad(*err);
    return json_answer(ok);
  }
  if (what == "kill-streams") {
    bool all = find_param(params, "all").has_value();
    int killed = 0;
    std::lock_guard lock(mu_);
    for (auto& [id, conn] : conns_) {
      // Skips the connection that carries this command, or its answer would be lost. "all" counts
      // by being present, whatever its value.
      if (conn.get() == &c || !(all || conn->stream)) continue;
      // The flag ends the loops that test it, and the shutdown wakes a thread blocked on the
      // socket. The descriptor is closed by its own thread, not here.
      conn->killed = true;
      ::shutdown(conn->fd, SHUT_RDWR);
      ++killed;
    }
    return json_answer({{"ok", true}, {"killed", killed}});
  }
  if (what == "pause-streams" || what == "resume-streams") {
    std::lock_guard lock(mu_);
    // Affects new stream requests; streams that are already open keep playing.
    paused_ = what == "pause-streams";
    return json_answer(ok);
  }
  if (what == "title" || what == "listeners") {
    std::size_t i = 0;
    const Station* st = station_by_sid(params, &i);
    if (!st) return bad("unknown sid");
    std::lock_guard lock(mu_);
    if (what == "listeners") {
      auto count = find_param(params, "count");
      // Without a count the station's own number applies again. A malformed count is refused and
      // leaves an earlier override in place.
      if (!count) {
        listener_override_.erase(i);
      } else if (auto n = parse_int(*count, 0, 1000000)) {
        listener_override_[i] = static_cast<int>(*n);
      } else {
        return bad("count needs a number");
      }
      return json_answer(ok);
    }
    // "text" goes before "index", and that before a raw POST body; with none of them the override
    // is removed. Index -1 marks a title that was not chosen from the station's list.
    if (auto text = find_param(params, "text")) {
      title_override_[i] = {*text, -1};
    } else if (auto index = find_param(params, "index")) {
      // For a station with five titles the valid range is 0 to 4.
      auto k = parse_int(*index, 0, static_cast<long long>(st->titles.size()) - 1);
      if (!k) return bad("index out of range");
      title_override_[i] = {st->titles[static_cast<std::size_t>(*k)], static_cast<int>(*k)};
    } else if (req.method == "POST" && !req.body.empty()) {
      title_override_[i] = {req.body, -1};
    } else {
      title_override_.erase(i);
    }
    return json_answer({{"ok", true}, {"title", title_now_locked(i).text}});
  }
  if (what == "stream-port") {
    auto listen = find_param(params, "listen");
    if (!listen) return bad("listen=0|1 is missing");
    try {
      if (flag_value(*listen)) {
        stream_.open(opt_.bind, stream_.port(), [this](int fd) { handle_connection(fd, Port::stream); });
      } else {
        // Closes just the listening socket, so new connections are refused while running streams
        // continue.
        stream_.close();
      }
    } catch (const std::exception& e) {
      return json_answer({{"ok", false}, {"error", e.what()}}, 500);
    }
    return json_answer({{"ok", true}, {"listening", stream_.is_open()}});
  }
  if (what == "file") {
    auto name = find_param(params, "name");
    if (!name || !valid_file_name(*name)) return bad("name must be a plain file name");
    std::lock_guard lock(mu_);
    if (find_param(params, "delete")) {
      files_.erase(*name);
    } else {
      // Replaces an earlier upload of the same name. Uploads live in memory until they are deleted
      // or reset.
      files_[*name] = req.body;
    }
    return json_answer({{"ok", true}, {"bytes", req.body.size()}});
  }
  return json_answer({{"ok", false}, {"error", "unknown control " + what}}, 404);
}

// Holds mu_ for the whole snapshot, so titles, counters and the connection list belong to the same
// moment.
Json Service::state_json() {
  const auto& table = station_table();
  std::lock_guard lock(mu_);
  Json s;
  s["origin"] = origin_url();
  s["stream"] = stream_url();
  s["origin_port"] = origin_port();
  s["stream_port"] = stream_port();
  s["stream_port_listening"] = stream_.is_open();
  s["title_interval"] = opt_.title_interval;
  s["uptime_ms"] = ms_since(epoch_);
  s["accept_ranges"] = opt_.accept_ranges;
  s["paused"] = paused_;
  Json stations = Json::array();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Station& st = table[i];
    TitleNow t = title_now_locked(i);
    int open = 0;
    for (const auto& [id, conn] : conns_) open += conn->stream && conn->mount == st.mount ? 1 : 0;
    Json j;
    j["sid"] = st.sid;
    j["mount"] = st.mount;
    j["name"] = st.name;
    j["genre"] = st.genre;
    j["tone_hz"] = st.voice.main_hz;
    j["second_hz"] = st.voice.second_hz;
    j["listeners"] = listeners_locked(i);
    j["title"] = t.text;
    j["title_index"] = t.index;
    j["title_overridden"] = t.overridden;
    j["titles"] = st.titles;
    j["streams_open"] = open;
    stations.push_back(std::move(j));
  }
  s["stations"] = std::move(stations);
  Json faults = Json::object();
  for (const auto& [src, f] : faults_) faults[kSourceNames[static_cast<std::size_t>(src)]] = f.to_json();
  s["faults"] = std::move(faults);
  s["requests"] = {{"origin", counts_origin_}, {"stream", counts_stream_}};
  s["recent"] = Json(recent_);
  Json open = Json::array();
  for (const auto& [id, conn] : conns_) {
    // Skips ordinary requests, including the one asking for this state. The byte count is atomic
    // because the streaming thread updates it without the lock.
    if (!conn->stream) continue;
    open.push_back({{"id", id},
                    {"port", conn->port == Port::origin ? "origin" : "stream"},
                    {"target", conn->target},
                    {"mount", conn->mount},
                    {"icy", conn->icy},
                    {"bytes", conn->bytes.load()},
                    {"age_ms", ms_since(conn->since)}});
  }
  s["open_streams"] = std::move(open);
  s["last_share"] = last_share_ ? *last_share_ : Json(nullptr);
  return s;
}

}  // namespace standin
