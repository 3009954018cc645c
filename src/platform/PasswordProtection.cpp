#include "platform/PasswordProtection.h"

#include <algorithm>
#include <sodium.h>
#include <system_error>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/UserFolders.h"

namespace quillet {
namespace {

constexpr int Base64Variant = sodium_base64_VARIANT_ORIGINAL;

// Key bytes that are wiped when they go out of scope.
struct TKey {
  unsigned char bytes[crypto_secretbox_KEYBYTES];
  ~TKey() { sodium_memzero(bytes, sizeof bytes); }
};

void InitSodium() {
  if (sodium_init() < 0) throw EPasswordProtectionError("The protection library cannot start");
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Fills key from the file; false when there is no file. Throws std::system_error when the file
// cannot be read, EPasswordProtectionError when it does not hold a key.
bool ReadKeyFile(const std::string& fileName, TKey& key) {
  auto bytes = ReadFileBytes(fileName);
  if (!bytes) return false;
  const bool fits = bytes->size() == sizeof key.bytes;
  if (fits) std::copy(bytes->begin(), bytes->end(), key.bytes);
  sodium_memzero(bytes->data(), bytes->size());
  if (!fits)
    throw EPasswordProtectionError("The key file " + fileName + " is damaged (it holds " +
                                   std::to_string(bytes->size()) + " bytes, not " +
                                   std::to_string(sizeof key.bytes) + ")");
  return true;
}

void LoadOrCreateKey(TKey& key) {
  const std::string fileName = UserKeyFileName();
  try {
    if (ReadKeyFile(fileName, key)) return;
    MakePrivateFolders(FolderOf(fileName));
    crypto_secretbox_keygen(key.bytes);
    std::string bytes(reinterpret_cast<const char*>(key.bytes), sizeof key.bytes);
    const bool created = WriteFileAtomically(fileName, bytes, 0600, TReplaceMode::KeepExisting);
    sodium_memzero(bytes.data(), bytes.size());
    // Another process made the key first: use that one, or values it sealed would not open.
    if (!created && !ReadKeyFile(fileName, key))
      throw EPasswordProtectionError("The key file " + fileName + " vanished while in use");
  } catch (const std::system_error& e) {
    throw EPasswordProtectionError(std::string("The password key cannot be set up: ") + e.what());
  }
}

}  // namespace

std::string UserKeyFileName() {
  const std::string data = XdgBaseFolder("XDG_DATA_HOME", ".local/share");
  if (data.empty())
    throw EPasswordProtectionError(
        "No folder for the password key: neither XDG_DATA_HOME nor a home folder is set");
  return data + "/quillet/key";
}

std::string ProtectPassword(const std::string& password) {
  InitSodium();
  TKey key;
  LoadOrCreateKey(key);
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    password.size());
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                        sealed.data(), key.bytes);
  std::string text(sodium_base64_encoded_len(sealed.size(), Base64Variant), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), Base64Variant);
  text.pop_back();  // the terminating NUL
  return text;
}

std::string UnprotectPassword(const std::string& stored) {
  if (stored.empty() || sodium_init() < 0) return stored;
  std::vector<unsigned char> sealed(stored.size());
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(sealed.data(), sealed.size(), stored.data(), stored.size(), nullptr,
                        &length, &end, Base64Variant) != 0 ||
      end != stored.data() + stored.size() ||
      length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return stored;

  TKey key;
  try {
    if (!ReadKeyFile(UserKeyFileName(), key)) return stored;
  } catch (const std::exception&) {
    return stored;  // no usable key: the value cannot be ours
  }
  const std::size_t boxLength = length - crypto_secretbox_NONCEBYTES;
  std::string password(boxLength - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                 sealed.data() + crypto_secretbox_NONCEBYTES, boxLength,
                                 sealed.data(), key.bytes) != 0)
    return stored;
  return password;
}

}  // namespace quillet
