// Whether a file may say what the program runs: the file read, each folder on its way, each
// link where it lies and the way its target takes, and a name that no longer leads to the file
// that was read.

#include "platform/FileTrust.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "TempFolder.h"
#include "platform/UniqueFd.h"

namespace quillet {
namespace {

// The uid that GiveAway hands entries to, so they belong to another user.
constexpr uid_t Nobody = 65534;

// The verdict on the file named path, opened as the program opens its settings file.
std::string Verdict(const std::string& path) {
  // Read-only with O_CLOEXEC, as the program opens its settings file.
  const TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A file that cannot be opened is reported and gives a marker text, so the comparison fails
  // visibly.
  if (!fd.Valid()) {
    ADD_FAILURE() << "cannot open " << path;
    return "(not opened)";
  }
  // Empty text means trusted; otherwise the reason names the full path of the entry at fault.
  return WhyNotTrusted(fd.Get(), path);
}

// A tree of folders and files under a fresh folder of this user's, mode 0700.
struct TTree {
  // Every name in the tree is taken within this folder.
  test::TTempFolder root;
  // Turns a name within the tree into its full path.
  std::string operator()(const std::string& name) const { return root.File(name); }
  // chmod sets the mode exactly, including a sticky bit, which the mode given to mkdir, narrowed
  // by the umask, would not.
  void Folder(const std::string& name, mode_t mode) const {
    ASSERT_EQ(::mkdir(root.File(name).c_str(), 0700), 0) << name;
    ASSERT_EQ(::chmod(root.File(name).c_str(), mode), 0) << name;
  }
  void File(const std::string& name, mode_t mode) const {
    // Content shaped like a settings file that names a command to run.
    root.Write(name, "[Cfg]\nPassCommand=echo pw\n");
    ASSERT_EQ(::chmod(root.File(name).c_str(), mode), 0) << name;
  }
  void Link(const std::string& name, const std::string& target) const {
    // The target is stored as given, so relative targets are read from the link's own folder.
    ASSERT_EQ(::symlink(target.c_str(), root.File(name).c_str()), 0) << name;
  }
  // Makes the entry another user's (a link itself, not what it points to).
  void GiveAway(const std::string& name) const {
    // lchown changes the link itself rather than what it points to.
    ASSERT_EQ(::lchown(root.File(name).c_str(), Nobody, Nobody), 0) << name;
  }
};

TEST(FileTrust, OnlyWhatNobodyElseCanChangeIsTrusted) {
  const struct {
    const char* name;
    std::function<void(const TTree&)> make;
    std::string path;  // within the tree
    std::function<std::string(const TTree&)> why;  // empty text: trusted
  } cases[] = {
      {"a file only its owner can write",
       [](const TTree& t) { t.File("f", 0600); }, "f", [](const TTree&) { return ""; }},
      {"a file readable by all, writable by its owner",
       [](const TTree& t) { t.File("f", 0644); }, "f", [](const TTree&) { return ""; }},
      {"a file its group can write", [](const TTree& t) { t.File("f", 0620); }, "f",
       [](const TTree& t) { return t("f") + " can be written by its group"; }},
      {"a file others can write", [](const TTree& t) { t.File("f", 0602); }, "f",
       [](const TTree& t) { return t("f") + " can be written by others"; }},
      {"a folder on the way that its group can write",
       [](const TTree& t) {
         // The reason names "a", the folder on the way that fails, though "a/b" below it is sound.
         t.Folder("a", 0770);
         t.Folder("a/b", 0700);
         t.File("a/b/f", 0600);
       },
       "a/b/f", [](const TTree& t) { return t("a") + " can be written by its group"; }},
      {"a folder others can write", [](const TTree& t) {
         t.Folder("a", 0777);
         t.File("a/f", 0600);
       },
       "a/f", [](const TTree& t) { return t("a") + " can be written by others"; }},
      {"a link in a safe folder into a folder others can write",
       [](const TTree& t) {
         t.Folder("shared", 0777);
         t.File("shared/q.Ini", 0600);
         // The link lies in a sound folder, but the way to its target passes the open folder.
         t.Link("f", t("shared/q.Ini"));
       },
       "f", [](const TTree& t) { return t("shared") + " can be written by others"; }},
      {"a link that lies in a folder others can write",
       [](const TTree& t) {
         t.File("q.Ini", 0600);
         t.Folder("shared", 0777);
         // The target is sound, but the folder holding the link lets others replace it.
         t.Link("shared/f", "../q.Ini");
       },
       "shared/f", [](const TTree& t) { return t("shared") + " can be written by others"; }},
      {"a relative link through another link",
       [](const TTree& t) {
         t.Folder("a", 0700);
         t.Folder("b", 0700);
         t.File("b/q.Ini", 0600);
         t.Link("b/current", "q.Ini");
         // Two relative links, each read from its own folder: a/f to b/current to b/q.Ini, all in
         // 0700 folders.
         t.Link("a/f", "../b/current");
       },
       "a/f", [](const TTree&) { return ""; }},
      {"a link whose target's folder its group can write",
       [](const TTree& t) {
         t.Folder("b", 0770);
         t.File("b/q.Ini", 0600);
         t.Link("mid", "b");
         // The reason names "b", the real folder, not the link "mid" that leads to it.
         t.Link("f", "mid/q.Ini");
       },
       "f", [](const TTree& t) { return t("b") + " can be written by its group"; }},
      {"a sticky folder others can write, with a file of this user's",
       [](const TTree& t) {
         t.Folder("tmp", 01777);
         // The sticky bit keeps others from replacing this user's file, so the open folder is no
         // fault here.
         t.File("tmp/f", 0600);
       },
       "tmp/f", [](const TTree&) { return ""; }},
      {"a name that no longer leads to the file that was read",
       [](const TTree& t) { t.File("f", 0600); }, "f",
       [](const TTree& t) { return t("f") + " no longer leads to the file that was read"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case, so no entry of one case reaches the next.
    const TTree tree;
    c.make(tree);
    const std::string path = tree(c.path);
    // Opened before any swap, so the descriptor keeps the file that was read.
    const TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    // For the last case another file is renamed over the name after opening, so the name and the
    // descriptor now differ.
    if (std::string(c.name).starts_with("a name that no longer")) {
      tree.File("other", 0600);
      ASSERT_EQ(std::rename(tree("other").c_str(), path.c_str()), 0);
    }
    EXPECT_EQ(WhyNotTrusted(fd.Get(), path), c.why(tree));
  }
}

// A relative name starts at the working folder, whose own way counts as much.
TEST(FileTrust, ARelativeNameIsJudgedFromTheWorkingFolder) {
  const TTree tree;
  tree.Folder("open", 0777);
  tree.File("open/f", 0600);
  // With a null buffer getcwd allocates the name, freed once the folder is restored.
  char* saved = ::getcwd(nullptr, 0);
  ASSERT_NE(saved, nullptr);
  // Inside a folder others can write, so the relative name starts at a way that fails.
  ASSERT_EQ(::chdir(tree("open").c_str()), 0);
  const std::string why = Verdict("f");
  // Goes out of the folder and back in; the verdict is the same as for the plain name.
  const std::string dotted = Verdict("./../open/f");
  // Restored before the checks, so the rest of the run is back in the folder it started in.
  ASSERT_EQ(::chdir(saved), 0);
  std::free(saved);
  // Though the name given was relative, the reason names the folder by its full path.
  EXPECT_EQ(why, tree("open") + " can be written by others");
  EXPECT_EQ(dotted, tree("open") + " can be written by others");
}

// Entries of another user's: only where that user could change what is read. The tests run as
// root here, which can give entries away.
TEST(FileTrust, AnotherUsersEntriesWhereTheyCouldChangeWhatIsRead) {
  // Without root, lchown to another uid fails, so these cases cannot be built.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user (uid 65534)";
  const struct {
    const char* name;
    std::function<void(const TTree&)> make;
    std::string path;
    std::function<std::string(const TTree&)> why;
  } cases[] = {
      {"another user's file",
       [](const TTree& t) {
         t.File("f", 0600);
         // Another user's file is at fault even with mode 0600.
         t.GiveAway("f");
       },
       "f", [](const TTree& t) { return t("f") + " belongs to another user"; }},
      {"another user's folder on the way",
       [](const TTree& t) {
         t.Folder("a", 0755);
         t.File("a/f", 0600);
         // The folder is 0755, so only its owner, another user, can change what lies in it.
         t.GiveAway("a");
       },
       "a/f", [](const TTree& t) { return t("a") + " belongs to another user"; }},
      {"another user's link in a sticky folder others can write",
       [](const TTree& t) {
         t.File("q.Ini", 0600);
         t.Folder("tmp", 01777);
         t.Link("tmp/f", t("q.Ini"));
         // In a sticky folder, the owner of an entry may replace it, so a link of another user's
         // there is at fault.
         t.GiveAway("tmp/f");
       },
       "tmp/f", [](const TTree& t) { return t("tmp/f") + " belongs to another user"; }},
      {"another user's link in a folder only this user can write",
       [](const TTree& t) {
         t.File("q.Ini", 0600);
         t.Link("f", "q.Ini");
         // Trusted: the link is another user's, but it lies in a folder only this user can write.
         t.GiveAway("f");
       },
       "f", [](const TTree&) { return ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TTree tree;
    c.make(tree);
    EXPECT_EQ(Verdict(tree(c.path)), c.why(tree));
  }
}

}  // namespace
}  // namespace quillet
