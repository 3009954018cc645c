#include "platform/PasswordProtection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Format.h"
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

enum class TKeyState {
  Ready,    // the key is loaded
  Missing,  // there is no key file
  Refused   // the key may not or cannot be used; the problem says why
};

// Loads the key from fileName, checking first that no one but its owner can get at it.
TKeyState LoadKey(const std::string& fileName, TKey& key, std::string& problem) {
  const std::string folder = FolderOf(fileName);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & (S_IXGRP | S_IXOTH)) != 0) {
    problem = Format("others may enter the key folder %s (mode %04o)", folder,
                     static_cast<unsigned>(st.st_mode & 07777));
    return TKeyState::Refused;
  }
  // Checked on the open descriptor, so the file checked is the file read; a FIFO or a device
  // in its place would hold the open or the read for ever.
  const TOpenedFile file = OpenRegularFile(fileName, O_RDONLY);
  if (file.Fd < 0) {
    if (file.Error == ENOENT) return TKeyState::Missing;
    problem = Format("the key file %s cannot be read: %s", fileName, file.Problem);
    return TKeyState::Refused;
  }
  const int fd = file.Fd;
  unsigned char bytes[sizeof key.bytes + 1];
  std::size_t length = 0;
  if (::fstat(fd, &st) != 0) {
    problem = Format("the key file %s cannot be read: %s", fileName, std::strerror(errno));
  } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    problem = Format("the key file %s may be read or written by others than its owner (mode %04o)",
                     fileName, static_cast<unsigned>(st.st_mode & 07777));
  } else {
    while (length < sizeof bytes) {
      const ssize_t n = ::read(fd, bytes + length, sizeof bytes - length);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = Format("the key file %s cannot be read: %s", fileName, std::strerror(errno));
        break;
      }
      if (n == 0) break;
      length += static_cast<std::size_t>(n);
    }
    if (problem.empty() && length != sizeof key.bytes)
      problem = Format("the key file %s is damaged (it holds %s bytes, not %zu)", fileName,
                       length > sizeof key.bytes ? std::string("more") : std::to_string(length),
                       sizeof key.bytes);
  }
  ::close(fd);
  if (problem.empty()) std::copy(bytes, bytes + sizeof key.bytes, key.bytes);
  sodium_memzero(bytes, sizeof bytes);
  return problem.empty() ? TKeyState::Ready : TKeyState::Refused;
}

void LoadOrCreateKey(TKey& key) {
  const std::string fileName = UserKeyFileName();
  std::string problem;
  TKeyState state = LoadKey(fileName, key, problem);
  if (state == TKeyState::Missing) {
    try {
      MakePrivateFolders(FolderOf(fileName));
      crypto_secretbox_keygen(key.bytes);
      std::string bytes(reinterpret_cast<const char*>(key.bytes), sizeof key.bytes);
      const bool created = WriteFileAtomically(fileName, bytes, 0600, TReplaceMode::KeepExisting);
      sodium_memzero(bytes.data(), bytes.size());
      if (created) return;
    } catch (const std::system_error& e) {
      throw EPasswordProtectionError(std::string("The password key cannot be set up: ") +
                                     e.what());
    }
    // Another process made the key first: use that one, or values it sealed would not open.
    state = LoadKey(fileName, key, problem);
    if (state == TKeyState::Missing)
      problem = "the key file " + fileName + " vanished while in use";
  }
  if (state != TKeyState::Ready)
    throw EPasswordProtectionError("The password key cannot be used: " + problem);
}

// The nonce and sealed bytes that text holds in Base64; false when it holds no such thing.
bool DecodeSealed(const std::string& text, std::vector<unsigned char>& sealed) {
  sealed.resize(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  if (text.empty() ||
      sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr, &length,
                        &end, Base64Variant) != 0 ||
      end != text.data() + text.size() ||
      length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return false;
  sealed.resize(length);
  return true;
}

TStoredPassword Usable(std::string password) { return {true, std::move(password), {}}; }

TStoredPassword NotUsable(std::string problem) { return {false, {}, std::move(problem)}; }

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
  return SealedMarker + text;
}

bool IsSealedValue(const std::string& value) { return value.starts_with(SealedMarker); }

TStoredPassword OpenStoredPassword(const std::string& stored) {
  const bool marked = IsSealedValue(stored);
  std::vector<unsigned char> sealed;
  if (!DecodeSealed(marked ? stored.substr(std::strlen(SealedMarker)) : stored, sealed))
    return marked ? NotUsable("the stored value is damaged") : Usable(stored);
  if (sodium_init() < 0)
    return marked ? NotUsable("the protection library cannot start") : Usable(stored);

  TKey key;
  std::string problem;
  TKeyState state = TKeyState::Refused;
  try {
    const std::string fileName = UserKeyFileName();
    state = LoadKey(fileName, key, problem);
    if (state == TKeyState::Missing) problem = "there is no key file " + fileName;
  } catch (const EPasswordProtectionError& e) {
    state = TKeyState::Missing;
    problem = e.what();
  }
  // Without a key an unmarked value cannot be ours; with a key that may not be used, a value
  // that may be sealed is not sent as it stands either.
  if (state == TKeyState::Missing && !marked) return Usable(stored);
  if (state != TKeyState::Ready) return NotUsable(problem);

  const std::size_t boxLength = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string password(boxLength - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                 sealed.data() + crypto_secretbox_NONCEBYTES, boxLength,
                                 sealed.data(), key.bytes) == 0)
    return Usable(std::move(password));
  return marked ? NotUsable("it was sealed with another key (another user's or another machine's)")
                : Usable(stored);
}

std::string UnprotectPassword(const std::string& stored) {
  TStoredPassword opened = OpenStoredPassword(stored);
  return opened.Usable ? std::move(opened.Password) : stored;
}

}  // namespace quillet
