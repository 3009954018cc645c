#include "smtp/IdSMTP.h"

#include <algorithm>
#include <exception>

#include "message/IdMessage.h"
#include "message/IdTCPStream.h"
#include "net/IdSSLIOHandlerSocket.h"
#include "platform/Format.h"
#include "smtp/SmtpLogin.h"
#include "smtp/SmtpUtf8.h"

namespace quillet {
namespace {

// What the data phase reads from a message's bytes at a time.
constexpr size_t DataBlockBytes = 64 * 1024;

// A refusal that only says the transaction holds as many recipients as the server takes: 452,
// or the 552 of older servers with its "too many recipients" (RFC 5321 section 4.5.3.1.10).
bool RecipientLimitReached(const TIdRFCReply& reply) {
  if (reply.NumericCode() == 452) return true;
  if (reply.NumericCode() != 552) return false;
  const std::string text = LowerCase(reply.ErrorMessage());
  return text.find("too many") != std::string::npos || text.find("5.5.3") != std::string::npos;
}

}  // namespace

TIdSMTP::TIdSMTP() { SetPort(25); }

void TIdSMTP::Assign(const TIdSMTP& source) {
  SetAuthenticationType(source.AuthenticationType());
  SetHost(source.Host());
  SetLoginMechanism(source.LoginMechanism());
  SetMailAgent(source.MailAgent());
  SetPassword(source.Password());
  SetPort(source.Port());
  SetTLSMode(source.TLSMode());
  SetUsername(source.Username());
}

void TIdSMTP::QuickSend(const std::string& host, const std::string& subject, const std::string& to,
                        const std::string& from, const std::string& text, int32_t port) {
  TIdSMTP smtp;
  TIdMessage message;
  message.Recipients().ParseAddresses(to);
  message.From().SetText(from);
  message.SetSubject(subject);
  message.Body().SetText(text);
  smtp.SetHost(host);
  smtp.SetPort(port);
  smtp.OpenSession();
  try {
    smtp.DeliverMessage(message);
  } catch (...) {
    try {
      smtp.CloseSession();
    } catch (...) {
    }
    throw;
  }
  smtp.CloseSession();
}

void TIdSMTP::SetAuthenticationType(TAuthenticationType v) {
  AuthenticationType_ = v;
  if (v == TAuthenticationType::atLogin) UseEhlo_ = true;
}

void TIdSMTP::SetUseEhlo(bool v) {
  UseEhlo_ = v;
  if (!v) AuthenticationType_ = TAuthenticationType::atNone;
}

std::unique_ptr<TIdIOHandler> TIdSMTP::CreateIOHandler() {
  return std::make_unique<TIdSSLIOHandlerSocket>(TLSContext_);
}

bool TIdSMTP::ImplicitTLS() const {
  return TLSMode_ == TTLSMode::tmImplicit || (Port() == 465 && TLSMode_ != TTLSMode::tmOff);
}

void TIdSMTP::OpenSession(const TDeadline& deadline) {
  Step_ = TSMTPStep::ssConnect;
  TIdMessageClient::ConnectToHost(deadline);
  try {
    const bool implicit = ImplicitTLS();
    if (implicit) {
      Step_ = TSMTPStep::ssTLS;
      IOHandler()->StartTLS(Host(), TDeadline::InOrNone(ReadTimeout()));
    }
    Step_ = TSMTPStep::ssGreeting;
    ReadReply({220});
    const bool extended = Greet();
    if (!implicit && TLSMode_ != TTLSMode::tmOff) {
      Step_ = TSMTPStep::ssTLS;
      if (extended && STARTTLSOffered()) {
        SendCommand("STARTTLS", 220);
        // Bytes that came with the 220 were sent in the clear; read after the handshake
        // they would pass for protected replies (RFC 3207 section 6).
        DiscardPendingInput();
        IOHandler()->StartTLS(Host(), TDeadline::InOrNone(ReadTimeout()));
        // Nothing learnt before TLS counts (RFC 3207 section 4.2).
        Greet();
      } else if (TLSMode_ == TTLSMode::tmRequired) {
        throw EIdTLSNotOffered();
      }
    }
  } catch (...) {
    // The failure that ended the session is the one the caller needs to see; a failing QUIT
    // on a connection that is already broken would only hide it. A failed handshake has
    // closed the socket, so no QUIT goes out in the clear.
    try {
      CloseSession();
    } catch (...) {
    }
    throw;
  }
}

bool TIdSMTP::Greet() {
  Step_ = TSMTPStep::ssHello;
  OfferedAuthMechanisms_.Clear();
  SMTPUTF8Offered_ = false;
  const std::string name = GreetingName();
  if (UseEhlo_) {
    const int16_t code = SendCommand("EHLO " + name, -1);
    if (code == 250) {
      ReadOfferedMechanisms();
      SMTPUTF8Offered_ = HoldsText(LastReply().Text(), "SMTPUTF8");
      return true;
    }
    // 421 closes the channel (RFC 5321 section 3.8): a HELO would only meet the hang-up. The
    // server's own words say why.
    if (code == 421) RaiseReplyError();
  }
  // Any other EHLO refusal, 4xx included, falls back to HELO (RFC 5321 section 3.2).
  SendCommand("HELO " + name, 250);
  return false;
}

std::string TIdSMTP::GreetingName() const {
  if (!HeloName_.empty()) return HeloName_;
  // Without a name of its own, the client names its own address (RFC 5321 section 4.1.4).
  const std::string literal = IOHandler() ? AddressLiteral(IOHandler()->LocalAddress()) : "";
  return literal.empty() ? LocalName() : literal;
}

bool TIdSMTP::STARTTLSOffered() const { return HoldsText(LastReply().Text(), "STARTTLS"); }

// "AUTH LOGIN PLAIN" and the older "AUTH=LOGIN" (RFC 4954 section 3) both list mechanisms.
// The text after "AUTH" starts with its separator, so the first token is always empty.
void TIdSMTP::ReadOfferedMechanisms() {
  for (const std::string& entry : LastReply().Text()) {
    const std::string u = UpperCase(entry);
    if (u.size() < 5 || (u.compare(0, 5, "AUTH ") != 0 && u.compare(0, 5, "AUTH=") != 0)) continue;
    std::string s = u.substr(4);
    std::replace(s.begin(), s.end(), '=', ' ');
    while (!s.empty()) {
      const size_t blank = s.find(' ');
      const std::string token = s.substr(0, blank);
      s = blank == std::string::npos ? std::string() : s.substr(blank + 1);
      if (!HoldsText(OfferedAuthMechanisms_, token)) OfferedAuthMechanisms_.Add(token);
    }
  }
}

bool TIdSMTP::AuthMechanismOffered(TAuthenticationType type) const {
  return type == TAuthenticationType::atLogin &&
         ChooseLoginMechanism(TLoginMechanism::lmAny, OfferedAuthMechanisms_) !=
             TLoginMechanism::lmAny;
}

bool TIdSMTP::SignIn() {
  bool loggedIn = false;
  // Without a user name there is nothing to log in with; a relay that offers AUTH without
  // needing it takes the mail as it is.
  if (AuthenticationType_ == TAuthenticationType::atLogin && !Username_.empty()) {
    const TLoginMechanism mechanism = ChooseLoginMechanism(LoginMechanism_, OfferedAuthMechanisms_);
    if (mechanism != TLoginMechanism::lmAny) {
      // Nothing secret crosses a connection anyone on the path can read: TLS, or an address of
      // this host; a password (never a token) also where the user turned TLS off.
      const bool token = UsesToken(mechanism);
      const bool readable = !(IOHandler() && IOHandler()->TLSActive()) &&
                            !(IOHandler() && IsLoopbackAddress(IOHandler()->PeerAddress()));
      Step_ = TSMTPStep::ssLogin;
      if (readable && (token || TLSMode_ != TTLSMode::tmOff)) throw EIdLoginInPlainText(token);
      try {
        RunLoginMechanism(mechanism, *this);
      } catch (const EIdLoginUnending& e) {
        // Asked again after the last answer: it would be asked again at every attempt.
        throw EIdSMTPReplyError(TSMTPStep::ssLogin, e, true);
      } catch (const EIdProtocolReplyError& e) {
        throw EIdSMTPReplyError(TSMTPStep::ssLogin, e);
      }
      loggedIn = true;
    } else {
      ReportStatus(TIdStatus::hsStatusText, NoUsableLoginText);
    }
  }
  SignedIn_ = true;
  return loggedIn;
}

void TIdSMTP::CloseSession() {
  std::exception_ptr quitError;
  try {
    // A stopped attempt says nothing more: the QUIT could wait as long as any other write.
    if (IsConnected() && !StopToken().StopRequested()) {
      WriteLine("QUIT");
      // A server that gets its reply out before the close logs no broken session; whatever it
      // answers, or not, changes nothing.
      try {
        ReceiveReplyBy(TDeadline::In(QuitReplyWaitMs));
      } catch (...) {
      }
    }
  } catch (...) {
    quitError = std::current_exception();
  }
  TIdMessageClient::CloseConnection();
  SignedIn_ = false;
  if (quitError) std::rethrow_exception(quitError);
}

std::string TIdSMTP::MailFromCommand(const std::string& address, bool smtpUtf8) {
  return "MAIL FROM:<" + address + ">" + (smtpUtf8 ? " SMTPUTF8" : "");
}

bool TIdSMTP::UseSMTPUTF8(const std::string& address) const {
  if (address.empty()) return false;
  if (!SMTPUTF8Offered_) throw EIdSMTPUTF8NotOffered(address);
  return true;
}

void TIdSMTP::DeliverMessage(TIdMessage& message) {
  std::vector<std::string> recipients;
  for (const TIdEMailAddressList* list : {&message.Recipients(), &message.CCList(), &message.BccList()})
    for (int i = 0; i < list->Count(); ++i) recipients.push_back(list->ItemAt(i).Address());
  const bool smtpUtf8 = UseSMTPUTF8(AddressNeedingSMTPUTF8(message, recipients));
  SendCommand("RSET", -1);
  if (AuthenticationType_ != TAuthenticationType::atNone && !SignedIn_) SignIn();
  SendStep(TSMTPStep::ssMailFrom, MailFromCommand(message.From().Address(), smtpUtf8), {250});
  for (const std::string& address : recipients)
    SendStep(TSMTPStep::ssRcptTo, "RCPT TO:<" + address + ">", {250, 251});
  SendMessageData(message);
}

void TIdSMTP::SendEnvelope(const TEnvelope& envelope, TByteSource& bytes,
                           TTransactionReport& report) {
  std::vector<size_t> waiting;
  for (size_t i = 0; i < envelope.Recipients.size(); ++i)
    if (envelope.Recipients[i].Waiting()) waiting.push_back(i);
  report.Asked = static_cast<int>(waiting.size());
  const bool smtpUtf8 = UseSMTPUTF8(envelope.SmtpUtf8Address);
  Step_ = TSMTPStep::ssMailFrom;  // RSET opens the transaction
  SendCommand("RSET", -1);
  if (AuthenticationType_ != TAuthenticationType::atNone && !SignedIn_) SignIn();
  const auto note = [&report](size_t index, TRecipientState state, TDeliveryStatus reply) {
    report.Recipients.push_back({index, state, std::move(reply)});
  };
  size_t next = 0;  // the first waiting recipient no transaction has asked for yet
  while (next < waiting.size()) {
    SendStep(TSMTPStep::ssMailFrom, MailFromCommand(envelope.Sender, smtpUtf8), {250});
    std::vector<size_t> taken;
    bool full = false;  // the server takes no more recipients in this transaction
    for (; next < waiting.size() && !full; ++next) {
      const size_t index = waiting[next];
      Step_ = TSMTPStep::ssRcptTo;
      const int32_t code = SendCommand("RCPT TO:<" + envelope.Recipients[index].Address + ">", -1);
      if (code == 250 || code == 251) {
        taken.push_back(index);
      } else if (RecipientLimitReached(LastReply())) {
        full = true;
        if (taken.empty()) {
          // Not even one: the rest must wait for another attempt.
          const TDeliveryStatus reply = ReplyStatus(TSMTPStep::ssRcptTo, LastReply());
          for (; next < waiting.size(); ++next) note(waiting[next], TRecipientState::rsRefusedForNow, reply);
        } else if (report.RecipientLimit == 0) {
          report.RecipientLimit = static_cast<int>(taken.size());
        }
        --next;  // asked again in the next transaction
      } else if (code == 421 || code < 400 || code > 599) {
        // The server is closing, or answers outside the protocol: the attempt ends here.
        try {
          RaiseReplyError();
        } catch (const EIdProtocolReplyError& e) {
          throw EIdSMTPReplyError(TSMTPStep::ssRcptTo, e);
        }
      } else {
        const TDeliveryStatus reply = ReplyStatus(TSMTPStep::ssRcptTo, LastReply());
        note(index, reply.ForGood ? TRecipientState::rsRefusedForGood : TRecipientState::rsRefusedForNow,
             reply);
      }
    }
    if (taken.empty()) break;  // no data for nobody (RFC 5321 section 3.3)
    bytes.Rewind();
    SendData(bytes);
    const TDeliveryStatus accepted = ReplyStatus(TSMTPStep::ssEndOfData, LastReply());
    for (const size_t index : taken) note(index, TRecipientState::rsDelivered, accepted);
  }
}

void TIdSMTP::SendData(TByteSource& bytes) {
  SendStep(TSMTPStep::ssData, "DATA", {354});
  ReportStatus(TIdStatus::hsStatusText, std::string("Encoding text"));
  Step_ = TSMTPStep::ssEndOfData;
  // The data goes out in blocks, not a send per line; the wait for the reply to "." sends the
  // rest. Data cut short by an error is dropped, never sent later in front of another command.
  OpenWriteBuffer();
  try {
    std::vector<char> block(DataBlockBytes);
    bool atLineStart = true;
    for (size_t n; (n = bytes.Read(block.data(), block.size())) > 0;)
      WriteWithDotRule(*this, block.data(), n, atLineStart);
    // The "." must stand on a line of its own (RFC 5321 section 4.5.2).
    if (!atLineStart) WriteText("\r\n");
    SendStep(TSMTPStep::ssEndOfData, ".", {250});
  } catch (...) {
    CancelWriteBuffer();
    throw;
  }
  CloseWriteBuffer();
}

void TIdSMTP::SendMessageData(TIdMessage& message) {
  SendStep(TSMTPStep::ssData, "DATA", {354});
  message.ExtraHeaders().SetHeader("X-Mailer", MailAgent_);
  // The data goes out in blocks, not a send per line; the wait for the reply to "." sends the
  // rest. Data cut short by an error is dropped, never sent later in front of another command.
  OpenWriteBuffer();
  try {
    PutMessage(message, false);
    SendStep(TSMTPStep::ssEndOfData, ".", {250});
  } catch (...) {
    CancelWriteBuffer();
    throw;
  }
  CloseWriteBuffer();
}

int16_t TIdSMTP::SendStep(TSMTPStep step, const std::string& line, const TIdReplyCodes& accepted) {
  Step_ = step;
  try {
    return SendCommand(line, accepted);
  } catch (const EIdSMTPReplyError&) {
    throw;
  } catch (const EIdProtocolReplyError& e) {
    throw EIdSMTPReplyError(step, e);
  }
}

void TIdSMTP::ExpandList(const std::string& name, TStringList& /*results*/) {
  SendCommand("EXPN " + name, TIdReplyCodes{250, 251});
}

std::string TIdSMTP::VerifyAddress(const std::string& name) {
  SendCommand("VRFY " + name, TIdReplyCodes{250, 251});
  return LastReply().Text()[0];
}

}  // namespace quillet
