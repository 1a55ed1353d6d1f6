// Minimal HTTP/1.x server-side pieces: reading one request from a socket, query decoding and
// writing answers. Every answer closes its connection, so there is no keep-alive state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as sent: path plus query
  std::string path;
  std::string query;   // without the "?"
  std::string version;
  Pairs headers;       // names in lower case, values trimmed
  std::string body;

  std::optional<std::string> header(std::string_view lower_name) const;
  Pairs params() const;  // decoded query parameters, in order
};

enum class ReadStatus { ok, closed, bad_request, head_too_large, body_too_large, timed_out };

// Reads one request head and its body (Content-Length or chunked). Head size is capped at
// `max_head`; the body cap is chosen from the path by `body_limit_for`.
ReadStatus read_request(int fd, Request& out, std::size_t max_head,
                        std::size_t (*body_limit_for)(std::string_view path));

// Decodes "%XX" and "+" (form encoding). Malformed escapes are kept as they are.
std::string url_decode(std::string_view text);
std::string url_encode_component(std::string_view text);
Pairs parse_form(std::string_view text);
std::optional<std::string> find_param(const Pairs& pairs, std::string_view name);

// Writes all bytes; false when the peer is gone or the send timed out. Never raises SIGPIPE.
bool send_all(int fd, std::string_view data);

struct Answer {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";  // empty: no Content-Type line
  Pairs extra_headers;
  std::string body;
};

std::string status_text(int status);
// Head of a complete answer (with Content-Length of `body_length`), ended by the blank line.
std::string answer_head(const Answer& a, std::size_t body_length);

std::string html_escape(std::string_view text);

}  // namespace standin
