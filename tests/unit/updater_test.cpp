// The updater end to end: version order, minisign signatures made by the real minisign tool,
// manifests served by the service stand-in, installing over a program and restarting it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "kovrix_config.h"
#include "updates/updater.h"
#include "updates/updates.h"

extern char** environ;

using namespace kovrix;
namespace fs = std::filesystem;

namespace {

// ---- The update probe -------------------------------------------------------------------------
// The restart tests start a copy of this test program with KOVRIX_PROBE_ENDPOINT set. The copy
// plays the installed player: it holds a lock the way the player holds its instance lock
// (deliberately without close-on-exec), then runs install_update, which must replace the copy's own
// file and start it again with the same arguments. The packages it installs are copies of this
// program too, with a line at the end that gives them their part: "new" starts well (it confirms
// its start as the player does once its set-up is done), "broken" ends before it got that far.
constexpr std::string_view kProbePart = "\nkovrix-probe-part:";

std::string probe_part() {
  std::ifstream self("/proc/self/exe", std::ios::binary | std::ios::ate);
  std::streamoff size = self.tellg();
  self.seekg(std::max<std::streamoff>(0, size - 64));
  std::string tail(64, '\0');
  self.read(tail.data(), 64);
  tail.resize(static_cast<size_t>(self.gcount()));
  size_t at = tail.rfind(kProbePart);
  return at == std::string::npos ? "" : tail.substr(at + kProbePart.size(), tail.find('\n', at + 1) - at - kProbePart.size());
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  return args;
}

[[noreturn]] void run_update_probe() {
  const char* lock_path = std::getenv("KOVRIX_PROBE_LOCK");
  int lock = ::open(lock_path, O_RDWR | O_CREAT, 0600);
  bool locked = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
  std::string part = probe_part();
  if (part == "new") {
    std::printf("new program 1.5.0\n");
    auto args = own_arguments();
    for (size_t i = 1; i < args.size(); ++i) std::printf("arg:%s\n", args[i].c_str());
    std::printf("lock: %s\n", locked ? "free" : "held");
    auto confirmed = updates::confirm_start();
    std::printf("start confirmed: %s\n", confirmed ? "yes" : confirmed.error().c_str());
    std::fflush(stdout);
    ::_exit(0);
  }
  if (part == "broken") {
    std::printf("new program ends at once\n");
    std::fflush(stdout);
    ::_exit(1);
  }
  // The old program; once more after an update that did not start, and then it leaves it there.
  std::string ran_before = std::string(lock_path) + ".old-ran";
  if (::access(ran_before.c_str(), F_OK) == 0) {
    std::printf("old program again\n");
    std::fflush(stdout);
    ::_exit(0);
  }
  std::ofstream(ran_before).put('\n');
  std::printf("old program: %s\n", locked ? "locked" : "not locked");
  std::fflush(stdout);
  updater::Config config;
  config.endpoint = std::getenv("KOVRIX_PROBE_ENDPOINT");
  config.pubkey = std::getenv("KOVRIX_PROBE_PUBKEY");
  auto answer = updates::install_update(config);
  std::printf("install_update answered: %s\n", answer ? answer->dump().c_str() : answer.error().c_str());
  std::fflush(stdout);
  ::_exit(3);
}

[[maybe_unused]] const bool kIsProbe = [] {
  if (std::getenv("KOVRIX_PROBE_ENDPOINT")) run_update_probe();
  return false;
}();

// ---- Helpers ----------------------------------------------------------------------------------

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view data, fs::perms mode = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
  fs::permissions(p, mode);
}

std::string base64(std::string_view bin) {
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "kovrix-update-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    path = t;
    fs::permissions(path, fs::perms(0755));
  }
  ~TempDir() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(path, ec))
      if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms(0755), ec);
    fs::remove_all(path, ec);
  }
};

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // the child's standard output
};

Spawned spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<std::string> env_store(extra_env);
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  std::vector<char*> argv, envp;
  std::vector<std::string> arg_store(args);
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  Spawned s;
  int rc = ::posix_spawnp(&s.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }
  s.out = fds[0];
  return s;
}

struct Ran {
  int exit_code = -1;
  std::string out;
};

Ran run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
  Spawned s = spawn(args, extra_env);
  Ran r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(s.out, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  ::close(s.out);
  int status = 0;
  ::waitpid(s.pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A minisign key pair made by the minisign tool, without a password.
struct Key {
  fs::path pub, sec;
  std::string configured;  // the updater's form: base64 of the whole public key file

  Key(fs::path pub_file, fs::path sec_file) : pub(std::move(pub_file)), sec(std::move(sec_file)) {
    configured = base64(read_file(pub));
  }

  static Key generate(const fs::path& dir, const std::string& name) {
    fs::path pub = dir / (name + ".pub"), sec = dir / (name + ".key");
    if (run({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}).exit_code != 0)
      throw std::runtime_error("minisign -G failed");
    return Key(pub, sec);
  }

  // The text of the .minisig file for file; legacy signs the file itself instead of its hash.
  std::string sign(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const {
    fs::path sig = file.string() + ".minisig";
    std::vector<std::string> args = {"minisign", "-S", "-s", sec.string(), "-m", file.string(),
                                     "-x", sig.string(), "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    if (run(args).exit_code != 0) throw std::runtime_error("minisign -S failed");
    std::string text = read_file(sig);
    fs::remove(sig);
    return text;
  }
};

// The service stand-in, serving the manifest and packages from its downloads directory.
class StandIn {
 public:
  explicit StandIn(const fs::path& downloads) {
    proc_ = spawn({std::string(KOVRIX_BUILD_DIR) + "/kovrix-stand-in", "--origin-port", "0", "--stream-port", "0",
                   "--downloads-dir", downloads.string()});
    std::string line;
    char c;
    const std::string ready = "stand-in ready origin=";
    while (::read(proc_.out, &c, 1) == 1) {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (line.rfind(ready, 0) == 0) {
        origin_ = line.substr(ready.size(), line.find(' ', ready.size()) - ready.size());
        break;
      }
      line.clear();
    }
    // Keep the pipe drained so the stand-in never blocks on its own output.
    drain_ = std::thread([fd = proc_.out] {
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  ~StandIn() {
    ::kill(proc_.pid, SIGTERM);
    ::waitpid(proc_.pid, nullptr, 0);
    drain_.join();
    ::close(proc_.out);
  }
  const std::string& origin() const { return origin_; }

 private:
  Spawned proc_;
  std::thread drain_;
  std::string origin_;
};

// A loopback address where nothing listens: a port the system handed out and took back.
std::string closed_address() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/downloads/latest.json";
}

// A whole x86-64 Linux program that writes message to standard output and exits with code: an ELF
// header, one loadable segment, 36 bytes of code and the message. Bytes after it are not loaded.
std::string tiny_program(std::string_view message, uint8_t code = 0) {
  auto put = [](std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const uint64_t base = 0x400000, code_at = 64 + 56, length = code_at + 36 + message.size();
  std::string elf = "\x7f" "ELF";
  elf += std::string("\x02\x01\x01", 3) + std::string(9, '\0');  // 64-bit, little-endian, version 1
  put(elf, 2, 2);          // e_type: executable
  put(elf, 62, 2);         // e_machine: x86-64
  put(elf, 1, 4);          // e_version
  put(elf, base + code_at, 8);
  put(elf, 64, 8);         // e_phoff
  put(elf, 0, 8);          // e_shoff
  put(elf, 0, 4);          // e_flags
  put(elf, 64, 2);         // e_ehsize
  put(elf, 56, 2);         // e_phentsize
  put(elf, 1, 2);          // e_phnum
  put(elf, 0, 6);          // no sections
  put(elf, 1, 4);          // p_type: load
  put(elf, 5, 4);          // p_flags: read, execute
  put(elf, 0, 8);          // p_offset
  put(elf, base, 8);       // p_vaddr
  put(elf, base, 8);       // p_paddr
  put(elf, length, 8);     // p_filesz
  put(elf, length, 8);     // p_memsz
  put(elf, 0x1000, 8);     // p_align
  elf += std::string("\xb8\x01\x00\x00\x00", 5);       // mov eax, 1 (write)
  elf += std::string("\xbf\x01\x00\x00\x00", 5);       // mov edi, 1
  elf += std::string("\x48\x8d\x35\x13\x00\x00\x00", 7);  // lea rsi, [rip + 19]: the message
  elf += "\xba";
  put(elf, message.size(), 4);                            // mov edx, length
  elf += "\x0f\x05";                                      // syscall
  elf += std::string("\xb8\x3c\x00\x00\x00", 5);       // mov eax, 60 (exit)
  elf += "\xbf";
  put(elf, code, 4);                                      // mov edi, code
  elf += "\x0f\x05";                                      // syscall
  elf += message;
  return elf;
}

// The same program with one header byte at offset changed to value: made for another computer.
std::string patched(std::string program, size_t offset, uint8_t value) {
  program[offset] = static_cast<char>(value);
  return program;
}

const std::string kOldProgram = tiny_program("old program 1.4.10\n");
const std::string kNewProgram = tiny_program("new program 1.5.0\n");
const std::string kPlatform = "linux-x86_64";

// ---- Versions ---------------------------------------------------------------------------------

TEST(UpdateVersions, SemanticOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // -1, 0, 1; 2: not a semantic version
  } cases[] = {
      {"1.4.9", "1.4.10", -1},
      {"1.5.0", "1.4.10", 1},
      {"1.4.10", "1.4.10", 0},
      {"2.0.0-beta", "1.4.10", 1},
      {"garbage", "1.4.10", 2},
      {"1.4.10", "garbage", 2},
      {"1.4.10-rc.1", "1.4.10", -1},
      {"1.4.10+build.7", "1.4.10", 0},
      {"2.0.0-beta", "2.0.0-alpha", 1},
      {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0-rc", "1.0.0-rc.1", -1},
      {"10.0.0", "9.99.99", 1},
      {"1.4", "1.4.10", 2},
      {"01.4.10", "1.4.10", 2},
      {"1.4.10-", "1.4.10", 2},
      {"v1.5.0", "1.4.10", 2},
      {"", "1.4.10", 2},
      // A sane shape: numbers of at most 9 digits, at most 64 characters in all.
      {"999999999.0.0", "1.4.10", 1},
      {"1000000000.0.0", "1.4.10", 2},
      {"99999999999999999999.0.0", "1.4.10", 2},
      {"1.4.10", "99999999999999999999.0.0", 2},
      {"2.0.0-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "1.4.10", 1},   // 64 characters
      {"2.0.0-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "1.4.10", 2},  // 65
  };
  for (const auto& c : cases) {
    auto r = updater::compare_versions(c.a, c.b);
    if (c.order == 2) {
      ASSERT_FALSE(r) << c.a << " vs " << c.b;
      EXPECT_NE(r.error().find("semantic version"), std::string::npos) << r.error();
    } else {
      ASSERT_TRUE(r) << c.a << " vs " << c.b << ": " << r.error();
      EXPECT_EQ(*r < 0 ? -1 : (*r > 0 ? 1 : 0), c.order) << c.a << " vs " << c.b;
    }
  }
}

TEST(UpdateVersions, AHugeVersionIsRefusedWithAShortText) {
  std::string huge = "2.0.0-" + std::string(500 * 1024, 'x');
  auto r = updater::compare_versions(huge, "1.4.10");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "\"2.0.0-xxxxxxxxxxxxxxxxxxxxxxxxxx…\" (512006 bytes) is not a semantic version of at most 64 "
            "characters with numbers of at most 9 digits");
  // Cut between characters: a Cyrillic letter is two bytes and is never split.
  std::string cyrillic = "1.0.0-" + std::string(13, 'x');
  for (int i = 0; i < 30; ++i) cyrillic += "я";
  r = updater::compare_versions("1.4.10", cyrillic);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().substr(0, r.error().find(" is not")), "\"1.0.0-xxxxxxxxxxxxxяяяяяя…\" (79 bytes)");
}

// ---- Signatures -------------------------------------------------------------------------------

class UpdateSignatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    key_ = new Key(Key::generate(dir_->path, "release"));
    other_ = new Key(Key::generate(dir_->path, "other"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete dir_;
  }
  static fs::path package_file(const std::string& bytes) {
    fs::path p = dir_->path / "package";
    write_file(p, bytes);
    return p;
  }
  static inline TempDir* dir_ = nullptr;
  static inline Key* key_ = nullptr;
  static inline Key* other_ = nullptr;
};

TEST_F(UpdateSignatures, OnlyASignedProgramForThisComputerIsInstalled) {
  const std::string release = "kovrix 1.5.0 linux-x86_64";
  std::string prehashed = key_->sign(package_file(kNewProgram), release);
  std::string legacy = key_->sign(package_file(kNewProgram), release, true);
  std::string by_other = other_->sign(package_file(kNewProgram), release);
  std::string older = key_->sign(package_file(kNewProgram), "kovrix 1.4.9 linux-x86_64");
  std::string other_platform = key_->sign(package_file(kNewProgram), "kovrix 1.5.0 windows-x86_64");
  std::string no_platform = key_->sign(package_file(kNewProgram), "kovrix 1.5.0");
  std::string unversioned = key_->sign(package_file(kNewProgram), "timestamp:1765000000\tfile:kovrix");
  std::string flipped = kNewProgram;
  flipped[130] ^= 0x01;
  std::string tampered = prehashed;
  size_t at = tampered.find(release);
  ASSERT_NE(at, std::string::npos);
  tampered.replace(at, 12, "kovrix 9.9.9");
  std::string prehashed_b64 = base64(prehashed);
  // Signature lines start with the algorithm: "ED" (prehashed) encodes as "RU", "Ed" as "RW".
  ASSERT_EQ(prehashed.substr(prehashed.find('\n') + 1, 2), "RU");
  ASSERT_EQ(legacy.substr(legacy.find('\n') + 1, 2), "RW");
  // Signed for this platform, and still no program for this computer.
  const std::string script = "#!/bin/sh\necho 'new program 1.5.0'\n";
  const std::string for_arm = patched(kNewProgram, 18, 183);  // e_machine: AArch64
  const std::string for_32_bits = patched(kNewProgram, 4, 1);
  const std::string relocatable = patched(kNewProgram, 16, 1);  // e_type: an object file
  const std::string not_for_here = "the update package is not a program for this computer: ";

  struct Case {
    const char* name;
    std::string package;
    std::string signature;  // as in the manifest: base64 of the .minisig text
    std::string error;      // a piece of the refusal; empty: installs
  } cases[] = {
      {"prehashed", kNewProgram, prehashed_b64, ""},
      {"legacy", kNewProgram, base64(legacy), ""},
      {"flipped byte", flipped, prehashed_b64, "the update signature does not match the package"},
      {"other key", kNewProgram, base64(by_other), "another key"},
      {"tampered trusted comment", kNewProgram, base64(tampered), "signature's trusted comment"},
      {"signed as another version", kNewProgram, base64(older),
       "trusted comment \"kovrix 1.4.9 linux-x86_64\" does not name the offered version and this platform "
       "(expected \"kovrix 1.5.0 linux-x86_64\")"},
      {"signed for another platform", kNewProgram, base64(other_platform),
       "trusted comment \"kovrix 1.5.0 windows-x86_64\" does not name"},
      {"signed without a platform", kNewProgram, base64(no_platform), "trusted comment \"kovrix 1.5.0\" does not"},
      {"signed without a version", kNewProgram, base64(unversioned), "signature's trusted comment"},
      {"truncated base64", kNewProgram, prehashed_b64.substr(0, prehashed_b64.size() / 2), "signature"},
      {"truncated file", kNewProgram, base64(prehashed.substr(0, prehashed.size() - 40)), "signature"},
      {"empty", kNewProgram, "", "signature"},
      {"a script", script, base64(key_->sign(package_file(script), release)),
       not_for_here + "it is no ELF file, not an ELF executable for x86-64"},
      {"an ARM program", for_arm, base64(key_->sign(package_file(for_arm), release)),
       not_for_here + "it is for another processor (ELF machine 183), not an ELF executable for x86-64"},
      {"a 32-bit program", for_32_bits, base64(key_->sign(package_file(for_32_bits), release)),
       not_for_here + "it is a 32-bit program"},
      {"an object file", relocatable, base64(key_->sign(package_file(relocatable), release)),
       not_for_here + "it is no executable (ELF type 1)"},
  };
  auto updater = updater::Updater::create({.endpoint = "http://127.0.0.1:9/unused", .pubkey = key_->configured});
  ASSERT_TRUE(updater) << updater.error();
  for (const auto& c : cases) {
    TempDir install;
    fs::path target = install.path / "kovrix";
    write_file(target, kOldProgram, fs::perms(0755));
    auto done = updater->install_package(c.package, c.signature, "1.5.0", target.string());
    if (c.error.empty()) {
      ASSERT_TRUE(done) << c.name << ": " << done.error();
      EXPECT_EQ(read_file(target), c.package) << c.name;
      EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755)) << c.name;
      EXPECT_EQ(run({target.string()}).out, "new program 1.5.0\n") << c.name;
      // The program it replaced stays beside it until the new one has started.
      EXPECT_EQ(names_in(install.path), (std::vector<std::string>{".kovrix.previous", "kovrix"})) << c.name;
      EXPECT_EQ(read_file(install.path / ".kovrix.previous"), kOldProgram) << c.name;
    } else {
      ASSERT_FALSE(done) << c.name;
      EXPECT_NE(done.error().find(c.error), std::string::npos) << c.name << ": " << done.error();
      EXPECT_EQ(read_file(target), kOldProgram) << c.name;
      EXPECT_EQ(names_in(install.path), std::vector<std::string>{"kovrix"}) << c.name;
    }
  }
}

TEST_F(UpdateSignatures, TheConfiguredKeyMustBeAMinisignPublicKey) {
  std::string pub = read_file(key_->pub);
  std::string key_line = pub.substr(pub.find('\n') + 1, 56);
  EXPECT_EQ(key_->configured.size(), 152u);
  EXPECT_TRUE(updater::Updater::create({.endpoint = "http://127.0.0.1:9/", .pubkey = key_->configured}));
  EXPECT_TRUE(updater::Updater::create({.endpoint = "http://127.0.0.1:9/", .pubkey = key_line}));
  for (const char* bad : {"", "not base64 at all", "dW50cnVzdGVkIGNvbW1lbnQ6IGp1bmsK"}) {
    auto u = updater::Updater::create({.endpoint = "http://127.0.0.1:9/", .pubkey = bad});
    ASSERT_FALSE(u) << bad;
    EXPECT_NE(u.error().find("minisign"), std::string::npos) << u.error();
  }
}

// The default developer build trusts the stand-in's committed test key, so the demo can update
// itself. It guarantees nothing about packages: a build without the test probe refuses that key
// (cmake/update-key.cmake, checked by tests/app/package.test.js).
TEST(UpdateConfiguration, DefaultKeyIsTheStandInTestKey) {
  fs::path keys = fs::path(KOVRIX_SOURCE_DIR) / "tools/stand-in/keys";
  Key stand_in_key(keys / "update.pub", keys / "update.key");
  if (stand_in_key.configured != config::kUpdatePubkey) GTEST_SKIP() << "built with another update key";
  TempDir dir;
  fs::path pkg = dir.path / "package";
  write_file(pkg, kNewProgram);
  std::string sig = stand_in_key.sign(pkg, "kovrix 1.5.0 linux-x86_64");
  auto updater = updater::Updater::create();
  ASSERT_TRUE(updater) << updater.error();
  fs::path target = dir.path / "kovrix";
  write_file(target, kOldProgram, fs::perms(0755));
  auto done = updater->install_package(kNewProgram, base64(sig), "1.5.0", target.string());
  EXPECT_TRUE(done) << done.error();
}

// ---- Against the stand-in ---------------------------------------------------------------------

class UpdateSource : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    fs::create_directory(dir_->path / "downloads");
    key_ = new Key(Key::generate(dir_->path, "release"));
    stand_in_ = new StandIn(dir_->path / "downloads");
    ASSERT_FALSE(stand_in_->origin().empty()) << "the stand-in did not report ready";
  }
  static void TearDownTestSuite() {
    delete stand_in_;
    delete key_;
    delete dir_;
  }
  static fs::path downloads() { return dir_->path / "downloads"; }
  static std::string url(const std::string& file) { return stand_in_->origin() + "/downloads/" + file; }
  static updater::Config config() {
    return {.endpoint = url("latest.json"), .pubkey = key_->configured};
  }
  // Publishes a package under name and answers its manifest signature, which names version and
  // platform.
  static std::string publish(const std::string& name, const std::string& bytes,
                             const std::string& version = "1.5.0", const std::string& platform = kPlatform) {
    write_file(downloads() / name, bytes);
    return base64(key_->sign(downloads() / name, "kovrix " + version + " " + platform));
  }
  static void set_manifest(const std::string& text) { write_file(downloads() / "latest.json", text); }
  // Offers release 1.5.0 and installs the old program as root/bin/kovrix; answers root/bin.
  static fs::path offer_and_install(const TempDir& root) {
    std::string sig = publish("kovrix-1.5.0", kNewProgram);
    set_manifest(Json{{"version", "1.5.0"}, {"url", url("kovrix-1.5.0")}, {"signature", sig}});
    fs::path install = root.path / "bin";
    fs::create_directory(install);
    write_file(install / "kovrix", kOldProgram, fs::perms(0755));
    return install;
  }
  static void set_manifest(const Json& manifest) { set_manifest(manifest.dump()); }

  static inline TempDir* dir_ = nullptr;
  static inline Key* key_ = nullptr;
  static inline StandIn* stand_in_ = nullptr;
};

// A manifest offering the running version, with members padding it to count members in all.
std::string many_members(int count) {
  Json m = {{"version", "1.4.10"}};
  for (int i = 1; i < count; ++i) m["pad" + std::to_string(i)] = i;
  return m.dump();
}

TEST_F(UpdateSource, CheckAnswersNullUpdateInfoOrTheUpdaterError) {
  std::string sig = publish("kovrix-1.5.0", kNewProgram);
  std::string beta_sig = publish("kovrix-2.0.0-beta", kNewProgram, "2.0.0-beta");
  std::string windows_sig = publish("kovrix-1.5.0.exe", kNewProgram, "1.5.0", "windows-x86_64");
  Json platforms = {{"linux-x86_64", {{"url", url("kovrix-1.5.0")}, {"signature", sig}}},
                    {"windows-x86_64", {{"url", url("other")}, {"signature", sig}}}};
  struct Case {
    const char* name;
    std::string manifest;
    std::string expect;  // the answer's JSON, or "reject:" and a piece of the text
    std::string endpoint = "latest.json";
  } cases[] = {
      {"running version", Json{{"version", "1.4.10"}, {"notes", "same"}, {"platforms", platforms}}.dump(),
       "null"},
      {"older version", Json{{"version", "1.4.9"}, {"url", url("kovrix-1.5.0")}, {"signature", sig}}.dump(),
       "null"},
      {"newer, per platform",
       Json{{"version", "1.5.0"},
            {"notes", "Faster start"},
            {"pub_date", "2025-03-01T10:00:00Z"},
            {"platforms", platforms}}
           .dump(),
       R"({"version":"1.5.0","current":"1.4.10","notes":"Faster start"})"},
      {"newer, top level, no notes",
       Json{{"version", "2.0.0-beta"}, {"url", url("kovrix-2.0.0-beta")}, {"signature", beta_sig}}.dump(),
       R"({"version":"2.0.0-beta","current":"1.4.10","notes":null})"},
      // An older signed build offered as newer: its signature names its own version.
      {"signature names another version",
       Json{{"version", "2.0.0"}, {"url", url("kovrix-1.5.0")}, {"signature", sig}}.dump(),
       R"(reject:update check failed: the update signature's trusted comment "kovrix 1.5.0 linux-x86_64" does not )"
       R"(name the offered version and this platform (expected "kovrix 2.0.0 linux-x86_64"))"},
      // Another platform's build (or any file signed for that version) offered to this one.
      {"signed for another platform",
       Json{{"version", "1.5.0"}, {"url", url("kovrix-1.5.0")}, {"signature", windows_sig}}.dump(),
       R"(reject:update check failed: the update signature's trusted comment "kovrix 1.5.0 windows-x86_64" )"
       R"(does not name the offered version and this platform (expected "kovrix 1.5.0 linux-x86_64"))"},
      {"signature not base64",
       Json{{"version", "1.5.0"}, {"url", url("kovrix-1.5.0")}, {"signature", "%%"}}.dump(),
       "reject:update check failed: the update signature is not valid base64"},
      {"version beyond any release",
       Json{{"version", "99999999999999999999.0.0"}, {"url", url("kovrix-1.5.0")}, {"signature", sig}}.dump(),
       "reject:is not a semantic version of at most 64 characters"},
      {"newer, other platforms only",
       Json{{"version", "1.5.0"}, {"platforms", {{"windows-x86_64", platforms["windows-x86_64"]}}}}.dump(),
       "reject:linux-x86_64"},
      {"garbage version",
       Json{{"version", "garbage"}, {"url", url("kovrix-1.5.0")}, {"signature", sig}}.dump(),
       "reject:semantic version"},
      {"no version", Json{{"notes", "x"}}.dump(), "reject:no version"},
      {"not JSON", "<html>busy</html>", "reject:update check failed: the update manifest is not JSON"},
      {"not an object", "[\"1.5.0\"]", "reject:update check failed: the update manifest is not a JSON object"},
      {"33 levels", R"({"version":"1.5.0","notes":)" + std::string(32, '[') + std::string(32, ']') + "}",
       "reject:update check failed: the update manifest is nested more than 32 levels deep"},
      {"257 members", many_members(257),
       "reject:update check failed: the update manifest has an object of more than 256 members"},
      {"256 members", many_members(256), "null"},
      {"no manifest there", "{}", "reject:404", "absent.json"},
  };
  for (const auto& c : cases) {
    set_manifest(c.manifest);
    auto config = UpdateSource::config();
    config.endpoint = url(c.endpoint);
    auto answer = updates::check_update(config);
    if (c.expect.rfind("reject:", 0) == 0) {
      ASSERT_FALSE(answer) << c.name << ": " << answer->dump();
      EXPECT_NE(answer.error().find(c.expect.substr(7)), std::string::npos) << c.name << ": " << answer.error();
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_EQ(answer->dump(), c.expect) << c.name;
    }
  }
}

TEST_F(UpdateSource, UnreachableSourceIsARejection) {
  auto config = UpdateSource::config();
  config.endpoint = closed_address();
  auto check = updates::check_update(config);
  auto install = updates::install_update(config, (dir_->path / "never").string());
  for (const auto* answer : {&check, &install}) {
    ASSERT_FALSE(*answer) << (*answer)->dump();
    EXPECT_EQ(answer->error().rfind("update check failed: ", 0), 0u) << answer->error();
    EXPECT_NE(answer->error().find("connect"), std::string::npos) << answer->error();
  }
  EXPECT_FALSE(fs::exists(dir_->path / "never"));
}

TEST_F(UpdateSource, InstallWithNothingNewerIsNoUpdateAvailable) {
  std::string sig = publish("kovrix-1.4.10", kOldProgram, "1.4.10");
  set_manifest(Json{{"version", "1.4.10"}, {"url", url("kovrix-1.4.10")}, {"signature", sig}});
  TempDir install;
  fs::path target = install.path / "kovrix";
  write_file(target, kOldProgram, fs::perms(0755));
  auto answer = updates::install_update(config(), target.string());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no update available");
  EXPECT_EQ(read_file(target), kOldProgram);
}

TEST_F(UpdateSource, DownloadedPackageIsInstalledOnlyWhenItsSignatureVerifies) {
  std::string sig = publish("kovrix-1.5.0", kNewProgram);
  std::string tampered = kNewProgram;
  tampered.back() = ' ';
  write_file(downloads() / "kovrix-1.5.0-tampered", tampered);
  struct Case {
    const char* name;
    std::string file;
    const char* error;  // nullptr: installs
  } cases[] = {
      {"tampered download", "kovrix-1.5.0-tampered", "signature"},
      {"missing package", "kovrix-9.9.9", "404"},
      {"good package", "kovrix-1.5.0", nullptr},
  };
  auto updater = updater::Updater::create(config());
  ASSERT_TRUE(updater) << updater.error();
  for (const auto& c : cases) {
    set_manifest(Json{{"version", "1.5.0"}, {"url", url(c.file)}, {"signature", sig}});
    TempDir install;
    fs::path target = install.path / "kovrix";
    write_file(target, kOldProgram, fs::perms(0755));
    auto found = updater->check();
    ASSERT_TRUE(found && *found) << c.name;
    auto done = updater->download_and_install(**found, target.string());
    if (!c.error) {
      ASSERT_TRUE(done) << c.name << ": " << done.error();
      EXPECT_EQ(run({target.string()}).out, "new program 1.5.0\n");
      EXPECT_EQ(names_in(install.path), (std::vector<std::string>{".kovrix.previous", "kovrix"})) << c.name;
    } else {
      ASSERT_FALSE(done) << c.name;
      EXPECT_NE(done.error().find(c.error), std::string::npos) << c.name << ": " << done.error();
      EXPECT_EQ(read_file(target), kOldProgram) << c.name;
      EXPECT_EQ(names_in(install.path), std::vector<std::string>{"kovrix"}) << c.name;
    }
  }
}

// A source that sends the head and the first part of a body, then waits until let_go() before it
// sends the rest: the test looks at what the download has become meanwhile.
class PausingSource {
 public:
  PausingSource(std::string body, size_t first_part) : body_(std::move(body)), first_(first_part) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/kovrix-1.5.0";
    ::pipe2(go_, O_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  ~PausingSource() {
    let_go();
    thread_.join();
    ::close(listener_);
    ::close(go_[0]);
    ::close(go_[1]);
  }
  const std::string& url() const { return url_; }
  void let_go() {
    if (!released_) (void)!::write(go_[1], "g", 1);
    released_ = true;
  }

 private:
  void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  void serve() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    char buf[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n");
    send_all(fd, std::string_view(body_).substr(0, first_));
    char go;
    (void)!::read(go_[0], &go, 1);
    send_all(fd, std::string_view(body_).substr(first_));
    ::close(fd);
  }

  std::string body_;
  size_t first_;
  int listener_ = -1;
  int go_[2] = {-1, -1};
  bool released_ = false;
  std::string url_;
  std::thread thread_;
};

// The package is written to its file beside the program as it arrives, never held whole in memory
// (a package of 300 MiB grew the program by as much): half-way through, half of it is on disk.
TEST_F(UpdateSource, ThePackageIsWrittenToDiskAsItArrives) {
  std::string package = kNewProgram + std::string(8u << 20, 'p');
  std::string sig = publish("kovrix-1.5.0-large", package);
  PausingSource source(package, 4u << 20);
  TempDir install;
  fs::path target = install.path / "kovrix";
  write_file(target, kOldProgram, fs::perms(0755));
  auto updater = updater::Updater::create(config());
  ASSERT_TRUE(updater) << updater.error();
  updater::Update offer{.version = "1.5.0", .current_version = "1.4.10", .url = source.url(), .signature = sig};

  Status done = fail("not run");
  std::thread download([&] { done = updater->download_and_install(offer, target.string()); });
  std::string on_disk;
  for (int i = 0; i < 200 && on_disk.size() < (4u << 20); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& name : names_in(install.path))
      if (name.rfind(".kovrix.update-", 0) == 0) on_disk = read_file(install.path / name);
  }
  source.let_go();
  download.join();
  EXPECT_EQ(on_disk.size(), 4u << 20);
  EXPECT_TRUE(on_disk == package.substr(0, 4u << 20));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(target), package);
  EXPECT_EQ(run({target.string()}).out, "new program 1.5.0\n");
}

// Runs fn on a thread that writes files as a user would: root writes anywhere, so as root the
// thread's file-system identity becomes "nobody" and the kernel checks folder permissions against
// it as for any user. False when that identity cannot be taken.
bool as_user(const std::function<void()>& fn) {
  bool taken = true;
  std::thread worker([&] {
    if (::geteuid() == 0) {
      ::setfsuid(65534);
      taken = ::setfsuid(static_cast<uid_t>(-1)) == 65534;
    }
    if (taken) fn();
  });
  worker.join();
  return taken;
}

TEST_F(UpdateSource, ReadOnlyInstallDirectoryIsPermissionDenied) {
  TempDir root;
  fs::path install = offer_and_install(root);
  fs::path target = install / "kovrix";
  fs::permissions(install, fs::perms(0555));

  Status done = fail("not run");
  bool as_nobody = as_user([&] {
    auto updater = updater::Updater::create(config());
    if (!updater) {
      done = fail(updater.error());
      return;
    }
    auto found = updater->check();
    if (!found || !*found) {
      done = fail(found ? "no update found" : found.error());
      return;
    }
    done = updater->download_and_install(**found, target.string());
  });
  if (!as_nobody) GTEST_SKIP() << "running as root and cannot take another file-system identity";
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("Permission denied (os error 13)"), std::string::npos) << done.error();
  EXPECT_EQ(read_file(target), kOldProgram);
  EXPECT_EQ(names_in(install), std::vector<std::string>{"kovrix"});
}

// A copy in a folder it cannot write to (a package in /usr/bin) is offered nothing: the check and
// the installation both answer that the system's package manager updates it.
TEST_F(UpdateSource, ACopyThatCannotReplaceItselfIsNotOfferedUpdates) {
  TempDir root;
  fs::path install = offer_and_install(root);
  fs::path target = install / "kovrix";

  auto writable = updates::check_update(config(), target.string());
  ASSERT_TRUE(writable) << writable.error();
  EXPECT_EQ(writable->dump(), R"({"version":"1.5.0","current":"1.4.10","notes":null})");

  fs::permissions(install, fs::perms(0555));
  Result<Json> check = fail("not run"), installed = fail("not run");
  bool as_nobody = as_user([&] {
    check = updates::check_update(config(), target.string());
    installed = updates::install_update(config(), target.string());
  });
  if (!as_nobody) GTEST_SKIP() << "running as root and cannot take another file-system identity";
  const std::string expected =
      "this copy is updated by the system's package manager (cannot write the update into " +
      install.string() + ": Permission denied (os error 13))";
  ASSERT_FALSE(check) << check->dump();
  EXPECT_EQ(check.error(), expected);
  ASSERT_FALSE(installed) << installed->dump();
  EXPECT_EQ(installed.error(), expected);
  EXPECT_EQ(read_file(target), kOldProgram);
  EXPECT_EQ(names_in(install), std::vector<std::string>{"kovrix"});
}

// Root may write over anything, but a program the system's package manager installed is its to
// replace: such a copy is offered nothing either, whoever runs it. (Only the check is asked here: it
// writes nothing, whatever it answers.)
TEST_F(UpdateSource, AProgramOfTheSystemsPackageManagerIsNotOfferedUpdates) {
  if (!fs::exists("/var/lib/dpkg/info/coreutils.list")) GTEST_SKIP() << "no dpkg here";
  offer_and_install(TempDir());
  auto check = updates::check_update(config(), "/usr/bin/env");
  ASSERT_FALSE(check) << check->dump();
  EXPECT_EQ(check.error(),
            "this copy is updated by the system's package manager (/usr/bin/env belongs to the system package "
            "coreutils)");
}

// Whoever controls the manifest cannot pass an older signed build off as newer: the check fails
// before anything is downloaded (the package's address is closed, so a download would say so).
TEST_F(UpdateSource, AnOlderSignedBuildOfferedAsNewerIsNeitherDownloadedNorWritten) {
  std::string sig = publish("kovrix-1.4.11", kNewProgram, "1.4.11");
  set_manifest(Json{{"version", "1.5.0"}, {"url", closed_address()}, {"signature", sig}});
  TempDir install;
  fs::path target = install.path / "kovrix";
  write_file(target, kOldProgram, fs::perms(0755));
  auto answer = updates::install_update(config(), target.string());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "update check failed: the update signature's trusted comment \"kovrix 1.4.11 linux-x86_64\" does not "
            "name the offered version and this platform (expected \"kovrix 1.5.0 linux-x86_64\")");
  EXPECT_EQ(read_file(target), kOldProgram);
  EXPECT_EQ(names_in(install.path), std::vector<std::string>{"kovrix"});
}

// The player replaces itself and starts again as the new program. The program it replaced is kept
// until the new one confirms its start; a new program that ends before that is replaced by the old
// one again, which is started in its place.
TEST_F(UpdateSource, InstallUpdateRestartsIntoTheNewProgramOrGoesBack) {
  const std::string self = read_file("/proc/self/exe");
  struct Case {
    const char* part;
    std::string out;
    bool new_stays;
  } cases[] = {
      {"new",
       "old program: locked\n"
       "new program 1.5.0\n"
       "arg:--start-hidden\n"
       "arg:two words\n"
       "lock: free\n"
       "start confirmed: yes\n",
       true},
      {"broken",
       "old program: locked\n"
       "new program ends at once\n"
       "old program again\n",
       false},
  };
  for (const auto& c : cases) {
    const std::string next_version = self + std::string(kProbePart) + c.part + "\n";
    std::string sig = publish("kovrix-linux", next_version);
    set_manifest(Json{{"version", "1.5.0"},
                      {"notes", "probe"},
                      {"platforms", {{"linux-x86_64", {{"url", url("kovrix-linux")}, {"signature", sig}}}}}});

    // A copy of this test program stands in for the installed player.
    TempDir install;
    fs::path program = install.path / "kovrix";
    write_file(program, self, fs::perms(0755));
    TempDir state;
    fs::path lock = state.path / "instance.lock";

    Ran r = run({program.string(), "--start-hidden", "two words"},
                {"KOVRIX_PROBE_ENDPOINT=" + url("latest.json"), "KOVRIX_PROBE_PUBKEY=" + key_->configured,
                 "KOVRIX_PROBE_LOCK=" + lock.string()});
    EXPECT_EQ(r.out, c.out) << c.part;
    EXPECT_EQ(read_file(program) == next_version, c.new_stays) << c.part;
    EXPECT_EQ(read_file(program) == self, !c.new_stays) << c.part;
    EXPECT_EQ(names_in(install.path), std::vector<std::string>{"kovrix"}) << c.part;
  }
}

// At a good start the program an update kept for going back goes, and so do the downloads an
// interrupted update left beside the program; nothing else there is touched.
TEST(UpdateStart, AGoodStartRemovesWhatAnUpdateLeftBeside) {
  TempDir install;
  fs::path target = install.path / "kovrix";
  write_file(target, kNewProgram, fs::perms(0755));
  for (const char* name : {".kovrix.previous", ".kovrix.update-a1B2c3", ".kovrix.update-Zz9yx8", ".kovrix.update-notes",
                           ".other.update-a1B2c3", "kovrix.update-a1B2c3", "notes.txt"})
    write_file(install.path / name, "x");
  auto confirmed = updates::confirm_start(target.string());
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ(names_in(install.path),
            (std::vector<std::string>{".kovrix.update-notes", ".other.update-a1B2c3", "kovrix", "kovrix.update-a1B2c3",
                                      "notes.txt"}));
  EXPECT_EQ(read_file(target), kNewProgram);
}

}  // namespace
