// minisign signatures, checked with libsodium: the updater accepts a package only when its
// signature verifies against the public key built into the program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kovrix::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The configured key: base64 of a whole minisign public key file (comment line and key line),
// or the bare key line ("RW..."), which minisign itself prints and accepts with -P.
Result<PublicKey> parse_public_key(std::string_view configured);

// Verifies the file at path against the text of a .minisig file: the key id must be the key's, the
// signature ("ED": over the file's BLAKE2b-512 hash, read in pieces; "Ed", the legacy form: over
// the bytes themselves, so only for files of up to 64 MiB) must verify, and so must the global
// signature over the signature and the trusted comment. Every error text names the signature.
Status verify_file(const PublicKey& key, std::string_view signature_file, const std::string& path);

// The trusted comment of a .minisig file made with key, once the global signature over it
// verifies; the data is not needed for that, so a release can be judged before it is downloaded.
Result<std::string> trusted_comment(const PublicKey& key, std::string_view signature_file);

// Key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const std::array<uint8_t, 8>& id);

// Standard base64 with padding. Characters in `ignore` (e.g. line breaks) are skipped; anything
// else that is not base64 makes it fail.
bool base64_decode(std::string_view text, std::string& out, const char* ignore = nullptr);

}  // namespace kovrix::minisign
