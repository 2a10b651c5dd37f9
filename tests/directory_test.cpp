// Folder probes, listings, making folders, removing files and the current
// folder, on both images; the calls that reach Windows from the call record.
#include "../platform/directory.h"

#include <algorithm>

#include "../platform/filewriter.h"
#include "../platform/frame.h"
#include "check.h"
#ifndef _WIN32
#include "w32control.h"
#endif

namespace {

// A test folder holding "full" (a five-byte "f.txt" and a folder "sub"),
// "empty", and a plain file "plain.txt".
Text Fixture() {
  Text folder = FreshTestFolder();
  StartServices();
  CreateDirectoryW((folder + WIDE("\\full")).c_str(), nullptr);
  CreateDirectoryW((folder + WIDE("\\full\\sub")).c_str(), nullptr);
  CreateDirectoryW((folder + WIDE("\\empty")).c_str(), nullptr);
  WriteWholeFile(folder + WIDE("\\full\\f.txt"), "12345");
  WriteWholeFile(folder + WIDE("\\plain.txt"), "plain");
  return folder;
}

struct Entry {
  std::string name;
  intptr_t kind;
  uint64_t size;
  bool operator<(const Entry& other) const { return name < other.name; }
  bool operator==(const Entry& other) const {
    return name == other.name && kind == other.kind && size == other.size;
  }
};

std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  return out << entry.name << "/" << entry.kind << "/" << entry.size;
}

// Each name is copied before the next step: it is good only until then.
std::vector<Entry> Entries(intptr_t id) {
  std::vector<Entry> entries;
  while (StepDirectory(id)) {
    Entry entry{FromText(EntryName(id)), EntryKind(id), EntrySize(id)};
    CHECK_EQ(entry.kind == EntryIsFolder, (EntryAttributes(id) & FILE_ATTRIBUTE_DIRECTORY) != 0);
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

const std::vector<Entry> fullListing = {
    {".", EntryIsFolder, 0}, {"..", EntryIsFolder, 0}, {"f.txt", EntryIsFile, 5}, {"sub", EntryIsFolder, 0}};

}  // namespace

TEST(ProbesTellListableFoldersFromTheRest) {
  Text folder = Fixture();
  struct Case {
    const WCHAR* path;
    const WCHAR* pattern;
    bool listed;
    size_t entries;
  } cases[] = {
      {WIDE("\\full"), nullptr, true, 4},
      {WIDE("\\full"), WIDE(""), true, 4},
      {WIDE("\\full\\"), WIDE("*.*"), true, 4},
      {WIDE("\\full/"), WIDE("*.*"), true, 4},
      {WIDE("\\full"), WIDE("*.txt"), true, 1},
      {WIDE("\\empty"), WIDE("*.*"), true, 2},   // "." and ".."
      {WIDE("\\full"), WIDE("*.xyz"), true, 0},  // exists, nothing matches
      {WIDE("\\empty"), WIDE("*.txt"), true, 0},
      {WIDE("\\missing"), WIDE("*.*"), false, 0},
      {WIDE("\\missing\\deeper"), WIDE("*.*"), false, 0},
      {WIDE("\\plain.txt"), WIDE("*.*"), false, 0},
  };
  for (const Case& c : cases) {
    std::string label = FromText(c.path) + " " + (c.pattern ? FromText(c.pattern) : "NULL");
    intptr_t result = ProbeDirectory(0, (folder + c.path).c_str(), c.pattern);
    CHECK_EQ(label + " " + Show(result != 0), label + " " + Show(c.listed));
    CHECK_EQ(label + " " + Show(Entries(0).size()), label + " " + Show(c.entries));
    CHECK_EQ(label + " " + Show(EntryKind(0) != 0), label + " " + Show(c.listed));
  }
  CHECK(ProbeDirectory(0, (folder + WIDE("\\full")).c_str(), nullptr));
  CHECK_EQ(Entries(0), fullListing);
  FinishDirectory(0);
}

TEST(AnEmptyPathSearchesTheCurrentFolder) {
  Text folder = Fixture();
  WCHAR before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  CHECK(ChangeCurrentDirectory((folder + WIDE("\\full")).c_str()));
  for (const WCHAR* path : {WIDE(""), static_cast<const WCHAR*>(nullptr)}) {
    CHECK(ProbeDirectory(0, path, WIDE("f.txt")));
    CHECK_EQ(Entries(0), (std::vector<Entry>{{"f.txt", EntryIsFile, 5}}));
  }
  CHECK(!ProbeDirectory(0, WIDE(""), WIDE("missing\\*.*")));
  SetCurrentDirectoryW(before);
}

TEST(ListingsByNewIdsStandApartAndEndWhenFinished) {
  Text folder = Fixture();
  intptr_t full = ProbeDirectory(NewObjectId, (folder + WIDE("\\full")).c_str(), WIDE("*.*"));
  intptr_t empty = ProbeDirectory(NewObjectId, (folder + WIDE("\\empty")).c_str(), WIDE("*.*"));
  CHECK(full != 0 && empty != 0 && full != empty && full != NewObjectId && empty != NewObjectId);
  CHECK_EQ(Entries(empty).size(), 2u);
  CHECK_EQ(Entries(full), fullListing);
  CHECK(!StepDirectory(full));  // stepped to the end
  FinishDirectory(full);
  CHECK_EQ(EntryKind(full), 0);
  CHECK_EQ(Text(EntryName(full)), Text());
  CHECK_EQ(EntrySize(full), 0u);
  CHECK(!StepDirectory(full));
  CHECK_EQ(EntryKind(empty), EntryIsFolder);
  FinishDirectory(empty);
  FinishDirectory(empty);  // names nothing now: nothing happens
  CHECK_EQ(EntryKind(12345), 0);
}

TEST(AListingKeepsItsEntryWhenALaterProbeGrowsTheTable) {
  Text folder = Fixture();
  CHECK(ProbeDirectory(0, (folder + WIDE("\\full")).c_str(), WIDE("f.txt")));
  CHECK(StepDirectory(0));
  Text name = EntryName(0);  // copied: the text itself may move with the table
  // Number 40 grows the table of 16 listings, which moves every listing.
  CHECK(ProbeDirectory(40, (folder + WIDE("\\empty")).c_str(), WIDE("*.*")));
  CHECK_EQ(name, Text(WIDE("f.txt")));
  CHECK_EQ(Text(EntryName(0)), name);  // asked again after the probe
  CHECK_EQ(EntrySize(0), 5u);
  CHECK_EQ(EntryKind(0), EntryIsFile);
  CHECK(!StepDirectory(0));
  CHECK_EQ(EntryKind(40), EntryIsFolder);
  FinishDirectory(40);
  FinishDirectory(0);
}

TEST(ReusingANumberFinishesItsListingAlsoWhenTheNewProbeFails) {
  Text folder = Fixture();
  CHECK(ProbeDirectory(0, (folder + WIDE("\\full")).c_str(), WIDE("*.*")));
#ifndef _WIN32
  W32ClearRecord();
#endif
  CHECK(!ProbeDirectory(0, (folder + WIDE("\\missing")).c_str(), WIDE("*.*")));
  CHECK_EQ(EntryKind(0), 0);  // no listing left under the number
  CHECK(!StepDirectory(0));
#ifndef _WIN32
  std::vector<std::string> calls = W32CallLines({"FindFirstFileW", "FindClose"});
  CHECK_EQ(calls.size(), 2u);
  if (calls.size() == 2) {
    CHECK_EQ(calls[0].substr(0, 10), std::string("FindClose("));
    CHECK_EQ(calls[1], "FindFirstFileW(\"" + W32Utf8(folder) + "\\missing\\*.*\", " +
                           W32CallsNamed("FindFirstFileW")[0].args[1] + ")");
  }
#endif
}

TEST(MakeDirectoryTrimsTheEndAndRefusesWhatItCannotMake) {
  Text folder = Fixture();
  CreateDirectoryW((folder + WIDE("\\exists")).c_str(), nullptr);
  Text tooLong = folder + WIDE("\\long");
  while (tooLong.size() < MakeDirectoryLimit) tooLong += WIDE(" ");
  tooLong += WIDE("x");  // 261 characters: cut to 260 and trimmed, it would name "long"
  // The limit is CreateDirectoryW's on Windows: a folder path may be 248
  // characters long; one more makes nothing, on either image.
  Text atLimit = folder + WIDE("\\") + Text(MakeDirectoryLimit - folder.size() - 1, WIDE('a'));
  Text overLimit = folder + WIDE("\\") + Text(MakeDirectoryLimit - folder.size(), WIDE('b'));
  Text trimmedToLimit =
      folder + WIDE("\\") + Text(MakeDirectoryLimit - folder.size() - 1, WIDE('c')) + WIDE("\\ ");
  Text trailing = folder + WIDE("\\trailing");
  while (trailing.size() < 300) trailing += WIDE("\\/ ");
  struct Case {
    Text path;
    bool isMissing;
    intptr_t made;
    const WCHAR* folderAfter;  // the folder that must exist afterwards, or none
  } cases[] = {
      {folder + WIDE("\\new"), false, 1, WIDE("\\new")},
      {folder + WIDE("\\slash\\"), false, 1, WIDE("\\slash")},
      {folder + WIDE("\\mixed \\/ /\\\\ "), false, 1, WIDE("\\mixed")},
      {trailing, false, 1, WIDE("\\trailing")},
      {folder + WIDE("\\exists"), false, 0, WIDE("\\exists")},
      {folder + WIDE("\\missing\\new"), false, 0, nullptr},
      {WIDE(" \\/ "), false, 0, nullptr},
      {Text(), true, 0, nullptr},
      {tooLong, false, 0, nullptr},
      {atLimit, false, 1, nullptr},
      {overLimit, false, 0, nullptr},
      {trimmedToLimit, false, 1, nullptr},
  };
  for (const Case& c : cases) {
    std::string label = FromText(c.path.substr(folder.size() < c.path.size() ? folder.size() : 0, 20));
    intptr_t made = MakeDirectory(c.isMissing ? nullptr : c.path.c_str());
    CHECK_EQ(label + " " + Show(made != 0), label + " " + Show(c.made != 0));
    if (c.folderAfter) CHECK(FolderExists(folder + c.folderAfter));
  }
  CHECK(!FolderExists(folder + WIDE("\\missing")));
  CHECK(!FolderExists(folder + WIDE("\\long")));
  CHECK_EQ(atLimit.size(), static_cast<size_t>(MAX_PATH - 12));  // Windows' own figure
  CHECK(FolderExists(atLimit));
  CHECK(!FolderExists(overLimit));
  CHECK(FolderExists(trimmedToLimit.substr(0, MakeDirectoryLimit)));
#ifndef _WIN32
  // Refused before Windows is asked.
  for (const W32CallRecord& call : W32CallsNamed("CreateDirectoryW"))
    CHECK(call.args[0].find("bbb") == std::string::npos);
#endif
}

TEST(RemoveFileLeavesReadOnlyFilesUnlessAskedToClearThem) {
  Text folder = Fixture();
  WriteWholeFile(folder + WIDE("\\locked.txt"), "locked");
  SetFileAttributesW((folder + WIDE("\\locked.txt")).c_str(), FILE_ATTRIBUTE_READONLY);
  struct Case {
    const WCHAR* name;
    uint32_t options;
    intptr_t removed;
    bool existsAfter;
  } cases[] = {
      {WIDE("\\plain.txt"), 0, 1, false},
      {WIDE("\\locked.txt"), 0, 0, true},
      {WIDE("\\locked.txt"), RemoveReadOnly, 1, false},
      {WIDE("\\absent.txt"), 0, 0, false},
      {WIDE("\\missing\\absent.txt"), RemoveReadOnly, 0, false},
      {WIDE("\\full"), 0, 0, false},
  };
  for (const Case& c : cases) {
    Text path = folder + c.name;
    std::string label = FromText(c.name) + " " + Show(c.options);
    CHECK_EQ(label + " " + Show(RemoveFile(path.c_str(), c.options) != 0),
             label + " " + Show(c.removed != 0));
    CHECK_EQ(label + " " + Show(FileExists(path)), label + " " + Show(c.existsAfter));
  }
  CHECK(FolderExists(folder + WIDE("\\full")));
  CHECK_EQ(RemoveFile(nullptr), 0);
  CHECK_EQ(RemoveFile(nullptr, RemoveReadOnly), 0);
}

TEST(ChangeCurrentDirectoryTakesOnlyAnExistingFolder) {
  Text folder = Fixture();
  WCHAR before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  CHECK_EQ(ChangeCurrentDirectory(nullptr), 0);
  CHECK_EQ(ChangeCurrentDirectory((folder + WIDE("\\missing")).c_str()), 0);
  CHECK_EQ(ChangeCurrentDirectory((folder + WIDE("\\plain.txt")).c_str()), 0);
  WCHAR now[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, now);
  CHECK_EQ(Text(now), Text(before));
  CHECK(ChangeCurrentDirectory((folder + WIDE("\\full")).c_str()));
  GetCurrentDirectoryW(MAX_PATH, now);
  CHECK_EQ(Text(now), folder + WIDE("\\full"));
  SetCurrentDirectoryW(before);
}

#ifndef _WIN32
TEST(ProbesJoinPathAndPatternWithAtMostOneBackslash) {
  Text folder = Fixture();
  std::string base = W32Utf8(folder);
  struct Case {
    Text path;
    bool missingPath;
    const WCHAR* pattern;
    std::string searched;
  } cases[] = {
      {folder + WIDE("\\full"), false, WIDE("*.*"), base + "\\full\\*.*"},
      {folder + WIDE("\\full\\"), false, WIDE("*.*"), base + "\\full\\*.*"},
      {folder + WIDE("\\full\\\\"), false, WIDE("*.*"), base + "\\full\\\\*.*"},
      {folder + WIDE("\\full/"), false, WIDE("*.txt"), base + "\\full/\\*.txt"},
      {folder + WIDE("\\full"), false, WIDE(""), base + "\\full\\*.*"},
      {folder + WIDE("\\full"), false, nullptr, base + "\\full\\*.*"},
      {Text(), false, WIDE("*.txt"), "*.txt"},
      {Text(), true, WIDE("f.txt"), "f.txt"},
      {Text(), true, nullptr, "*.*"},
      {WIDE("C:\\"), false, nullptr, "C:\\*.*"},
  };
  for (const Case& c : cases) {
    W32ClearRecord();
    ProbeDirectory(0, c.missingPath ? nullptr : c.path.c_str(), c.pattern);
    std::vector<W32CallRecord> searches = W32CallsNamed("FindFirstFileW");
    CHECK_EQ(searches.size(), 1u);
    if (!searches.empty()) CHECK_EQ(searches[0].args[0], "\"" + c.searched + "\"");
    // The search text lived on the process-wide heap only for the call.
    std::vector<W32CallRecord> taken = W32CallsNamed("HeapAlloc");
    std::vector<W32CallRecord> given = W32CallsNamed("HeapFree");
    CHECK(!taken.empty() && !given.empty());
    if (!taken.empty() && !given.empty()) CHECK_EQ(given.back().args[2], taken.back().result);
  }
  FinishDirectory(0);
}

namespace {
Text shutDownFolder;
void ProbeThenShutDown() {
  StartUp();
  ProbeDirectory(0, (shutDownFolder + WIDE("\\full")).c_str(), WIDE("*.*"));
  ProbeDirectory(NewObjectId, (shutDownFolder + WIDE("\\empty")).c_str(), WIDE("*.*"));
  ProbeDirectory(3, (shutDownFolder + WIDE("\\full")).c_str(), WIDE("*.xyz"));  // no search handle
  ShutDown();
}
}  // namespace

TEST(ShutDownFinishesOpenListingsBeforeTheHeapsGo) {
  shutDownFolder = Fixture();
  FinishAllDirectories();
  HeapDestroy(ProcessHeap);  // start-up makes its own
  HeapDestroy(TextHeap);
  for (int run = 0; run < 2; ++run) {  // a second run in one process starts with a clean table
    W32ClearRecord();
    CHECK_EQ(W32RunCatchingExit(ProbeThenShutDown), 0);
    std::vector<W32CallRecord> found = W32CallsNamed("FindFirstFileW");
    CHECK_EQ(found.size(), 3u);
    if (found.size() != 3) return;
    CHECK_EQ(W32CallLines({"FindClose", "HeapDestroy"}).size(), 4u);
    std::vector<std::string> order = W32CallLines({"FindClose", "HeapDestroy"});
    if (order.size() == 4) {
      CHECK_EQ(order[0], "FindClose(" + found[0].result + ")");
      CHECK_EQ(order[1], "FindClose(" + found[1].result + ")");
      CHECK_EQ(order[2].substr(0, 12), std::string("HeapDestroy("));
    }
    CHECK_EQ(found[2].result, std::string("0xffffffffffffffff"));
  }
}
#endif
