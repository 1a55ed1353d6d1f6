/*
 * Turns base64 key and signature text into raw bytes and checks Ed25519 signatures with libsodium.
 * verify_file and trusted_comment both start in signature_parts, which splits the text into lines,
 * decodes the blobs and compares key ids, so a signature naming another key is refused before any
 * verification. Both then end in check_trusted_comment; verify_file checks the package data in
 * between. Calls share no state except libsodium's own start-up, which each entry point that needs
 * it triggers through sodium_ready.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace kovrix::minisign {
namespace {

// The closing space belongs to the match. signature_parts cuts off exactly the trusted prefix, so
// what is left is the comment as it was signed.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// 2 + 8 + 32 = 42 bytes, or 56 base64 characters; a signature blob is 2 + 8 + 64 = 74 bytes.
constexpr size_t kKeyBlobSize = 2 + 8 + crypto_sign_PUBLICKEYBYTES;  // "Ed", key id, key
constexpr size_t kSigBlobSize = 2 + 8 + crypto_sign_BYTES;           // "Ed"/"ED", key id, signature
constexpr size_t kReadPiece = 1u << 16;
constexpr size_t kLegacyMaxBytes = 64u << 20;

// sodium_init gives 0 the first time, 1 when already started and -1 on failure, so calling this
// repeatedly is fine.
bool sodium_ready() { return sodium_init() >= 0; }

// Splits on line feeds; a carriage return before a line feed belongs to the line break.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into text, which must outlive them. Empty lines in the middle are kept, so
  // callers can rely on positions; a final line feed adds no empty line: "a\nb\n" gives two.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

Result<PublicKey> key_from_line(std::string_view line) {
  std::string blob;
  // The exact size is checked before the copies below, which read at fixed offsets 2 and 10 up to
  // byte 42.
  if (!base64_decode(line, blob) || blob.size() != kKeyBlobSize || blob.compare(0, 2, "Ed") != 0)
    return fail("the update signature key is not a minisign public key");
  PublicKey key;
  std::memcpy(key.key_id.data(), blob.data() + 2, 8);
  std::memcpy(key.key.data(), blob.data() + 10, crypto_sign_PUBLICKEYBYTES);
  return key;
}

// libsodium takes no signature length and reads crypto_sign_BYTES, so sig must hold that many.
// signature_parts ensures it for both signatures.
bool ed25519_ok(const std::string& sig, std::string_view message, const PublicKey& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

}  // namespace

bool base64_decode(std::string_view text, std::string& out, const char* ignore) {
  if (!sodium_ready()) return false;
  // Four characters give at most three bytes; the division rounds down, so the extra 3 covers an
  // incomplete group. A 56-character key line gets 45 bytes, of which resize keeps 42.
  out.assign(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  // With a null end pointer libsodium fails on trailing characters it cannot decode, instead of
  // stopping there and reporting success.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), ignore, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  out.resize(len);
  return true;
}

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  char buf[17];
  // Bytes are taken from last to first: 01 02 03 04 05 06 07 08 becomes "0807060504030201". Each
  // call writes two digits and a terminator that the next call overwrites; the last one needs
  // buf[16].
  for (int i = 0; i < 8; ++i) std::snprintf(buf + 2 * i, 3, "%02X", id[7 - i]);
  return std::string(buf, 16);
}

Result<PublicKey> parse_public_key(std::string_view configured) {
  if (!sodium_ready()) return fail("the signature library could not start");
  std::string file;
  // Both accepted forms are base64, so the decoded bytes tell them apart: 42 bytes starting with
  // "Ed" are a bare key line, while a key file decodes to text that starts with the untrusted
  // comment. The second line of that text is base64 again.
  if (base64_decode(configured, file) && file.size() == kKeyBlobSize && file.compare(0, 2, "Ed") == 0)
    return key_from_line(configured);
  auto lines = lines_of(file);
  if (file.empty() || lines.size() < 2 || !starts_with(lines[0], kUntrustedPrefix))
    return fail("the update signature key is not a minisign public key");
  return key_from_line(lines[1]);
}

namespace {

// The parts of a .minisig file made with key, before anything is verified.
struct SignatureParts {
  bool prehashed = false;
  std::string sig;         // the signature over the data or its hash
  std::string global_sig;  // the signature over sig and the trusted comment
  // A view into the signature_file text given to signature_parts, valid only while that text
  // lives.
  std::string_view trusted;
};

Result<SignatureParts> signature_parts(const PublicKey& key, std::string_view signature_file) {
  if (!sodium_ready()) return fail("the signature library could not start");
  auto lines = lines_of(signature_file);
  // Expected order: untrusted comment, signature, trusted comment, global signature. Further lines
  // are ignored.
  if (lines.size() < 4 || !starts_with(lines[0], kUntrustedPrefix) || !starts_with(lines[2], kTrustedPrefix))
    return fail("the update signature is not a minisign signature");
  std::string sig_blob;
  SignatureParts parts;
  if (!base64_decode(lines[1], sig_blob) || sig_blob.size() != kSigBlobSize)
    return fail("the update signature is not a minisign signature (bad signature line)");
  if (!base64_decode(lines[3], parts.global_sig) || parts.global_sig.size() != crypto_sign_BYTES)
    return fail("the update signature is not a minisign signature (bad trusted comment signature)");

  std::string_view alg(sig_blob.data(), 2);
  parts.prehashed = alg == "ED";
  if (!parts.prehashed && alg != "Ed")
    return fail("the update signature uses an unsupported minisign algorithm");
  std::array<uint8_t, 8> id;
  std::memcpy(id.data(), sig_blob.data() + 2, 8);
  // The id is only a label that allows a clearer error; the proof that the key made the signature
  // comes from ed25519_ok.
  if (id != key.key_id)
    return fail("the update signature was made with another key (key id " + key_id_text(id) + ", expected " +
                key_id_text(key.key_id) + ")");
  parts.sig = sig_blob.substr(10);
  parts.trusted = lines[2].substr(kTrustedPrefix.size());
  return parts;
}

// The trusted comment is only trusted because the global signature covers it with the signature.
Status check_trusted_comment(const PublicKey& key, const SignatureParts& parts) {
  // The signed message is the 64 raw signature bytes followed directly by the comment, without
  // prefix or line break. Joining them this way stops a comment from being moved to another
  // signature.
  std::string signed_comment = parts.sig;
  signed_comment.append(parts.trusted);
  if (!ed25519_ok(parts.global_sig, signed_comment, key))
    return fail("the update signature's trusted comment does not verify");
  return ok_status();
}

}  // namespace

Status verify_file(const PublicKey& key, std::string_view signature_file, const std::string& path) {
  auto parts = signature_parts(key, signature_file);
  if (!parts) return fail(parts.error());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("the update signature cannot be checked: the package cannot be read");
  std::vector<char> piece(kReadPiece);
  // The view points into piece and lasts until the next call. A short last read still counts
  // through gcount, and the call after it returns nothing, which ends the loops: 150000 bytes come
  // as 65536, 65536, 18928 and 0.
  auto read_piece = [&]() -> std::string_view {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    return std::string_view(piece.data(), static_cast<size_t>(in.gcount()));
  };
  bool data_ok;
  if (parts->prehashed) {
    crypto_generichash_state state;
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // No key, and the full 64-byte output. The length must be the same here and in the final call,
    // because BLAKE2b mixes it into the hash.
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    for (auto p = read_piece(); !p.empty(); p = read_piece())
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(p.data()), p.size());
    crypto_generichash_final(&state, hash, sizeof hash);
    data_ok = ed25519_ok(parts->sig, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash), key);
  } else {
    // The legacy form signs the bytes themselves, so they are all held at once: only for small files.
    std::string data;
    for (auto p = read_piece(); !p.empty(); p = read_piece()) {
      // Tested before appending, so data never grows past the limit; a file of exactly 64 MiB is
      // still accepted.
      if (data.size() + p.size() > kLegacyMaxBytes)
        return fail("the update signature is a legacy minisign signature, accepted only for packages of up to " +
                    std::to_string(kLegacyMaxBytes >> 20) + " MiB (sign with minisign's default)");
      data.append(p);
    }
    data_ok = ed25519_ok(parts->sig, data, key);
  }
  // Asked before data_ok, because a read error also ends the loops early and would otherwise be
  // reported as a mismatch.
  if (in.bad()) return fail("the update signature cannot be checked: the package cannot be read");
  if (!data_ok) return fail("the update signature does not match the package");
  return check_trusted_comment(key, *parts);
}

Result<std::string> trusted_comment(const PublicKey& key, std::string_view signature_file) {
  auto parts = signature_parts(key, signature_file);
  if (!parts) return fail(parts.error());
  if (auto ok = check_trusted_comment(key, *parts); !ok) return fail(ok.error());
  // Copied, since the view would depend on the caller's signature text.
  return std::string(parts->trusted);
}

}  // namespace kovrix::minisign
