#include "platform/PasswordProtection.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ScopedEnvironment.h"
#include "TempFolder.h"

namespace quillet {
namespace {

using test::TEnvironment;
using test::TTempFolder;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class PasswordProtection : public ::testing::Test {
 protected:
  std::string DataHome(const std::string& name) { return folder_.File(name); }
  TTempFolder folder_;
  TEnvironment xdg_{"XDG_DATA_HOME", DataHome("data").c_str()};
};

TEST_F(PasswordProtection, ProtectedValueHoldsNoPlainTextAndLoadsBack) {
  const std::string password = "s3cret pass\xE4word";
  const std::string stored = ProtectPassword(password);
  EXPECT_EQ(stored.find(password), std::string::npos);
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  EXPECT_EQ(stored.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos)
      << stored;
  EXPECT_EQ(UnprotectPassword(stored), password);
  // A fresh nonce each time: the same password never gives the same text.
  EXPECT_NE(ProtectPassword(password), stored);
  EXPECT_EQ(UnprotectPassword(ProtectPassword("")), "");
}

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
  EXPECT_EQ(UnprotectPassword(stored), "pw");
}

TEST_F(PasswordProtection, OtherValuesLoadAsTheyStand) {
  const std::string values[] = {
      "hunter2", "", "not base64!", "aGVsbG8=",  // Base64, too short to be sealed
      "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB",  // Base64, not sealed
  };
  for (const auto& v : values) EXPECT_EQ(UnprotectPassword(v), v) << "before any key: " << v;
  EXPECT_FALSE(Exists(UserKeyFileName())) << "loading must not make a key";

  const std::string sealed = ProtectPassword("pw");
  for (const auto& v : values) EXPECT_EQ(UnprotectPassword(v), v) << "with a key: " << v;
  std::string tampered = sealed;
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(UnprotectPassword(tampered), tampered);
  EXPECT_EQ(UnprotectPassword(sealed + " "), sealed + " ");
}

TEST_F(PasswordProtection, ValueProtectedWithAnotherKeyLoadsAsItStands) {
  const std::string mine = ProtectPassword("pw");
  xdg_.Set(DataHome("other").c_str());
  EXPECT_EQ(UnprotectPassword(mine), mine) << "no key at all";
  ProtectPassword("makes the other key");
  EXPECT_EQ(UnprotectPassword(mine), mine) << "another key";
  xdg_.Set(DataHome("data").c_str());
  EXPECT_EQ(UnprotectPassword(mine), "pw");
}

TEST_F(PasswordProtection, ProtectFailsClearlyWhenNoKeyCanBeHad) {
  folder_.Write("plain", "a file, not a folder");
  xdg_.Set(DataHome("plain").c_str());
  EXPECT_THROW(ProtectPassword("pw"), EPasswordProtectionError);

  xdg_.Set(DataHome("damaged").c_str());
  ProtectPassword("makes the folder");
  folder_.Write("damaged/quillet/key", "short");
  try {
    ProtectPassword("topsecret");
    ADD_FAILURE() << "a damaged key was used";
  } catch (const EPasswordProtectionError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("damaged"), std::string::npos) << message;
    EXPECT_EQ(message.find("topsecret"), std::string::npos) << message;
  }
  EXPECT_EQ(folder_.Read("damaged/quillet/key"), "short") << "a damaged key is never replaced";
}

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
