/*
 * Checks the profile reader and writer against real files in a TTempFolder, comparing the value,
 * text, key list or thrown reason with the one each case expects. The read cases fix how sections,
 * keys, blanks, quotes, comments, line ends and a byte-order mark are parsed, and that a missing
 * file gives the default or nullopt. A file that is not regular, or is over the size limit, is
 * refused with a reason. The write cases fix that only the target key's line changes, that several
 * keys go in one replacement, and that the file's mode and a symbolic link survive. Any failed
 * write leaves the old text and the folder's entries as they were.
 */
#include "platform/IniProfile.h"

#include <gtest/gtest.h>
#include <optional>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "FileSizeLimit.h"
#include "TempFolder.h"
#include "Unprivileged.h"
#include "platform/AtomicFile.h"

namespace quillet {
namespace {

using test::TTempFolder;
using test::TUnprivileged;

// Returned by the reads when no value is found; no case stores this text, so getting it back means
// the default path was taken.
const std::string Default = "DEFAULT";

// Worked quote rule: "Host=  \"x\"  " first loses its outer blanks, then one matching pair of
// quotes, giving x; "\"\"x\"\"" loses only the outer pair and reads "x" with its quotes. Only the
// first section of a name is searched, so a Host under a later [CFG] gives the default.
TEST(IniProfileRead, FollowsTheProfileRules) {
  // The two long cases expect all 5000 bytes back, with and without the quotes.
  const std::string long5000(5000, 'v');
  const struct {
    const char* name;
    std::string content;
    std::string section;
    std::string key;
    std::string expected;
  } cases[] = {
      {"plain", "[Cfg]\r\nHost=mail.example.org\r\n", "Cfg", "Host", "mail.example.org"},
      {"case of section and key", "[cFG]\nhOST=x\n", "Cfg", "Host", "x"},
      {"blanks around names and value", "  [ Cfg ]  \r\n  Host  =  \t a b \t \r\n", "Cfg", "Host",
       "a b"},
      {"double quotes dropped", "[Cfg]\nHost=\" a b \"\n", "Cfg", "Host", " a b "},
      {"single quotes dropped", "[Cfg]\nHost='x'\n", "Cfg", "Host", "x"},
      {"quotes inside blanks", "[Cfg]\nHost=  \"x\"  \n", "Cfg", "Host", "x"},
      {"one pair only", "[Cfg]\nHost=\"\"x\"\"\n", "Cfg", "Host", "\"x\""},
      {"unmatched quotes kept", "[Cfg]\nHost=\"x'\n", "Cfg", "Host", "\"x'"},
      {"lone quote kept", "[Cfg]\nHost=\"\n", "Cfg", "Host", "\""},
      {"equals sign in value", "[Cfg]\nHost=a=b\n", "Cfg", "Host", "a=b"},
      {"empty value", "[Cfg]\nPort=\nHost=h\n", "Cfg", "Port", ""},
      {"empty quoted value", "[Cfg]\nPort=\"\"\n", "Cfg", "Port", ""},
      {"missing section", "[Other]\nHost=x\n", "Cfg", "Host", Default},
      {"missing key", "[Cfg]\nPort=25\n", "Cfg", "Host", Default},
      {"empty file", "", "Cfg", "Host", Default},
      {"key of another section", "[A]\nHost=a\n[Cfg]\nPort=1\n[B]\nHost=b\n", "Cfg", "Host",
       Default},
      {"key before any section", "Host=a\n[Cfg]\n", "Cfg", "Host", Default},
      {"first key counts", "[Cfg]\nHost=a\nHOST=b\n", "Cfg", "Host", "a"},
      {"first section counts", "[Cfg]\nPort=1\n[CFG]\nHost=b\n", "Cfg", "Host", Default},
      {"comment is no key", "[Cfg]\n;Host=a\nHost=b\n", "Cfg", "Host", "b"},
      {"line without equals is no key", "[Cfg]\nHost\nHost=b\n", "Cfg", "Host", "b"},
      {"no line end at the end", "[Cfg]\nHost=a", "Cfg", "Host", "a"},
      {"byte-order mark", "\xEF\xBB\xBF[Cfg]\r\nHost=a\r\n", "Cfg", "Host", "a"},
      {"a long value whole", "[Cfg]\nBody=" + long5000 + "\n", "Cfg", "Body", long5000},
      {"a long value whole, quotes dropped", "[Cfg]\nBody=\"" + long5000 + "\"\n", "Cfg", "Body",
       long5000},
  };
  // One folder serves every case; each pass rewrites case.Ini before reading it, so no case sees
  // another's text.
  TTempFolder folder;
  for (const auto& c : cases) {
    folder.Write("case.Ini", c.content);
    // The case name goes with a failure so the row that broke is named.
    EXPECT_EQ(ReadProfileString(folder.File("case.Ini"), c.section, c.key, Default), c.expected)
        << c.name;
  }
}

TEST(IniProfileRead, FileThatCannotBeReadGivesTheDefault) {
  TTempFolder folder;
  // The default comes back byte for byte, inner and outer blanks kept, so it is not trimmed the
  // way a file value is.
  EXPECT_EQ(ReadProfileString(folder.File("missing.Ini"), "Cfg", "Host", " as  given "),
            " as  given ");
  // A folder where the file should be: unreadable, so it counts as missing.
  EXPECT_EQ(ReadProfileString(folder.Path(), "Cfg", "Host", Default), Default);
}

// A file that is not a regular one (a FIFO would hold an open or a read for ever) or is over
// 1 MiB is refused whole, with a reason, and never read; 1 MiB itself is read.
TEST(IniProfileRead, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
  TTempFolder folder;
  const std::string fifo = folder.File("fifo.Ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string head = "[Cfg]\nHost=h\nBody=";
  // fits is exactly MaxProfileFileBytes long, head plus filler; large.Ini is one byte more, and
  // its reason gives 1048577 against 1048576.
  const std::string fits = head + std::string(MaxProfileFileBytes - head.size(), 'b');
  folder.Write("fits.Ini", fits);
  folder.Write("large.Ini", fits + "b");
  // Sparse: 2 GiB that take no room.
  const std::string sparse = folder.Write("sparse.Ini", head);
  // 2LL << 30 is 2147483648, the size in the sparse file's reason; the long long operand keeps the
  // shift out of int range.
  ASSERT_EQ(::truncate(sparse.c_str(), 2LL << 30), 0);

  const struct {
    std::string file;
    std::string reason;  // empty: read
  } cases[] = {
      {folder.File("fits.Ini"), ""},
      {folder.File("large.Ini"), "it is 1048577 bytes long, more than 1048576"},
      {sparse, "it is 2147483648 bytes long, more than 1048576"},
      {fifo, "it is a FIFO, not a regular file"},
      {folder.Path(), "it is a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    try {
      const std::optional<std::string> text = ReadProfileFile(c.file);
      EXPECT_EQ(c.reason, "") << c.file << " was read";
      ASSERT_TRUE(text.has_value());
      // ProfileString parses text already in memory by the same rules, so a read of exactly the
      // limit still finds Host.
      EXPECT_EQ(ProfileString(*text, "Cfg", "Host", Default), "h");
      // The whole file comes back at the limit itself, so the limit is inclusive.
      EXPECT_EQ(text->size(), MaxProfileFileBytes);
    } catch (const EFileReadError& e) {
      EXPECT_EQ(e.Reason(), c.reason) << c.file;
      EXPECT_EQ(std::string(e.what()), "cannot read " + c.file + ": " + c.reason);
    }
  }
  // A missing file is no error: nullopt, not a throw like the refused files.
  EXPECT_EQ(ReadProfileFile(folder.File("missing.Ini")), std::nullopt);
}

// The keys of a section as the reads see them, each with its line, so that a key no read
// asks for can be named where it stands.
TEST(IniProfileRead, SectionKeysComeWithTheirLines) {
  using Keys = std::vector<std::pair<std::string, std::size_t>>;
  // A nullopt list means the section is absent; an empty list means it exists with no keys.
  const struct {
    const char* name;
    std::string text;
    std::optional<Keys> keys;
  } cases[] = {
      {"keys, comments, blank and other lines",
       "; c\r\n[cfg]\r\n  Host = h \r\n;Port=1\r\n\r\nno equals sign\r\nhost=again\r\n",
       Keys{{"Host", 3}, {"host", 7}}},
      {"only the first section of the name",
       "[Cfg]\nA=1\n[Other]\nB=2\n[CFG]\nC=3\n", Keys{{"A", 2}}},
      {"a byte-order mark and a last line without its end", "\xEF\xBB\xBF[Cfg]\nA=1",
       Keys{{"A", 2}}},
      {"an empty section", "[Cfg]\n[Other]\nA=1\n", Keys{}},
      {"no such section", "A=1\n[Other]\nB=2\n", std::nullopt},
      {"an empty text", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto keys = ProfileSectionKeys(c.text, "Cfg");
    ASSERT_EQ(keys.has_value(), c.keys.has_value());
    // After the ASSERT above, both are absent here, so there is nothing more to compare.
    if (!keys) continue;
    Keys got;
    // Each TProfileKey is cut down to name and line so the whole list compares in one check.
    for (const TProfileKey& key : *keys) got.emplace_back(key.Name, key.Line);
    EXPECT_EQ(got, *c.keys);
  }
}

// Worked cases: "host = old  " becomes "host = new", keeping the key's spelling and the blanks
// before the value but not the trailing ones. A new key goes right after its section's last key,
// ahead of the blank line before [Next]. A new or empty file gets CR LF, "[A]\nk=v" gets LF, and
// values with blanks at an end or enclosing quotes are wrapped in double quotes.
TEST(IniProfileWrite, ChangesOnlyTheKeyAndKeepsEveryOtherLine) {
  const struct {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::string key;
    std::string value;
    std::string after;
  } cases[] = {
      {"file created", std::nullopt, "Host", "x", "[Cfg]\r\nHost=x\r\n"},
      {"empty file", "", "Host", "x", "[Cfg]\r\nHost=x\r\n"},
      {"value replaced, CR LF and other lines kept",
       "; settings  \r\n[Other]\r\nHost=keep\r\n\r\n[cfg]\r\nhost = old  \r\nPort=25\r\n", "Host",
       "new", "; settings  \r\n[Other]\r\nHost=keep\r\n\r\n[cfg]\r\nhost = new\r\nPort=25\r\n"},
      {"key added at the end of its section", "[Cfg]\nHost=a\n\n[Next]\nk=v\n", "Port", "25",
       "[Cfg]\nHost=a\nPort=25\n\n[Next]\nk=v\n"},
      {"key added to a last line without line end", "[Cfg]\r\nHost=a", "Port", "1",
       "[Cfg]\r\nHost=a\r\nPort=1\r\n"},
      {"section added after a line without line end", "[A]\nk=v", "Host", "x",
       "[A]\nk=v\n[Cfg]\nHost=x\n"},
      {"mixed line ends kept", "[A]\r\nx=1\n[Cfg]\r\nHost=a\r\n", "Host", "b",
       "[A]\r\nx=1\n[Cfg]\r\nHost=b\r\n"},
      {"byte-order mark kept", "\xEF\xBB\xBF[Cfg]\r\nHost=a\r\n", "Host", "b",
       "\xEF\xBB\xBF[Cfg]\r\nHost=b\r\n"},
      {"empty value", "[Cfg]\nPort=25\n", "Port", "", "[Cfg]\nPort=\n"},
      {"blanks kept by quotes", "[Cfg]\nBody=x\n", "Body", " a ", "[Cfg]\nBody=\" a \"\n"},
      {"enclosing quotes kept by quotes", "[Cfg]\nBody=x\n", "Body", "'q'",
       "[Cfg]\nBody=\"'q'\"\n"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so the entries check sees only this case's file.
    TTempFolder folder;
    if (c.before) folder.Write("quillet.Ini", *c.before);
    WriteProfileString(folder.File("quillet.Ini"), "Cfg", c.key, c.value);
    EXPECT_EQ(folder.Read("quillet.Ini"), c.after) << c.name;
    // quillet.Ini alone in the folder shows no temporary file is left behind.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"quillet.Ini"}) << c.name;
  }
}

// The same file is rewritten for each value, so each write also replaces the one before it; the
// blank-ended, quoted and lone-quote values all come back only because the write quotes them.
TEST(IniProfileWrite, EveryValueReadsBackAsWritten) {
  const std::string values[] = {"plain",   "",      " lead",     "trail\t", "\"both\"",
                                "'both'",  "\"",    "\"open",    "a=b;c",   "[x]",
                                std::string(100000, 'z')};
  TTempFolder folder;
  const std::string file = folder.File("round.Ini");
  for (const auto& v : values) {
    WriteProfileString(file, "Cfg", "Body", v);
    EXPECT_EQ(ReadProfileString(file, "Cfg", "Body", Default), v) << "value [" << v << "]";
  }
}

TEST(IniProfileWrite, NewFileIsPrivateAndAnExistingFileKeepsItsMode) {
  TTempFolder folder;
  const std::string created = folder.File("new.Ini");
  WriteProfileString(created, "Cfg", "Pass", "sealed");
  // A newly made file is readable and writable by its owner alone.
  EXPECT_EQ(folder.Mode("new.Ini"), 0600u);

  const std::string existing = folder.File("old.Ini");
  folder.Write("old.Ini", "[Cfg]\n");
  // 0640 differs from the mode a new file gets, so keeping it shows the replacement takes over the
  // old mode.
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
  WriteProfileString(existing, "Cfg", "Host", "h");
  EXPECT_EQ(folder.Mode("old.Ini"), 0640u);
}

// The target receives the new text while the link stays a link; replacing the link's own name
// would have turned it into a regular file.
TEST(IniProfileWrite, WritesThroughASymbolicLink) {
  TTempFolder folder;
  folder.Write("real.Ini", "[Cfg]\nHost=a\n");
  ASSERT_EQ(::symlink("real.Ini", folder.File("link.Ini").c_str()), 0);
  WriteProfileString(folder.File("link.Ini"), "Cfg", "Host", "b");
  EXPECT_EQ(folder.Read("real.Ini"), "[Cfg]\nHost=b\n");
  struct stat st {};
  // lstat examines the link itself, not the file it points to.
  ASSERT_EQ(::lstat(folder.File("link.Ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Returns the failure's reason.
std::string ExpectWriteFails(const std::string& file, const TProfileValues& values) {
  // Records a failure and returns "" when nothing is thrown; otherwise also checks the message
  // format and the file name carried by the error.
  try {
    WriteProfileStrings(file, "Cfg", values);
    ADD_FAILURE() << "writing to " << file << " did not fail";
  } catch (const EProfileWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write " + file + ": " + e.Reason());
    EXPECT_EQ(e.FileName(), file);
    EXPECT_FALSE(e.Reason().empty());
    return e.Reason();
  }
  return "";
}

std::string ExpectWriteFails(const std::string& file, const std::string& key,
                             const std::string& value) {
  // Wraps one key and value into a one-entry TProfileValues.
  return ExpectWriteFails(file, {{key, value}});
}

TEST(IniProfileWrite, SeveralKeysGoInOneReplacement) {
  TTempFolder folder;
  folder.Write("quillet.Ini", "; note\n[Cfg]\nHost=old\n[Other]\nPort=1\n");
  const std::string file = folder.File("quillet.Ini");
  // Host is replaced in place, and Port and Body, absent from the section, are added after its
  // last key in the order given; Body is quoted for its blanks.
  WriteProfileStrings(file, "Cfg", {{"Host", "new"}, {"Port", "587"}, {"Body", " b "}});
  EXPECT_EQ(folder.Read("quillet.Ini"),
            "; note\n[Cfg]\nHost=new\nPort=587\nBody=\" b \"\n[Other]\nPort=1\n");

  // One value that cannot be stored stops them all, also those before it.
  const std::string before = folder.Read("quillet.Ini");
  // The reason names the refused key in quotes, and Host=newer, listed first, is not written
  // either.
  EXPECT_NE(ExpectWriteFails(file, {{"Host", "newer"}, {"Subj", "two\nlines"}}).find("\"Subj\""),
            std::string::npos);
  EXPECT_EQ(folder.Read("quillet.Ini"), before);
}

TEST(IniProfileWrite, FileThatCannotGrowStaysWhole) {
  TTempFolder folder;
  const std::string before = "[Cfg]\r\nHost=old\r\n";
  folder.Write("quillet.Ini", before);
  // before is 17 bytes, so the limit below is 33 bytes.
  const std::string file = folder.File("quillet.Ini");
  {
    // Room for the first keys of the new text but not for all of it: the temporary file is cut
    // short, so the replacement fails after a part of it was written.
    test::TFileSizeLimit limit(before.size() + 16);
    // The reason is the system's text for the failed write.
    EXPECT_EQ(ExpectWriteFails(file, {{"Host", "new"}, {"Port", "2525"}, {"User", "someone"},
                                      {"Subj", "a subject long enough to pass the limit"}}),
              "File too large");
  }
  // The old text and no leftover temporary file show the cut-short temporary file was discarded.
  EXPECT_EQ(folder.Read("quillet.Ini"), before);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"quillet.Ini"});
}

TEST(IniProfileWrite, FailedWriteLeavesTheFileAsItWas) {
  const std::string before = "[Cfg]\r\nHost=old\r\n";
  const struct {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
  } cases[] = {
      {"read-only folder", 0555, 0644},
      {"read-only file in a writable folder", 0777, 0444},
  };
  // In the second case the folder would allow a new file and a rename, yet the write must fail, so
  // the file's own read-only mode stops it.
  for (const auto& c : cases) {
    TTempFolder folder;
    folder.Write("quillet.Ini", before);
    const std::string file = folder.File("quillet.Ini");
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), c.folderMode), 0);
    {
      TUnprivileged user;
      if (!user.Active()) GTEST_SKIP() << "root cannot drop its rights here, so modes stop no write";
      // The check runs in the block where TUnprivileged is active.
      EXPECT_EQ(ExpectWriteFails(file, "Host", "new"), "Permission denied") << c.name;
    }
    EXPECT_EQ(folder.Read("quillet.Ini"), before) << c.name;
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"quillet.Ini"}) << c.name;
  }
}

TEST(IniProfileWrite, RefusesWhatCannotBeStoredAndWhereNoFileCanBe) {
  TTempFolder folder;
  const std::string before = "[Cfg]\nHost=old\n";
  folder.Write("quillet.Ini", before);
  const std::string file = folder.File("quillet.Ini");
  // A line end in a value would begin a new line, so "Pass=injected\n" would add a Pass key; an
  // empty key or one holding '=' could not be read back under its name.
  ExpectWriteFails(file, "Body", "two\r\nlines");
  ExpectWriteFails(file, "Body", "Pass=injected\n");
  ExpectWriteFails(file, "", "x");
  ExpectWriteFails(file, "a=b", "x");
  // None of the four refused writes touched the file.
  EXPECT_EQ(folder.Read("quillet.Ini"), before);

  folder.Write("plain", "not a folder");
  // The path runs through a regular file, so no file can be made there.
  ExpectWriteFails(folder.File("plain/quillet.Ini"), "Host", "x");
  ExpectWriteFails(folder.Path(), "Host", "x");  // a folder where the file should be
  EXPECT_EQ(folder.Read("plain"), "not a folder");
  // Neither failed write created anything in the folder.
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"plain", "quillet.Ini"}));
}

// A file that a read refuses is never replaced: its other lines would be lost, and a FIFO would
// hold the write for ever.
TEST(IniProfileWrite, NeverReplacesAFileThatCannotBeReadWhole) {
  TTempFolder folder;
  // The file is over the limit by its comment line alone; the reason gives its actual size.
  const std::string large = "[Cfg]\nHost=old\n; " + std::string(MaxProfileFileBytes, 'c') + "\n";
  folder.Write("large.Ini", large);
  EXPECT_EQ(ExpectWriteFails(folder.File("large.Ini"), "Host", "new"),
            "it is " + std::to_string(large.size()) + " bytes long, more than 1048576");
  EXPECT_EQ(folder.Read("large.Ini"), large);
  ASSERT_EQ(::mkfifo(folder.File("fifo.Ini").c_str(), 0600), 0);
  EXPECT_EQ(ExpectWriteFails(folder.File("fifo.Ini"), "Host", "new"),
            "it is a FIFO, not a regular file");
  // Both refused files are still the only entries; no replacement was made for either.
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"fifo.Ini", "large.Ini"}));
}

}  // namespace
}  // namespace quillet
