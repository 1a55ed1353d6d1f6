// The six stations the stand-in broadcasts, with their sound and their track lists.
#pragma once

#include <string>
#include <vector>

#include "audio.h"

namespace standin {

struct Station {
  int sid;
  std::string mount;
  std::string name;
  std::string genre;
  Voice voice;
  int listeners;  // what nowplaying and stats report (changeable through the control API)
  int max_listeners;
  std::vector<std::string> titles;
  bool jpeg_covers = false;  // now-playing points at JPEG covers (&fmt=jpg) instead of PNG
};

const std::vector<Station>& station_table();

}  // namespace standin
