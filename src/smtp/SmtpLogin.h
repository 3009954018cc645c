#pragma once
// The login mechanisms of the SMTP client (RFC 4954): LOGIN and PLAIN with a password, XOAUTH2
// and OAUTHBEARER (RFC 7628) with an OAuth 2 access token, and the rule that none of them gives
// a secret away over a connection anyone on the path can read.

#include <string>

#include "net/IdException.h"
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
// offered ones: its exchange through the client's command channel. Raises EIdProtocolReplyError
// with the server's refusal; for a refused token its message begins with the decoded reason the
// server gave (RFC 7628 section 3.2.2), as one line of text.
void RunLoginMechanism(TLoginMechanism mechanism, TIdSMTP& smtp);

// The mechanism to log in with for what is asked and what the server offers: the one asked
// for, or for lmAny LOGIN, else PLAIN; lmAny when none can be used (no login then). Raises
// EIdLoginNotOffered for a mechanism asked for by name and not offered.
TLoginMechanism ChooseLoginMechanism(TLoginMechanism asked, const TStringList& offered);

}  // namespace quillet
