#pragma once
// The settings of one send attempt, read once from the form's fields and the Tls key and
// checked before anything is sent: what the attempt connects to, logs in with and sends.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/OAuthSettings.h"
#include "app/QuilletForm.h"
#include "app/SettingKeys.h"
#include "message/IdEMailAddress.h"
#include "smtp/IdSMTP.h"

namespace quillet {

constexpr int32_t DefaultSmtpPort = 25;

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
// that names no mechanism, for an OAuth mechanism without a User, and for OAuth keys that do not
// resolve (ResolveOAuthSettings). Whether the settings file may name a command or a token
// service at all is decided once, when it is read (UntrustedSettingLines).
TLoginSettings ReadLoginSettings(const std::string& authText, const std::string& passCommand,
                                 const TOAuthKeys& oauth, const std::string& user);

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

// One entry of the To or From setting named key, as the attempt uses it: read strictly
// (ReadMailboxEntry), so that nothing is repaired or cut (a stray "<", a blank, a "> NOTIFY=NEVER"
// would otherwise change where the message goes or the command it goes into); its address UTF-8
// text; its domain in A-labels. Throws ESendSettingError naming the entry as written otherwise.
TIdEMailAddressItem ReadSettingMailbox(const std::string& key, std::string_view entry);

// Reads the fields and the Tls key's text. Throws ESendSettingError, checking in this order: a
// Tls text that names no mode; a control byte (below 32, or 127) in Host, User, From or To,
// which would end a command or a header line early; an empty Host, or one that holds a port, a
// scheme or a path; a Pass this user cannot open, or with a control byte; a To entry
// that ReadSettingMailbox refuses, or a To that names no address (entries are separated by
// commas, SplitMailboxEntries); a From of more than one entry, or one ReadSettingMailbox refuses.
TSendSettings ReadSendSettings(const TQuilletForm& form, const std::string& tlsText,
                               const TSendTimeouts& timeouts);

}  // namespace quillet
