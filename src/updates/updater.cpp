/*
 * Fetches a JSON manifest, decides by semantic version whether it offers something newer, then
 * downloads, verifies and installs the package it names. check() builds an Update, which the
 * caller hands to download_and_install; that streams the package to a file and ends in
 * install_file, as install_package does for bytes already at hand. The signed comment is compared
 * with version and platform in check() and again on the way to installing, because an Update is a
 * plain struct that comes back from outside. An Updater holds only its configuration and parsed
 * key, both set in create().
 */
#include "updates/updater.h"

#include <vector>

#include "base/http.h"
#include "base/json.h"
#include "base/json_limits.h"
#include "platform/self_update.h"

namespace kovrix::updater {
namespace {

constexpr long kConnectTimeoutMs = 10000;
constexpr long kManifestReadTimeoutMs = 20000;
constexpr long kPackageReadTimeoutMs = 30000;
// A source that trickles bytes would otherwise hold a worker for as long as it likes.
constexpr long kManifestTotalTimeoutMs = 60000;
// 900000 ms. A package of the full 256 MiB must therefore average about 291 KiB/s to arrive in
// time.
constexpr long kPackageTotalTimeoutMs = 15 * 60000;
constexpr size_t kManifestMaxBytes = 1u << 20;
constexpr size_t kPackageMaxBytes = 256u << 20;
// A release number is a few digits; a manifest that offers more is broken or hostile (a version no
// later release could ever exceed, a pre-release of half a megabyte).
constexpr size_t kVersionMaxLength = 64;
// Applies to MAJOR, MINOR and PATCH only; numbers in a pre-release are bounded just by the 64
// characters of the whole text.
constexpr size_t kVersionNumberMaxDigits = 9;
// The product name that starts every release's trusted comment: "kovrix 1.5.0 linux-x86_64".
constexpr std::string_view kSignedVersionPrefix = "kovrix ";
// A manifest names a version, notes and a few platforms.
constexpr JsonLimits kManifestLimits{kManifestMaxBytes, 32, 256};

// Numbers stay as text, so no conversion can overflow. Build metadata is checked in parse_semver
// but not kept, as it has no part in precedence.
struct SemVer {
  std::string core[3];
  std::vector<std::string> pre;
};

bool is_digits(std::string_view s) {
  // Empty text is no number, which is what makes "1..2" fail once it is split.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_ident(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Gives at least one part, and empty parts are kept: "1..2" becomes "1", "" and "2". Callers
// reject the empty ones. The parts are views into the text passed in.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

std::optional<SemVer> parse_semver(std::string_view text) {
  if (text.size() > kVersionMaxLength) return std::nullopt;
  SemVer v;
  // The build part is cut off first because it may contain hyphens: "1.5.0+a-b" has no
  // pre-release. After that the first hyphen starts the pre-release and later ones belong to it,
  // so "1.5.0-rc-1" has the single identifier "rc-1".
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto part : split_dots(text.substr(plus + 1)))
      if (!is_ident(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto part : split_dots(text.substr(dash + 1))) {
      // Only purely numeric identifiers may not start with zero: "rc.01" is refused, "rc.0" and
      // "0a" pass. compare_numbers depends on this, since it takes the longer number as the
      // larger.
      if (!is_ident(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (!is_digits(core[i]) || (core[i].size() > 1 && core[i][0] == '0') ||
        core[i].size() > kVersionNumberMaxDigits)
      return std::nullopt;
    v.core[i] = std::string(core[i]);
  }
  return v;
}

// Numbers without leading zeros: the longer is larger, equal lengths compare as text.
int compare_numbers(const std::string& a, const std::string& b) {
  // Plain text order would put "10" before "9".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Decides at the first difference. For 1.5.0-rc.2 and 1.5.0-rc.10 the cores and "rc" are equal,
// then 2 against 10 gives -1.
int compare_semver(const SemVer& a, const SemVer& b) {
  for (int i = 0; i < 3; ++i)
    if (int c = compare_numbers(a.core[i], b.core[i])) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    // Two numbers compare by value, a number comes before text (1.0.0-1 before 1.0.0-rc), and two
    // texts compare byte by byte, so upper case sorts before lower case.
    bool xn = is_digits(x), yn = is_digits(y);
    int c;
    if (xn && yn) c = compare_numbers(x, y);
    else if (xn != yn) c = xn ? -1 : 1;
    else c = x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    if (c) return c;
  }
  // All shared identifiers were equal, so the longer list is the later version: 1.0.0-alpha comes
  // before 1.0.0-alpha.1.
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

bool is_web_address(const std::string& url) {
  // Searching backwards from position 0 can match only at the start. The match is case-sensitive.
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

// A missing member, null and a value of another type all give nothing, so callers need not tell
// them apart.
std::optional<std::string> text_member(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<Json> parse_manifest(std::string_view body) {
  LimitedJson parsed = parse_limited_json(body, kManifestLimits);
  switch (parsed.refusal) {
    case JsonRefusal::None:
      break;
    case JsonRefusal::TooLarge:
      // The size is fixed text here, unlike the two limits below; it has to change together with
      // kManifestMaxBytes.
      return fail("the update manifest is larger than 1 MiB");
    case JsonRefusal::TooDeep:
      return fail("the update manifest is nested more than " + std::to_string(kManifestLimits.max_depth) +
                  " levels deep");
    case JsonRefusal::TooManyMembers:
      return fail("the update manifest has an object of more than " +
                  std::to_string(kManifestLimits.max_members) + " members");
    case JsonRefusal::NotJson:
      return fail("the update manifest is not JSON");
  }
  if (!parsed.value.is_object()) return fail("the update manifest is not a JSON object");
  return std::move(parsed.value);
}

namespace {

// Text from the manifest as it may appear in an error: whole when short, else its start and its
// length (cut between characters, so the text stays valid UTF-8).
std::string quoted_excerpt(std::string_view text) {
  constexpr size_t kShown = 32;
  if (text.size() <= kVersionMaxLength) return "\"" + std::string(text) + "\"";
  // text[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut moves
  // back: a two-byte character at bytes 31 and 32 moves it to 31. The index is in range because
  // the text is longer than 64 bytes here.
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + std::string(text.substr(0, cut)) + "…\" (" + std::to_string(text.size()) + " bytes)";
}

std::string not_a_version(std::string_view text) {
  return quoted_excerpt(text) + " is not a semantic version of at most " + std::to_string(kVersionMaxLength) +
         " characters with numbers of at most " + std::to_string(kVersionNumberMaxDigits) + " digits";
}

// The version and platform a release's signature vouches for must be the ones the manifest offers
// and this build runs on: otherwise whoever controls the manifest could serve an older signed build
// as "newer", or another platform's build (or any other file signed for that version) to this one.
Status check_signed_release(const minisign::PublicKey& key, const std::string& signature_base64,
                            const std::string& version, const std::string& platform) {
  std::string signature_file;
  // Whitespace is skipped so that base64 wrapped into lines is accepted too.
  if (!minisign::base64_decode(signature_base64, signature_file, " \t\r\n"))
    return fail("the update signature is not valid base64");
  // The comment is returned only after its global signature verifies, so the comparison below
  // works on signed text.
  auto comment = minisign::trusted_comment(key, signature_file);
  if (!comment) return fail(comment.error());
  // The match is exact and uses the version as the manifest writes it: an offer of "1.5.0+7" needs
  // a comment with "1.5.0+7", although both rank equal to 1.5.0.
  std::string expected = std::string(kSignedVersionPrefix) + version + " " + platform;
  if (*comment != expected)
    return fail("the update signature's trusted comment " + quoted_excerpt(*comment) +
                " does not name the offered version and this platform (expected \"" + expected + "\")");
  return ok_status();
}

}  // namespace

Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_semver(a);
  if (!va) return fail(not_a_version(a));
  auto vb = parse_semver(b);
  if (!vb) return fail(not_a_version(b));
  return compare_semver(*va, *vb);
}

Result<Updater> Updater::create(Config config) {
  if (config.endpoint.empty()) return fail("the updater has no update endpoint configured");
  // The key is parsed here once, so an Updater never exists without a well-formed one, and a bad
  // configuration shows up before any request.
  auto key = minisign::parse_public_key(config.pubkey);
  if (!key) return fail(key.error());
  return Updater(std::move(config), *key);
}

Result<std::optional<Update>> Updater::check() const {
  http::Request req;
  req.url = config_.endpoint;
  req.headers = {"Accept: application/json"};
  req.connect_timeout_ms = kConnectTimeoutMs;
  req.read_timeout_ms = kManifestReadTimeoutMs;
  req.total_timeout_ms = kManifestTotalTimeoutMs;
  req.max_body = kManifestMaxBytes;
  req.same_origin_redirects = true;
  auto res = http::fetch(req);
  if (!res) return fail("update check failed: " + res.error());
  if (res->status < 200 || res->status > 299)
    return fail("update check failed: the update source answered HTTP " + std::to_string(res->status));
  // Tested before parsing, so a manifest cut at the limit is reported as too large and not as
  // broken JSON.
  if (res->truncated) return fail("update check failed: the update manifest is too large");

  auto parsed = parse_manifest(res->body);
  if (!parsed) return fail("update check failed: " + parsed.error());
  const Json& manifest = *parsed;
  auto version = text_member(manifest, "version");
  if (!version) return fail("update check failed: the update manifest has no version");
  auto newer = compare_versions(*version, config_.current_version);
  if (!newer) return fail("update check failed: " + newer.error());
  // The same or an older version is a normal outcome, not an error. It returns before the address
  // and signature are looked at, so those matter only for a newer offer.
  if (*newer <= 0) return std::optional<Update>();

  Update u;
  u.version = *version;
  u.current_version = config_.current_version;
  // Both are optional: absent or not text leaves them empty and the offer stands.
  u.notes = text_member(manifest, "notes");
  u.pub_date = text_member(manifest, "pub_date");
  // Address and signature come from one object, never mixed. A platform entry that has only "url"
  // is an error even when the top level has a "signature".
  const Json* source = &manifest;
  auto platforms = manifest.find("platforms");
  if (platforms != manifest.end() && platforms->is_object()) {
    auto entry = platforms->find(config_.platform);
    if (entry != platforms->end() && entry->is_object()) source = &*entry;
  }
  auto url = text_member(*source, "url");
  auto signature = text_member(*source, "signature");
  if (!url || !signature)
    return fail("update check failed: the update manifest offers no package with a signature for " +
                config_.platform);
  if (auto signed_release = check_signed_release(key_, *signature, u.version, config_.platform); !signed_release)
    return fail("update check failed: " + signed_release.error());
  u.url = *url;
  u.signature = *signature;
  return std::optional<Update>(std::move(u));
}

Status Updater::download_and_install(const Update& update, const std::string& target) const {
  // Other schemes (file:, ftp:, ...) have no business in a release manifest.
  if (!is_web_address(update.url)) return fail("update download refused: not an http(s) address: " + update.url);
  if (auto signed_release = check_signed_release(key_, update.signature, update.version, config_.platform);
      !signed_release)
    return signed_release;
  // The package goes straight to a file beside target, never whole into memory.
  auto file = platform::create_update_file(target);
  if (!file) return fail(file.error());
  // Carries a disk error out of the sink, which itself can return only a bool.
  Status stored = ok_status();
  http::Request req;
  req.url = update.url;
  req.connect_timeout_ms = kConnectTimeoutMs;
  req.read_timeout_ms = kPackageReadTimeoutMs;
  req.total_timeout_ms = kPackageTotalTimeoutMs;
  req.max_body = kPackageMaxBytes;
  req.body_sink = [&](std::string_view piece) {
    stored = (*file)->write(piece);
    return stored.ok();
  };
  auto res = http::fetch(req);
  // Asked before the transfer's own result, so that a failed write is reported with its real
  // cause.
  if (!stored) return fail("update download failed: " + stored.error());
  if (!res) return fail("update download failed: " + res.error());
  // The sink may already have stored the body of an error answer by now. Returning here keeps
  // those bytes from reaching install_file, the only place where target is replaced.
  if (res->status < 200 || res->status > 299)
    return fail("update download failed: the update source answered HTTP " + std::to_string(res->status));
  // The figure is fixed text and goes with kPackageMaxBytes.
  if (res->truncated) return fail("update download failed: the package is larger than 256 MiB");
  // Must come before install_file, where verify_file opens the package by its path with a stream
  // of its own and needs the complete contents there.
  if (auto finished = (*file)->finish(); !finished) return finished;
  return install_file(**file, update.signature, update.version, target);
}

Status Updater::install_package(std::string_view package, const std::string& signature_base64,
                                const std::string& version, const std::string& target) const {
  auto file = platform::create_update_file(target);
  if (!file) return fail(file.error());
  // The whole package is written in one piece. Nothing about it is checked yet; signature and
  // version are judged in install_file.
  if (auto written = (*file)->write(package); !written) return written;
  if (auto finished = (*file)->finish(); !finished) return finished;
  return install_file(**file, signature_base64, version, target);
}

Status Updater::install_file(platform::UpdateFile& file, const std::string& signature_base64,
                             const std::string& version, const std::string& target) const {
  // Repeated for downloads, but install_package arrives here without having compared the signed
  // comment with version and platform.
  if (auto signed_release = check_signed_release(key_, signature_base64, version, config_.platform);
      !signed_release)
    return signed_release;
  std::string signature_file;
  // Decoded again because verify_file wants the .minisig text, and check_signed_release keeps its
  // decoded copy to itself.
  if (!minisign::base64_decode(signature_base64, signature_file, " \t\r\n"))
    return fail("the update signature is not valid base64");
  // Checks the bytes on disk, not those received, so damage while storing is found as well. It
  // comes before the run check, which then sees only a file whose signature has verified.
  if (auto verified = minisign::verify_file(key_, signature_file, file.path()); !verified) return verified;
  // Signed for this platform, and still: a package that cannot run here would leave no program.
  if (auto runs = platform::check_runs_here(file); !runs) return runs;
  // Reached only when every check above has passed; each earlier return leaves the installed
  // program in place.
  return platform::install_update_file(file, target);
}

}  // namespace kovrix::updater
