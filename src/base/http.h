// Blocking HTTP over libcurl: a fresh handle per request, no proxy from the environment,
// at most 5 redirects, no connection reuse. Never call from the main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kovrix::http {

struct Request {
  std::string url;
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value", sent in this order
  std::string body;                  // sent when method is POST
  long connect_timeout_ms = 5000;
  long read_timeout_ms = 10000;      // longest silence once connected (head and body bytes count)
  long total_timeout_ms = 0;         // the whole request, connect included; 0: no limit
  size_t max_body = 16u << 20;       // the body is cut here; truncated is set
  // When set, the body goes here piece by piece instead of into Response::body (max_body still
  // counts); answering false stops the transfer with an error.
  std::function<bool(std::string_view)> body_sink;
  // Redirects are followed only to the origin (scheme, host, port) of `url`: what the service
  // answers must come from the service, never from wherever it points.
  bool same_origin_redirects = false;
};

struct Response {
  long status = 0;
  std::string content_type;  // as sent, without trimming parameters
  std::string body;
  bool truncated = false;
};

// Error text: libcurl's description of the failure ("Couldn't connect to server", ...), or ours for
// the time limits and a refused redirect.
Result<Response> fetch(const Request& req);

}  // namespace kovrix::http
