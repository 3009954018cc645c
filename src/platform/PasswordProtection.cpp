#include "platform/PasswordProtection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/AtomicFile.h"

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

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return {};
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Creates each missing folder of path with mode 0700 (the data folders hold secrets).
void MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) == 0) {
      ::chmod(folder.c_str(), 0700);  // whatever the umask says
    } else if (errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "cannot create folder " + folder);
    }
    if (slash == std::string::npos) break;
  }
}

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
    MakeFolders(FolderOf(fileName));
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
  // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
  std::string data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    data = xdg;
  } else {
    const std::string home = HomeFolder();
    if (home.empty())
      throw EPasswordProtectionError(
          "No folder for the password key: neither XDG_DATA_HOME nor a home folder is set");
    data = home + "/.local/share";
  }
  while (data.size() > 1 && data.back() == '/') data.pop_back();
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
