#include "app/SendSettings.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "message/MailDomain.h"
#include "message/MailboxEntry.h"
#include "net/IdStack.h"
#include "platform/Format.h"
#include "platform/PasswordProtection.h"
#include "platform/Utf8.h"

namespace quillet {
int32_t PortFromText(const std::string& text) {
  int32_t port = 0;
  if (!TryStrToInt(text, port) || port < 1 || port > 65535) return DefaultSmtpPort;
  return port;
}

bool TLSModeFromText(const std::string& text, TTLSMode& mode) {
  const std::pair<const char*, TTLSMode> names[] = {
      {"", TTLSMode::tmAuto},         {"auto", TTLSMode::tmAuto},
      {"required", TTLSMode::tmRequired}, {"implicit", TTLSMode::tmImplicit},
      {"off", TTLSMode::tmOff}};
  for (const auto& [name, value] : names) {
    if (SameText(text, name)) {
      mode = value;
      return true;
    }
  }
  return false;
}

std::string SingleLineSubject(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    if (c == '\r' || c == '\n')
      line += ' ';
    else if (c == '\t' || !IsControlByte(c))
      line += c;
  }
  return line;
}

TLoginSettings ReadLoginSettings(const std::string& authText, const std::string& passCommand,
                                 const TOAuthKeys& oauth, const std::string& user) {
  TLoginSettings login;
  if (!LoginMechanismFromText(authText, login.Mechanism))
    throw ESendSettingError("Setting Auth=\"" + authText +
                            "\" is not login, plain, xoauth2 or oauthbearer.");
  if (UsesToken(login.Mechanism) && user.empty())
    throw ESendSettingError("Setting Auth=" + authText + " needs the User the token is for.");
  login.OAuth = ResolveOAuthSettings(oauth, login.Mechanism, passCommand);
  login.PassCommand = passCommand;
  return login;
}

TIdEMailAddressItem ReadSettingMailbox(const std::string& key, std::string_view entry) {
  const std::string written = "Setting " + key + " holds \"" + std::string(entry) + "\", ";
  TIdEMailAddressItem item;
  // Never a repaired or shortened address: it would go to someone else.
  if (!ReadMailboxEntry(entry, item))
    throw ESendSettingError(written +
                            "which is neither an address (a@example.org) nor a name and an address "
                            "(Name <a@example.org>).");
  if (!IsValidUtf8(item.Address()))
    throw ESendSettingError(written + "whose address is not UTF-8 text.");
  try {
    item.SetAddress(AddressWithASCIIDomain(item.Address()));
  } catch (const EIdIDNAError& e) {
    throw ESendSettingError(written + "whose domain IDNA cannot convert: " + e.Message() + ".");
  }
  return item;
}

TSendSettings ReadSendSettings(const TQuilletForm& form, const std::string& tlsText,
                               const TSendTimeouts& timeouts) {
  TSendSettings s;
  if (!TLSModeFromText(tlsText, s.Tls))
    throw ESendSettingError("Setting Tls=\"" + tlsText +
                            "\" is not auto, required, implicit or off.");

  // A line break in one of these would end a command or a header line early and start one of
  // the value's own making.
  for (TSetting setting : {TSetting::Host, TSetting::User, TSetting::From, TSetting::To}) {
    const std::string value = form.FieldText(setting);
    if (std::any_of(value.begin(), value.end(), IsControlByte))
      throw ESendSettingError("Setting " + SettingKey(setting) + " holds a control character.");
  }

  s.Host = form.FieldText(TSetting::Host);
  if (s.Host.empty()) throw ESendSettingError("Setting Host is empty.");
  // A name or an address alone: "host:587", "smtp://host" or "host/x" would be looked up as a
  // name, and fail every attempt. IPv6 addresses, bare or in brackets, hold colons of their own.
  if ((s.Host.find(':') != std::string::npos && !IsIPv6Address(s.Host)) ||
      s.Host.find('/') != std::string::npos)
    throw ESendSettingError("Setting Host=\"" + s.Host +
                            "\" holds a port, a scheme or a path; give the name or address alone "
                            "and the port in Port.");
  s.Port = PortFromText(form.FieldText(TSetting::Port));
  s.User = form.FieldText(TSetting::User);
  // Never the sealed text in place of a password that cannot be opened.
  const TStoredPassword password = OpenStoredPassword(form.FieldText(TSetting::Pass));
  if (!password.Usable)
    throw ESendSettingError("The stored password cannot be read by this user: " +
                            password.Problem + "; enter it again in the settings window.");
  s.Password = password.Password;
  if (!IsPasswordLine(s.Password))
    throw ESendSettingError("Setting Pass holds a control character; a password is one line of "
                            "printable text.");
  s.From = form.FieldText(TSetting::From);
  const std::string to = form.FieldText(TSetting::To);
  for (const std::string_view entry : SplitMailboxEntries(to))
    s.Recipients.AddItem() = ReadSettingMailbox(SettingKey(TSetting::To), entry);
  if (s.Recipients.Count() == 0) throw ESendSettingError("Setting To names no recipient.");
  // The sender is one mailbox: its address for the envelope, its name for the header. None at
  // all is the null sender of RFC 5321.
  const std::vector<std::string_view> senders = SplitMailboxEntries(s.From);
  if (senders.size() > 1) throw ESendSettingError("Setting From names more than one sender.");
  if (senders.size() == 1) s.Sender = ReadSettingMailbox(SettingKey(TSetting::From), senders[0]);
  s.Subject = SingleLineSubject(form.FieldText(TSetting::Subj));
  s.Body = form.FieldText(TSetting::Body);
  s.Timeouts = timeouts;
  return s;
}

}  // namespace quillet
