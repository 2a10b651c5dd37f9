// What the uninstaller relies on: moving and renaming files and folders, the
// program's own file, the temporary folder and the local time. The same
// source runs over our layer and, built for Windows, under Wine; what only
// the layer can arrange (a second drive, a pinned clock, a program file of the
// test's choosing, faults) is checked on the host alone.
#include <string.h>
#include <time.h>

#include <algorithm>

#include "check.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "w32control.h"
#endif

namespace {

const DWORD unset = 0xdeadbeef;
const DWORD replace = MOVEFILE_REPLACE_EXISTING;

// What a path holds: "<none>", "<folder>" or the file's contents.
std::string State(const Text& path) {
  if (FolderExists(path)) return "<folder>";
  std::string bytes;
  return ReadWholeFile(path, &bytes) ? bytes : "<none>";
}

// The name that a listing gives for one item of a folder.
std::string ListedName(const Text& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return "<none>";
  FindClose(find);
  return FromText(data.cFileName);
}

// A folder with two files, an empty folder, a folder with a file and a
// read-only file.
Text MoveFixture() {
  Text folder = FreshTestFolder();
  WriteWholeFile(folder + WIDE("\\a.txt"), "A");
  WriteWholeFile(folder + WIDE("\\b.txt"), "B");
  CreateDirectoryW((folder + WIDE("\\sub")).c_str(), nullptr);
  CreateDirectoryW((folder + WIDE("\\full")).c_str(), nullptr);
  WriteWholeFile(folder + WIDE("\\full\\inner.txt"), "I");
  WriteWholeFile(folder + WIDE("\\ro.txt"), "R");
  SetFileAttributesW((folder + WIDE("\\ro.txt")).c_str(), FILE_ATTRIBUTE_READONLY);
  return folder;
}

std::string Outcome(BOOL moved, DWORD error) { return moved ? "done" : "error " + Show(error); }

}  // namespace

TEST(MovesWithinADriveGiveWindowsResults) {
  struct Case {
    const WCHAR* from;
    const WCHAR* to;
    DWORD flags;
    DWORD error;  // 0: the move succeeds
    const char* fromAfter;
    const char* toAfter;
  } cases[] = {
      {WIDE("a.txt"), WIDE("c.txt"), 0, 0, "<none>", "A"},
      {WIDE("a.txt"), WIDE("sub\\a.txt"), 0, 0, "<none>", "A"},
      {WIDE("full"), WIDE("sub\\moved"), 0, 0, "<none>", "<folder>"},
      {WIDE("ro.txt"), WIDE("c.txt"), 0, 0, "<none>", "R"},  // a read-only file moves
      {WIDE("a.txt"), WIDE("b.txt"), replace, 0, "<none>", "A"},
      {WIDE("a.txt"), WIDE("b.txt"), 0, ERROR_ALREADY_EXISTS, "A", "B"},
      {WIDE("a.txt"), WIDE("sub"), 0, ERROR_ALREADY_EXISTS, "A", "<folder>"},
      {WIDE("a.txt"), WIDE("sub"), replace, ERROR_ACCESS_DENIED, "A", "<folder>"},
      {WIDE("full"), WIDE("sub"), replace, ERROR_ACCESS_DENIED, "<folder>", "<folder>"},
      {WIDE("absent.txt"), WIDE("c.txt"), 0, ERROR_FILE_NOT_FOUND, "<none>", "<none>"},
      {WIDE("nowhere\\a.txt"), WIDE("c.txt"), 0, ERROR_PATH_NOT_FOUND, "<none>", "<none>"},
      {WIDE("a.txt"), WIDE("nowhere\\a.txt"), 0, ERROR_PATH_NOT_FOUND, "A", "<none>"},
  };
  for (const Case& c : cases) {
    Text folder = MoveFixture();
    Text from = folder + WIDE("\\") + c.from, to = folder + WIDE("\\") + c.to;
    std::string label = FromText(c.from) + " -> " + FromText(c.to) + " " + Show(c.flags) + ": ";
    SetLastError(unset);
    BOOL moved = MoveFileExW(from.c_str(), to.c_str(), c.flags);
    CHECK_EQ(label + Outcome(moved, GetLastError()), label + Outcome(c.error == 0, c.error));
    CHECK_EQ(label + State(from) + " | " + State(to), label + c.fromAfter + " | " + c.toAfter);
  }
  // A folder moves with what it holds.
  Text folder = MoveFixture();
  CHECK(MoveFileExW((folder + WIDE("\\full")).c_str(), (folder + WIDE("\\sub\\moved")).c_str(), 0));
  CHECK_EQ(State(folder + WIDE("\\sub\\moved\\inner.txt")), std::string("I"));
  // A read-only file is never replaced; Wine (run by root here) replaces it.
  folder = MoveFixture();
  SetLastError(unset);
  BOOL replaced =
      MoveFileExW((folder + WIDE("\\a.txt")).c_str(), (folder + WIDE("\\ro.txt")).c_str(), replace);
  DWORD error = GetLastError();
  WINE_DIFFERENCE(!replaced && error == ERROR_ACCESS_DENIED && State(folder + WIDE("\\ro.txt")) == "R");
}

// The new name keeps the case given; Wine keeps the old name's.
TEST(ANameThatDiffersOnlyInCaseIsARenameNotAClash) {
  Text folder = MoveFixture();
  SetLastError(unset);
  CHECK(MoveFileExW((folder + WIDE("\\a.txt")).c_str(), (folder + WIDE("\\A.TXT")).c_str(), 0));
  WINE_DIFFERENCE(ListedName(folder + WIDE("\\a.txt")) == "A.TXT");
  CHECK_EQ(State(folder + WIDE("\\A.TXT")), std::string("A"));
  // Over another file too.
  CHECK(MoveFileExW((folder + WIDE("\\A.TXT")).c_str(), (folder + WIDE("\\B.txt")).c_str(), replace));
  WINE_DIFFERENCE(ListedName(folder + WIDE("\\b.txt")) == "B.txt");
  CHECK_EQ(State(folder + WIDE("\\b.txt")), std::string("A"));
  CHECK_EQ(State(folder + WIDE("\\a.txt")), std::string("<none>"));
}

TEST(AnOpenFileMovesOnlyWhenItsOpenersShareDeletion) {
  struct Case {
    DWORD share;
    bool moves;
  } cases[] = {
      {0, false},
      {FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {FILE_SHARE_READ | FILE_SHARE_DELETE, true},
  };
  for (const Case& c : cases) {
    Text folder = MoveFixture();
    Text from = folder + WIDE("\\a.txt"), to = folder + WIDE("\\c.txt");
    HANDLE open = CreateFileW(from.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(open != INVALID_HANDLE_VALUE);
    std::string label = "share " + Show(c.share) + ": ";
    SetLastError(unset);
    BOOL moved = MoveFileExW(from.c_str(), to.c_str(), 0);
    DWORD error = GetLastError();
    CloseHandle(open);
    CHECK_EQ(label + Outcome(moved, error), label + Outcome(c.moves, ERROR_SHARING_VIOLATION));
    CHECK_EQ(label + State(c.moves ? to : from), label + "A");
  }
}

TEST(TheProgramsOwnFileNameIsCutToTheBuffer) {
  WCHAR full[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, full, MAX_PATH + 1);
  CHECK(length > 3 && length < MAX_PATH);
  CHECK(full[length] == 0);
  if (length <= 3 || length >= MAX_PATH) return;
  struct Case {
    DWORD size;
    DWORD result;
    DWORD error;  // unset: the path fits, no promise about the code
    DWORD copied;
  } cases[] = {
      {length + 1, length, unset, length},
      {length, length, ERROR_INSUFFICIENT_BUFFER, length - 1},
      {3, 3, ERROR_INSUFFICIENT_BUFFER, 2},
      {1, 1, ERROR_INSUFFICIENT_BUFFER, 0},
  };
  for (const Case& c : cases) {
    WCHAR buffer[MAX_PATH + 1];
    std::fill(buffer, buffer + MAX_PATH + 1, WCHAR('#'));
    SetLastError(unset);
    DWORD result = GetModuleFileNameW(nullptr, buffer, c.size);
    std::string label = "size " + Show(c.size) + ": ";
    DWORD error = GetLastError();
    CHECK_EQ(label + Show(result), label + Show(c.result));
    if (c.error != unset) CHECK_EQ(label + Show(error), label + Show(c.error));
    CHECK_EQ(label + FromText(Text(buffer, buffer + c.copied)),
             label + FromText(Text(full, full + c.copied)));
    // Cut short, the text is ended all the same (since Vista); Wine leaves it
    // unended, as Windows XP did.
    if (c.copied < length)
      WINE_DIFFERENCE(buffer[c.copied] == 0);
    else
      CHECK_EQ(label + Show(buffer[c.copied] == 0), label + Show(true));
  }
  // Of other modules the layer knows none; Windows knows no such handle.
  WCHAR buffer[MAX_PATH];
  SetLastError(unset);
  CHECK_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10)), buffer, MAX_PATH), 0u);
  CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(TheTemporaryFolderEndsInABackslashAndNeverOverflows) {
  WCHAR path[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, path);
  CHECK(length > 3 && length < MAX_PATH);
  if (length <= 3 || length >= MAX_PATH) return;
  CHECK(path[length] == 0 && path[length - 1] == WCHAR('\\'));
  struct Case {
    DWORD size;
    DWORD result;
  } cases[] = {{length + 1, length}, {length, length + 1}, {1, length + 1}, {0, length + 1}};
  for (const Case& c : cases) {
    WCHAR buffer[MAX_PATH + 1];
    std::fill(buffer, buffer + MAX_PATH + 1, WCHAR('#'));
    std::string label = "size " + Show(c.size) + ": ";
    CHECK_EQ(label + Show(GetTempPathW(c.size, c.size ? buffer : nullptr)), label + Show(c.result));
    if (c.result == length) CHECK_EQ(label + FromText(buffer), label + FromText(path));
  }
}

TEST(TheLocalTimeIsTheHostsClock) {
  time_t before = time(nullptr);
  SYSTEMTIME now;
  GetLocalTime(&now);
  time_t after = time(nullptr);
  struct tm fields = {};
  fields.tm_year = now.wYear - 1900;
  fields.tm_mon = now.wMonth - 1;
  fields.tm_mday = now.wDay;
  fields.tm_hour = now.wHour;
  fields.tm_min = now.wMinute;
  fields.tm_sec = now.wSecond;
  fields.tm_isdst = -1;
  time_t given = mktime(&fields);
  CHECK(given >= before - 1 && given <= after + 1);
  CHECK_EQ(static_cast<int>(now.wDayOfWeek), fields.tm_wday);
  CHECK(now.wMilliseconds < 1000);
}

#ifndef _WIN32

TEST(TheRunningProgramsFileIsRenamedButNotDeleted) {
  Text folder = MoveFixture();
  Text program = folder + WIDE("\\setup.exe"), renamed = folder + WIDE("\\sub\\old-setup.exe");
  WriteWholeFile(program, "MZ image");
  W32SetModuleFileName(program);
  struct Step {
    const char* what;
    Text from;
    Text to;  // empty: DeleteFileW
    DWORD flags;
    DWORD error;
  } steps[] = {
      {"delete", program, Text(), 0, ERROR_ACCESS_DENIED},
      {"replaced", folder + WIDE("\\a.txt"), program, replace, ERROR_ACCESS_DENIED},
      {"rename", program, renamed, 0, 0},
      {"delete renamed", renamed, Text(), 0, ERROR_ACCESS_DENIED},
  };
  for (const Step& s : steps) {
    SetLastError(unset);
    BOOL done =
        s.to.empty() ? DeleteFileW(s.from.c_str()) : MoveFileExW(s.from.c_str(), s.to.c_str(), s.flags);
    CHECK_EQ(std::string(s.what) + ": " + Outcome(done, GetLastError()),
             std::string(s.what) + ": " + Outcome(s.error == 0, s.error));
  }
  CHECK_EQ(State(renamed), std::string("MZ image"));
  CHECK_EQ(State(folder + WIDE("\\a.txt")), std::string("A"));
  WCHAR path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  CHECK(Text(path, path + length) == renamed);
  // A new file under the old name is no running program.
  WriteWholeFile(program, "new");
  CHECK(DeleteFileW(program.c_str()));
  // Nor is the old image once the program's file is another.
  W32SetModuleFileName(program);
  CHECK(DeleteFileW(renamed.c_str()));
}

TEST(TheProgramsFileAndTheTemporaryFolderAsSet) {
  FreshTestFolder();
  const char* user = getenv("USER");
  std::string expectedTemp = std::string("C:\\users\\") + (user ? user : "user") + "\\Temp\\";
  struct Case {
    const char* setModule;  // nullptr: after a reset
    const char* setTemp;
    const char* module;
    const char* temp;
  } cases[] = {
      {nullptr, nullptr, "C:\\Downloads\\BrevmarkForMaxwell.exe", expectedTemp.c_str()},
      {"D:\\Setup\\Maxwell Setup.exe", "D:\\tmp", "D:\\Setup\\Maxwell Setup.exe", "D:\\tmp\\"},
      {"C:\\uninst.exe", "C:\\scratch\\", "C:\\uninst.exe", "C:\\scratch\\"},
  };
  for (const Case& c : cases) {
    W32ResetLayer();
    W32SetModuleFolder(u"C:\\Downloads");
    if (c.setModule) W32SetModuleFileName(W32Utf16(c.setModule));
    if (c.setTemp) W32SetTempFolder(W32Utf16(c.setTemp));
    WCHAR module[MAX_PATH], temp[MAX_PATH];
    DWORD moduleLength = GetModuleFileNameW(nullptr, module, MAX_PATH);
    DWORD tempLength = GetTempPathW(MAX_PATH, temp);
    CHECK_EQ(W32Utf8(module) + " " + Show(moduleLength),
             std::string(c.module) + " " + Show(strlen(c.module)));
    CHECK_EQ(W32Utf8(temp) + " " + Show(tempLength), std::string(c.temp) + " " + Show(strlen(c.temp)));
  }
}

TEST(MovesToAnotherDriveCopyFilesOnlyWhenAllowed) {
  struct Case {
    const WCHAR* from;
    const WCHAR* to;
    DWORD flags;
    DWORD error;
    const char* fromAfter;
    const char* toAfter;
  } cases[] = {
      {WIDE("a.txt"), WIDE("D:\\a.txt"), 0, ERROR_NOT_SAME_DEVICE, "A", "<none>"},
      {WIDE("a.txt"), WIDE("D:\\a.txt"), MOVEFILE_COPY_ALLOWED, 0, "<none>", "A"},
      {WIDE("a.txt"), WIDE("D:\\b.txt"), MOVEFILE_COPY_ALLOWED, ERROR_ALREADY_EXISTS, "A", "D"},
      {WIDE("a.txt"), WIDE("D:\\b.txt"), MOVEFILE_COPY_ALLOWED | replace, 0, "<none>", "A"},
      {WIDE("full"), WIDE("D:\\full"), MOVEFILE_COPY_ALLOWED, ERROR_NOT_SAME_DEVICE, "<folder>", "<none>"},
      {WIDE("a.txt"), WIDE("D:\\nowhere\\a.txt"), MOVEFILE_COPY_ALLOWED, ERROR_PATH_NOT_FOUND, "A", "<none>"},
  };
  for (const Case& c : cases) {
    Text folder = MoveFixture();
    char pattern[] = "/tmp/brevmark-drive-d-XXXXXX";
    W32MapDrive('D', mkdtemp(pattern));
    WriteWholeFile(u"D:\\b.txt", "D");
    Text from = folder + u"\\" + c.from, to = c.to;
    std::string label = FromText(c.from) + " -> " + FromText(c.to) + " " + Show(c.flags) + ": ";
    SetLastError(unset);
    BOOL moved = MoveFileExW(from.c_str(), to.c_str(), c.flags);
    CHECK_EQ(label + Outcome(moved, GetLastError()), label + Outcome(c.error == 0, c.error));
    CHECK_EQ(label + State(from) + " | " + State(to), label + c.fromAfter + " | " + c.toAfter);
  }
  // The copy keeps the DOS attributes; the running program's file is not copied at all.
  Text folder = MoveFixture();
  char pattern[] = "/tmp/brevmark-drive-d-XXXXXX";
  W32MapDrive('D', mkdtemp(pattern));
  Text from = folder + u"\\ro.txt";
  SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  CHECK(MoveFileExW(from.c_str(), u"D:\\ro.txt", MOVEFILE_COPY_ALLOWED));
  CHECK_EQ(GetFileAttributesW(u"D:\\ro.txt"),
           static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  W32SetModuleFileName(folder + u"\\a.txt");
  SetLastError(unset);
  CHECK(!MoveFileExW((folder + u"\\a.txt").c_str(), u"D:\\a.txt", MOVEFILE_COPY_ALLOWED));
  CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CHECK_EQ(State(u"D:\\a.txt") + " " + State(folder + u"\\a.txt"), std::string("<none> A"));
}

// Without MOVEFILE_DELAY_UNTIL_REBOOT Windows gives a missing new name no
// documented meaning: the layer refuses it (Wine deletes the file), so the
// installer never passes one.
TEST(AMissingNewNameIsRefused) {
  Text folder = MoveFixture();
  Text from = folder + u"\\a.txt";
  SetLastError(unset);
  CHECK(!MoveFileExW(from.c_str(), nullptr, 0));
  CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CHECK_EQ(State(from), std::string("A"));
}

// The layer plays a standard user, whom Windows refuses a move put off until
// the next start; nothing changes.
TEST(AMoveAfterTheNextStartIsRefusedToAStandardUser) {
  struct Case {
    const WCHAR* to;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {u"c.txt", MOVEFILE_DELAY_UNTIL_REBOOT, ERROR_ACCESS_DENIED},
      {nullptr, MOVEFILE_DELAY_UNTIL_REBOOT, ERROR_ACCESS_DENIED},  // deletion at the next start
      {u"b.txt", MOVEFILE_DELAY_UNTIL_REBOOT | replace, ERROR_ACCESS_DENIED},
      {u"c.txt", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    Text folder = MoveFixture();
    Text from = folder + u"\\a.txt", to = c.to ? folder + u"\\" + c.to : Text();
    std::string label = (c.to ? FromText(c.to) : std::string("NULL")) + " " + Show(c.flags) + ": ";
    SetLastError(unset);
    BOOL moved = MoveFileExW(from.c_str(), c.to ? to.c_str() : nullptr, c.flags);
    CHECK_EQ(label + Outcome(moved, GetLastError()), label + Outcome(false, c.error));
    CHECK_EQ(label + State(from) + " " + State(folder + u"\\b.txt") + " " + State(folder + u"\\c.txt"),
             label + "A B <none>");
  }
}

TEST(APinnedLocalTimeIsGivenUntilTheReset) {
  FreshTestFolder();
  SYSTEMTIME pinned = {2026, 2, 4, 26, 23, 59, 58, 999};  // a Thursday
  W32SetLocalTime(&pinned);
  SYSTEMTIME given;
  memset(&given, 0, sizeof given);
  GetLocalTime(&given);
  CHECK(memcmp(&given, &pinned, sizeof given) == 0);
  CHECK_EQ(W32CallsNamed("GetLocalTime").size(), static_cast<size_t>(1));
  W32ResetLayer();
  GetLocalTime(&given);
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  CHECK_EQ(static_cast<int>(given.wYear), local.tm_year + 1900);
  CHECK(memcmp(&given, &pinned, sizeof given) != 0);
}

TEST(InjectedFaultsReachTheNewCalls) {
  Text folder = MoveFixture();
  Text from = folder + u"\\a.txt", to = folder + u"\\c.txt";
  W32FailCall("MoveFileExW", 1, ERROR_DISK_FULL, false);
  W32FailCall("GetTempPathW", 1, ERROR_NOT_ENOUGH_MEMORY, false);
  W32FailCall("GetModuleFileNameW", 1, ERROR_NOT_ENOUGH_MEMORY, false);
  WCHAR buffer[MAX_PATH];
  SetLastError(unset);
  CHECK(!MoveFileExW(from.c_str(), to.c_str(), 0));
  CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  CHECK_EQ(State(from) + " " + State(to), std::string("A <none>"));
  CHECK_EQ(GetTempPathW(MAX_PATH, buffer), 0u);
  CHECK_EQ(GetModuleFileNameW(nullptr, buffer, MAX_PATH), 0u);
  std::vector<W32CallRecord> moves = W32CallsNamed("MoveFileExW");
  CHECK(moves.size() == 1 && moves[0].failedByInjection && moves[0].result == "0");
  // Spent: the next calls run.
  CHECK(MoveFileExW(from.c_str(), to.c_str(), 0));
  CHECK(GetTempPathW(MAX_PATH, buffer) > 0);
  CHECK(GetModuleFileNameW(nullptr, buffer, MAX_PATH) > 0);
  std::vector<std::string> lines = W32CallLines({"MoveFileExW"});
  CHECK_EQ(lines.back(), "MoveFileExW(\"" + W32Utf8(from) + "\", \"" + W32Utf8(to) + "\", 0x0)");
}

#endif
