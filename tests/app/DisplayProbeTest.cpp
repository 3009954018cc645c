// Whether a window can be shown is found out in the program, before the toolkit is loaded, from
// the environment and from what answers there: the X server's connection setup within its time
// limit, the Wayland socket, the platform plugins' files.

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "FakeXServer.h"
#include "LoopbackPort.h"
#include "PrivateDisplay.h"
#include "TempFolder.h"
#include "app/DisplayProbe.h"
#include "app/XServerCheck.h"

namespace quillet {
namespace {

using TEnvironmentMap = std::map<std::string, std::string>;
using TKind = TXDisplayAddress::TKind;

// The returned lookup holds the map by reference, so the map must outlive every call to it; a
// temporary such as LookupIn({}) lasts only to the end of its full expression, which is why each
// use here calls CheckXServer or ProbeDisplay in that same expression. A missing key gives
// nullptr, as getenv does, and a found value's pointer stays good while the map is unchanged.
TEnvironmentLookup LookupIn(const TEnvironmentMap& environment) {
  return [&environment](const char* key) -> const char* {
    const auto found = environment.find(key);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
}

// Uses the steady clock so that a change of wall-clock time cannot stretch or shrink the measured
// wait, and gives fractional seconds for the bounds below.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each case pairs a DISPLAY value with whether it parses and, if it does, the whole address
// expected. Note that "tcp/:2" gets the host localhost, that "[::1]:5" and "::1:5" give the same
// address, and that a display number that does not fit, as in ":123456", is refused rather than
// cut.
TEST(XDisplayName, IsReadAsTheXLibrariesReadIt) {
  const struct {
    const char* display;
    bool valid;
    TXDisplayAddress address;
  } cases[] = {
      {":0", true, {TKind::Local, "", "", 0, 0, true}},
      {":12.1", true, {TKind::Local, "", "", 12, 1, true}},
      {"unix:3", true, {TKind::Local, "", "", 3, 0, false}},
      {"unix/:3", true, {TKind::Local, "", "", 3, 0, false}},
      {"localhost:10.0", true, {TKind::Tcp, "localhost", "", 10, 0, false}},
      {"127.0.0.1:87", true, {TKind::Tcp, "127.0.0.1", "", 87, 0, false}},
      {"tcp/x.example:1", true, {TKind::Tcp, "x.example", "", 1, 0, false}},
      {"tcp/:2", true, {TKind::Tcp, "localhost", "", 2, 0, false}},
      {"[::1]:5", true, {TKind::Tcp, "::1", "", 5, 0, false}},
      {"::1:5", true, {TKind::Tcp, "::1", "", 5, 0, false}},
      {"/run/x/sock:4.2", true, {TKind::SocketPath, "", "/run/x/sock", 4, 2, false}},
      {"", false, {}},
      {"0", false, {}},
      {":", false, {}},
      {":x", false, {}},
      {":1.", false, {}},
      {":1.x", false, {}},
      {":9\n9", false, {}},
      {":-1", false, {}},
      {":123456", false, {}},
      {"decnet::0", false, {}},
      {"gopher/host:0", false, {}},
  };
  // A parse that succeeds where failure was expected is already reported by the has_value check,
  // so the address is compared only when both agree that it parses.
  for (const auto& c : cases) {
    const std::optional<TXDisplayAddress> address = ParseXDisplay(c.display);
    EXPECT_EQ(address.has_value(), c.valid) << c.display;
    if (address && c.valid) {
      EXPECT_TRUE(*address == c.address) << c.display;
    }
  }
}

// One Xauthority entry, as the file keeps it: big-endian counts before each field.
std::string XauthEntry(std::uint16_t family, const std::string& address, const std::string& number,
                       const std::string& name, const std::string& data) {
  // Puts a two-byte big-endian length before a field; for "cookie-seven" (12 bytes) that is 0x00
  // then 0x0C. Only the low 16 bits of the size are written.
  const auto counted = [](const std::string& field) {
    return std::string{static_cast<char>(field.size() >> 8), static_cast<char>(field.size() & 0xFF)} +
           field;
  };
  // The family leads, in the same two-byte order, followed by address, number, name and data,
  // which is the order in which FindMagicCookie has to read them.
  return std::string{static_cast<char>(family >> 8), static_cast<char>(family & 0xFF)} +
         counted(address) + counted(number) + counted(name) + counted(data);
}

// Together the cases show the matching rules: an empty number matches any display, the wild family
// matches any address, entries with another authorization name are passed over, the first entry
// that matches wins, and a file cut short or empty gives no cookie.
TEST(XAuthority, GivesTheCookieOfTheFirstEntryForTheServerAndDisplay) {
  const std::string cookie = "MIT-MAGIC-COOKIE-1";
  const std::string here = XauthEntry(XauFamilyLocal, "host", "7", cookie, "cookie-seven");
  const std::string anyNumber = XauthEntry(XauFamilyLocal, "host", "", cookie, "cookie-any");
  const std::string wild = XauthEntry(XauFamilyWild, "", "", cookie, "cookie-wild");
  const std::string other = XauthEntry(XauFamilyLocal, "other", "7", cookie, "cookie-other");
  const std::string xdm = XauthEntry(XauFamilyLocal, "host", "7", "XDM-AUTHORIZATION-1", "xdm");
  // The length is passed explicitly because the bytes include zeros, where the C-string
  // constructor would stop.
  const std::string tenDotOne("\x0A\x00\x00\x01", 4);
  const std::string ip = XauthEntry(XauFamilyInternet, tenDotOne, "7", cookie, "cookie-ip");
  const struct {
    const char* name;
    std::string file;
    std::uint16_t family;
    std::string address;
    int display;
    std::string expected;
  } cases[] = {
      {"exact", other + here, XauFamilyLocal, "host", 7, "cookie-seven"},
      {"other number", here, XauFamilyLocal, "host", 8, ""},
      {"entry for any number", anyNumber, XauFamilyLocal, "host", 8, "cookie-any"},
      {"wild family", other + wild, XauFamilyLocal, "host", 7, "cookie-wild"},
      {"first match wins", here + wild, XauFamilyLocal, "host", 7, "cookie-seven"},
      {"another kind of cookie only", xdm, XauFamilyLocal, "host", 7, ""},
      {"another kind first", xdm + here, XauFamilyLocal, "host", 7, "cookie-seven"},
      {"internet address", ip, XauFamilyInternet, tenDotOne, 7, "cookie-ip"},
      {"another address", ip, XauFamilyInternet, std::string("\x0A\x00\x00\x02", 4), 7, ""},
      {"same address, other family", ip, XauFamilyInternet6, tenDotOne, 7, ""},
      {"cut short", here.substr(0, here.size() - 3), XauFamilyLocal, "host", 7, ""},
      {"empty", "", XauFamilyLocal, "host", 7, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindMagicCookie(c.file, c.family, c.address, c.display), c.expected) << c.name;
}

// With no limit argument, CheckXServer's own default is expected to end the wait, and the lower
// bound of 1.5 s shows that it really waited instead of failing at once.
TEST(XServerCheck, ASilentServerGivesTheFallbackAfterTheLimit) {
  const test::TSilentXServer server;
  ASSERT_FALSE(server.Name().empty()) << "no X port was free on 127.0.0.1";
  const auto start = std::chrono::steady_clock::now();
  // An empty environment means no XAUTHORITY or HOME to look in, and a default stop token is one
  // that never asks for a stop.
  const TXServerCheck check = CheckXServer(server.Name(), LookupIn({}), {});
  const double seconds = SecondsSince(start);
  EXPECT_FALSE(check.Connection.Valid());
  EXPECT_EQ(check.WhyNot,
            "the X server of DISPLAY=" + server.Name() + " does not answer within 2 s");
  // The limit is about 2 s; the bound is far above it.
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 20.0);
}

// The toolkit's connect waits without a limit for as much of the setup reply as its header
// announces, so the check takes the server as answering only once all of that has come.
TEST(XServerCheck, AServerAnswersOnlyWithItsWholeSetupReply) {
  // The cases trace that count: "whole, in pieces" sends 5 bytes, then the rest of the header plus
  // 5, then 7, giving 12 after the header; "all but a byte" sends 11 and so runs into the limit;
  // "closed before the rest" sends 4 and closes, which gives no "within 2 s".
  const std::string header = test::XSetupSuccessHeader(3);  // 12 bytes after it
  const std::string doesNotAnswer = " does not answer";
  const std::string notInTime = " does not answer within 2 s";
  // whyNot is a pointer so that nullptr can mark a server that answers, apart from any suffix
  // text.
  const struct {
    const char* name;
    test::TXSetupAnswer answer;
    const std::string* whyNot;  // after "the X server of DISPLAY=<name>"; nullptr: it answers
  } cases[] = {
      {"whole", test::XSetupWhole(3), nullptr},
      {"whole, in pieces", {{header.substr(0, 5), header.substr(5) + std::string(5, '\0'),
                             std::string(7, '\0')}, 100}, nullptr},
      {"the header only", test::XSetupHeaderOnly(3), &notInTime},
      {"all but a byte", {{header + std::string(11, '\0')}}, &notInTime},
      {"closed before the rest", {{header + std::string(4, '\0')}, 0, true}, &doesNotAnswer},
  };
  for (const auto& c : cases) {
    // Every case gets its own fake server, so no answer is left over from an earlier case.
    const test::TFakeXServer server({c.answer});
    ASSERT_FALSE(server.Name().empty()) << "no X port was free on 127.0.0.1";
    const auto start = std::chrono::steady_clock::now();
    const TXServerCheck check = CheckXServer(server.Name(), LookupIn({}), {});
    EXPECT_EQ(check.Connection.Valid(), c.whyNot == nullptr) << c.name;
    EXPECT_EQ(check.WhyNot,
              c.whyNot ? "the X server of DISPLAY=" + server.Name() + *c.whyNot : "")
        << c.name;
    // The limit is about 2 s; the bound is far above it.
    EXPECT_LT(SecondsSince(start), 20.0) << c.name;
  }
}

TEST(XServerCheck, AStopEndsTheWaitAtOnce) {
  const test::TSilentXServer server;
  ASSERT_FALSE(server.Name().empty()) << "no X port was free on 127.0.0.1";
  // Judging by the later test, where After(200) is described as 0.2 s, the stop comes after 100
  // ms.
  const TStopSource stop = TStopSource::After(100);
  const auto start = std::chrono::steady_clock::now();
  // A limit far longer than the test's bound: only the stop can end the wait in time.
  const TXServerCheck check = CheckXServer(server.Name(), LookupIn({}), stop.Token(), 60000);
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_FALSE(check.Connection.Valid());
  EXPECT_EQ(check.WhyNot, "the program was asked to close");
}

// The resolver cannot be stopped, so a display named by a host name whose name server never
// answers must not hold a stop. The name server is a socket that takes queries and never
// answers, named by a resolv.conf laid over /etc in a mount namespace of a process of its own.
TEST(XServerCheck, AStopEndsTheWaitForASilentNameServer) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary, so the
  // unshare and the mounts below change only that child and never the process running the other
  // tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The lambda runs only in the child and ends it with an exit code. Exit code 2 with its message
  // marks a machine where the setup cannot be made, and EXPECT_EXIT then fails, showing that
  // message; otherwise stderr carries the check's reason and a timing word for the expectation to
  // match.
  const auto checkWithSilentNameServer = [] {
    test::TTempFolder etc;
    std::filesystem::create_directory(etc.File("upper"));
    etc.Write("upper/resolv.conf", "nameserver 127.53.0.9\n");
    etc.Write("upper/hosts", "127.0.0.1 localhost\n");
    // A UDP socket that is bound and never read takes the resolver's queries and gives no reply.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(0x7F350009);  // 127.53.0.9
    const std::string work = etc.File("work");
    std::filesystem::create_directory(work);
    // Overlayfs lays upperdir's resolv.conf and hosts over the real /etc and requires a workdir of
    // its own.
    const std::string options =
        "lowerdir=/etc,upperdir=" + etc.File("upper") + ",workdir=" + work;
    // The order matters: the bind comes first, then a new mount namespace, then making every mount
    // private so that the overlay cannot spread back to the host's namespace, and only then the
    // overlay on /etc.
    if (::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
      std::cerr << "no silent name server here";
      std::exit(2);
    }
    const TStopSource stop = TStopSource::After(200);
    const auto start = std::chrono::steady_clock::now();
    // This host name is not in the overlaid hosts file, so resolving it has to ask the silent name
    // server.
    const TXServerCheck check = CheckXServer("x.quillet.test:0", LookupIn({}), stop.Token());
    // The resolver waits 5 s a try; the stop comes after 0.2 s.
    std::cerr << check.WhyNot << " after " << (SecondsSince(start) < 3.0 ? "less" : "more")
              << " than 3 s";
    ::umount2("/etc", MNT_DETACH);
    std::exit(0);
  };
  // The skip is checked in the parent, before EXPECT_EXIT starts a child.
  if (::getuid() != 0) GTEST_SKIP() << "a mount namespace and port 53 need root";
  // The expected text is matched as a regular expression anywhere in the child's stderr, so "more
  // than 3 s" fails it.
  EXPECT_EXIT(checkWithSilentNameServer(), ::testing::ExitedWithCode(0),
              "the program was asked to close after less than 3 s");
}

TEST(XServerCheck, OnXvfbItConnectsWithoutACookie) {
  // The private display gets no authority file here, so the server takes clients without a cookie.
  test::TPrivateDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start: " << display.Errors();
  const TXServerCheck check = CheckXServer(display.Name(), LookupIn({}), {});
  EXPECT_TRUE(check.Connection.Valid());
  EXPECT_EQ(check.WhyNot, "");

  // The whole probe chooses X and keeps the connection for the toolkit.
  const TEnvironmentMap environment = {{"DISPLAY", display.Name()}};
  // Only DISPLAY is set, so the probe has nothing but X to choose from.
  const TDisplayProbe probe = ProbeDisplay(LookupIn(environment));
  EXPECT_EQ(probe.Platform, "xcb") << probe.WhyNot;
  EXPECT_TRUE(probe.XConnection.Valid());
}

TEST(XServerCheck, OnXvfbWithAnAuthorityFileItBringsTheCookie) {
  test::TTempFolder folder;
  const std::string cookie = "0123456789abcdef";
  const std::string entry =
      XauthEntry(XauFamilyWild, "", "", "MIT-MAGIC-COOKIE-1", cookie);
  const std::string serverFile = folder.Write("server.auth", entry);
  // The server is started with a file holding a wild-family entry, so it asks for that cookie from
  // every client.
  test::TPrivateDisplay display(serverFile);
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start: " << display.Errors();
  // For a name like ":5" this gives "5", so number + "0" ("50") below names a different display
  // and its entry must not match.
  const std::string number = display.Name().substr(1);

  const struct {
    const char* name;
    TEnvironmentMap environment;
    bool connects;
  } cases[] = {
      {"XAUTHORITY with the cookie", {{"XAUTHORITY", serverFile}}, true},
      {"~/.Xauthority with the cookie",
       {{"HOME", folder.Path()}},
       true},
      {"XAUTHORITY with a wrong cookie",
       {{"XAUTHORITY", folder.Write("wrong", XauthEntry(XauFamilyWild, "", "",
                                                         "MIT-MAGIC-COOKIE-1",
                                                         "fedcba9876543210"))}},
       false},
      {"the cookie of another display",
       {{"XAUTHORITY", folder.Write("other", XauthEntry(XauFamilyWild, "", number + "0",
                                                         "MIT-MAGIC-COOKIE-1", cookie))}},
       false},
      {"no authority file", {{"XAUTHORITY", folder.File("missing")}}, false},
  };
  // The HOME case finds this file as ~/.Xauthority; it is written before the loop, so it is in
  // place when that case runs.
  folder.Write(".Xauthority", entry);
  // One client stays all along: a server resets when its last client goes, and a check during
  // the reset would find no server.
  const TEnvironmentMap withCookie = {{"XAUTHORITY", serverFile}};
  const TXServerCheck keeper = CheckXServer(display.Name(), LookupIn(withCookie), {});
  ASSERT_TRUE(keeper.Connection.Valid()) << keeper.WhyNot;
  for (const auto& c : cases) {
    const TXServerCheck check = CheckXServer(display.Name(), LookupIn(c.environment), {});
    EXPECT_EQ(check.Connection.Valid(), c.connects) << c.name << ": " << check.WhyNot;
    // Every case that must fail here gets a refusal from the server, not a timeout.
    if (!c.connects) {
      // The server's refusal, with its reason, as one line.
      EXPECT_TRUE(check.WhyNot.starts_with("the X server of DISPLAY=" + display.Name() +
                                           " refuses the connection"))
          << c.name << ": " << check.WhyNot;
      EXPECT_EQ(check.WhyNot.find('\n'), std::string::npos) << check.WhyNot;
    }
  }
}

TEST(DisplayProbe, ChoosesAPlatformOnlyWhereAWindowCanBeShown) {
  // The name of a display on which nothing answers.
  const std::string x = test::UnservedDisplay();
  ASSERT_FALSE(x.empty());
  test::TTempFolder plugins;
  std::filesystem::create_directory(plugins.File("platforms"));
  // The plugin file is empty, so the quillet-test case succeeding shows that the probe goes by the
  // file's presence in a platforms folder of QT_PLUGIN_PATH.
  plugins.Write("platforms/libqquillet-test.so", "");
  struct {
    TEnvironmentMap environment;
    std::string platform;  // empty: no window
    std::string whyNot;    // expected within the reason
  } cases[] = {
      {{{"DISPLAY", x}}, "", "the X server of DISPLAY=" + x + " does not answer"},
      {{{"DISPLAY", ":9\n9"}}, "", "DISPLAY=:9?9 does not answer"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/nonexistent"}},
       "",
       "WAYLAND_DISPLAY is set but no Wayland platform plugin is installed"},
      {{{"DISPLAY", x}, {"WAYLAND_DISPLAY", "wayland-0"}},
       "",
       "the X server of DISPLAY=" + x + " does not answer; WAYLAND_DISPLAY is set but no Wayland"},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, "offscreen", ""},
      {{{"QT_QPA_PLATFORM", "OffScreen"}}, "OffScreen", ""},
      {{{"QT_QPA_PLATFORM", "no-such;minimal:option=1"}}, "no-such;minimal:option=1", ""},
      {{{"QT_QPA_PLATFORM", "no-such"}}, "", "QT_QPA_PLATFORM=no-such names no installed"},
      {{{"QT_QPA_PLATFORM", "../platforms/libqxcb"}}, "", "names no installed"},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x}}, "", "the X server of DISPLAY=" + x},
      {{{"QT_QPA_PLATFORM", "xcb"}}, "", "DISPLAY is not set"},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "", "names no installed"},
      // A plugin folder of the environment's counts, found by the plugin's file.
      {{{"QT_QPA_PLATFORM", "quillet-test"},
        {"QT_PLUGIN_PATH", "/nonexistent:" + plugins.Path()}},
       "quillet-test",
       ""},
  };
  for (const auto& c : cases) {
    std::string name;
    // The environment, flattened into one line, labels each case's failures.
    for (const auto& [key, value] : c.environment) name += key + "=" + value + " ";
    SCOPED_TRACE(name);
    const TDisplayProbe probe = ProbeDisplay(LookupIn(c.environment));
    EXPECT_EQ(probe.Platform, c.platform);
    // No case here reaches a live X server, so no probe may hand a connection on.
    EXPECT_FALSE(probe.XConnection.Valid());
    if (c.platform.empty()) {
      // The expected reason need only appear somewhere in WhyNot, which lets cases with two causes
      // check just their start.
      EXPECT_NE(probe.WhyNot.find(c.whyNot), std::string::npos) << probe.WhyNot;
      EXPECT_EQ(probe.WhyNot.find('\n'), std::string::npos) << probe.WhyNot;
    }
  }
}

}  // namespace
}  // namespace quillet
