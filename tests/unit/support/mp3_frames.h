// MPEG audio Layer III frame walking: tells whether a byte stream is nothing but chained frames.
#pragma once

#include <cstddef>
#include <string_view>

namespace kovrix::test {

struct Mp3Scan {
  size_t first_frame = 0;  // offset of the first of three chained frames (a stream may start mid-frame)
  size_t frames = 0;       // whole frames walked from there
  bool found = false;      // a chain of three frames was found at all
  bool broken = false;     // a byte that is not a frame header where the next frame must start
  size_t broken_at = 0;
};

// Length in bytes of the Layer III frame whose header starts at p, or 0 when it is not one.
size_t mp3_frame_length(const unsigned char* p);

// Walks frames from the first chain of three to the end; a cut last frame is fine.
Mp3Scan scan_mp3_frames(std::string_view bytes);

}  // namespace kovrix::test
