// The updater's file steps on Windows: the running program renamed aside, the new one moved into
// its place, started, and the previous one put back when the new one does not start.
#include "platform/self_update.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace kovrix;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh folder holding a copy of the stand-in program as "kovrix.exe".
struct Folder {
  fs::path dir, target;
  Folder() {
    dir = fs::temp_directory_path() / ("kovrix-update-" + std::to_string(GetCurrentProcessId()) + "-" +
                                       std::to_string(GetTickCount64()));
    fs::create_directories(dir);
    target = dir / "kovrix.exe";
    fs::copy_file(child_program(), target);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static fs::path child_program() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / "kovrix_test_child.exe";
  }
};

struct Running {
  PROCESS_INFORMATION pi{};
  explicit Running(const fs::path& program) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring line = L"\"" + program.wstring() + L"\"";
    EXPECT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  }
  ~Running() {
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};

}  // namespace

TEST(WindowsSelfUpdate, ReplacesTheRunningProgramAndKeepsThePreviousAside) {
  Folder f;
  const std::string before = read_file(f.target);
  Running running(f.target);
  const std::string update = "new program " + std::string(5000, 'u');

  Status done = platform::replace_executable(f.target.string(), update);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(f.target), update);
  EXPECT_EQ(read_file(f.target.string() + ".old"), before);
  // Nothing else is left in the folder: no half-written update file.
  int entries = 0;
  for (auto& e : fs::directory_iterator(f.dir)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

TEST(WindowsSelfUpdate, CheckFailsForAFolderThatCannotBeWritten) {
  Status ok = platform::check_replaceable((fs::temp_directory_path() / "kovrix.exe").string());
  EXPECT_TRUE(ok) << ok.error();
  Status refused = platform::check_replaceable("Z:\\no\\such\\folder\\kovrix.exe");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot write the update into Z:\\no\\such\\folder"), std::string::npos)
      << refused.error();
}

// A new program that ends at once with a failure, or cannot be started at all: the previous one is
// put back in its place and the restart reports the failure.
TEST(WindowsSelfUpdate, GoesBackWhenTheNewProgramDoesNotStart) {
  struct Case {
    const char* what;
    std::string update;  // the new program's bytes
  };
  const Case cases[] = {
      {"ends at once with a failure", read_file(Folder::child_program())},
      {"is not a program", "MZ but not really a program"},
  };
  for (const Case& c : cases) {
    Folder f;
    const std::string before = "the previous program";
    { std::ofstream(f.target, std::ios::binary | std::ios::trunc) << before; }
    ASSERT_TRUE(platform::replace_executable(f.target.string(), c.update)) << c.what;
    SetEnvironmentVariableW(L"KOVRIX_CHILD_EXIT", L"3");
    Status restarted = platform::restart_as(f.target.string());
    SetEnvironmentVariableW(L"KOVRIX_CHILD_EXIT", nullptr);
    EXPECT_FALSE(restarted) << c.what;
    EXPECT_EQ(read_file(f.target), before) << c.what;
  }
}
