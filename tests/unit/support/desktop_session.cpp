/*
 * Starts Xvfb and dbus-daemon as child processes, learns their addresses through a pipe and
 * exports them in the environment, where X and D-Bus clients look. The rest serves tests that run
 * on that desktop: polling a condition while the GLib main loop turns, running programs,
 * journalling events and handing out temporary directories. Call use_own_desktop() before anything
 * connects to a display or bus.
 */
#include "support/desktop_session.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/events.h"

namespace kovrix::test {
namespace {

// Set only after both servers are up, so a child that inherits it along with both addresses can
// skip starting its own.
constexpr const char* kMarker = "KOVRIX_TEST_OWN_DESKTOP";

// Starts argv with fd 3 as the write end of a pipe and reads one line from it: Xvfb writes its
// display number there once it accepts clients, dbus-daemon its address once it listens.
bool start_and_read(const std::vector<std::string>& argv, std::string& line) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The server goes when the test process goes, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect no signal would come, so a changed parent pid
    // ends the child here.
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    if (fds[1] != 3) {
      dup2(fds[1], 3);
      close(fds[1]);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // Without closing the parent's copy of the write end, a server that exits early would never give
  // end of file, and the read below would hang.
  close(fds[1]);
  line.clear();
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  return !line.empty();
}

std::vector<std::string>& temp_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void remove_temp_dirs() {
  for (const auto& d : temp_dirs()) run_program({"rm", "-rf", d});
}

}  // namespace

bool use_own_desktop() {
  static bool ready = false;
  if (ready) return true;
  if (std::getenv(kMarker) && std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    return ready = true;
  std::string display;
  if (!start_and_read(
          {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
          display)) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return false;
  }
  std::string bus;
  if (!start_and_read({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, bus)) {
    std::fprintf(stderr, "dbus-daemon did not start\n");
    return false;
  }
  setenv("DISPLAY", (":" + display).c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  setenv(kMarker, "1", 1);
  return ready = true;
}

bool spin_until(const std::function<bool()>& pred, int limit_ms) {
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(limit_ms) * 1000;
  while (!pred()) {
    // One last look after the deadline, so a condition met by the final iteration still counts.
    if (g_get_monotonic_time() > end) return pred();
    // The iteration does not block; the 2 ms sleep keeps an idle loop from spinning at full speed.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

int run_program(const std::vector<std::string>& argv) {
  std::vector<gchar*> args;
  for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);
  gint status = 0;
  GError* err = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                    &status, &err)) {
    if (err) g_error_free(err);
    return -1;
  }
  // A program killed by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

EventRecorder::EventRecorder() {
  set_event_sink([this](const std::string& name, const std::string& payload) {
    journal_.push_back("event:" + name + ":" + payload);
  });
}

EventRecorder::~EventRecorder() { set_event_sink(nullptr); }

int EventRecorder::count(const std::string& name) const { return static_cast<int>(payloads(name).size()); }

std::vector<std::string> EventRecorder::payloads(const std::string& name) const {
  std::vector<std::string> out;
  // The closing colon makes the name match whole: "open" does not pick up "open-settings". Colons
  // inside the payload survive, as only the prefix is cut.
  std::string prefix = "event:" + name + ":";
  for (const auto& e : journal_)
    if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
  return out;
}

std::string make_temp_dir() {
  GError* err = nullptr;
  gchar* dir = g_dir_make_tmp("kovrix-desktop-XXXXXX", &err);
  if (!dir) {
    if (err) g_error_free(err);
    return {};
  }
  std::string out = dir;
  g_free(dir);
  // Registered once, with the first directory. The call to temp_dirs() has built the static vector
  // by then, so the handler runs before the vector is destroyed.
  if (temp_dirs().empty()) std::atexit(remove_temp_dirs);
  temp_dirs().push_back(out);
  return out;
}

}  // namespace kovrix::test
