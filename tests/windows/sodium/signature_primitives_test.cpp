// The cross-built libsodium does what update signatures need: Ed25519 verification and BLAKE2b,
// checked against the published test vectors (RFC 8032 section 7.1 test 1, RFC 7693 appendix A).
#include <sodium.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two digits make one byte: "d75a" gives 0xd7, 0x5a. A last unpaired digit is dropped, and a pair
// that doesn't start with a number makes std::stoi throw.
std::vector<unsigned char> hex(const std::string& text) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

TEST(WindowsSodium, VerifiesEd25519AndRefusesATamperedSignature) {
  // sodium_init returns 1 when an earlier test already initialized the library, so only a negative
  // result is a failure.
  ASSERT_GE(sodium_init(), 0);
  auto pk = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig = hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  // The signed message of this vector is empty, hence the null pointer with length 0.
  EXPECT_EQ(crypto_sign_verify_detached(sig.data(), nullptr, 0, pk.data()), 0);
  // Flips one bit in the signature's first half: 0xe2 becomes 0xe3.
  sig[10] ^= 1;
  EXPECT_NE(crypto_sign_verify_detached(sig.data(), nullptr, 0, pk.data()), 0);
}

TEST(WindowsSodium, Blake2bOfAbc) {
  ASSERT_GE(sodium_init(), 0);
  unsigned char out[64];
  const unsigned char abc[] = {'a', 'b', 'c'};
  // The output length enters the hash itself, so the full 64 bytes, without a key, are needed to
  // match.
  crypto_generichash(out, sizeof out, abc, sizeof abc, nullptr, 0);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 64),
            hex("ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"));
}
