// The greeting's name where it is known without the resolver: the mail name file, else a host
// name with a dot. Whatever the file holds, only a well-formed host name comes out of it.

#include "app/GreetingName.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "TempFolder.h"

namespace quillet {
namespace {

// Lengths sit at both edges: 63 letters plus ".org" fits and 64 does not; labels of 63, 63, 63 and
// 61 letters with three dots make 253 bytes and fit, while one more letter makes 254 and fails.
// Trailing or leading dots, empty labels, edge hyphens, underscores, bare or bracketed addresses,
// blanks, control bytes and non-ASCII bytes all fail.
TEST(GreetingName, OnlyAWellFormedFullyQualifiedHostNameIsOne) {
  const struct {
    // A std::string rather than a C string, so the case with a NUL inside keeps all 18 bytes.
    std::string name;
    bool fit;
  } cases[] = {
      {"mail.example.org", true},
      {"MX-1.Example.ORG", true},
      {"a.b", true},
      {"4.example.org", true},
      {"xn--bcher-kva.example", true},
      {std::string(63, 'a') + ".org", true},
      {std::string(64, 'a') + ".org", false},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(61, 'd'),
       true},  // 253 bytes
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(62, 'd'),
       false},
      {"host", false},  // no dot
      {"", false},
      {"mail.example.org.", false},
      {".example.org", false},
      {"mail..example.org", false},
      {"-mail.example.org", false},
      {"mail-.example.org", false},
      {"mail_1.example.org", false},
      {"192.0.2.1", false},  // an address, not a name
      {"[192.0.2.1]", false},
      {"localhost.localdomain", false},
      {"mail example.org", false},
      {"mail.example.org\r\nMAIL FROM:<x@y>", false},
      {std::string("mail.example.org\0x", 18), false},
      {"m\xC3\xA1il.example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsGreetingHostName(c.name), c.fit) << c.name;
}

TEST(GreetingName, TheMailNameIsTheFilesFirstLineWhenItIsAHostName) {
  test::TTempFolder folder;
  const struct {
    const char* name;
    std::string contents;
    std::string mailName;
  } cases[] = {
      {"Debian's usual", "mail.example.org\n", "mail.example.org"},
      {"no line end", "mail.example.org", "mail.example.org"},
      {"CR LF and blanks", "  mail.example.org \t\r\n", "mail.example.org"},
      {"only the first line", "mail.example.org\nother.example.org\n", "mail.example.org"},
      {"a bare host name", "mail\n", ""},
      {"a command after it", "mail.example.org\r\nRSET", "mail.example.org"},
      {"a command in the line", "mail.example.org\rRSET\n", ""},
      {"blanks inside", "mail.example.org RSET\n", ""},
      {"control bytes", "mail.exam\x1bple.org\n", ""},
      {"empty", "", ""},
      {"an empty first line", "\nmail.example.org\n", ""},
      {"larger than a name could be", "mail.example.org\n" + std::string(2000, '#'), ""},
  };
  // Each case rewrites the same "mailname" file and passes the path Write returns; CR LF before
  // RSET yields the name, a lone CR before it yields none, and 2000 bytes after a good first line
  // also yield none.
  for (const auto& c : cases)
    EXPECT_EQ(MailName(folder.Write("mailname", c.contents)), c.mailName) << c.name;

  // A missing file, a FIFO and a folder each give an empty name.
  EXPECT_EQ(MailName(folder.File("missing")), "");
  // Read without waiting for a writer, and only as a regular file.
  ASSERT_EQ(::mkfifo(folder.File("fifo").c_str(), 0600), 0);
  // With no writer, an ordinary blocking open of a FIFO for reading would wait forever, so this
  // line hangs unless MailName avoids that.
  EXPECT_EQ(MailName(folder.File("fifo")), "");
  EXPECT_EQ(MailName(folder.Path()), "");
}

// This host's name is tried in a host name namespace of the test's own (a process of its own),
// so the machine's name stays as it is.
TEST(GreetingName, WithoutAMailNameTheHostNameCountsOnlyWithADot) {
  // The threadsafe style re-runs the test binary for each EXPECT_EXIT child, so unshare and
  // sethostname act on a fresh single-threaded process and never on the test runner.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TTempFolder folder;
  const std::string mailName = folder.Write("mailname", "mx.example.org\n");
  const std::string missing = folder.File("missing");
  // Runs only in the death-test child: a failed unshare or sethostname exits with 2, which fails
  // ExitedWithCode(0), and the name goes to standard error, where EXPECT_EXIT matches it.
  const auto greetAs = [](const std::string& hostName, const std::string& mailNameFile) {
    if (::unshare(CLONE_NEWUTS) != 0) std::exit(2);
    if (::sethostname(hostName.data(), hostName.size()) != 0) std::exit(2);
    std::cerr << "greeting name <" << GreetingNameWithoutLookup(mailNameFile) << ">";
    std::exit(0);
  };
  const struct {
    const char* hostName;
    const std::string& mailNameFile;
    const char* greeting;
  } cases[] = {
      {"host.example.org", missing, "<host.example.org>"},
      {"host", missing, "<>"},
      {"host.", missing, "<>"},
      {"localhost.localdomain", missing, "<>"},
      {"host.example.org", mailName, "<mx.example.org>"},
      {"host", mailName, "<mx.example.org>"},
  };
  // A throwaway child tries unshare first, so where no namespace can be made the test is skipped
  // instead of failing every case.
  const pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  // _exit keeps the forked child from running the parent's exit handlers and flushing its buffered
  // output a second time.
  if (probe == 0) _exit(::unshare(CLONE_NEWUTS) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    GTEST_SKIP() << "no host name namespace can be made here (it needs CAP_SYS_ADMIN)";
  for (const auto& c : cases)
    EXPECT_EXIT(greetAs(c.hostName, c.mailNameFile), ::testing::ExitedWithCode(0),
                std::string("greeting name ") + c.greeting)
        << c.hostName;
}

}  // namespace
}  // namespace quillet
