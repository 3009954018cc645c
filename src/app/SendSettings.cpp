#include "app/SendSettings.h"

#include <algorithm>
#include <utility>

#include "net/IdStack.h"
#include "platform/FileTrust.h"
#include "platform/Format.h"
#include "platform/PasswordProtection.h"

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
                                 const TOAuthKeys& oauth, const std::string& user,
                                 const std::string& settingsFile) {
  TLoginSettings login;
  if (!LoginMechanismFromText(authText, login.Mechanism))
    throw ESendSettingError("Setting Auth=\"" + authText +
                            "\" is not login, plain, xoauth2 or oauthbearer.");
  if (UsesToken(login.Mechanism) && user.empty())
    throw ESendSettingError("Setting Auth=" + authText + " needs the User the token is for.");
  login.OAuth = ResolveOAuthSettings(oauth, login.Mechanism, passCommand);
  if (!passCommand.empty() || login.OAuth) {
    // What a file names is run or trusted as this user: a file others could change would run
    // their command, or send the sign-in and its secrets to their endpoints.
    const std::string why = WhyNotTrusted(settingsFile);
    if (!why.empty()) {
      const std::vector<std::string> keys = oauth.Given();
      std::string named = "Setting PassCommand is not run: ";
      if (passCommand.empty())
        named = SettingsNamed(keys) + (keys.size() == 1 ? " is not used: " : " are not used: ");
      throw ESendSettingError(named + why +
                              "; the settings file and its folder must be writable by their owner "
                              "only (chmod go-w).");
    }
  }
  login.PassCommand = passCommand;
  return login;
}

bool ValidEnvelopeAddress(const std::string& address) {
  return address.find_first_of("<> \t") == std::string::npos &&
         std::count(address.begin(), address.end(), '@') <= 1;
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
  s.From = form.FieldText(TSetting::From);
  try {
    s.Recipients.ParseAddresses(form.FieldText(TSetting::To));
  } catch (const EIdEmailParseError& e) {
    throw ESendSettingError("Setting To cannot be read: " + std::string(e.what()) + ".");
  }
  if (s.Recipients.Count() == 0) throw ESendSettingError("Setting To names no recipient.");
  for (int i = 0; i < s.Recipients.Count(); ++i) {
    const std::string& address = s.Recipients.ItemAt(i).Address();
    if (!ValidEnvelopeAddress(address))
      throw ESendSettingError("Setting To holds \"" + address + "\", which is not a plain address.");
  }
  // The sender is one mailbox: its address for the envelope, its name for the header.
  TIdEMailAddressList senders;
  try {
    senders.ParseAddresses(s.From);
  } catch (const EIdEmailParseError& e) {
    throw ESendSettingError("Setting From cannot be read: " + std::string(e.what()) + ".");
  }
  if (senders.Count() > 1) throw ESendSettingError("Setting From names more than one sender.");
  if (senders.Count() == 1) s.Sender = senders.ItemAt(0);
  if (!ValidEnvelopeAddress(s.Sender.Address()))
    throw ESendSettingError("Setting From holds \"" + s.Sender.Address() +
                            "\", which is not a plain address.");
  s.Subject = SingleLineSubject(form.FieldText(TSetting::Subj));
  s.Body = form.FieldText(TSetting::Body);
  s.Timeouts = timeouts;
  return s;
}

}  // namespace quillet
