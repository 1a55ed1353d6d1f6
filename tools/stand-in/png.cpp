/*
 * Turns a station number and a track key into a square picture, and packs RGB pixels into a PNG
 * with zlib doing the compression and checksums. A hash of both inputs picks two colours,
 * render_cover paints a pixel buffer from them, and encode_png or encode_jpeg turns that buffer
 * into a file held in a string. Nothing is stored between calls, so equal inputs give equal
 * pixels.
 */
#include "png.h"

#include <zlib.h>

#include <cmath>
#include <stdexcept>

namespace standin {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// The length field counts the data alone, while the checksum covers the four type letters plus the
// data. `type` must therefore have at least four characters.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  out += typed;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Hue may exceed 360 and is folded back. For h = 450, fmod gives 90 and hp is 1.5, so x is half of
// c: red gets x, green gets c, and m lifts all three channels.
void hsv_to_rgb(double h, double s, double v, std::uint8_t out[3]) {
  double c = v * s;
  double hp = std::fmod(h, 360.0) / 60.0;
  double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  if (hp < 1) { r = c; g = x; }
  else if (hp < 2) { r = x; g = c; }
  else if (hp < 3) { g = c; b = x; }
  else if (hp < 4) { g = x; b = c; }
  else if (hp < 5) { r = x; b = c; }
  else { r = c; b = x; }
  double m = v - c;
  out[0] = static_cast<std::uint8_t>(std::lround((r + m) * 255));
  out[1] = static_cast<std::uint8_t>(std::lround((g + m) * 255));
  out[2] = static_cast<std::uint8_t>(std::lround((b + m) * 255));
}

}  // namespace

std::string encode_png(int width, int height, const std::vector<std::uint8_t>& rgb) {
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    throw std::invalid_argument("bad image size");
  }
  std::string raw;
  std::size_t row = static_cast<std::size_t>(width) * 3;
  raw.reserve((row + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter: none
    raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<std::size_t>(y) * row, row);
  }
  // compressBound gives the worst case; compress2 then stores the real size in packed_size, and
  // the string is cut to it.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK) {
    throw std::runtime_error("zlib compress failed");
  }
  packed.resize(packed_size);

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_u32(ihdr, static_cast<std::uint32_t>(width));
  put_u32(ihdr, static_cast<std::uint32_t>(height));
  // The explicit length 5 is needed because the bytes contain zeros, at which a plain C string
  // would end.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter variants, no interlace
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", std::string());
  return out;
}

CoverColours cover_colours(int sid, std::string_view key) {
  // The line break keeps the two parts apart, so station 1 with key "2x" and station 12 with key
  // "x" hash different text.
  std::uint64_t h = fnv1a(std::to_string(sid) + "\n" + std::string(key));
  double hue = static_cast<double>(h % 360);
  // The second hue lies 60 to 239 degrees further on, which keeps the two colours distinct.
  double shift = 60.0 + static_cast<double>((h >> 16) % 180);
  double sat = 0.55 + static_cast<double>((h >> 32) % 40) / 100.0;
  CoverColours c{};
  hsv_to_rgb(hue, sat, 0.92, c.a);
  hsv_to_rgb(hue + shift, sat, 0.45, c.b);
  return c;
}

std::vector<std::uint8_t> render_cover(int sid, std::string_view key, int size) {
  CoverColours c = cover_colours(sid, key);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 3);
  double centre = (size - 1) / 2.0;
  double radius = size * 0.28;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Runs from 0 at the top left to 1 at the bottom right: with size 128, x + y reaches 254 and
      // the divisor is 254.
      double t = static_cast<double>(x + y) / (2.0 * (size - 1));
      double dx = x - centre, dy = y - centre;
      bool disc = dx * dx + dy * dy <= radius * radius;
      std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 3;
      for (int ch = 0; ch < 3; ++ch) {
        double v = c.a[ch] * (1 - t) + c.b[ch] * t;
        // The weights sum to at most 1, so the value stays within 0 to 255.
        if (disc) v = c.b[ch] * 0.6 + c.a[ch] * 0.4 * t;
        px[i + static_cast<std::size_t>(ch)] = static_cast<std::uint8_t>(std::lround(v));
      }
    }
  }
  return px;
}

std::string render_cover_png(int sid, std::string_view key, int size) {
  return encode_png(size, size, render_cover(sid, key, size));
}

std::string render_cover_jpeg(int sid, std::string_view key, int size) {
  return encode_jpeg(size, size, render_cover(sid, key, size), 90);
}

}  // namespace standin
