#pragma once
// The SMTP client (RFC 5321): greeting, EHLO or HELO, AUTH LOGIN or PLAIN when asked and
// offered, one message per DeliverMessage, QUIT. Every command goes through the connection's
// command and reply channel, so a refused step raises EIdProtocolReplyError with the server's
// text.

#include <string>

#include <memory>
#include <vector>

#include "message/IdMessageClient.h"
#include "net/IdTLSContext.h"
#include "platform/ByteSource.h"
#include "platform/StringList.h"
#include "smtp/DeliveryStatus.h"
#include "smtp/Envelope.h"
#include "smtp/SmtpLogin.h"

namespace quillet {

enum class TAuthenticationType { atNone, atLogin };

// How a session protects itself with TLS (RFC 3207 for STARTTLS, RFC 8314 for TLS from the
// first byte):
//   tmAuto      STARTTLS when the server offers it, else the session goes on in plain text;
//   tmRequired  STARTTLS, and no login or mail when the server does not offer it;
//   tmOff       never TLS;
//   tmImplicit  TLS right after the connect, before the greeting.
// On port 465 every mode but tmOff works as tmImplicit.
enum class TTLSMode { tmAuto, tmRequired, tmOff, tmImplicit };

// tmRequired against a server whose EHLO reply offers no STARTTLS.
class EIdTLSNotOffered : public EIdTLSError {
 public:
  EIdTLSNotOffered() : EIdTLSError("the server offers no STARTTLS.") {}
};

// A reply that refused a step of the delivery; its message is the reply's text as for any
// EIdProtocolReplyError.
class EIdSMTPReplyError : public EIdProtocolReplyError {
 public:
  // final: the refusal holds whatever its code says (a login the server would not let end).
  EIdSMTPReplyError(TSMTPStep step, const EIdProtocolReplyError& refusal, bool final = false)
      : EIdProtocolReplyError(refusal), Step(step), Final_(final) {}
  TSMTPStep Step;
  // The server will not take this, whatever a later attempt does: a 5xx reply (RFC 5321
  // section 4.2.1), or a refusal marked final.
  bool ForGood() const { return Final_ || (ReplyCode >= 500 && ReplyCode <= 599); }

 private:
  bool Final_;
};

// How long the session waits for the reply to QUIT before it closes.
constexpr int QuitReplyWaitMs = 2000;

// The status text of a session whose server offers none of the login mechanisms the client
// speaks while a user name is set.
// A constant, not a shared object: the window module must hold no data of its own.
constexpr char NoUsableLoginText[] =
    "The server offers no login method this program can use (LOGIN or PLAIN).";

class TIdSMTP : public TIdMessageClient {
 public:
  // Port 25, UseEhlo true, no login.
  TIdSMTP();

  // Copies AuthenticationType (through its setter), Host, LoginMechanism, MailAgent, Password,
  // Port, TLSMode and Username; not HeloName, UseEhlo or any state of a session.
  void Assign(const TIdSMTP& source);

  // One message in one call: a new client connects to host:port, delivers a message built
  // from the texts (recipients and sender parsed as address texts, the body split into lines)
  // and closes whether delivery succeeded or not. Raises what the session raised; an error of
  // the delivery wins over one of the close.
  static void QuickSend(const std::string& host, const std::string& subject, const std::string& to,
                        const std::string& from, const std::string& text, int32_t port = 25);

  TAuthenticationType AuthenticationType() const { return AuthenticationType_; }
  // atLogin also turns UseEhlo on: the login mechanisms are only learnt from EHLO.
  void SetAuthenticationType(TAuthenticationType v);
  bool UseEhlo() const { return UseEhlo_; }
  // false also sets AuthenticationType to atNone.
  void SetUseEhlo(bool v);
  // The "X-Mailer" value DeliverMessage puts into the message; empty: no such line.
  const std::string& MailAgent() const { return MailAgent_; }
  void SetMailAgent(const std::string& v) { MailAgent_ = v; }
  // The name sent with EHLO or HELO (a fully qualified domain name); empty: the address literal
  // of this end of the connection ("[192.0.2.1]"), or the local host name where there is none.
  const std::string& HeloName() const { return HeloName_; }
  void SetHeloName(const std::string& v) { HeloName_ = v; }
  const std::string& Username() const { return Username_; }
  void SetUsername(const std::string& v) { Username_ = v; }
  // The password, or the access token of XOAUTH2 and OAUTHBEARER.
  const std::string& Password() const { return Password_; }
  void SetPassword(const std::string& v) { Password_ = v; }
  // The login mechanism asked for: lmAny (after creation) is LOGIN, else PLAIN, as offered.
  TLoginMechanism LoginMechanism() const { return LoginMechanism_; }
  void SetLoginMechanism(TLoginMechanism v) { LoginMechanism_ = v; }
  // tmAuto after creation.
  TTLSMode TLSMode() const { return TLSMode_; }
  void SetTLSMode(TTLSMode v) { TLSMode_ = v; }
  // What the sessions' TLS checks against, shared by every handler the client makes (the
  // OpenSSL context is made on the first handshake); null: each handler makes its own.
  const std::shared_ptr<TIdTLSContext>& TLSContext() const { return TLSContext_; }
  void SetTLSContext(std::shared_ptr<TIdTLSContext> v) { TLSContext_ = std::move(v); }

  // The login mechanisms of the last EHLO reply, upper-case, each once (an "AUTH" line also
  // yields one empty entry); empty after HELO.
  const TStringList& OfferedAuthMechanisms() const { return OfferedAuthMechanisms_; }
  // The login of this session is done; cleared by CloseSession.
  bool SignedIn() const { return SignedIn_; }
  // Whether the last EHLO reply offers SMTPUTF8 (RFC 6531); false after HELO.
  bool SMTPUTF8Offered() const { return SMTPUTF8Offered_; }
  // "MAIL FROM:<address>", with the parameter " SMTPUTF8" when smtpUtf8.
  static std::string MailFromCommand(const std::string& address, bool smtpUtf8);
  // The step the session is at, or ended at: where a failure that ends it happened.
  TSMTPStep Step() const { return Step_; }

  // Connects and greets, with TLS as TLSMode asks: the handshake right after the connect
  // (tmImplicit, port 465), or STARTTLS after an EHLO reply that offers it, then EHLO again
  // inside TLS, which reads the offered mechanisms afresh. The server's certificate must be
  // valid for Host; ReadTimeout also bounds each handshake. Raises EIdAlreadyConnected when
  // connected (nothing changes), the connect's own errors with the socket closed, and any
  // error after the connect once the session has been closed (QUIT unless TLS failed, then
  // close): EIdTLSError for a failed handshake or check, EIdTLSNotOffered for tmRequired
  // without STARTTLS on offer.
  void OpenSession(const TDeadline& deadline = {});
  // Says QUIT when connected and waits at most QuitReplyWaitMs for its reply (whatever it is),
  // closes, and forgets the login. An error of the QUIT line is raised after the connection is
  // closed.
  void CloseSession();
  // An SMTP client connects by opening a session and disconnects by closing it.
  void ConnectToHost(const TDeadline& deadline = {}) override { OpenSession(deadline); }
  void CloseConnection() override { CloseSession(); }

  // For atLogin: whether the server offered a mechanism the client speaks (LOGIN or PLAIN).
  // False for any other type.
  virtual bool AuthMechanismOffered(TAuthenticationType type) const;
  // For atLogin with a user name: the mechanism LoginMechanism asks for (true); for lmAny AUTH
  // LOGIN when offered, else AUTH PLAIN when offered, and when neither is offered the status
  // text NoUsableLoginText and no login (false). Nothing for atNone or an empty user name
  // (false). A mechanism asked for by name and not offered raises EIdLoginNotOffered. Nothing
  // secret goes over a connection without TLS unless its peer is an address of this host, or,
  // for a password, TLSMode is tmOff: EIdLoginInPlainText before anything is sent. A refusal
  // raises EIdSMTPReplyError (ssLogin), one for good also for a server that asks again after
  // the mechanism's last answer (EIdLoginUnending). Marks the session signed in unless it raises.
  virtual bool SignIn();
  // RSET (any reply), the login when it is asked for and not yet done, MAIL FROM,
  // RCPT TO for Recipients, CCList and BccList in turn, DATA, then the message itself with
  // "X-Mailer" set to MailAgent in its ExtraHeaders (removed when MailAgent is empty), and
  // ".". The addresses go between the brackets as the items hold them. Raises on the first
  // refused step and leaves the connection open. A message whose addresses need SMTPUTF8 asks
  // for it in MAIL FROM, and raises EIdSMTPUTF8NotOffered before anything is sent when the
  // server does not offer it (as DeliverTo does).
  virtual void DeliverMessage(TIdMessage& message);
  // The message whose canonical bytes bytes holds (lines ending in CR LF, not dot-stuffed) to
  // the recipients of envelope that are still waiting, in their order: RSET (any reply), the
  // login when it is asked for and not yet done, then one transaction, or as many as the server's
  // recipient limit asks for: MAIL FROM, RCPT TO for each address in turn until the server takes
  // no more in this transaction (452, or 552 "too many recipients", which RFC 5321 section
  // 4.5.3.1.10 says to treat as 452), DATA and the bytes for the addresses it took, then the
  // next transaction for the rest at once. The bytes are read from their start (Rewind) for each
  // transaction and go out with the dot rule applied as they stream (see WriteWithDotRule), and
  // a CR LF where they do not end in a line end, then "."; the status text "Encoding text" is
  // reported as they start. A refused recipient is noted in report and the others go on; a
  // transaction with no recipient taken sends no data. Raises EIdSMTPReplyError when the login
  // or the message itself is refused (MAIL FROM, DATA, the end of the data) and whatever the
  // connection or the bytes raise, report holding what was done. The envelope is not changed:
  // ApplyReport does that. An envelope whose SmtpUtf8Address is set asks for SMTPUTF8 in each MAIL
  // FROM; when the server does not offer it, EIdSMTPUTF8NotOffered is raised before anything is
  // sent.
  void SendEnvelope(const TEnvelope& envelope, TByteSource& bytes, TTransactionReport& report);
  // "EXPN name", accepting 250 or 251. Leaves results as they are.
  virtual void ExpandList(const std::string& name, TStringList& results);
  // "VRFY name", accepting 250 or 251; the first text line of the reply.
  virtual std::string VerifyAddress(const std::string& name);

 protected:
  // A socket handler that can start TLS.
  std::unique_ptr<TIdIOHandler> CreateIOHandler() override;

 private:
  // Whether a transaction in which address needs SMTPUTF8 (empty: none does) asks for it;
  // raises EIdSMTPUTF8NotOffered when it needs it and the server does not offer it.
  bool UseSMTPUTF8(const std::string& address) const;
  // DATA, the message with its X-Mailer line, and "." with its reply 250.
  void SendMessageData(TIdMessage& message);
  // DATA, the bytes under the dot rule, and "." with its reply 250: the last reply.
  void SendData(TByteSource& bytes);
  // SendCommand for a step of the delivery: a refusal raises EIdSMTPReplyError.
  int16_t SendStep(TSMTPStep step, const std::string& line, const TIdReplyCodes& accepted);
  // EHLO, or HELO when EHLO is off or refused; true after a 250 reply to EHLO. A 421 to EHLO
  // raises its reply error.
  bool Greet();
  std::string GreetingName() const;
  void ReadOfferedMechanisms();
  // Whether the last EHLO reply offers STARTTLS.
  bool STARTTLSOffered() const;
  bool ImplicitTLS() const;

  TAuthenticationType AuthenticationType_ = TAuthenticationType::atNone;
  bool UseEhlo_ = true;
  std::string MailAgent_;
  std::string HeloName_;
  std::string Username_;
  std::string Password_;
  TTLSMode TLSMode_ = TTLSMode::tmAuto;
  TLoginMechanism LoginMechanism_ = TLoginMechanism::lmAny;
  std::shared_ptr<TIdTLSContext> TLSContext_;
  TStringList OfferedAuthMechanisms_;
  bool SignedIn_ = false;
  bool SMTPUTF8Offered_ = false;
  TSMTPStep Step_ = TSMTPStep::ssConnect;
};

}  // namespace quillet
