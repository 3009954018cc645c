/*
 * Computes SHA-256 digests with libsodium and encodes them as hexadecimal or unpadded Base64url.
 * It also makes random Base64url texts. Every public function calls Start first. Start can run
 * again harmlessly, since sodium_init only fails with a negative result.
 */
#include "platform/Digest.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace quillet {
namespace {

void Start() {
  if (sodium_init() < 0) throw std::runtime_error("the protection library cannot start");
}

std::string Base64Url(const unsigned char* bytes, std::size_t count) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string text(sodium_base64_encoded_len(count, variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, count, variant);
  // sodium_base64_encoded_len counts the NUL that sodium_bin2base64 writes. Dropping it leaves 43
  // characters for a 32-byte digest.
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

void Sha256(std::string_view bytes, unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
  Start();
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  Sha256(bytes, digest);
  // There are two digits per byte plus the NUL that sodium_bin2hex writes, which pop_back then
  // removes, leaving 64 characters.
  std::string hex(sizeof digest * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest, sizeof digest);
  hex.pop_back();
  return hex;
}

std::string Sha256Base64Url(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  Sha256(bytes, digest);
  return Base64Url(digest, sizeof digest);
}

std::string RandomBase64Url(std::size_t count) {
  Start();
  std::vector<unsigned char> bytes(count);
  randombytes_buf(bytes.data(), bytes.size());
  std::string text = Base64Url(bytes.data(), bytes.size());
  // The raw random bytes are wiped once encoded, so they do not stay in the freed memory of the
  // vector.
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

}  // namespace quillet
