#include "smtp/SmtpLogin.h"

#include <algorithm>
#include <utility>

#include "coders/IdCoderMIME.h"
#include "platform/Format.h"
#include "smtp/IdSMTP.h"

namespace quillet {
namespace {

std::string Base64(const std::string& text) {
  return TIdEncoder::EncodeTextWith<TIdEncoderMIME>(text);
}

// The reason in a 334 challenge of a refused token: the server's JSON, decoded; what cannot be
// decoded is shown as it came.
std::string Challenge(const TIdRFCReply& reply) {
  const std::string text = reply.Text().Count() > 0 ? Trim(reply.Text()[0]) : "";
  try {
    return TIdDecoderMIME().DecodeText(text);
  } catch (const std::exception&) {
    return text;
  }
}

// A token refused with a 334 challenge: the client answers as the mechanism says, and the
// server's reply to that is the refusal, with the challenge's reason before its text.
void AnswerChallenge(TIdSMTP& smtp, const std::string& answer) {
  const std::string reason = ControlsToBlanks(Challenge(smtp.LastReply()));
  if (smtp.SendCommand(answer, -1) == 235) return;
  throw EIdProtocolReplyError(smtp.LastReply().NumericCode(),
                              "The server refused the token: " + reason + "\r\n" +
                                  smtp.LastReply().ErrorMessage());
}

// RFC 5801 section 5: "," and "=" in a name are written as "=2C" and "=3D".
std::string SaslName(const std::string& name) {
  std::string escaped;
  for (const char c : name) escaped += c == ',' ? "=2C" : c == '=' ? "=3D" : std::string(1, c);
  return escaped;
}

}  // namespace

bool HoldsText(const TStringList& list, const std::string& text) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return SameText(entry, text); });
}

bool LoginMechanismFromText(const std::string& text, TLoginMechanism& mechanism) {
  const std::pair<const char*, TLoginMechanism> names[] = {
      {"", TLoginMechanism::lmAny},
      {"login", TLoginMechanism::lmLogin},
      {"plain", TLoginMechanism::lmPlain},
      {"xoauth2", TLoginMechanism::lmXOAuth2},
      {"oauthbearer", TLoginMechanism::lmOAuthBearer}};
  for (const auto& [name, value] : names) {
    if (SameText(text, name)) {
      mechanism = value;
      return true;
    }
  }
  return false;
}

const char* LoginMechanismName(TLoginMechanism mechanism) {
  switch (mechanism) {
    case TLoginMechanism::lmLogin: return "LOGIN";
    case TLoginMechanism::lmPlain: return "PLAIN";
    case TLoginMechanism::lmXOAuth2: return "XOAUTH2";
    case TLoginMechanism::lmOAuthBearer: return "OAUTHBEARER";
    case TLoginMechanism::lmAny: break;
  }
  return "LOGIN or PLAIN";
}

bool UsesToken(TLoginMechanism mechanism) {
  return mechanism == TLoginMechanism::lmXOAuth2 || mechanism == TLoginMechanism::lmOAuthBearer;
}

EIdLoginNotOffered::EIdLoginNotOffered(TLoginMechanism mechanism)
    : EIdException(std::string("The server does not offer AUTH ") + LoginMechanismName(mechanism) +
                   ".") {}

EIdLoginInPlainText::EIdLoginInPlainText(bool token)
    : EIdException(token ? "The connection has no TLS; the token is not sent in plain text."
                         : "The server offers no TLS; the password is not sent in plain text "
                           "(Tls=off allows it).") {}

TLoginMechanism ChooseLoginMechanism(TLoginMechanism asked, const TStringList& offered) {
  if (asked == TLoginMechanism::lmAny) {
    for (TLoginMechanism m : {TLoginMechanism::lmLogin, TLoginMechanism::lmPlain})
      if (HoldsText(offered, LoginMechanismName(m))) return m;
    return TLoginMechanism::lmAny;
  }
  if (!HoldsText(offered, LoginMechanismName(asked))) throw EIdLoginNotOffered(asked);
  return asked;
}

void RunLoginMechanism(TLoginMechanism mechanism, TIdSMTP& smtp) {
  const std::string& user = smtp.Username();
  const std::string& secret = smtp.Password();
  switch (mechanism) {
    case TLoginMechanism::lmLogin:
      // The server's 334 prompts are not read: only their codes count.
      smtp.SendCommand("AUTH LOGIN", 334);
      smtp.SendCommand(Base64(user), 334);
      smtp.SendCommand(Base64(secret), 235);
      return;
    case TLoginMechanism::lmPlain:
      // RFC 4616: an empty authorization identity, the user and the password, split by NUL;
      // sent as the initial response of RFC 4954 section 4.
      smtp.SendCommand("AUTH PLAIN " + Base64(std::string(1, '\0') + user + std::string(1, '\0') +
                                              secret),
                       235);
      return;
    case TLoginMechanism::lmXOAuth2:
      // A refusal comes as a 334 challenge, answered by an empty line.
      if (smtp.SendCommand("AUTH XOAUTH2 " + Base64("user=" + user + "\x01" "auth=Bearer " +
                                                    secret + "\x01\x01"),
                           TIdReplyCodes{235, 334}) == 334)
        AnswerChallenge(smtp, "");
      return;
    case TLoginMechanism::lmOAuthBearer: {
      // RFC 7628 section 3.1: the GS2 header with the user as authorization identity, then the
      // host, the port and the token; a refusal's challenge is answered with the byte 0x01.
      const std::string response = "n,a=" + SaslName(user) + ",\x01" "host=" + smtp.Host() +
                                   "\x01" "port=" + std::to_string(smtp.Port()) +
                                   "\x01" "auth=Bearer " + secret + "\x01\x01";
      if (smtp.SendCommand("AUTH OAUTHBEARER " + Base64(response), TIdReplyCodes{235, 334}) == 334)
        AnswerChallenge(smtp, Base64("\x01"));
      return;
    }
    case TLoginMechanism::lmAny:
      break;
  }
}

}  // namespace quillet
