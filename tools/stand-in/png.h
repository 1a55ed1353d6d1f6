// Cover pictures: a small PNG (or JPEG) per (station, track key) so that each track has its own colours.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// 8-bit RGB, rows top to bottom, `rgb.size() == width * height * 3`.
std::string encode_png(int width, int height, const std::vector<std::uint8_t>& rgb);
std::string encode_jpeg(int width, int height, const std::vector<std::uint8_t>& rgb, int quality);

struct CoverColours {
  std::uint8_t a[3];
  std::uint8_t b[3];
};

CoverColours cover_colours(int sid, std::string_view key);
// A two-colour diagonal gradient with a disc in the middle, `size` by `size` pixels.
std::vector<std::uint8_t> render_cover(int sid, std::string_view key, int size);
std::string render_cover_png(int sid, std::string_view key, int size);
std::string render_cover_jpeg(int sid, std::string_view key, int size);

}  // namespace standin
