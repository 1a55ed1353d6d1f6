/*
 * Reads one HTTP/1.x request from a socket and supplies the pieces for writing its answer.
 * read_request collects bytes through read_more until the head is complete, splits it into request
 * line and headers, then takes the body by chunks or by Content-Length within a limit that depends
 * on the path. Failures come back as a ReadStatus, and the Request may then be partly filled. A
 * connection carries one request: bytes after it are dropped, and answer_head announces the close.
 * The form and URL helpers work on plain text and touch no socket.
 */
#include "http.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace standin {
namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool is_token_char(char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  // strchr also finds the terminating zero of its list, so without the first test a NUL byte would
  // count as a token character.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads more bytes into `buf`; false on close, error or time-out (status set).
bool read_more(int fd, std::string& buf, ReadStatus& status) {
  char chunk[8192];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) {
      status = ReadStatus::closed;
      return false;
    }
    // A signal that interrupts the wait is not an error, so the read is tried again.
    if (errno == EINTR) continue;
    // On a blocking socket these two codes mean that its receive time-out ran out.
    status = (errno == EAGAIN || errno == EWOULDBLOCK) ? ReadStatus::timed_out : ReadStatus::closed;
    return false;
  }
}

// Accepts digits only, with no sign or spaces, and leaves `out` alone on failure. Fifteen hex
// digits make 60 bits, so the sum cannot overflow a 64-bit size_t; leading zeros count towards the
// fifteen. In base 16, "1a" gives 26.
bool parse_size(std::string_view s, int base, std::size_t& out) {
  if (s.empty() || s.size() > 15) return false;
  std::size_t v = 0;
  for (char c : s) {
    int d = base == 16 ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return false;
    v = v * static_cast<std::size_t>(base) + static_cast<std::size_t>(d);
  }
  out = v;
  return true;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view lower_name) const {
  // Names were stored in lower case by read_request, so the name asked for must be lower case too.
  // Of repeated headers the first wins.
  for (const auto& [k, v] : headers) {
    if (k == lower_name) return v;
  }
  return std::nullopt;
}

Pairs Request::params() const { return parse_form(query); }

ReadStatus read_request(int fd, Request& out, std::size_t max_head,
                        std::size_t (*body_limit_for)(std::string_view path)) {
  std::string buf;
  std::size_t head_end = std::string::npos;
  ReadStatus status = ReadStatus::ok;
  while (head_end == std::string::npos) {
    // Tested before each read, so the buffer can pass the limit by at most one chunk of 8192
    // bytes.
    if (buf.size() > max_head) return ReadStatus::head_too_large;
    if (!read_more(fd, buf, status)) {
      // A peer that sent nothing at all simply went away.
      if (buf.empty() && status == ReadStatus::closed) return ReadStatus::closed;
      return status == ReadStatus::timed_out ? ReadStatus::timed_out : ReadStatus::closed;
    }
    // Tolerate leading empty lines before the request line.
    while (buf.starts_with("\r\n")) buf.erase(0, 2);
    // The whole buffer is searched again, because the blank line may arrive split between two
    // reads.
    head_end = buf.find("\r\n\r\n");
  }
  // Needed besides the test in the loop: the read that brings the end of the head may also be the
  // one that passes the limit.
  if (head_end > max_head) return ReadStatus::head_too_large;
  // `head` and the views cut from it point into `buf`, which must not change from here on. Later
  // reads therefore go into `rest`, a separate copy of what followed the head.
  std::string_view head(buf.data(), head_end);
  std::string rest = buf.substr(head_end + 4);

  // Request line: METHOD SP TARGET SP HTTP/x.y
  std::size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  std::size_t sp1 = line.find(' ');
  // Without a first space the search is skipped, as npos + 1 would wrap to 0 and start again at
  // the beginning.
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0) return ReadStatus::bad_request;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Takes all that follows the second space, so a target with a space in it fails the version
  // test: "GET /a b HTTP/1.1" gives "b HTTP/1.1".
  std::string_view version = line.substr(sp2 + 1);
  if (!std::all_of(method.begin(), method.end(), is_token_char)) return ReadStatus::bad_request;
  if (target.empty() || target.front() != '/') return ReadStatus::bad_request;
  if (!version.starts_with("HTTP/1.")) return ReadStatus::bad_request;
  // The cast keeps bytes from 0x80 up from looking negative, so they pass while spaces and control
  // characters are refused.
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return ReadStatus::bad_request;
  }
  out.method = std::string(method);
  out.target = std::string(target);
  out.version = std::string(version);
  // Path and query stay percent-encoded here: "/a%20b?x=1" gives the path "/a%20b" and the query
  // "x=1".
  std::size_t q = target.find('?');
  out.path = std::string(target.substr(0, q));
  out.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));

  // Header lines.
  std::size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    // The last header has no line break within `head`, which ends just before the blank line.
    if (next == std::string_view::npos) next = head.size();
    std::string_view h = head.substr(pos, next - pos);
    pos = next + 2;
    if (h.empty()) continue;
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return ReadStatus::bad_request;
    std::string_view name = h.substr(0, colon);
    // A space is no token character, so this refuses a space before the colon as well as a folded
    // line that continues the header above.
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return ReadStatus::bad_request;
    out.headers.emplace_back(lower(name), std::string(trim(h.substr(colon + 1))));
  }

  // Body.
  std::size_t limit = body_limit_for(out.path);
  // Looked at before Content-Length, which is ignored when the body is chunked.
  auto te = out.header("transfer-encoding");
  if (te && lower(*te).find("chunked") != std::string::npos) {
    std::string body;
    // `p` is the offset in `rest` of the next unread byte. It is an index and not a pointer
    // because read_more can move the buffer as it grows.
    std::size_t p = 0;
    for (;;) {
      std::size_t line_end;
      while ((line_end = rest.find("\r\n", p)) == std::string::npos) {
        // A size line is short, so more than 1024 bytes without a line break are refused instead
        // of being collected without end.
        if (rest.size() - p > 1024) return ReadStatus::bad_request;
        if (!read_more(fd, rest, status)) return status == ReadStatus::timed_out ? status : ReadStatus::bad_request;
      }
      std::string_view size_line(rest.data() + p, line_end - p);
      // Drops a chunk extension: "1a;name=x" is read as "1a", 26 bytes.
      size_line = size_line.substr(0, size_line.find(';'));
      std::size_t size = 0;
      if (!parse_size(trim(size_line), 16, size)) return ReadStatus::bad_request;
      p = line_end + 2;
      if (size == 0) break;  // trailers, if any, are not read: the answer closes the connection
      // Judged from the announced size, before the chunk's data is waited for.
      if (body.size() + size > limit) return ReadStatus::body_too_large;
      // The 2 stands for the line break that closes the chunk. For "5\r\nhello\r\n" the data
      // starts at p = 3, so 3 + 5 + 2 = 10 bytes are needed and the next size line starts at 10.
      while (rest.size() < p + size + 2) {
        if (!read_more(fd, rest, status)) return status == ReadStatus::timed_out ? status : ReadStatus::bad_request;
      }
      body.append(rest, p, size);
      p += size + 2;
    }
    out.body = std::move(body);
    return ReadStatus::ok;
  }
  // A request with neither header has no body and still ends in ok.
  if (auto cl = out.header("content-length")) {
    std::size_t length = 0;
    if (!parse_size(*cl, 10, length)) return ReadStatus::bad_request;
    if (length > limit) return ReadStatus::body_too_large;
    while (rest.size() < length) {
      if (!read_more(fd, rest, status)) return status == ReadStatus::timed_out ? status : ReadStatus::bad_request;
    }
    // Cuts off bytes that came after the announced length.
    rest.resize(length);
    out.body = std::move(rest);
  }
  return ReadStatus::ok;
}

// Follows the form rules, where a plus is a space: "a%2Bb+c" becomes "a+b c". A percent sign
// without two hex digits behind it stays as it is, so "50%" is unchanged.
std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Leaves the same characters bare as JavaScript's encodeURIComponent and escapes the rest byte by
// byte. A space becomes %20, not a plus, and a two-byte UTF-8 letter becomes two escapes.
std::string url_encode_component(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c != 0 && std::strchr("-_.!~*'()", c) != nullptr)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Splits first and decodes afterwards, so an escaped & or = stays part of its name or value. Only
// the first = divides a pair: "a=1&&b&k=x=y" gives a with "1", b with an empty value and k with
// "x=y".
Pairs parse_form(std::string_view text) {
  Pairs out;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(url_decode(part), std::string());
    } else {
      out.emplace_back(url_decode(part.substr(0, eq)), url_decode(part.substr(eq + 1)));
    }
  }
  return out;
}

// The first match wins. A name present without a value gives an empty string, which differs from
// nullopt for an absent one.
std::optional<std::string> find_param(const Pairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs) {
    if (k == name) return v;
  }
  return std::nullopt;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; otherwise SIGPIPE would by default end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Part of the data may already be on its way when this returns false, so the answer cannot be
    // started anew on the same socket.
    return false;
  }
  return true;
}

std::string status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Clients go by the number, so an unlisted code just gets a neutral word.
    default: return "Status";
  }
}

std::string answer_head(const Answer& a, std::size_t body_length) {
  std::string h = "HTTP/1.1 " + std::to_string(a.status) + " " + status_text(a.status) + "\r\n";
  if (!a.content_type.empty()) h += "Content-Type: " + a.content_type + "\r\n";
  // HTTP forbids Content-Length on a 204, which has no body.
  if (a.status != 204) h += "Content-Length: " + std::to_string(body_length) + "\r\n";
  h += "Access-Control-Allow-Origin: *\r\n";
  h += "Cache-Control: no-cache, no-store\r\n";
  h += "Connection: close\r\n";
  // Added as they stand after the fixed ones, so they must hold no line breaks, and a name used
  // above would appear twice rather than be replaced.
  for (const auto& [k, v] : a.extra_headers) h += k + ": " + v + "\r\n";
  h += "\r\n";
  return h;
}

// Goes through the source once, so the ampersands it writes are not escaped again; a second call
// on the result would do that. Both kinds of quotes are covered, which lets the text stand inside
// a quoted attribute.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace standin
