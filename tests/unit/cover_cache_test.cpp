// The overlay's cover file: which addresses are fetched, what a download must look like to become
// a picture file, and when the cached file is reused. A fake cover endpoint on loopback serves the
// pictures; the overlay on the far side is a recorder.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "base/glib_raii.h"
#include "os_now_playing/cover_cache.h"
#include "os_now_playing/os_now_playing.h"
#include "support/fake_upstream.h"

using namespace kovrix;
using namespace kovrix::osnp;
using kovrix::test::FakeUpstream;

namespace {

class RecordingOverlay : public Overlay {
 public:
  void publish(const Track& track) override {
    std::lock_guard<std::mutex> lock(mu_);
    tracks_.push_back(track);
  }
  std::vector<Track> tracks() const {
    std::lock_guard<std::mutex> lock(mu_);
    return tracks_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Track> tracks_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pictures of n bytes that begin with their format's signature, as real files do.
std::string png_bytes(size_t n) { return "\x89PNG\r\n\x1a\n" + test::pattern_bytes(n - 8, 7); }
std::string jpeg_bytes(size_t n) { return "\xFF\xD8\xFF\xE0" + test::pattern_bytes(n - 4, 5); }
std::string webp_bytes(size_t n) {
  return std::string("RIFF\x34\0\0\0WEBPVP8 ", 16) + test::pattern_bytes(n - 16, 9);
}

// A private directory for the picture files, removed afterwards.
struct TempDir {
  std::string path;
  TempDir() {
    GStrPtr made(g_dir_make_tmp("kovrix-cover-test-XXXXXX", nullptr));
    path = made.get();
  }
  ~TempDir() {
    for (const auto& name : names()) ::unlink(file(name.c_str()).c_str());
    ::rmdir(path.c_str());
  }
  std::string file(const char* name) const { return path + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    GDirPtr dir(g_dir_open(path.c_str(), 0, nullptr));
    while (const char* name = dir ? g_dir_read_name(dir.get()) : nullptr) found.push_back(name);
    return found;
  }
};

// A session with the recorder as its overlay and the fake endpoint as the service origin.
struct Fixture {
  TempDir dir;
  RecordingOverlay overlay;
  SessionState state;
  std::string origin;
  explicit Fixture(std::string origin_) : origin(std::move(origin_)) {
    state.session = Session{&overlay, CoverConfig{origin, dir.path, {}}, {}, {}, {}, {}};
  }
  ~Fixture() { settle(); }
  // Publishes, then waits for the picture download it may have started.
  Status apply(bool enabled, const std::string& cover_url, const std::string& title = "T", bool playing = true) {
    Status status = send(enabled, cover_url, title, playing);
    settle();
    return status;
  }
  // Publishes without waiting for the picture.
  Status send(bool enabled, const std::string& cover_url, const std::string& title = "T", bool playing = true) {
    return apply_now_playing(state, NowPlaying{enabled, playing, title, "Artist", "KOVRIX · HOUSE", cover_url});
  }
  bool downloading() {
    std::lock_guard<std::mutex> lock(state.mu);
    return !state.session->downloading.empty();
  }
  void settle() { EXPECT_TRUE(test::wait_until([this] { return !downloading(); }, std::chrono::seconds(30))); }
  std::optional<std::string> last_art() const {
    auto tracks = overlay.tracks();
    return tracks.empty() ? std::nullopt : tracks.back().art_url;
  }
  CoverCache cache() {
    std::lock_guard<std::mutex> lock(state.mu);
    return state.session->cover;
  }
};

// A picture file of ours: a name of its own with the extension the bytes call for.
void expect_picture_file(const std::optional<std::string>& file, const std::string& dir, const char* ext) {
  ASSERT_TRUE(file.has_value());
  const std::string prefix = dir + "/kovrix-cover-";
  EXPECT_EQ(file->rfind(prefix, 0), 0u) << *file;
  EXPECT_TRUE(file->size() > prefix.size() + 4 && file->substr(file->size() - 4) == std::string(".") + ext) << *file;
}

FakeUpstream::Reply image(const char* type, std::string body, int status = 200) {
  std::vector<std::string> headers{"Content-Length: " + std::to_string(body.size())};
  if (type) headers.push_back(std::string("Content-Type: ") + type);
  return FakeUpstream::Reply{status, headers, std::move(body)};
}

int requests_for(const FakeUpstream& server, const std::string& target) {
  int n = 0;
  for (const auto& r : server.requests()) n += r.target == target;
  return n;
}

}  // namespace

TEST(CoverCache, OnlyTheCoverEndpointIsAccepted) {
  const std::string o = "https://radio.example";
  struct Case {
    bool enabled;
    const char* address;
    std::string accepted;
  } cases[] = {
      {false, "https://radio.example/cover.php?sid=1", ""},
      {true, "  https://radio.example/cover.php?sid=1&k=x#top  ", o + "/cover.php?sid=1&k=x"},
      {true, "/cover.php?sid=2", o + "/cover.php?sid=2"},
      {true, "cover.php?sid=2", o + "/cover.php?sid=2"},
      {true, "http://radio.example/cover.php?sid=3", o + "/cover.php?sid=3"},
      {true, "\u00a0https://radio.example/cover.php?k=a%20b\u3000#x", o + "/cover.php?k=a%20b"},
      {true, "https://radio.example/cover.php", o + "/cover.php"},
      {true, "https://other.example/cover.php?sid=1", ""},
      {true, "https://radio.example/img/a.jpg", ""},
      {true, "http://radio.example/img/a.jpg", ""},
      {true, "https://radio.example.evil.example/cover.php", ""},
      {true, "https://radio.example:444/cover.php", ""},
      {true, "#https://radio.example/cover.php", ""},
      {true, "./cover.php?sid=1", ""},
      {true, "   ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accept_cover_address(c.enabled, c.address, o), c.accepted) << c.address;
  }
  // With a plain-HTTP origin the origin is its own plain form.
  EXPECT_EQ(accept_cover_address(true, "http://127.0.0.1:8080/cover.php?sid=1", "http://127.0.0.1:8080"),
            "http://127.0.0.1:8080/cover.php?sid=1");
}

TEST(CoverCache, DownloadRulesAndOneDownloadPerAddress) {
  const std::string big = jpeg_bytes(3u << 20);
  FakeUpstream server(FakeUpstream::routes({
      {"/cover.php?c=png32", image("image/png", png_bytes(32))},
      {"/cover.php?c=png31", image("image/png", png_bytes(31))},
      {"/cover.php?c=webp", image("image/webp", webp_bytes(64))},
      {"/cover.php?c=untyped", image(nullptr, jpeg_bytes(40))},
      // The bytes decide, not the content type: a page is no picture, a PNG stays a PNG.
      {"/cover.php?c=html-as-png", image("image/png", "<html>" + std::string(200, 'x') + "</html>")},
      {"/cover.php?c=riff-not-webp",
       image("image/webp", std::string("RIFF\x34\0\0\0WAVEfmt ", 16) + test::pattern_bytes(48))},
      {"/cover.php?c=png-as-jpeg", image("image/jpeg", png_bytes(48))},
      {"/cover.php?c=jpeg-as-png", image("image/png", jpeg_bytes(48))},
      {"/cover.php?c=html", image("text/html", "<html>" + std::string(200, 'x') + "</html>")},
      {"/cover.php?c=upper", image("Image/png", png_bytes(64))},
      {"/cover.php?c=missing", image("image/png", png_bytes(64), 404)},
      {"/cover.php?c=big", image("image/jpeg", big)},
  }));
  struct Case {
    const char* query;
    const char* ext;  // the picture file's extension, or null for no picture
    std::string bytes;
  } cases[] = {
      {"c=png32", "png", png_bytes(32)},
      {"c=png31", nullptr, ""},
      {"c=webp", "jpg", webp_bytes(64)},
      {"c=untyped", "jpg", jpeg_bytes(40)},
      {"c=html-as-png", nullptr, ""},
      {"c=riff-not-webp", nullptr, ""},
      {"c=png-as-jpeg", "png", png_bytes(48)},
      {"c=jpeg-as-png", "jpg", jpeg_bytes(48)},
      {"c=html", nullptr, ""},
      {"c=upper", nullptr, ""},
      {"c=missing", nullptr, ""},
      // Only 2 MiB are read: the rest of a bigger picture is missing, so it is no picture.
      {"c=big", nullptr, ""},
  };
  Fixture f(server.base());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string target = std::string("/cover.php?") + c.query;
    // The same address twice in a row: a picture is fetched once, a failure is tried again.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(f.apply(true, server.base() + target).ok());
      if (c.ext) {
        const auto file = f.cache().last_file;
        expect_picture_file(file, f.dir.path, c.ext);
        EXPECT_EQ(f.last_art(), "file://" + file.value_or(""));
        EXPECT_EQ(f.cache().last_url, server.base() + target);
        EXPECT_TRUE(read_file(file.value_or("")) == c.bytes);
      } else {
        EXPECT_EQ(f.last_art(), std::nullopt);
        EXPECT_EQ(f.cache().last_url, "");
      }
    }
    EXPECT_EQ(requests_for(server, target), c.ext ? 1 : 2);
  }
  auto tracks = f.overlay.tracks();
  ASSERT_FALSE(tracks.empty());
  EXPECT_EQ(tracks.back().title, "T");
  EXPECT_EQ(tracks.back().artist, "Artist");
  EXPECT_EQ(tracks.back().album, "KOVRIX · HOUSE");
  EXPECT_TRUE(tracks.back().playing);
}

TEST(CoverCache, RefusedAddressesAndDisabledCoversMakeNoRequest) {
  FakeUpstream server(FakeUpstream::routes({{"/cover.php?sid=1", image("image/png", png_bytes(64))},
                                            {"/img/a.png", image("image/png", png_bytes(64))}}));
  Fixture f(server.base());
  const std::string cover = server.base() + "/cover.php?sid=1";

  ASSERT_TRUE(f.apply(true, server.base() + "/img/a.png").ok());
  EXPECT_EQ(f.last_art(), std::nullopt);
  EXPECT_TRUE(server.requests().empty());

  ASSERT_TRUE(f.apply(true, cover).ok());
  ASSERT_TRUE(f.last_art().has_value());
  // Switched off: no picture, no request, and the cache is emptied ...
  ASSERT_TRUE(f.apply(false, cover).ok());
  EXPECT_EQ(f.last_art(), std::nullopt);
  EXPECT_EQ(f.cache().last_url, "");
  EXPECT_EQ(f.cache().last_file, std::nullopt);
  EXPECT_EQ(requests_for(server, "/cover.php?sid=1"), 1);
  // ... so switching back on fetches the picture again.
  ASSERT_TRUE(f.apply(true, cover).ok());
  EXPECT_TRUE(f.last_art().has_value());
  EXPECT_EQ(requests_for(server, "/cover.php?sid=1"), 2);
}

TEST(CoverCache, WithoutASessionNothingHappens) {
  FakeUpstream server(FakeUpstream::routes({{"/cover.php?sid=1", image("image/png", png_bytes(64))}}));
  SessionState empty;
  auto status = apply_now_playing(empty, NowPlaying{true, true, "T", "A", "B", server.base() + "/cover.php?sid=1"});
  EXPECT_TRUE(status.ok());
  EXPECT_TRUE(server.requests().empty());
}

TEST(CoverCache, AnAbnormalEndOfTheDownloadIsNoPicture) {
  Fixture f("https://radio.example");
  f.state.session->cover_config.download = [](const std::string&, const std::string&) -> std::optional<std::string> {
    throw std::runtime_error("worker panicked");
  };
  ASSERT_TRUE(f.apply(true, "https://radio.example/cover.php?sid=1").ok());
  auto tracks = f.overlay.tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].title, "T");
  EXPECT_EQ(tracks[0].art_url, std::nullopt);
  EXPECT_EQ(f.cache().last_url, "");
}

// The state is published at once; the picture follows when it arrives, and only for the newest
// command that wants it: an older command's download never brings back an older title or play state.
TEST(CoverCache, TheNewestStateWinsWhileAPictureDownloads) {
  struct Case {
    const char* what;
    bool same_picture;     // the newer command asks for the picture still downloading
  } cases[] = {
      {"the newer command wants no picture", false},
      {"the newer command wants the same picture", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    FakeUpstream server([released](int fd, const test::SeenRequest&) {
      released.wait();
      const std::string body = png_bytes(64);
      test::send_all(fd, test::http_head(200, {"Content-Type: image/png",
                                               "Content-Length: " + std::to_string(body.size())}) + body);
    });
    Fixture f(server.base());
    const std::string cover = server.base() + "/cover.php?sid=9";
    ASSERT_TRUE(f.send(true, cover, "Slow", true).ok());
    ASSERT_TRUE(f.send(true, c.same_picture ? cover : "", "Quick", false).ok());
    // Both are shown before any picture has come: the play state never waits for a cover.
    auto tracks = f.overlay.tracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].title, "Slow");
    EXPECT_EQ(tracks[1].title, "Quick");
    EXPECT_FALSE(tracks[1].playing);
    release.set_value();
    f.settle();
    tracks = f.overlay.tracks();
    ASSERT_EQ(tracks.size(), c.same_picture ? 3u : 2u);
    EXPECT_EQ(tracks.back().title, "Quick");
    EXPECT_FALSE(tracks.back().playing);
    if (c.same_picture) EXPECT_EQ(tracks.back().art_url, "file://" + f.cache().last_file.value_or("none"));
    else EXPECT_EQ(tracks.back().art_url, std::nullopt);
    EXPECT_EQ(requests_for(server, "/cover.php?sid=9"), 1);
  }
}

TEST(CoverCache, TextsLoseControlCharactersAndAreCut) {
  Fixture f("https://radio.example");
  ASSERT_TRUE(f.apply(false, "", std::string("A\0B\x01\tC", 7) + std::string(400, 'x')).ok());
  auto tracks = f.overlay.tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].title, "AB C" + std::string(296, 'x'));
}

// Every picture gets a new file of its own, in a folder only the user can read, made when missing;
// nothing already there is written through.
TEST(CoverCache, PicturesGoToNewPrivateFiles) {
  FakeUpstream server(FakeUpstream::routes({{"/cover.php?sid=1", image("image/png", png_bytes(64))},
                                            {"/cover.php?sid=2", image("image/png", png_bytes(96))}}));
  TempDir parent;
  const std::string dir = parent.file("covers");
  auto first = download_cover(server.base() + "/cover.php?sid=1", dir);
  auto second = download_cover(server.base() + "/cover.php?sid=2", dir);
  expect_picture_file(first, dir, "png");
  expect_picture_file(second, dir, "png");
  EXPECT_NE(first, second);
  EXPECT_TRUE(read_file(first.value_or("")) == png_bytes(64));
  EXPECT_TRUE(read_file(second.value_or("")) == png_bytes(96));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(first.value_or("").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);
  remove_cover_files(dir);
  EXPECT_NE(::access(dir.c_str(), F_OK), 0) << "the emptied folder goes too";
}

// Two tracks in a row: the newer one's picture arrives first. The older picture, arriving late, is
// wanted by nobody and changes nothing: the cache and the newer picture's file stay, and the next
// command for the newer picture downloads nothing.
TEST(CoverCache, ALateOlderPictureChangesNothing) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const std::string old_png = png_bytes(64), new_png = png_bytes(96);
  FakeUpstream server([&](int fd, const test::SeenRequest& req) {
    const bool older = req.target == "/cover.php?sid=1";
    if (older) released.wait();
    const std::string& body = older ? old_png : new_png;
    test::send_all(fd, test::http_head(200, {"Content-Type: image/png",
                                             "Content-Length: " + std::to_string(body.size())}) + body);
  });
  Fixture f(server.base());
  std::atomic<int> done{0};
  std::vector<std::thread> jobs;
  f.state.session->start_download = [&](std::function<void()> job) {
    jobs.emplace_back([&done, job] {
      job();
      ++done;
    });
    return true;
  };
  ASSERT_TRUE(f.send(true, server.base() + "/cover.php?sid=1", "Older").ok());
  ASSERT_TRUE(f.send(true, server.base() + "/cover.php?sid=2", "Newer").ok());
  ASSERT_TRUE(test::wait_until([&] { return done.load() == 1; }));
  const auto newer = f.cache().last_file;
  ASSERT_TRUE(newer.has_value());
  release.set_value();
  ASSERT_TRUE(test::wait_until([&] { return done.load() == 2; }));
  for (auto& job : jobs) job.join();

  EXPECT_EQ(f.cache().last_url, server.base() + "/cover.php?sid=2");
  EXPECT_EQ(f.cache().last_file, newer);
  EXPECT_TRUE(read_file(*newer) == new_png);
  EXPECT_EQ(f.dir.names().size(), 1u) << "the late picture is not kept";
  EXPECT_EQ(f.last_art(), "file://" + *newer);
  EXPECT_EQ(f.overlay.tracks().back().title, "Newer");
  ASSERT_TRUE(f.send(true, server.base() + "/cover.php?sid=2", "Newer", false).ok());
  EXPECT_EQ(requests_for(server, "/cover.php?sid=2"), 1);
}

// At the end of the session the pictures go, and one still downloading keeps nothing.
TEST(CoverCache, PicturesAreRemovedAtTheEnd) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FakeUpstream server([&](int fd, const test::SeenRequest& req) {
    if (req.target == "/cover.php?sid=2") released.wait();
    const std::string body = png_bytes(64);
    test::send_all(fd, test::http_head(200, {"Content-Type: image/png",
                                             "Content-Length: " + std::to_string(body.size())}) + body);
  });
  Fixture f(server.base());
  ASSERT_TRUE(f.apply(true, server.base() + "/cover.php?sid=1").ok());
  ASSERT_EQ(f.dir.names().size(), 1u);
  ASSERT_TRUE(f.send(true, server.base() + "/cover.php?sid=2").ok());
  end_session(f.state);
  EXPECT_TRUE(f.dir.names().empty());
  release.set_value();
  f.settle();
  EXPECT_TRUE(f.dir.names().empty());
}

TEST(CoverCache, FileAddresses) {
  EXPECT_EQ(cover_file_address("/home/me/.cache/kovrix-os-cover.jpg"), "file:///home/me/.cache/kovrix-os-cover.jpg");
  // Characters a file address cannot carry are escaped, so the address names the same file.
  EXPECT_EQ(cover_file_address("/home/me/a b#c%/kovrix-os-cover.png"),
            "file:///home/me/a%20b%23c%25/kovrix-os-cover.png");
}
