// Files, folders and searches as the installer's services see them: the same
// source runs over our layer and, built for Windows, under Wine, so where the
// two disagree one of them is wrong.
#include <algorithm>

#include "check.h"
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>

#include "w32control.h"
#endif

namespace {

const DWORD unset = 0xdeadbeef;
const DWORD anyError = 0xfffffffe;  // the call succeeds; Windows leaves no promise about the code

HANDLE Open(const Text& path, DWORD access, DWORD share, DWORD disposition,
            DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
}

std::string Contents(const Text& path) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return "<none>";
  return bytes;
}

std::vector<std::string> Listing(const Text& search, DWORD* error) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  SetLastError(unset);
  HANDLE find = FindFirstFileW(search.c_str(), &data);
  *error = GetLastError();
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.push_back(FromText(data.cFileName));
  while (FindNextFileW(find, &data));
  *error = GetLastError();
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(EveryCreationDispositionGivesWindowsResults) {
  struct Case {
    DWORD disposition;
    bool existing;
    bool opens;
    DWORD error;
    const char* contentsAfter;
  } cases[] = {
      {CREATE_NEW, false, true, anyError, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<none>"},
      {OPEN_EXISTING, true, true, anyError, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<none>"},
      {TRUNCATE_EXISTING, true, true, anyError, ""},
  };
  for (const Case& c : cases) {
    Text folder = FreshTestFolder();
    Text path = folder + WIDE("\\file.txt");
    if (c.existing) WriteWholeFile(path, "old");
    SetLastError(unset);
    HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    DWORD error = GetLastError();
    CHECK_EQ((int)c.disposition * 10 + (file != INVALID_HANDLE_VALUE), (int)c.disposition * 10 + c.opens);
    if (c.error != anyError) CHECK_EQ(error, c.error);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    CHECK_EQ(Contents(path), std::string(c.contentsAfter));
  }
}

TEST(MissingFoldersFoldersAsFilesAndBadNames) {
  Text folder = FreshTestFolder();
  CreateDirectoryW((folder + WIDE("\\sub")).c_str(), nullptr);
  struct Case {
    const WCHAR* name;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {WIDE("\\missing\\file.txt"), CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {WIDE("\\missing\\file.txt"), OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {WIDE("\\absent.txt"), OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {WIDE("\\sub"), OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {WIDE("\\sub"), CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {WIDE("\\sub"), CREATE_NEW, ERROR_FILE_EXISTS},
  };
  for (const Case& c : cases) {
    SetLastError(unset);
    CHECK(Refused(Open(folder + c.name, GENERIC_READ | GENERIC_WRITE, 0, c.disposition)));
    CHECK_EQ(FromText(c.name) + " " + Show(GetLastError()), FromText(c.name) + " " + Show(c.error));
  }
  CHECK(!FolderExists(folder + WIDE("\\missing")));
}

TEST(ShareModesDecideWhetherASecondOpenerGetsIn) {
  const DWORD read = GENERIC_READ, write = GENERIC_WRITE, both = GENERIC_READ | GENERIC_WRITE;
  const DWORD shareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  } cases[] = {
      {both, 0, read, shareRW, false},  // share mode 0 refuses every second opener
      {both, 0, write, shareRW, false},
      {read, 0, read, shareRW, false},
      {read, FILE_SHARE_READ, read, shareRW, true},
      {read, FILE_SHARE_READ, write, shareRW, false},
      {read, FILE_SHARE_READ, read, 0, false},  // the second would deny the first's reading
      {write, FILE_SHARE_WRITE, write, shareRW, true},
      {write, FILE_SHARE_WRITE, read, shareRW, false},
      {read, shareRW, both, FILE_SHARE_READ,
       true},  // the first does not write: denying writers is no conflict
      {both, shareRW, both, shareRW, true},
  };
  int row = 0;
  for (const Case& c : cases) {
    ++row;
    Text folder = FreshTestFolder();
    Text path = folder + WIDE("\\shared.txt");
    WriteWholeFile(path, "data");
    HANDLE first = Open(path, c.firstAccess, c.firstShare, OPEN_EXISTING);
    CHECK(first != INVALID_HANDLE_VALUE);
    SetLastError(unset);
    HANDLE second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
    DWORD error = GetLastError();
    CHECK_EQ(row * 10 + (second != INVALID_HANDLE_VALUE), row * 10 + c.secondOpens);
    if (!c.secondOpens) CHECK_EQ(error, (DWORD)ERROR_SHARING_VIOLATION);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    CloseHandle(first);
  }
}

TEST(AFileOpenWithoutSharingCannotBeDeletedOrReplaced) {
  Text path = FreshTestFolder() + WIDE("\\held.txt");
  WriteWholeFile(path, "held");
  HANDLE held = Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  CHECK(held != INVALID_HANDLE_VALUE);
  SetLastError(unset);
  CHECK(!DeleteFileW(path.c_str()));
  CHECK_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  SetLastError(unset);
  CHECK(Refused(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS)));
  CHECK_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  CHECK_EQ(Contents(path), std::string("held"));
  CHECK(DeleteFileW(path.c_str()));
  CHECK(!FileExists(path));
}

TEST(HiddenAndSystemFilesRefuseReplacementButNotTruncation) {
  for (DWORD attribute : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    Text path = FreshTestFolder() + WIDE("\\kept.dat");
    WriteWholeFile(path, "secret");
    CHECK(SetFileAttributesW(path.c_str(), attribute));
    CHECK_EQ(GetFileAttributesW(path.c_str()), attribute | FILE_ATTRIBUTE_ARCHIVE);
    SetLastError(unset);
    // Windows documents the refusal; Wine replaces the file.
    bool refused = Refused(Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS));
    DWORD error = GetLastError();
    WINE_DIFFERENCE(refused && error == ERROR_ACCESS_DENIED);
    if (!RunningUnderWine()) CHECK_EQ(Contents(path), std::string("secret"));
    HANDLE emptied = Open(path, GENERIC_WRITE, 0, TRUNCATE_EXISTING, 0);
    CHECK(emptied != INVALID_HANDLE_VALUE);
    CloseHandle(emptied);
    CHECK_EQ(Contents(path), std::string(""));
    CHECK_EQ(GetFileAttributesW(path.c_str()), attribute | FILE_ATTRIBUTE_ARCHIVE);
    // Naming the attribute again replaces the file.
    HANDLE replaced = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS, attribute);
    CHECK(replaced != INVALID_HANDLE_VALUE);
    CloseHandle(replaced);
  }
}

TEST(AReadOnlyFileIsNeitherWrittenReplacedNorDeleted) {
  Text path = FreshTestFolder() + WIDE("\\locked.txt");
  WriteWholeFile(path, "locked");
  CHECK(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  CHECK_EQ(GetFileAttributesW(path.c_str()), (DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING, OPEN_ALWAYS}) {
    SetLastError(unset);
    bool refused = Refused(Open(path, GENERIC_WRITE, 0, disposition));
    DWORD error = GetLastError();
    if (WineRunsAsRoot()) {
      WINE_DIFFERENCE(refused && error == ERROR_ACCESS_DENIED);
      WriteWholeFile(path, "locked");  // what Wine emptied
    } else {
      CHECK(refused);
      CHECK_EQ(error, (DWORD)ERROR_ACCESS_DENIED);
    }
  }
  HANDLE reader = Open(path, GENERIC_READ, 0, OPEN_EXISTING);
  CHECK(reader != INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  SetLastError(unset);
  CHECK(!DeleteFileW(path.c_str()));
  CHECK_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CHECK_EQ(Contents(path), std::string("locked"));
  CHECK(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  CHECK_EQ(GetFileAttributesW(path.c_str()), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  CHECK(DeleteFileW(path.c_str()));
}

TEST(ReadWriteAndMoveThroughAFile) {
  Text path = FreshTestFolder() + WIDE("\\rw.bin");
  HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  DWORD done = 0;
  CHECK(WriteFile(file, "0123456789", 10, &done, nullptr));
  CHECK_EQ(done, 10u);
  CHECK_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
  char buffer[16] = {0};
  CHECK(ReadFile(file, buffer, 3, &done, nullptr));
  CHECK_EQ(std::string(buffer, done), std::string("234"));
  CHECK_EQ(SetFilePointer(file, -1, nullptr, FILE_CURRENT), 4u);
  CHECK_EQ(SetFilePointer(file, 0, nullptr, FILE_END), 10u);
  CHECK(ReadFile(file, buffer, 4, &done, nullptr));  // at the end: success, nothing read
  CHECK_EQ(done, 0u);
  SetLastError(unset);
  CHECK_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  CHECK_EQ(GetLastError(), (DWORD)131);  // ERROR_NEGATIVE_SEEK
  CloseHandle(file);
  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  SetLastError(unset);
  CHECK(!WriteFile(reader, "x", 1, &done, nullptr));
  CHECK_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CloseHandle(reader);
  CHECK_EQ(Contents(path), std::string("0123456789"));
}

TEST(SearchesUseWindowsWildcardRules) {
  Text folder = FreshTestFolder();
  for (const char* name : {"a.txt", "b.TXT", "noext", "two.dots.txt", "ab"})
    WriteWholeFile(folder + WIDE("\\") + ToText(name), name);
  CreateDirectoryW((folder + WIDE("\\sub")).c_str(), nullptr);
  CreateDirectoryW((folder + WIDE("\\empty")).c_str(), nullptr);
  typedef std::vector<std::string> Names;
  struct Case {
    const char* search;
    Names names;
    DWORD error;  // after the last entry, or of FindFirstFileW when nothing matched
  } cases[] = {
      {"\\*.*",
       {".", "..", "a.txt", "ab", "b.TXT", "empty", "noext", "sub", "two.dots.txt"},
       ERROR_NO_MORE_FILES},
      {"\\*",
       {".", "..", "a.txt", "ab", "b.TXT", "empty", "noext", "sub", "two.dots.txt"},
       ERROR_NO_MORE_FILES},
      {"\\*.txt", {"a.txt", "b.TXT", "two.dots.txt"}, ERROR_NO_MORE_FILES},
      {"\\*.", {".", "..", "ab", "empty", "noext", "sub"}, ERROR_NO_MORE_FILES},
      {"\\A.TXT", {"a.txt"}, ERROR_NO_MORE_FILES},
      {"\\?.txt", {"a.txt", "b.TXT"}, ERROR_NO_MORE_FILES},
      {"\\a?", {"ab"}, ERROR_NO_MORE_FILES},
      {"\\*.xyz", {}, ERROR_FILE_NOT_FOUND},
      {"\\empty\\*.*", {".", ".."}, ERROR_NO_MORE_FILES},
      {"\\empty\\*.txt", {}, ERROR_FILE_NOT_FOUND},
      {"\\missing\\*.*", {}, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    DWORD error = 0;
    Names names = Listing(folder + ToText(c.search), &error);
    if (std::string(c.search) == "\\*.") {
      // Windows reads a final dot as "a dot or the end of the name"; Wine
      // lists every name.
      WINE_DIFFERENCE(names == c.names);
      continue;
    }
    CHECK_EQ(std::string(c.search) + " " + Show(names), std::string(c.search) + " " + Show(c.names));
    CHECK_EQ(std::string(c.search) + " " + Show(error), std::string(c.search) + " " + Show(c.error));
  }
  // A plain file named as a folder is not a folder to search: Windows says
  // ERROR_DIRECTORY (what a listing of a file reports there), Wine
  // ERROR_INVALID_NAME.
  DWORD error = 0;
  CHECK(Listing(folder + WIDE("\\a.txt\\*.*"), &error).empty());
  WINE_DIFFERENCE(error == ERROR_DIRECTORY);
}

TEST(SearchesFillTheEntries) {
  Text folder = FreshTestFolder();
  WriteWholeFile(folder + WIDE("\\five.bin"), "12345");
  CreateDirectoryW((folder + WIDE("\\Sub")).c_str(), nullptr);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + WIDE("\\FIVE.BIN")).c_str(), &data);
  CHECK(find != INVALID_HANDLE_VALUE);
  CHECK_EQ(Text(data.cFileName), Text(WIDE("five.bin")));  // the name as stored
  CHECK_EQ(data.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  CHECK_EQ(data.nFileSizeLow, 5u);
  CHECK_EQ(data.nFileSizeHigh, 0u);
  CHECK(data.ftLastWriteTime.dwHighDateTime != 0);
  SetLastError(unset);
  CHECK(!FindNextFileW(find, &data));
  CHECK_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  CHECK(FindClose(find));
  find = FindFirstFileW((folder + WIDE("\\sub")).c_str(), &data);
  CHECK(find != INVALID_HANDLE_VALUE);
  CHECK_EQ(Text(data.cFileName), Text(WIDE("Sub")));
  CHECK(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(find);
}

TEST(ADriveRootListsNoDotEntries) {
  FreshTestFolder();
  DWORD error = 0;
  std::vector<std::string> names = Listing(WIDE("C:\\*.*"), &error);
  CHECK(!names.empty());
  CHECK(std::find(names.begin(), names.end(), ".") == names.end());
  CHECK(std::find(names.begin(), names.end(), "..") == names.end());
}

TEST(FoldersAreMadeAndRemovedWithWindowsErrors) {
  Text folder = FreshTestFolder();
  Text made = folder + WIDE("\\made");
  CHECK(CreateDirectoryW(made.c_str(), nullptr));
  CHECK(FolderExists(made));
  CHECK_EQ(GetFileAttributesW(made.c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  SetLastError(unset);
  CHECK(!CreateDirectoryW(made.c_str(), nullptr));
  CHECK_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  SetLastError(unset);
  CHECK(!CreateDirectoryW((folder + WIDE("\\missing\\made")).c_str(), nullptr));
  CHECK_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  WriteWholeFile(made + WIDE("\\inside.txt"), "x");
  SetLastError(unset);
  CHECK(!RemoveDirectoryW(made.c_str()));
  CHECK_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
  CHECK(DeleteFileW((made + WIDE("\\inside.txt")).c_str()));
  CHECK(RemoveDirectoryW(made.c_str()));
  CHECK(!FolderExists(made));
  SetLastError(unset);
  CHECK_EQ(GetFileAttributesW(made.c_str()), INVALID_FILE_ATTRIBUTES);
  CHECK_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  SetLastError(unset);
  CHECK(!DeleteFileW((folder + WIDE("\\missing\\x.txt")).c_str()));
  CHECK_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST(ExistingNamesAreFoundInAnyCaseOfEveryLetter) {
  Text folder = FreshTestFolder();
  struct Case {
    const WCHAR* stored;
    const WCHAR* asked;
    bool same;
  } cases[] = {
      {WIDE("plain.txt"), WIDE("PLAIN.TXT"), true},
      {WIDE("\u00c4rger.txt"), WIDE("\u00e4RGER.TXT"), true},                    // Latin-1
      {WIDE("\u0141\u00f3d\u017a.txt"), WIDE("\u0142\u00d3D\u0179.txt"), true},  // Latin Extended-A
      {WIDE("\u03a9mega.txt"), WIDE("\u03c9MEGA.txt"), true},                    // Greek
      {WIDE("\u0416uk.txt"), WIDE("\u0436UK.txt"), true},                        // Cyrillic
      {WIDE("\uff21.txt"), WIDE("\uff41.txt"), true},                            // full width
      // One letter for one: the simple upper case of "\u00df" is itself, not "SS".
      {WIDE("stra\u00dfe.txt"), WIDE("STRASSE.txt"), false},
  };
  for (const Case& c : cases) {
    std::string label = FromText(c.asked) + " ";
    HANDLE made = CreateFileW((folder + WIDE("\\") + c.stored).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(made != INVALID_HANDLE_VALUE);
    if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
    Text asked = folder + WIDE("\\") + c.asked;
    SetLastError(unset);
    CHECK_EQ(label + Show(!Refused(Open(asked, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING))),
             label + Show(c.same));
    if (!c.same) CHECK_EQ(label + Show(GetLastError()), label + Show(ERROR_FILE_NOT_FOUND));
    // A new file of the other spelling would be the same file.
    SetLastError(unset);
    bool madeAnother = !Refused(Open(asked, GENERIC_WRITE, 0, CREATE_NEW));
    CHECK_EQ(label + Show(madeAnother), label + Show(!c.same));
    if (c.same) CHECK_EQ(label + Show(GetLastError()), label + Show(ERROR_FILE_EXISTS));
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(asked.c_str(), &data);
    CHECK(find != INVALID_HANDLE_VALUE);
    if (find == INVALID_HANDLE_VALUE) continue;
    CHECK_EQ(Text(data.cFileName), Text(c.same ? c.stored : c.asked));  // the name as stored
    FindClose(find);
  }
}

TEST(TrailingDotsAndBlanksLeaveTheLastNameOnly) {
  Text folder = FreshTestFolder();
  CreateDirectoryW((folder + WIDE("\\dir")).c_str(), nullptr);
  WriteWholeFile(folder + WIDE("\\dir\\name.txt"), "x");
  struct Case {
    const WCHAR* path;
    DWORD attributes;  // INVALID_FILE_ATTRIBUTES: not found, with the error
    DWORD error;
    bool wineDiffers;
  } cases[] = {
      {WIDE("\\dir\\name.txt"), FILE_ATTRIBUTE_ARCHIVE, 0, false},
      {WIDE("\\dir\\name.txt. . "), FILE_ATTRIBUTE_ARCHIVE, 0, false},
      {WIDE("\\dir\\name.txt..."), FILE_ATTRIBUTE_ARCHIVE, 0, false},
      {WIDE("\\dir. "), FILE_ATTRIBUTE_DIRECTORY, 0, false},
      // A folder's name before the last keeps its dots and blanks: no such
      // folder. Wine finds "dir." as "dir".
      {WIDE("\\dir.\\name.txt"), INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND, true},
      {WIDE("\\dir \\name.txt"), INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND, false},
      {WIDE("\\dir. \\"), INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND, false},
  };
  for (const Case& c : cases) {
    std::string label = FromText(c.path) + " ";
    SetLastError(unset);
    DWORD attributes = GetFileAttributesW((folder + c.path).c_str());
    DWORD error = GetLastError();
    if (c.wineDiffers) {
      WINE_DIFFERENCE(attributes == c.attributes && error == c.error);
      continue;
    }
    CHECK_EQ(label + Show(attributes), label + Show(c.attributes));
    if (c.attributes == INVALID_FILE_ATTRIBUTES) CHECK_EQ(label + Show(error), label + Show(c.error));
  }
  // A folder made with a trailing dot and blank is made without them.
  CHECK(CreateDirectoryW((folder + WIDE("\\made. ")).c_str(), nullptr));
  CHECK(FolderExists(folder + WIDE("\\made")));
}

TEST(AFolderPathMustLeaveRoomForAnEightDotThreeName) {
  // MAX_PATH less 12: room for "\" and an 8.3 name. Counted on the full path,
  // so a relative name counts with the current folder.
  Text folder = FreshTestFolder();
  WCHAR before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  SetCurrentDirectoryW(folder.c_str());
  const size_t base = folder.size() + 1;
  struct Case {
    Text path;
    bool made;
  } cases[] = {
      {folder + WIDE("\\") + Text(248 - base, WIDE('a')), true},
      {folder + WIDE("\\") + Text(249 - base, WIDE('b')), false},
      {Text(247 - base, WIDE('c')), true},
      {Text(249 - base, WIDE('d')), false},
  };
  for (const Case& c : cases) {
    std::string label = Show(c.path.size()) + " ";
    SetLastError(unset);
    BOOL made = CreateDirectoryW(c.path.c_str(), nullptr);
    DWORD error = GetLastError();
    if (c.made) {
      CHECK_EQ(label + Show(made != 0), label + Show(true));
    } else {
      // Wine makes the folder.
      WINE_DIFFERENCE(!made && error == ERROR_FILENAME_EXCED_RANGE);
    }
  }
  CHECK(FolderExists(folder + WIDE("\\") + Text(247 - base, WIDE('c'))));
  SetCurrentDirectoryW(before);
}

TEST(TheCurrentFolderChangesAndRelativeNamesFollowIt) {
  Text folder = FreshTestFolder();
  WCHAR before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  CreateDirectoryW((folder + WIDE("\\here")).c_str(), nullptr);
  CHECK(SetCurrentDirectoryW((folder + WIDE("\\HERE")).c_str()));
  WCHAR now[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, now);
  CHECK_EQ(length, (DWORD)Text(now).size());
  Text current(now);
  CHECK(current.size() > 5);
  HANDLE file = CreateFileW(WIDE("relative.txt"), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(file != INVALID_HANDLE_VALUE);
  CloseHandle(file);
  CHECK(FileExists(folder + WIDE("\\here\\relative.txt")));
  CHECK_EQ(GetCurrentDirectoryW(2, now), length + 1);  // too small: the size needed
  SetLastError(unset);
  CHECK(!SetCurrentDirectoryW((folder + WIDE("\\absent")).c_str()));
  CHECK_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  SetCurrentDirectoryW(before);
}

#ifndef _WIN32
TEST(AttributesLiveWhereWineKeepsThem) {
  Text folder = FreshTestFolder();
  Text path = folder + WIDE("\\marked.txt");
  WriteWholeFile(path, "m");
  CHECK(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  std::string host = W32HostPath(path);
  char value[16] = {0};
  ssize_t length = getxattr(host.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  CHECK_EQ(std::string(value, length > 0 ? length : 0), std::string("0x6"));
  CHECK(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  struct stat info;
  stat(host.c_str(), &info);
  CHECK_EQ(info.st_mode & 0222, 0u);
  CHECK(getxattr(host.c_str(), "user.DOSATTRIB", value, sizeof value) < 0);
  // Written from outside: a dot name is hidden, the extended attribute counts.
  WriteWholeFile(folder + WIDE("\\.dotted"), "");
  CHECK_EQ(GetFileAttributesW((folder + WIDE("\\.dotted")).c_str()),
           (DWORD)(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  WriteWholeFile(folder + WIDE("\\outside"), "");
  setxattr(W32HostPath(folder + WIDE("\\outside")).c_str(), "user.DOSATTRIB", "0x4", 3, 0);
  CHECK_EQ(GetFileAttributesW((folder + WIDE("\\outside")).c_str()),
           (DWORD)(FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
}

TEST(FileAndFolderCallsGoThroughTheCallGate) {
  Text folder = FreshTestFolder();
  W32FailCall("CreateFileW", 1, ERROR_DISK_FULL, false);
  SetLastError(unset);
  CHECK(Refused(Open(folder + WIDE("\\x"), GENERIC_WRITE, 0, CREATE_ALWAYS)));
  CHECK_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
  CHECK(!FileExists(folder + WIDE("\\x")));
  for (const char* name : {"FindFirstFileW", "CreateDirectoryW", "DeleteFileW", "SetCurrentDirectoryW"}) {
    W32ClearRecord();
    W32FailCall(name, 1, ERROR_ACCESS_DENIED, false);
    WIN32_FIND_DATAW data;
    Text target = folder + WIDE("\\y");
    if (std::string(name) == "FindFirstFileW")
      CHECK(FindFirstFileW((folder + WIDE("\\*")).c_str(), &data) == INVALID_HANDLE_VALUE);
    if (std::string(name) == "CreateDirectoryW") CHECK(!CreateDirectoryW(target.c_str(), nullptr));
    if (std::string(name) == "DeleteFileW") CHECK(!DeleteFileW(target.c_str()));
    if (std::string(name) == "SetCurrentDirectoryW") CHECK(!SetCurrentDirectoryW(folder.c_str()));
    std::vector<W32CallRecord> calls = W32CallsNamed(name);
    CHECK(calls.size() == 1 && calls[0].failedByInjection);
  }
}
#endif
