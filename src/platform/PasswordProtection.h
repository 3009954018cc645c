#pragma once
// Per-user protection of a stored password: sealed with a random key that only this user can read,
// so the settings file never holds the password itself.
//
// The key lives in $XDG_DATA_HOME/quillet/key (by default ~/.local/share/quillet/key), in a
// folder of mode 0700, file mode 0600; it is made on the first ProtectPassword call. A key file
// that anyone but its owner may read or write, or a key folder that others may enter, is never
// used. The stored form is SealedMarker followed by Base64 of a fresh random nonce and the sealed
// bytes (authenticated secret-box).

#include <stdexcept>
#include <string>

namespace quillet {

class EPasswordProtectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The start of every stored form; a plain password does not begin with it by accident.
inline constexpr char SealedMarker[] = "{sealed}";

// Full name of the current user's key file. Throws EPasswordProtectionError when no data folder
// can be found (neither XDG_DATA_HOME nor a home folder).
std::string UserKeyFileName();

// The stored form of password. Throws EPasswordProtectionError when it cannot be made (the key
// cannot be created or read, is damaged, or may be read by others); the message never holds the
// password.
std::string ProtectPassword(const std::string& password);

// True when value begins with SealedMarker.
bool IsSealedValue(const std::string& value);

// What a stored value stands for.
struct TStoredPassword {
  bool Usable = false;   // Password is the one to send
  std::string Password;
  std::string Problem;   // when not usable, why, in a few words for the log; never the password
};

// Whether a stored value can be used, and as which password:
// - a value with the marker is the password it seals; when this user's key cannot open it (no
//   key, another user's or machine's key, a damaged value or key) it is not usable;
// - a value without it is a plain password, unless it opens with this user's key (a value
//   stored before the marker existed);
// - a key that others may read, or in a folder others may enter, is not used: a value that
//   needs it is not usable.
// Never throws and never makes a key.
TStoredPassword OpenStoredPassword(const std::string& stored);

// What the password field shows for a stored value: the password when it is usable, else the
// value as it stands (so saving it again keeps it as it was).
std::string UnprotectPassword(const std::string& stored);

}  // namespace quillet
