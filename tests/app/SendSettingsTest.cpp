/*
 * Checks how ReadSendSettings turns the fields of a form into the settings of one send attempt,
 * and how ReadLoginSettings checks the Auth key. The fixture's constructor fills a TMemoryForm
 * with values that pass every check, and each test changes one field from there. A test then
 * either calls ReadSendSettings for the parsed result or goes through Refusal, which turns a
 * thrown ESendSettingError into its message. Refusals are compared word for word, so a change to a
 * message text must be matched here. The Tls text and the timeouts are passed in beside the form,
 * not read from it.
 */
#include "app/SendSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MemoryForm.h"

namespace quillet {
namespace {

// Fields an attempt can be made with.
class SendSettings : public ::testing::Test {
 protected:
  // Every field starts with a value that passes its own check, so a test that changes one field
  // sees only that field's refusal or result.
  SendSettings() {
    const std::pair<TSetting, const char*> fields[] = {
        {TSetting::Host, "mx.test"},    {TSetting::Port, "2525"},      {TSetting::User, "tester"},
        {TSetting::Pass, "TestPass-1"}, {TSetting::From, "from@test"}, {TSetting::To, "to@test"},
        {TSetting::Subj, "Hi"},         {TSetting::Body, "hello"}};
    for (const auto& [setting, text] : fields) form_.SetFieldText(setting, text);
  }
  // The log text of the refusal, or "" when the settings were read.
  std::string Refusal(const std::string& tls = "") {
    // Only ESendSettingError is caught: any other exception leaves the test and fails it, so a
    // crash is never taken for a refusal.
    try {
      // The parsed settings are dropped, since only whether the read throws counts here; the
      // timeouts are an empty TSendTimeouts.
      ReadSendSettings(form_, tls, {});
      return "";
    } catch (const ESendSettingError& e) {
      return e.what();
    }
  }

  // The form read by each call; tests that loop over cases put each field back, or set it afresh,
  // before the next case.
  TMemoryForm form_;
};

// Every key whose value goes into a command, an address header or a login, with each kind of
// control byte; the body may hold anything.
TEST_F(SendSettings, ControlBytesInHostUserPassFromAndToAreRefusedByName) {
  // Eight kinds of control byte, each named for the trace; NUL is built with an explicit count
  // because a string literal would end at it.
  const struct {
    const char* name;
    std::string bytes;
  } controls[] = {{"lone CR", "\r"}, {"lone LF", "\n"}, {"CR LF", "\r\n"}, {"NUL", std::string(1, '\0')},
                  {"TAB", "\t"},     {"ESC", "\x1B"},   {"DEL", "\x7F"},   {"US", "\x1F"}};
  // Each key with the exact refusal expected: Pass has a longer text of its own, and Body must
  // read without error whatever byte it holds.
  const struct {
    TSetting setting;
    const char* refusal;  // nullptr: taken as it is
  } keys[] = {
      {TSetting::Host, "Setting Host holds a control character."},
      {TSetting::User, "Setting User holds a control character."},
      {TSetting::From, "Setting From holds a control character."},
      {TSetting::To, "Setting To holds a control character."},
      {TSetting::Pass,
       "Setting Pass holds a control character; a password is one line of printable text."},
      {TSetting::Body, nullptr},
  };
  // Every key is tried with every control byte, 6 times 8 = 48 reads, each starting from the
  // fixture's good values.
  for (const auto& key : keys) {
    for (const auto& control : controls) {
      SCOPED_TRACE(SettingKey(key.setting) + " with " + control.name);
      // The good value is kept so the field can be put back after the check; otherwise the next
      // key would still see this field's control byte and get this field's refusal.
      const std::string good = form_.FieldText(key.setting);
      // At the end, where a value read from the settings file keeps a lone CR.
      form_.SetFieldText(key.setting, good + control.bytes + "RCPT TO:<evil@example.com>");
      // For Body the expected text is empty, which is what Refusal returns when the read succeeds.
      EXPECT_EQ(Refusal(), key.refusal ? key.refusal : "");
      form_.SetFieldText(key.setting, good);
    }
  }
  // 0x80 and above are no control bytes: UTF-8 names are fine.
  form_.SetFieldText(TSetting::User, "u\xC5\xBE");
  EXPECT_EQ(Refusal(), "");
}

// A name, an IPv4 address, a bare IPv6 address or one in brackets is taken, so the check cannot
// simply refuse every colon: "::1" passes while "[::1]:587" is refused. A port after a closing
// bracket, a scheme or a slash gives the same refusal, which quotes the host as typed.
TEST_F(SendSettings, HostIsANameOrAnAddressAlone) {
  // The shared tail of each refusal; its head quotes the host, so each case builds its own
  // message.
  const std::string portSchemePath =
      "\" holds a port, a scheme or a path; give the name or address alone and the port in Port.";
  const struct {
    const char* host;
    std::string refusal;
  } cases[] = {
      {"mx.test", ""},
      {"192.0.2.25", ""},
      {"::1", ""},
      {"[::1]", ""},
      {"[2001:db8::25]", ""},
      {"", "Setting Host is empty."},
      {"mx.test:587", "Setting Host=\"mx.test:587" + portSchemePath},
      {"[::1]:587", "Setting Host=\"[::1]:587" + portSchemePath},
      {"smtp://mx.test", "Setting Host=\"smtp://mx.test" + portSchemePath},
      {"mx.test/path", "Setting Host=\"mx.test/path" + portSchemePath},
  };
  for (const auto& c : cases) {
    form_.SetFieldText(TSetting::Host, c.host);
    // The host is streamed on failure, since this loop sets no SCOPED_TRACE.
    EXPECT_EQ(Refusal(), c.refusal) << c.host;
  }
}

// Each CR and each LF becomes a space, so CR LF gives two spaces, while TAB stays and NUL, ESC and
// DEL are dropped; bytes of UTF-8 text pass unchanged.
TEST_F(SendSettings, SubjectBecomesOneLineWithItsTabs) {
  // The count 17 takes the 16 written bytes of the NUL case and the literal's closing NUL as well,
  // so two NULs are dropped from that subject.
  const struct {
    std::string typed;
    std::string sent;
  } cases[] = {
      {"abc\rBcc: x@example.com", "abc Bcc: x@example.com"},
      {"two\r\nlines", "two  lines"},
      {"a\nb", "a b"},
      {"tab\tstays", "tab\tstays"},
      {std::string("nul\0, esc\x1B, del\x7F", 17), "nul, esc, del"},
      {"P\xC5\x99\xC3\xADli\xC5\xA1", "P\xC5\x99\xC3\xADli\xC5\xA1"},
  };
  for (const auto& c : cases) {
    form_.SetFieldText(TSetting::Subj, c.typed);
    // Subject comes from a full read, so every other field must still pass for the case to be
    // checked at all.
    EXPECT_EQ(ReadSendSettings(form_, "", {}).Subject, c.sent) << c.typed;
  }
}

// The refusal of a To or From entry, which names it as written.
std::string NotAMailbox(const std::string& key, const std::string& entry) {
  return "Setting " + key + " holds \"" + entry +
         "\", which is neither an address (a@example.org) nor a name and an address "
         "(Name <a@example.org>).";
}

TEST_F(SendSettings, ToIsAListOfMailboxesUsedAsWritten) {
  const struct {
    std::string to;
    std::vector<std::string> addresses;
    std::string refusal;
  } cases[] = {
      {"a@example.com, Bob <b@example.com>", {"a@example.com", "b@example.com"}, ""},
      {"  only@example.com ", {"only@example.com"}, ""},
      {"\"Doe, John\" <j@example.com>,k@example.com", {"j@example.com", "k@example.com"}, ""},
      {"a@example.com,", {"a@example.com"}, ""},
      {"", {}, "Setting To names no recipient."},
      {" , ", {}, "Setting To names no recipient."},
      // What the header parser would repair or cut would go to someone else.
      {"<a@x.test", {}, NotAMailbox("To", "<a@x.test")},
      {"a b@x.test", {}, NotAMailbox("To", "a b@x.test")},
      {"ok@x.test, a@x.test (Alerts)", {}, NotAMailbox("To", "a@x.test (Alerts)")},
      {"Doe, John <j@x.test>", {}, NotAMailbox("To", "Doe")},
      {"<a@example.com>@b", {}, NotAMailbox("To", "<a@example.com>@b")},
      {"root", {}, NotAMailbox("To", "root")},
      // What would change the command it goes into is no address.
      {"x1@example.com> NOTIFY=NEVER", {}, NotAMailbox("To", "x1@example.com> NOTIFY=NEVER")},
      {"a@b@example.com", {}, NotAMailbox("To", "a@b@example.com")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    form_.SetFieldText(TSetting::To, c.to);
    EXPECT_EQ(Refusal(), c.refusal);
    // Only a read that passed has recipients to compare.
    if (!c.refusal.empty()) continue;
    const TSendSettings s = ReadSendSettings(form_, "", {});
    std::vector<std::string> addresses;
    // Recipients is walked by index through Count and ItemAt, and only each bare Address is
    // compared, not the name.
    for (int i = 0; i < s.Recipients.Count(); ++i) addresses.push_back(s.Recipients.ItemAt(i).Address());
    EXPECT_EQ(addresses, c.addresses);
  }
}

// From holds at most one mailbox, and an empty From is taken with an empty address and name. A
// quoted name keeps its comma and loses its quotes, and two mailboxes get their own refusal rather
// than the malformed-entry one.
TEST_F(SendSettings, FromIsOneMailboxWhoseBareAddressGoesToTheEnvelope) {
  const struct {
    std::string from;
    const char* address;
    const char* name;
    std::string refusal;
  } cases[] = {
      {"Alerts <a@example.com>", "a@example.com", "Alerts", ""},
      {"\"Backup, nightly\" <a@example.com>", "a@example.com", "Backup, nightly", ""},
      {"a@example.com", "a@example.com", "", ""},
      {"", "", "", ""},  // the null sender of RFC 5321
      {"a@example.com, b@example.com", "", "", "Setting From names more than one sender."},
      {"a@example.com> SIZE=1", "", "", NotAMailbox("From", "a@example.com> SIZE=1")},
      {"Alerts <a@example.com", "", "", NotAMailbox("From", "Alerts <a@example.com")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    form_.SetFieldText(TSetting::From, c.from);
    EXPECT_EQ(Refusal(), c.refusal);
    if (!c.refusal.empty()) continue;
    const TSendSettings s = ReadSendSettings(form_, "", {});
    EXPECT_EQ(s.Sender.Address(), c.address);
    EXPECT_EQ(s.Sender.Name(), c.name);
  }
}

// Domains go out in A-labels, local parts as they are; bytes that are no UTF-8 and domains IDNA
// refuses are setting errors that name the entry.
TEST_F(SendSettings, InternationalAddressesGoOutWithALabelDomains) {
  const std::string bucher = "b\xC3\xBC" "cher.example";
  const struct {
    TSetting setting;
    std::string entry;
    std::string address;  // of the sender or the one recipient
    std::string name;
    std::string refusal;
  } cases[] = {
      {TSetting::To, "info@" + bucher, "info@xn--bcher-kva.example", "", ""},
      {TSetting::To, "B\xC3\xBC" "cher <info@" + bucher + ">", "info@xn--bcher-kva.example",
       "B\xC3\xBC" "cher", ""},
      {TSetting::From, "j\xC3\xB6rg@" + bucher, "j\xC3\xB6rg@xn--bcher-kva.example", "", ""},
      {TSetting::To, "j\xC3\xB6rg@example.com", "j\xC3\xB6rg@example.com", "", ""},
      {TSetting::To, "j\xF6rg@example.com", "", "",
       "Setting To holds \"j\xF6rg@example.com\", whose address is not UTF-8 text."},
      {TSetting::From, "a@b\xFC" "cher.example", "", "",
       "Setting From holds \"a@b\xFC" "cher.example\", whose address is not UTF-8 text."},
      {TSetting::To, "a@\xE2\x99\xA5.example", "", "",
       "Setting To holds \"a@\xE2\x99\xA5.example\", whose domain IDNA cannot convert: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // From and To are reset before each case, so only the entry under test differs from the
    // fixture's good values.
    form_.SetFieldText(TSetting::From, "from@test");
    form_.SetFieldText(TSetting::To, "to@test");
    form_.SetFieldText(c.setting, c.entry);
    const std::string refusal = Refusal();
    // A whole message passes this check too: the not-UTF-8 refusals both begin with the expected
    // text and end with a full stop.
    if (!c.refusal.empty()) {
      // libidn2 gives the reason in its own words.
      EXPECT_TRUE(refusal.starts_with(c.refusal) && refusal.ends_with(".")) << refusal;
      continue;
    }
    // ASSERT rather than EXPECT: after a refusal the ReadSendSettings below would throw.
    ASSERT_EQ(refusal, "");
    const TSendSettings s = ReadSendSettings(form_, "", {});
    // Each case names a single address, so the sender or the first recipient is the one to
    // compare.
    const TIdEMailAddressItem& item = c.setting == TSetting::From ? s.Sender : s.Recipients.ItemAt(0);
    EXPECT_EQ(item.Address(), c.address);
    EXPECT_EQ(item.Name(), c.name);
  }
}

// The mechanism is matched in any case, as PLAIN and xoauth2 show. An empty Auth is taken, a
// mechanism outside the four named is refused, and oauthbearer without a User is refused.
TEST(LoginSettings, AuthNamesAMechanismAndATokenNeedsItsUser) {
  const struct {
    const char* auth;
    const char* user;
    const char* refusal;
  } cases[] = {
      {"", "", ""},
      {"PLAIN", "", ""},
      {"xoauth2", "me@test", ""},
      {"cram-md5", "me@test", "Setting Auth=\"cram-md5\" is not login, plain, xoauth2 or oauthbearer."},
      {"oauthbearer", "", "Setting Auth=oauthbearer needs the User the token is for."},
  };
  for (const auto& c : cases) {
    std::string refusal;
    try {
      // The second and third arguments stay empty: only the mechanism and the user are under test.
      ReadLoginSettings(c.auth, "", {}, c.user);
    } catch (const ESendSettingError& e) {
      refusal = e.what();
    }
    EXPECT_EQ(refusal, c.refusal) << c.auth;
  }
}

// The checks run in a fixed order: with a bad Tls, a CR in From and an empty To all at once, only
// the Tls refusal is reported, and with Tls empty the From one comes next, ahead of To.
TEST_F(SendSettings, TheFirstRefusalIsTheOneReported) {
  form_.SetFieldText(TSetting::To, "");
  form_.SetFieldText(TSetting::From, "a\rb");
  EXPECT_EQ(Refusal("sometimes"), "Setting Tls=\"sometimes\" is not auto, required, implicit or off.");
  EXPECT_EQ(Refusal(), "Setting From holds a control character.");
}

// A Port of "smtp" is no number, yet it gives DefaultSmtpPort rather than a refusal; Tls is
// matched in any case, and the third value of TSendTimeouts lands in WriteMs.
TEST_F(SendSettings, TheRestIsTakenAsTyped) {
  form_.SetFieldText(TSetting::Port, "smtp");
  const TSendTimeouts limits{1, 2, 3};
  const TSendSettings s = ReadSendSettings(form_, "IMPLICIT", limits);
  EXPECT_EQ(s.Host, "mx.test");
  EXPECT_EQ(s.Port, DefaultSmtpPort);
  EXPECT_EQ(s.User, "tester");
  EXPECT_EQ(s.Password, "TestPass-1");
  EXPECT_EQ(s.Tls, TTLSMode::tmImplicit);
  EXPECT_EQ(s.From, "from@test");
  EXPECT_EQ(s.Body, "hello");
  EXPECT_EQ(s.Timeouts.WriteMs, 3);
}

}  // namespace
}  // namespace quillet
