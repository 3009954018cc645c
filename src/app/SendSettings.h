#pragma once
// The settings of one send attempt, read once from the form's fields and the Tls key and
// checked before anything is sent: what the attempt connects to, logs in with and sends.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/OAuthSettings.h"
#include "app/QuilletForm.h"
#include "message/IdEMailAddress.h"
#include "smtp/IdSMTP.h"

namespace quillet {

constexpr int32_t DefaultSmtpPort = 25;

// The key of the TLS setting in section Cfg of the settings file. Not a field of the window.
constexpr char TlsSettingKey[] = "Tls";
// The keys of the login that only the settings file holds.
constexpr char AuthSettingKey[] = "Auth";
constexpr char PassCommandSettingKey[] = "PassCommand";

// How long an attempt waits for the server at each step before it fails. A connect that hangs
// or a server that stops answering would otherwise hold an unattended run for ever.
struct TSendTimeouts {
  int32_t ConnectMs = 30 * 1000;  // the name lookup and the connects, on their own threads
  int32_t ReadMs = 60 * 1000;     // each reply as a whole; each TLS handshake as a whole
  int32_t WriteMs = 60 * 1000;    // each wait for the server to take bytes
  int32_t PassCommandMs = 30 * 1000;  // the password command, from its start to its end
};

// A setting that no attempt can be made with; what() is the log text without "! ", naming the
// key.
class ESendSettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the attempt logs in, from the keys only the settings file holds.
struct TLoginSettings {
  TLoginMechanism Mechanism = TLoginMechanism::lmAny;
  std::string PassCommand;  // its first line of output replaces Pass; empty: Pass as stored
  std::optional<TOAuthSettings> OAuth;  // the token comes from the token service
};

// Reads the Auth, PassCommand and OAuth keys' texts. Throws ESendSettingError for an Auth text
// that names no mechanism, for an OAuth mechanism without a User, for OAuth keys that do not
// resolve (ResolveOAuthSettings), and for a PassCommand or OAuth keys that the settings file
// (and its folder) cannot be trusted to name (see WhyNotTrusted): the one place that checks it.
TLoginSettings ReadLoginSettings(const std::string& authText, const std::string& passCommand,
                                 const TOAuthKeys& oauth, const std::string& user,
                                 const std::string& settingsFile);

struct TSendSettings {
  std::string Host;
  int32_t Port = DefaultSmtpPort;
  std::string User;      // empty: no login
  std::string Password;  // the password itself
  TTLSMode Tls = TTLSMode::tmAuto;
  std::string From;                // the sender as typed
  TIdEMailAddressItem Sender;      // From read as one mailbox: its bare address and its name
  TIdEMailAddressList Recipients;  // one item per address of To, never empty
  std::string Subject;             // a single line
  std::string Body;                // as typed, line breaks and all
  TSendTimeouts Timeouts;
};

// The port the Port field names: the field's whole 32-bit number when it is a TCP port (1 to
// 65535), else DefaultSmtpPort.
int32_t PortFromText(const std::string& text);

// The TLS mode the Tls setting names: "auto" (also an empty text), "required", "implicit" or
// "off", in any letter case. False for any other text.
bool TLSModeFromText(const std::string& text, TTLSMode& mode);

// The subject as one line: CR and LF become blanks (a pasted two-line subject is meant as one
// line), TAB stays, every other control byte (below 32, and 127) is dropped.
std::string SingleLineSubject(const std::string& text);

// Whether an address read from a setting can go between the brackets of MAIL FROM or RCPT TO as
// it stands: no "<", ">", blank or second "@" left after parsing, which would change the command
// (a "x@example.com> NOTIFY=NEVER" entry, say).
bool ValidEnvelopeAddress(const std::string& address);

// Reads the fields and the Tls key's text. Throws ESendSettingError, checking in this order: a
// Tls text that names no mode; a control byte (below 32, or 127) in Host, User, From or To,
// which would end a command or a header line early; an empty Host, or one that holds a port, a
// scheme or a path; a Pass field that holds a stored password this user cannot open; a To that
// does not parse as an address list, or that names no address; a From that is more than one
// mailbox; a To or From entry whose address is not a plain address (ValidEnvelopeAddress).
TSendSettings ReadSendSettings(const TQuilletForm& form, const std::string& tlsText,
                               const TSendTimeouts& timeouts);

}  // namespace quillet
