// The updater: reads the release manifest from the update endpoint, compares versions, downloads
// the package, checks its minisign signature against the built-in public key and installs it.
// Every call blocks on the network or the disk; run it on a worker. No state is kept between calls.
//
// Release manifest (JSON object):
//   "version"   semantic version of the release, e.g. "1.5.0"            (required)
//   "notes"     release notes, text or null                               (optional)
//   "pub_date"  publication time, RFC 3339 text                           (optional)
//   "platforms" { "<platform>": { "url": ..., "signature": ... }, ... }   (or "url" and "signature"
//               at the top level, used when the platform has no entry)
// "url" is the http(s) address of the package; "signature" is the whole text of the package's
// minisign signature file (.minisig), base64-encoded, whose trusted comment is
// "kovrix <version> <platform>". On Linux the package is the new executable itself, unpacked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "kovrix_config.h"
#include "platform/self_update.h"
#include "updates/minisign.h"

namespace kovrix::updater {

// Build configuration by default; tests point the updater elsewhere.
struct Config {
  std::string endpoint = config::kUpdateEndpoint;
  std::string pubkey = config::kUpdatePubkey;
  std::string platform = config::kUpdatePlatform;
  std::string current_version = config::kVersion;
};

struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // base64 of the .minisig text
};

class Updater {
 public:
  // Fails when the configuration is unusable (no endpoint, malformed public key).
  static Result<Updater> create(Config config = {});

  // An update when the manifest offers a version newer than the running one, nothing otherwise.
  // An offer is an error unless its signature's trusted comment is "kovrix <offered version>
  // <platform>" (checked against the key here, before anything is downloaded).
  Result<std::optional<Update>> check() const;

  // Downloads the package into a file beside target (never whole into memory), verifies it and puts
  // it in place of target, keeping the previous program until the new one has started. A package
  // that fails a check is removed and target is untouched.
  Status download_and_install(const Update& update, const std::string& target) const;

  // The part after the download, for a package at hand: written beside target, then as above.
  Status install_package(std::string_view package, const std::string& signature_base64,
                         const std::string& version, const std::string& target) const;

 private:
  Updater(Config config, minisign::PublicKey key) : config_(std::move(config)), key_(key) {}
  // Verifies the downloaded file (signature over the file, trusted comment, runs on this machine),
  // then installs it.
  Status install_file(platform::UpdateFile& file, const std::string& signature_base64,
                      const std::string& version, const std::string& target) const;
  Config config_;
  minisign::PublicKey key_;
};

// The manifest's JSON text read within bounds (1 MiB, 32 levels, 256 members in any object). The
// error says which bound it passed, or that it is no JSON or no object.
Result<Json> parse_manifest(std::string_view body);

// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) compared by precedence: negative when
// a < b, 0 when equal, positive when a > b. An error when either is not a semantic version of a
// sane shape: at most 64 characters, MAJOR, MINOR and PATCH of at most 9 digits each.
Result<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace kovrix::updater
