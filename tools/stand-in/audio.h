// Each station's sound: a short periodic signal encoded once to MP3 (128 kb/s, 44.1 kHz, stereo,
// no bit reservoir so every frame decodes on its own) and looped frame by frame for ever.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Voice {
  double main_hz;    // constant tone that identifies the station
  double second_hz;  // a fifth above, plucked in a rhythm
  int beats_per_loop;
};

class Loop {
public:
  static constexpr int kSampleRate = 44100;
  static constexpr int kSamplesPerFrame = 1152;
  static constexpr int kBitrate = 128000;
  // 98 frames = 2.56 s: every frequency that is a multiple of 25 Hz / 64 fits a whole number
  // of cycles into the loop, so the seam is inaudible.
  static constexpr int kFrames = 98;

  static double frame_seconds() { return static_cast<double>(kSamplesPerFrame) / kSampleRate; }

  // Throws std::runtime_error when the encoder fails.
  static Loop encode(const Voice& voice);

  std::size_t frames() const { return offsets_.size() - 1; }
  std::string_view frame(std::size_t i) const {
    i %= frames();
    return std::string_view(data_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }

private:
  std::string data_;
  std::vector<std::size_t> offsets_;  // frame starts, plus the end
};

// Length of an MPEG audio frame whose header starts at `p` (4 bytes), or 0 if it is no header.
std::size_t mp3_frame_length(const unsigned char* p);

}  // namespace standin
