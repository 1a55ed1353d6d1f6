// Stands in for a program the updater starts: ends at once with KOVRIX_CHILD_EXIT's code when set,
// else waits half a minute (long enough to be renamed and replaced while it runs).
#include <windows.h>

#include <cstdlib>

int main() {
  if (const char* code = std::getenv("KOVRIX_CHILD_EXIT")) return std::atoi(code);
  Sleep(30000);
  return 0;
}
