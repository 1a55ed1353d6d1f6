// The page's own origin on Windows: the embedded files go out as stored (brotli) with their
// encoding, type and content policy named; nothing outside the origin is answered.
#include "shell/windows/page_response.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace kovrix::shell;

namespace {

// What the build's brotli step wrote for a page file (the build folder, seen from Wine's Z: drive).
std::string compressed_file(const std::string& name) {
  std::ifstream in(std::string("Z:") + KOVRIX_BUILD_DIR + "/page-br/" + name + ".br", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(WindowsPageOrigin, SendsThePageAsStoredWithItsEncodingNamed) {
  const std::string stored = compressed_file("index.html");
  ASSERT_FALSE(stored.empty());
  for (const char* url : {"https://kovrix.localhost/", "https://kovrix.localhost/index.html",
                          "https://kovrix.localhost/index.html?station=zuna#top", "https://kovrix.localhost"}) {
    auto r = page_response(url);
    ASSERT_TRUE(r) << url;
    EXPECT_EQ(r->status, 200) << url;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->body), r->size), stored) << url;
    EXPECT_NE(r->headers.find("Content-Encoding: br"), std::string::npos) << r->headers;
    EXPECT_NE(r->headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << r->headers;
    EXPECT_NE(r->headers.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << r->headers;
  }
}

TEST(WindowsPageOrigin, AnswersOnlyItsOwnOrigin) {
  auto missing = page_response("https://kovrix.localhost/no-such-file.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->size, 0u);
  for (const char* url : {"https://kovrix.localhost.example/index.html", "http://kovrix.localhost/index.html",
                          "https://example.org/index.html", ""})
    EXPECT_FALSE(page_response(url)) << url;
}
