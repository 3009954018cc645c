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

// The text of a 334 challenge, decoded (the reason of a refused token is the server's JSON);
// what cannot be decoded is shown as it came.
std::string Challenge(const TIdRFCReply& reply) {
  const std::string text = reply.Text().Count() > 0 ? Trim(reply.Text()[0]) : "";
  try {
    return TIdDecoderMIME().DecodeText(text);
  } catch (const std::exception&) {
    return text;
  }
}

// A 334 once the mechanism has said all it has: answering on would never end. before: what the
// message says first, each line followed by CR LF.
[[noreturn]] void RaiseUnending(const TIdSMTP& smtp, const std::string& before = "") {
  throw EIdLoginUnending(smtp.LastReply().NumericCode(),
                         before + "The server asked again after the login's last answer: " +
                             ControlsToBlanks(Challenge(smtp.LastReply())) + "\r\n");
}

// The reply to the last answer of a login: 235 ends it, a 334 would go on without end, any
// other reply is the refusal.
void EndLogin(TIdSMTP& smtp, int16_t code) {
  if (code == 235) return;
  if (code == 334) RaiseUnending(smtp);
  smtp.RaiseReplyError();
}

// The mechanism's first message with its initial response, in the AUTH line where that fits
// (RFC 4954 section 4), else after the server's empty 334 (RFC 4422 section 5). Returns the
// code of the reply to the response, whatever it is.
int16_t StartWith(TIdSMTP& smtp, const char* mechanism, const std::string& response) {
  const std::string command = std::string("AUTH ") + mechanism;
  const std::string encoded = Base64(response);
  if (command.size() + 1 + encoded.size() + 2 <= MaxAuthLineBytes)
    return smtp.SendCommand(command + " " + encoded, -1);
  smtp.SendCommand(command, 334);
  return smtp.SendCommand(encoded, -1);
}

// A token refused with a 334 challenge: the client answers as the mechanism says, and the
// server's reply to that is the refusal, with the challenge's reason before its text.
void AnswerChallenge(TIdSMTP& smtp, const std::string& answer) {
  const std::string reason = "The server refused the token: " +
                             ControlsToBlanks(Challenge(smtp.LastReply())) + "\r\n";
  const int16_t code = smtp.SendCommand(answer, -1);
  if (code == 235) return;
  if (code == 334) RaiseUnending(smtp, reason);
  throw EIdProtocolReplyError(smtp.LastReply().NumericCode(),
                              reason + smtp.LastReply().ErrorMessage());
}

// A token mechanism's response: a refusal comes as a 334 challenge, answered once with answer.
void RunTokenMechanism(TIdSMTP& smtp, const char* mechanism, const std::string& response,
                       const std::string& answer) {
  const int16_t code = StartWith(smtp, mechanism, response);
  if (code == 334)
    AnswerChallenge(smtp, answer);
  else
    EndLogin(smtp, code);
}

// RFC 5801 section 5: "," and "=" in a name are written as "=2C" and "=3D".
std::string SaslName(const std::string& name) {
  std::string escaped;
  for (const char c : name) escaped += c == ',' ? "=2C" : c == '=' ? "=3D" : std::string(1, c);
  return escaped;
}

}  // namespace

bool IsPasswordLine(const std::string& secret) {
  return std::none_of(secret.begin(), secret.end(), IsControlByte);
}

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
      EndLogin(smtp, smtp.SendCommand(Base64(secret), -1));
      return;
    case TLoginMechanism::lmPlain:
      // RFC 4616: an empty authorization identity, the user and the password, split by NUL.
      EndLogin(smtp, StartWith(smtp, "PLAIN",
                               std::string(1, '\0') + user + std::string(1, '\0') + secret));
      return;
    case TLoginMechanism::lmXOAuth2:
      // A refusal's challenge is answered by an empty line.
      RunTokenMechanism(smtp, "XOAUTH2",
                        "user=" + user + "\x01" "auth=Bearer " + secret + "\x01\x01", "");
      return;
    case TLoginMechanism::lmOAuthBearer:
      // RFC 7628 section 3.1: the GS2 header with the user as authorization identity, then the
      // host, the port and the token; a refusal's challenge is answered with the byte 0x01.
      RunTokenMechanism(smtp, "OAUTHBEARER",
                        "n,a=" + SaslName(user) + ",\x01" "host=" + smtp.Host() + "\x01" "port=" +
                            std::to_string(smtp.Port()) + "\x01" "auth=Bearer " + secret +
                            "\x01\x01",
                        Base64("\x01"));
      return;
    case TLoginMechanism::lmAny:
      break;
  }
}

}  // namespace quillet
