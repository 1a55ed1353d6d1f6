/*
 * Computes the length of a Layer III frame from its header and uses it to hop from frame to frame.
 * The scan first looks for a place where three headers follow one another, then walks on until the
 * data ends or a header is missing.
 */
#include "support/mp3_frames.h"

namespace kovrix::test {

// Reads the first three bytes at p, which the caller must make sure exist. FF FB 90 is MPEG-1
// Layer III at 128 kbps and 44100 Hz without padding: 144 * 128 * 1000 / 44100 gives 417 bytes,
// and 418 with the padding bit set.
size_t mp3_frame_length(const unsigned char* p) {
  static const int kBitrateV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1};
  static const int kBitrateV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1};
  static const int kRate[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  int version = (p[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  int layer = (p[1] >> 1) & 3;    // 1: Layer III
  int bitrate_index = (p[2] >> 4) & 15;
  int rate_index = (p[2] >> 2) & 3;
  int padding = (p[2] >> 1) & 1;
  if (version == 1 || layer != 1 || rate_index == 3) return 0;
  int kbps = version == 3 ? kBitrateV1[bitrate_index] : kBitrateV2[bitrate_index];
  if (kbps <= 0) return 0;  // free format and the forbidden index are not used by live encoders
  int rate = kRate[version == 3 ? 0 : version == 2 ? 1 : 2][rate_index];
  int per_frame = version == 3 ? 144 : 72;
  return static_cast<size_t>(per_frame * kbps * 1000 / rate + padding);
}

Mp3Scan scan_mp3_frames(std::string_view bytes) {
  Mp3Scan scan;
  auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  // Audio data can look like a header by chance, so one match proves little. Only the headers must
  // lie inside the data; the last frame's body may be cut.
  auto chained = [&](size_t at, int count) {
    for (int i = 0; i < count; ++i) {
      if (at + 4 > n) return false;
      size_t len = mp3_frame_length(b + at);
      if (len == 0) return false;
      at += len;
    }
    return true;
  };
  size_t pos = 0;
  while (pos + 4 <= n && !chained(pos, 3)) ++pos;
  if (pos + 4 > n) return scan;
  scan.found = true;
  scan.first_frame = pos;
  while (pos + 4 <= n) {
    size_t len = mp3_frame_length(b + pos);
    if (len == 0) {
      scan.broken = true;
      scan.broken_at = pos;
      return scan;
    }
    // A cut last frame is not counted and moves pos past the end. With 417-byte frames in 1000
    // bytes, the frames at 0 and 417 count, the one at 834 does not, and broken stays false.
    if (pos + len <= n) ++scan.frames;
    pos += len;
  }
  return scan;
}

}  // namespace kovrix::test
