// A desktop of the test's own: a fresh X server (Xvfb) and a fresh D-Bus session bus for this test
// process, so key grabs, pointer buttons and bus names never collide with tests running beside it.
// Also the main-loop helpers and the event recorder the desktop tests share. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kovrix::test {

// Starts the X server and the bus once per process and exports DISPLAY and
// DBUS_SESSION_BUS_ADDRESS (a child test process re-uses its parent's). Both end with the process.
// Returns false (with a message on stderr) when either cannot be started.
bool use_own_desktop();

// Runs the default main context until pred() is true or limit_ms passed. Returns pred().
bool spin_until(const std::function<bool()>& pred, int limit_ms = 10000);

// Runs a program (searched on PATH) to its end; returns its exit status, or -1 when it could not run.
int run_program(const std::vector<std::string>& argv);

// Every host event delivered to the page side, in order: (name, payload JSON text).
class EventRecorder {
 public:
  // Installs itself as the event sink; the journal can also take other entries (see note()).
  EventRecorder();
  ~EventRecorder();
  void note(const std::string& entry) { journal_.push_back(entry); }
  // Entries "event:<name>:<payload>" and whatever note() added, in order.
  const std::vector<std::string>& journal() const { return journal_; }
  int count(const std::string& name) const;
  std::vector<std::string> payloads(const std::string& name) const;
  void clear() { journal_.clear(); }

 private:
  std::vector<std::string> journal_;
};

// A fresh directory under the system's temporary directory, removed with its contents at exit.
std::string make_temp_dir();

}  // namespace kovrix::test
