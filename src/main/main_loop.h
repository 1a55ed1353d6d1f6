// The system's event loop as app.cpp drives it. Main thread only.
#pragma once

namespace kovrix::main_loop {

// Runs the loop until it is ended by end_after.
void run();

// Whether run is running now.
bool running();

// Ends the running loop after ms milliseconds of running it.
void end_after(unsigned ms);

}  // namespace kovrix::main_loop
