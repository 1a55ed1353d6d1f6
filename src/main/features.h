// Every feature's life in one table: started in table order during set-up, stopped in reverse order
// at exit. One failure policy: a failed start of a required feature stops the program (after the
// features already started are stopped again); any other failed start is logged and set-up goes on.
// Main thread only.
#pragma once

#include <string>

#include "base/result.h"

namespace kovrix {

struct Feature {
  const char* name;
  Status (*start)();  // a failure carries the log line (or, for a required
                      // feature, the fatal text)
  void (*stop)();     // null: nothing outlives the process that needs releasing
  bool required;
};

// Starts the relay ahead of the others, before the page loads, and answers its address ("" when it
// could not start: start_features then tries again and logs why). The page is given the address
// with its bridge and sends its first request to the relay while it is still drawing.
std::string start_relay_before_page();

// Starts every feature of the program's table. Fails with the text of a required feature that could
// not start; everything started so far has been stopped again by then.
Status start_features();

// Stops the started features in reverse order. Once; later calls do nothing.
void stop_features();

}  // namespace kovrix
