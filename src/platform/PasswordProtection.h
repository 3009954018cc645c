#pragma once
// Per-user protection of a stored password: sealed with a random key that only this user can read,
// so the settings file never holds the password itself.
//
// The key lives in $XDG_DATA_HOME/quillet/key (by default ~/.local/share/quillet/key), in a
// folder of mode 0700, file mode 0600; it is made on the first ProtectPassword call. The stored
// form is Base64 of a fresh random nonce followed by the sealed bytes (authenticated secret-box).

#include <stdexcept>
#include <string>

namespace quillet {

class EPasswordProtectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Full name of the current user's key file. Throws EPasswordProtectionError when no data folder
// can be found (neither XDG_DATA_HOME nor a home folder).
std::string UserKeyFileName();

// The stored form of password. Throws EPasswordProtectionError when it cannot be made (the key
// cannot be created or read, or the key file is damaged); the message never holds the password.
std::string ProtectPassword(const std::string& password);

// The password a stored value stands for. A value that is not Base64, is not a sealed value, or
// was sealed with another key (another user, another machine) is returned as it stands, so a
// password kept as plain text still works. Never throws for a bad value and never makes a key.
std::string UnprotectPassword(const std::string& stored);

}  // namespace quillet
