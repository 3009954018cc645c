#pragma once
// The login mechanisms of the SMTP client (RFC 4954): LOGIN and PLAIN with a password, XOAUTH2
// and OAUTHBEARER (RFC 7628) with an OAuth 2 access token, and the rule that none of them gives
// a secret away over a connection anyone on the path can read.

#include <cstddef>
#include <string>

#include "net/IdException.h"
#include "net/IdRFCReply.h"
#include "platform/StringList.h"

namespace quillet {

class TIdSMTP;

// The mechanism a user asks for; lmAny is LOGIN where the server offers it, else PLAIN.
enum class TLoginMechanism { lmAny, lmLogin, lmPlain, lmXOAuth2, lmOAuthBearer };

// The Auth setting's text: empty (lmAny), "login", "plain", "xoauth2" or "oauthbearer", in any
// letter case. False for any other text.
bool LoginMechanismFromText(const std::string& text, TLoginMechanism& mechanism);
// The mechanism's name in AUTH ("XOAUTH2"); "LOGIN or PLAIN" for lmAny.
const char* LoginMechanismName(TLoginMechanism mechanism);
// Whether list holds text in any letter case: EHLO keywords are not case sensitive (RFC 5321
// section 2.4), and mechanism names compare alike.
bool HoldsText(const TStringList& list, const std::string& text);
// Whether the mechanism carries an access token rather than a password.
bool UsesToken(TLoginMechanism mechanism);

// The longest AUTH command line, CR LF included (RFC 4954 section 4): a longer initial response
// goes after the server's 334 instead.
constexpr std::size_t MaxAuthLineBytes = 12288;

// Whether a password or token can go into a login as it stands: no control byte (below 32, or
// 127), which would end the line or split the fields of PLAIN (NUL) and XOAUTH2 (^A).
bool IsPasswordLine(const std::string& secret);

// A server that asks again (334) once the mechanism has given its last answer: the exchange
// would never end. Its message holds the server's challenge decoded, as one line of text.
class EIdLoginUnending : public EIdProtocolReplyError {
 public:
  using EIdProtocolReplyError::EIdProtocolReplyError;
};

// A mechanism that was asked for by name and that the server does not offer.
class EIdLoginNotOffered : public EIdException {
 public:
  explicit EIdLoginNotOffered(TLoginMechanism mechanism);
};

// A login that would cross a connection without TLS to an address outside this host.
class EIdLoginInPlainText : public EIdException {
 public:
  explicit EIdLoginInPlainText(bool token);
};

// Logs in with the mechanism the client asks for (see TIdSMTP::SignIn), which must be among the
// offered ones: its exchange through the client's command channel, with the initial response in
// the AUTH line where it fits (MaxAuthLineBytes). Raises EIdProtocolReplyError with the server's
// refusal; for a refused token its message begins with the decoded reason the server gave (RFC
// 7628 section 3.2.2), as one line of text. Raises EIdLoginUnending for a 334 after the last
// answer.
void RunLoginMechanism(TLoginMechanism mechanism, TIdSMTP& smtp);

// The mechanism to log in with for what is asked and what the server offers: the one asked
// for, or for lmAny LOGIN, else PLAIN; lmAny when none can be used (no login then). Raises
// EIdLoginNotOffered for a mechanism asked for by name and not offered.
TLoginMechanism ChooseLoginMechanism(TLoginMechanism asked, const TStringList& offered);

}  // namespace quillet
