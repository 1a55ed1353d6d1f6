// Stands in for a program the updater starts. It does, in this order:
//   KOVRIX_CHILD_RESTART_AS=<path>  restarts as the program at path (that variable removed first)
//                                   and stays its watcher, as an updated program's restart does
//   KOVRIX_CHILD_LOG=<file>         appends the size of its own program file, one line per start
//   KOVRIX_CHILD_CONFIRM            confirms its start, as an updated program does
//   KOVRIX_CHILD_EXIT=<code>        ends at once with that code
// else it waits half a minute (long enough to be renamed and replaced while it runs).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/self_update.h"

int main() {
  using namespace kovrix;
  if (const char* target = std::getenv("KOVRIX_CHILD_RESTART_AS")) {
    std::string path = target;
    SetEnvironmentVariableW(L"KOVRIX_CHILD_RESTART_AS", nullptr);
    Status restarted = platform::restart_as(path);
    std::fprintf(stderr, "%s\n", restarted.error().c_str());
    return 9;
  }
  if (const char* log = std::getenv("KOVRIX_CHILD_LOG")) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(self, GetFileExInfoStandard, &data);
    if (FILE* f = std::fopen(log, "ab")) {
      std::fprintf(f, "%lu\n", data.nFileSizeLow);
      std::fclose(f);
    }
  }
  if (std::getenv("KOVRIX_CHILD_CONFIRM")) {
    auto self = platform::running_executable();
    if (!self) return 8;
    if (Status confirmed = platform::confirm_started(*self); !confirmed) {
      std::fprintf(stderr, "%s\n", confirmed.error().c_str());
      return 7;
    }
  }
  if (const char* code = std::getenv("KOVRIX_CHILD_EXIT")) return std::atoi(code);
  Sleep(30000);
  return 0;
}
