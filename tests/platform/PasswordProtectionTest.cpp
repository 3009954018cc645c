/*
 * Checks sealing of stored passwords with a per-user 32-byte key kept under XDG_DATA_HOME:
 * ProtectPassword seals, OpenStoredPassword and UnprotectPassword open, and a value without the
 * marker passes through as a plain password unless the key opens it. The fixture points
 * XDG_DATA_HOME at a temporary folder, so each test makes its own key, and xdg_.Set switches to
 * another folder to stand for another key's owner. Opened and Problem assert that a value is or is
 * not usable and return its password or its reason. The cases cover the marker, the key's modes, a
 * FIFO or damaged key, and where the key file lives.
 */
#include "platform/PasswordProtection.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ScopedEnvironment.h"
#include "TempFolder.h"

namespace quillet {
namespace {

using test::TEnvironment;
using test::TTempFolder;

// stat follows links and is true for any existing entry, file or folder.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// folder_ is declared before xdg_, so it is built first and DataHome can name a path inside it
// when xdg_ is set up.
class PasswordProtection : public ::testing::Test {
 protected:
  std::string DataHome(const std::string& name) { return folder_.File(name); }
  TTempFolder folder_;
  TEnvironment xdg_{"XDG_DATA_HOME", DataHome("data").c_str()};
};

// The password a stored value stands for; fails the test when it is not usable.
std::string Opened(const std::string& stored) {
  const TStoredPassword opened = OpenStoredPassword(stored);
  // A usable value must come with an empty problem.
  EXPECT_TRUE(opened.Usable) << stored << ": " << opened.Problem;
  EXPECT_EQ(opened.Problem, "");
  return opened.Password;
}

// Why a stored value is not usable; fails the test when it is.
std::string Problem(const std::string& stored) {
  const TStoredPassword opened = OpenStoredPassword(stored);
  EXPECT_FALSE(opened.Usable) << stored;
  // An unusable value must yield no password, only a reason.
  EXPECT_EQ(opened.Password, "");
  return opened.Problem;
}

// The value as a program without the marker stored it.
std::string Unmarked(const std::string& sealed) { return sealed.substr(std::strlen(SealedMarker)); }

TEST_F(PasswordProtection, ProtectedValueIsMarkedHoldsNoPlainTextAndLoadsBack) {
  // The \xE4 byte takes the round trip beyond ASCII.
  const std::string password = "s3cret pass\xE4word";
  const std::string stored = ProtectPassword(password);
  ASSERT_TRUE(IsSealedValue(stored)) << stored;
  EXPECT_EQ(stored.find(password), std::string::npos);
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  // After the marker only Base64 characters remain.
  EXPECT_EQ(Unmarked(stored).find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos)
      << stored;
  EXPECT_EQ(Opened(stored), password);
  EXPECT_EQ(UnprotectPassword(stored), password);
  // A fresh nonce each time: the same password never gives the same text.
  EXPECT_NE(ProtectPassword(password), stored);
  EXPECT_EQ(Opened(ProtectPassword("")), "");
  // Stored before the marker existed: still opened with the user's key.
  EXPECT_EQ(Opened(Unmarked(stored)), password);
}

// The key lives at <XDG_DATA_HOME>/quillet/key; it is made on the first seal with 0600 and its
// folders with 0700, a second seal reuses the same 32 bytes, and so earlier values still open.
TEST_F(PasswordProtection, KeyIsMadeOnceInAPrivateFolder) {
  const std::string key = DataHome("data") + "/quillet/key";
  EXPECT_EQ(UserKeyFileName(), key);
  const std::string stored = ProtectPassword("pw");
  ASSERT_TRUE(Exists(key));
  EXPECT_EQ(folder_.Mode("data/quillet/key"), 0600u);
  EXPECT_EQ(folder_.Mode("data/quillet"), 0700u);
  EXPECT_EQ(folder_.Mode("data"), 0700u);
  const std::string keyBytes = folder_.Read("data/quillet/key");
  EXPECT_EQ(keyBytes.size(), 32u);
  ProtectPassword("again");
  EXPECT_EQ(folder_.Read("data/quillet/key"), keyBytes);
  EXPECT_EQ(Opened(stored), "pw");
}

// Base64 values that do not open with the key stay plain passwords, and loading alone must never
// make a key file.
TEST_F(PasswordProtection, UnmarkedValuesArePlainPasswords) {
  const std::string values[] = {
      "hunter2", "", "not base64!", "aGVsbG8=",  // Base64, too short to be sealed
      "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB",  // Base64, not sealed
      "{seal}x", "x{sealed}",
  };
  for (const auto& v : values) EXPECT_EQ(Opened(v), v) << "before any key: " << v;
  EXPECT_FALSE(Exists(UserKeyFileName())) << "loading must not make a key";

  const std::string mine = Unmarked(ProtectPassword("pw"));
  for (const auto& v : values) EXPECT_EQ(Opened(v), v) << "with a key: " << v;
  // In a folder with no key, or with another key, the unmarked sealed text is taken as a plain
  // password and returned as it stands.
  xdg_.Set(DataHome("other").c_str());
  EXPECT_EQ(Opened(mine), mine) << "no key: sealed before the marker, or a plain password";
  ProtectPassword("makes the other key");
  EXPECT_EQ(Opened(mine), mine) << "another key";
}

TEST_F(PasswordProtection, MarkedValueThatDoesNotOpenIsNotUsable) {
  const std::string mine = ProtectPassword("pw");
  std::string tampered = mine;
  // Swapping one middle character between 'A' and 'B' keeps valid Base64 of the same length, so
  // the value decodes but does not open: it is reported as sealed with another key.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  const std::string anotherKey =
      "it was sealed with another key (another user's or another machine's)";
  EXPECT_EQ(Problem(tampered), anotherKey);
  // A trailing blank, or the marker with nothing after it, is reported as damaged instead.
  EXPECT_EQ(Problem(mine + " "), "the stored value is damaged");
  EXPECT_EQ(Problem(SealedMarker), "the stored value is damaged");
  EXPECT_EQ(UnprotectPassword(tampered), tampered) << "the field shows it as it stands";

  xdg_.Set(DataHome("other").c_str());
  // With no key file, the reason names the path where the key was looked for.
  EXPECT_EQ(Problem(mine), "there is no key file " + DataHome("other") + "/quillet/key");
  ProtectPassword("makes the other key");
  EXPECT_EQ(Problem(mine), anotherKey);
  xdg_.Set(DataHome("data").c_str());
  EXPECT_EQ(Opened(mine), "pw");
}

// Group read or others' write on the key, and group or others' entry to its folder, each make the
// key unusable for opening marked and unmarked values and for sealing; a plain password still
// loads.
TEST_F(PasswordProtection, KeyThatOthersCanGetAtIsNotUsed) {
  const std::string mine = ProtectPassword("pw");
  const std::string key = DataHome("data") + "/quillet/key";
  const std::string keyFolder = DataHome("data") + "/quillet";
  const struct {
    const char* path;
    mode_t mode;
    std::string problem;
  } cases[] = {
      {"data/quillet/key", 0640,
       "the key file " + key + " may be read or written by others than its owner (mode 0640)"},
      {"data/quillet/key", 0602,
       "the key file " + key + " may be read or written by others than its owner (mode 0602)"},
      {"data/quillet", 0710, "others may enter the key folder " + keyFolder + " (mode 0710)"},
      {"data/quillet", 0701, "others may enter the key folder " + keyFolder + " (mode 0701)"},
  };
  for (const auto& c : cases) {
    // The mode is restored after each case, so every case starts from a key that works.
    const mode_t old = folder_.Mode(c.path);
    ASSERT_EQ(::chmod(folder_.File(c.path).c_str(), c.mode), 0);
    EXPECT_EQ(Problem(mine), c.problem);
    EXPECT_EQ(Problem(Unmarked(mine)), c.problem)
        << "nor a value that may be sealed without a marker";
    EXPECT_EQ(Opened("plain"), "plain") << "a plain password needs no key";
    try {
      ProtectPassword("topsecret");
      ADD_FAILURE() << "sealed with a key others can get at: " << c.problem;
    } catch (const EPasswordProtectionError& e) {
      EXPECT_EQ(std::string(e.what()), "The password key cannot be used: " + c.problem);
    }
    ASSERT_EQ(::chmod(folder_.File(c.path).c_str(), old), 0);
  }
  EXPECT_EQ(Opened(mine), "pw");
}

// A FIFO where the key should be would hold the program at its open: it is no key.
TEST_F(PasswordProtection, KeyThatIsNoRegularFileIsNotUsed) {
  const std::string mine = ProtectPassword("pw");
  const std::string key = DataHome("data") + "/quillet/key";
  // The real key is moved aside and a FIFO put in its place, then moved back to show the value
  // opens again.
  ASSERT_EQ(::rename(key.c_str(), (key + ".saved").c_str()), 0);
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  const std::string problem = "the key file " + key + " cannot be read: it is a FIFO, not a regular file";
  EXPECT_EQ(Problem(mine), problem);
  try {
    ProtectPassword("topsecret");
    ADD_FAILURE() << "a FIFO was used as the key";
  } catch (const EPasswordProtectionError& e) {
    EXPECT_EQ(std::string(e.what()), "The password key cannot be used: " + problem);
  }
  ASSERT_EQ(::rename((key + ".saved").c_str(), key.c_str()), 0);
  EXPECT_EQ(Opened(mine), "pw");
}

TEST_F(PasswordProtection, ProtectFailsClearlyWhenNoKeyCanBeHad) {
  folder_.Write("plain", "a file, not a folder");
  // XDG_DATA_HOME names a regular file, so no key folder can be made and sealing throws.
  xdg_.Set(DataHome("plain").c_str());
  EXPECT_THROW(ProtectPassword("pw"), EPasswordProtectionError);

  xdg_.Set(DataHome("damaged").c_str());
  const std::string sealed = ProtectPassword("makes the folder");
  folder_.Write("damaged/quillet/key", "short");
  // 0600 keeps the mode valid, so only the key's 5-byte size is wrong.
  ASSERT_EQ(::chmod(folder_.File("damaged/quillet/key").c_str(), 0600), 0);
  try {
    ProtectPassword("topsecret");
    ADD_FAILURE() << "a damaged key was used";
  } catch (const EPasswordProtectionError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("damaged"), std::string::npos) << message;
    // The message names the damage but never the password being sealed.
    EXPECT_EQ(message.find("topsecret"), std::string::npos) << message;
  }
  EXPECT_EQ(folder_.Read("damaged/quillet/key"), "short") << "a damaged key is never replaced";
  EXPECT_EQ(Problem(sealed), "the key file " + DataHome("damaged") +
                                 "/quillet/key is damaged (it holds 5 bytes, not 32)");
}

// An absolute XDG_DATA_HOME is used, its trailing slash not doubled; unset, empty or relative
// falls back to HOME/.local/share. A null value here is the unset case.
TEST(PasswordKeyFile, FollowsTheDataFolderRules) {
  const struct {
    const char* name;
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"XDG_DATA_HOME", "/data/alice/", "/home/alice", "/data/alice/quillet/key"},
      {"unset", nullptr, "/home/alice", "/home/alice/.local/share/quillet/key"},
      {"empty", "", "/home/alice", "/home/alice/.local/share/quillet/key"},
      {"relative, so ignored", "rel/data", "/home/alice", "/home/alice/.local/share/quillet/key"},
  };
  for (const auto& c : cases) {
    TEnvironment xdg("XDG_DATA_HOME", c.xdg);
    TEnvironment home("HOME", c.home);
    EXPECT_EQ(UserKeyFileName(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quillet
