// The stream relay: a small HTTP/1.1 server on 127.0.0.1 through which the page plays every
// station. It fetches a station's live MP3 stream from the service without in-band metadata and
// copies it to the page with a wildcard cross-origin header, so the page can read the samples.
//
// Every request must name the relay's key, a secret made afresh for each run, as the first part of
// its path ("/<key>/live/zuna"); the page learns it with the address (stream_proxy_base). Without
// it any local program, or any web page in the user's browser, could take the stream over with one
// request, since the newest stream wins.
//
// Threads: start_stream_proxy() runs once on the main thread during set-up. The server then has
// its accept thread, which also waits for every new connection's request and answers preflights
// and refusals itself; one thread per stream request that names the key (at most kMaxConnections
// at once; more are closed at once); and a one-shot warm-up thread. A connection that never asks,
// or asks without the key, holds no thread and no slot. Relays share only STREAM_GENERATION; the
// newest relay to start streaming wins.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "kovrix_config.h"

namespace kovrix::proxy {

// The bound port, 0 until the listener is bound. Written once during start-up.
extern std::atomic<uint16_t> PROXY_PORT;
// The program's listening socket while its accept thread runs, else -1.
extern std::atomic<int> PROXY_LISTENER;
// Bumped by every relay that starts streaming; a relay streams only while it still holds the
// latest value.
extern std::atomic<uint64_t> STREAM_GENERATION;

// Tried in order on 127.0.0.1 before letting the system choose (the build configuration's relay
// ports). The page's built-in default is the first one, so it matters.
inline constexpr auto kDefaultPorts = config::kRelayPorts;

// Binds, records PROXY_PORT, starts the accept thread and the warm-up, and logs the address.
// Returns the port, or the failure text for set-up to log. The warm-up's request waits
// kProgramWarmUpDelayMs first.
Result<uint16_t> start_stream_proxy();

// How long the program's warm-up waits before its request. The relay starts before the window, and
// the warm-up's first request opens the HTTP library: its loading and its TLS set-up took the
// processor and the loader's lock from the window and the web engine's processes while they
// started, 15-30 ms of every start (bench/RESULTS.md). By now the window has its first frame, and
// no listener presses Play that soon after start (a stream request that comes first makes its own
// connection).
inline constexpr int kProgramWarmUpDelayMs = 1000;

// At exit: stops accepting (the accept thread ends, PROXY_PORT is 0 again). Relays already
// streaming are not waited for; they end with the process. A warm-up still waiting is skipped.
void stop_stream_proxy();

// "http://127.0.0.1:<port>/<key>" while the server runs, else "". Never fails.
std::string stream_proxy_base();

// Where the relay looks for a stream. The running program always uses from_config().
struct Upstreams {
  std::string origin;         // service origin, scheme://host[:port]
  std::string stream_server;  // the service's stream server, scheme://host:port
  std::string local_server;   // a stream server on this machine
  static Upstreams from_config();
  // The addresses tried for a mount, in order.
  std::vector<std::string> candidates(std::string_view mount) const;
};

// How long the relay waits for an upstream, per candidate.
struct RelayLimits {
  long connect_timeout_ms = 5000;
  long read_timeout_ms = 30000;  // the longest silence, in the head or the body
  // From the candidate's start to the end of its final response head, however the upstream trickles.
  long head_timeout_ms = 15000;
};

// Writes the whole answer for a stream request (the stream, or a 502) to the page connection.
// Returns success, or the failure text the connection handler logs. Does not close page_fd. A page
// that hangs up before the stream starts ends the relay at once, with success.
Status relay_stream(int page_fd, const std::string& mount, const Upstreams& upstreams,
                    const RelayLimits& limits = {});

// One GET to the origin's first stream so name resolution and TLS are warm before the first play.
// Logs nothing and records nothing.
void warm_up_upstream(const Upstreams& upstreams);

// ---- Request parsing (pure; the fuzz target drives it) ----

enum class RequestKind { Options, Head, Stream };

struct ParsedRequest {
  RequestKind kind = RequestKind::Stream;
  std::string line;                  // the request line, decoded
  std::string target;                // second word of the line, "/" when absent
  std::optional<std::string> mount;  // stream requests with a valid mount only
};

// Decodes bytes as UTF-8, replacing each invalid sequence by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// The mount a target names, or nothing when the target is a bad path.
std::optional<std::string> mount_from_target(std::string_view target);
// Everything the server takes from the one read of a request.
ParsedRequest parse_request(std::string_view bytes);
// The target without its leading "/<key>", or nothing when the target does not begin with "/<key>"
// followed by "/", "?" or its end.
std::optional<std::string> target_under_key(std::string_view target, std::string_view key);

// ---- Server with explicit options (tests and benchmarks; the program uses start_stream_proxy) ----

struct ServerOptions {
  std::vector<uint16_t> ports{std::begin(kDefaultPorts), std::end(kDefaultPorts)};
  Upstreams upstreams = Upstreams::from_config();
  bool warm_up = true;
  int warm_up_delay_ms = 0;  // the warm-up's wait before its request; a stop_stream_proxy meanwhile skips it
  std::string key;  // the secret every request names; empty: a fresh random one
  RelayLimits limits;
};

// Stream requests served at once; the page needs a handful (a stream, the one it replaces, a
// retry or two).
inline constexpr int kMaxConnections = 16;
// How long a new connection may take to send its request line.
inline constexpr int kRequestWaitMs = 2000;

// Starts one more server like start_stream_proxy does, but leaves PROXY_PORT alone.
Result<uint16_t> start_server(const ServerOptions& options);

}  // namespace kovrix::proxy
