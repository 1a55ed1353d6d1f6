/*
 * Synthesises a station's tone, encodes it to MP3 with LAME and cuts from the middle a run of
 * whole frames that can be repeated without a seam. Loop::encode does it in one pass: it sets up
 * the encoder, computes the samples, encodes and flushes into one buffer, then steps from header
 * to header with mp3_frame_length to find where frames start. The kept bytes and their offsets are
 * what the Loop later serves frame by frame. An encoder failure or too few frames ends in an
 * exception, so no half-built Loop gets out.
 */
#include "audio.h"

#include <lame/lame.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace standin {
namespace {

// Lets unique_ptr close the encoder on each way out of encode(), the throwing ones included.
struct LameDeleter {
  void operator()(lame_global_flags* g) const { lame_close(g); }
};

// Frames encoded before and after the loop, so the kept frames see the same signal on both
// sides (encoder delay and window overlap) and join up seamlessly.
constexpr int kPadFrames = 8;

// `phase` is in seconds since the beat, not a fraction of it: 0.01 gives 0.5 * 0.95, about 0.48,
// and 0.2 gives about 0.37.
double envelope(double phase) {  // one pluck: 20 ms attack, exponential decay
  double attack = std::min(1.0, phase / 0.02);
  return attack * std::exp(-phase * 5.0);
}

}  // namespace

std::size_t mp3_frame_length(const unsigned char* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  int version = (p[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  int layer = (p[1] >> 1) & 3;    // 1: Layer III
  int bitrate_index = (p[2] >> 4) & 15;
  int rate_index = (p[2] >> 2) & 3;
  int padding = (p[2] >> 1) & 1;
  // Refuses the reserved version and sample rate, the other layers, and the bitrate indexes 0
  // (free format) and 15 (invalid), for which no length can be computed.
  if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
  static const int kbps_v1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kbps_v2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int rates_v1[] = {44100, 48000, 32000};
  int rate = rates_v1[rate_index];
  if (version == 2) rate /= 2;
  if (version == 0) rate /= 4;
  int kbps = version == 3 ? kbps_v1[bitrate_index] : kbps_v2[bitrate_index];
  int coefficient = version == 3 ? 144 : 72;
  // At 128 kb/s and 44.1 kHz, 144 * 128000 / 44100 is cut to 417 bytes, or 418 with the padding
  // byte.
  return static_cast<std::size_t>(coefficient * kbps * 1000 / rate + padding);
}

Loop Loop::encode(const Voice& voice) {
  std::unique_ptr<lame_global_flags, LameDeleter> gfp(lame_init());
  if (!gfp) throw std::runtime_error("lame_init failed");
  lame_set_in_samplerate(gfp.get(), kSampleRate);
  lame_set_out_samplerate(gfp.get(), kSampleRate);
  lame_set_num_channels(gfp.get(), 2);
  lame_set_mode(gfp.get(), STEREO);
  lame_set_VBR(gfp.get(), vbr_off);
  lame_set_brate(gfp.get(), kBitrate / 1000);
  // An info tag would be a frame of its own at the start and shift the count of padding frames by
  // one.
  lame_set_bWriteVbrTag(gfp.get(), 0);
  lame_set_disable_reservoir(gfp.get(), 1);
  lame_set_quality(gfp.get(), 5);
  if (lame_init_params(gfp.get()) < 0) throw std::runtime_error("lame_init_params failed");

  const int total_frames = kFrames + 2 * kPadFrames;
  const int n = total_frames * kSamplesPerFrame;
  const double loop_seconds = static_cast<double>(kFrames) * kSamplesPerFrame / kSampleRate;
  std::vector<short> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
  const double two_pi = 2.0 * std::numbers::pi;
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kSampleRate;
    // Seconds since the last beat. With 4 beats in 2.56 s a beat lasts 0.64 s, so t = 1.0 is
    // 1.5625 beats and gives 0.5625 * 0.64 = 0.36 s.
    double beat_phase = std::fmod(t * voice.beats_per_loop / loop_seconds, 1.0) * loop_seconds / voice.beats_per_loop;
    double main = 0.30 * std::sin(two_pi * voice.main_hz * t);
    double second = 0.12 * envelope(beat_phase) * std::sin(two_pi * voice.second_hz * t);
    double l = main + second * 0.8;
    double r = main + second;
    // The peak is at most 0.30 + 0.12 = 0.42 of full scale, so the cast to short cannot overflow.
    left[static_cast<std::size_t>(i)] = static_cast<short>(std::lround(l * 32767.0));
    right[static_cast<std::size_t>(i)] = static_cast<short>(std::lround(r * 32767.0));
  }

  // LAME's worst case for n samples is 1.25 * n + 7200 bytes; the rest is spare room for the
  // flush, which writes behind the encoded data.
  std::vector<unsigned char> out(static_cast<std::size_t>(n) * 5 / 4 + 7200 + 16384);
  int written = lame_encode_buffer(gfp.get(), left.data(), right.data(), n, out.data(), static_cast<int>(out.size()));
  if (written < 0) throw std::runtime_error("lame_encode_buffer failed");
  int flushed = lame_encode_flush(gfp.get(), out.data() + written, static_cast<int>(out.size()) - written);
  if (flushed < 0) throw std::runtime_error("lame_encode_flush failed");
  std::size_t size = static_cast<std::size_t>(written + flushed);

  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos + 4 <= size;) {
    std::size_t len = mp3_frame_length(out.data() + pos);
    if (len == 0 || pos + len > size) break;
    starts.push_back(pos);
    pos += len;
  }
  // Frame 8 + 98 = 106 must exist too, since its start marks the end of the kept run; hence at
  // least 107 starts.
  if (starts.size() < static_cast<std::size_t>(kFrames + kPadFrames + 1)) {
    throw std::runtime_error("encoder produced too few frames");
  }
  Loop loop;
  std::size_t first = starts[kPadFrames];
  std::size_t end = starts[kPadFrames + kFrames];
  loop.data_.assign(reinterpret_cast<const char*>(out.data()) + first, end - first);
  // Offsets count from the first kept frame, so they begin at 0. The closing one gives the last
  // frame its length by the same subtraction as the others.
  for (int i = 0; i < kFrames; ++i) loop.offsets_.push_back(starts[static_cast<std::size_t>(kPadFrames + i)] - first);
  loop.offsets_.push_back(end - first);
  return loop;
}

}  // namespace standin
