// The updater's file steps on Windows: the download beside the program, the check that it runs
// here, the running program renamed aside and the new one moved into its place, and the previous
// one put back and started when the new one ends before confirming its start.
#include "platform/self_update.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

fs::path child_program() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / "kovrix_test_child.exe";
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
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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

Status install(const std::string& bytes, const std::string& target) {
  auto file = platform::create_update_file(target);
  if (!file) return fail(file.error());
  if (auto s = (*file)->write(bytes); !s) return s;
  if (auto s = (*file)->finish(); !s) return s;
  return platform::install_update_file(**file, target);
}

}  // namespace

TEST(WindowsSelfUpdate, ReplacesTheRunningProgramAndKeepsThePreviousUntilConfirmed) {
  Folder f;
  const std::string before = read_file(f.target);
  Running running(f.target);
  const std::string update = "new program " + std::string(5000, 'u');

  Status done = install(update, f.target.string());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(f.target), update);
  EXPECT_EQ(read_file(f.target.string() + ".previous"), before);
  // No half-written update file is left beside them.
  EXPECT_EQ(f.entries(), (std::vector<std::string>{"kovrix.exe", "kovrix.exe.previous"}));

  // The previous program still runs from its file: it is renamed away now and removed later.
  ASSERT_TRUE(platform::confirm_started(f.target.string()));
  EXPECT_FALSE(fs::exists(f.target.string() + ".previous"));
}

TEST(WindowsSelfUpdate, DroppedDownloadsAndLeftoversAreRemoved) {
  Folder f;
  {
    auto file = platform::create_update_file(f.target.string());
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE((*file)->write("half a package"));
  }
  write_file(f.dir / "kovrix.exe.update-0123456789ab", "left by an interrupted update");
  write_file(f.dir / "kovrix.exe.update-notours", "not a name the updater makes");
  platform::remove_leftover_downloads(f.target.string());
  EXPECT_EQ(f.entries(), (std::vector<std::string>{"kovrix.exe", "kovrix.exe.update-notours"}));
}

TEST(WindowsSelfUpdate, CheckFailsForAFolderThatCannotBeWritten) {
  Status ok = platform::check_replaceable((fs::temp_directory_path() / "kovrix.exe").string());
  EXPECT_TRUE(ok) << ok.error();
  Status refused = platform::check_replaceable("Z:\\no\\such\\folder\\kovrix.exe");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot write the update into Z:\\no\\such\\folder"), std::string::npos)
      << refused.error();
}

// Only a 64-bit x86 Windows program passes; the stand-in program with one field changed does not.
TEST(WindowsSelfUpdate, AcceptsOnlyAProgramForThisMachine) {
  const std::string program = read_file(child_program());
  ASSERT_GT(program.size(), 0x40u);
  int32_t pe = 0;
  std::memcpy(&pe, program.data() + 0x3c, 4);
  auto with_u16 = [&](size_t at, uint16_t value) {
    std::string changed = program;
    std::memcpy(changed.data() + at, &value, 2);
    return changed;
  };
  uint16_t flags = 0;
  std::memcpy(&flags, program.data() + pe + 4 + 18, 2);
  struct Case {
    const char* what;
    std::string bytes;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {"the program itself", program, nullptr},
      {"a text file", "not a program at all", "no program file"},
      {"an MS-DOS header alone", program.substr(0, 0x40), "MS-DOS"},
      {"a program for 32-bit x86", with_u16(pe + 4, 0x014c), "another processor (PE machine 332)"},
      {"a program for ARM64", with_u16(pe + 4, 0xaa64), "another processor"},
      {"a DLL", with_u16(pe + 4 + 18, static_cast<uint16_t>(flags | 0x2000)), "library"},
      {"an object, not an image", with_u16(pe + 4 + 18, static_cast<uint16_t>(flags & ~0x0002)), "no executable"},
  };
  for (const Case& c : cases) {
    Folder f;
    auto file = platform::create_update_file(f.target.string());
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE((*file)->write(c.bytes));
    ASSERT_TRUE((*file)->finish());
    Status runs = platform::check_runs_here(**file);
    if (!c.refusal) {
      EXPECT_TRUE(runs) << c.what << ": " << runs.error();
    } else {
      ASSERT_FALSE(runs) << c.what;
      EXPECT_NE(runs.error().find(c.refusal), std::string::npos) << c.what << ": " << runs.error();
    }
  }
}

// The stand-in program restarts as the updated one at the target and watches it. A new program
// that ends before confirming its start, or cannot be started at all, gives way to the previous
// one, put back and started; one that confirms stays.
TEST(WindowsSelfUpdate, GoesBackWhenTheNewProgramEndsBeforeConfirming) {
  const std::string previous = read_file(child_program());
  const std::string runnable_update = previous + "with a few bytes more";
  const std::string size_previous = std::to_string(previous.size());
  const std::string size_update = std::to_string(runnable_update.size());
  struct Case {
    const char* what;
    std::string update;
    bool confirms;
    std::string starts;  // the sizes of the program files started, one a line
    bool update_stays;
  };
  const Case cases[] = {
      {"ends at once", runnable_update, false, size_update + "\n" + size_previous + "\n", false},
      {"is not a program", "MZ but not really a program", false, size_previous + "\n", false},
      {"confirms, then ends", runnable_update, true, size_update + "\n", true},
  };
  for (const Case& c : cases) {
    Folder f;
    const fs::path log = f.dir / "starts.log";
    ASSERT_TRUE(install(c.update, f.target.string())) << c.what;

    SetEnvironmentVariableW(L"KOVRIX_CHILD_RESTART_AS", f.target.wstring().c_str());
    SetEnvironmentVariableW(L"KOVRIX_CHILD_LOG", log.wstring().c_str());
    SetEnvironmentVariableW(L"KOVRIX_CHILD_EXIT", L"3");
    SetEnvironmentVariableW(L"KOVRIX_CHILD_CONFIRM", c.confirms ? L"1" : nullptr);
    {
      Running restarting(child_program());
      EXPECT_EQ(WaitForSingleObject(restarting.pi.hProcess, 60000), WAIT_OBJECT_0) << c.what;
    }
    for (const wchar_t* name : {L"KOVRIX_CHILD_RESTART_AS", L"KOVRIX_CHILD_LOG", L"KOVRIX_CHILD_EXIT",
                                L"KOVRIX_CHILD_CONFIRM"})
      SetEnvironmentVariableW(name, nullptr);
    // The program put back is started by the watcher just before it ends: wait for its line.
    for (int i = 0; i < 100 && read_file(log).size() < c.starts.size(); ++i) Sleep(100);

    EXPECT_EQ(read_file(log), c.starts) << c.what;
    // Programs compared as a whole, without printing them.
    EXPECT_TRUE(read_file(f.target) == (c.update_stays ? c.update : previous))
        << c.what << ": the program in place is the " << (c.update_stays ? "previous" : "updated") << " one";
    EXPECT_FALSE(fs::exists(f.target.string() + ".previous")) << c.what;
  }
}
