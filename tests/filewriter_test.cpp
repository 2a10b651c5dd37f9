// The buffered file writer: the buffer's edges, the files it makes and the
// files it must leave alone, on both images; the WriteFile calls behind each
// write, and what a full disk does, from the call record.
#include "../platform/filewriter.h"

#include "../platform/directory.h"
#include "../platform/frame.h"
#include "check.h"
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include "w32control.h"
#include "w32internal.h"  // the handle table
#endif

namespace {

Text FreshFolder() {
  Text folder = FreshTestFolder();
  StartServices();
  return folder;
}

std::string Bytes(size_t count, int seed) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>((i * 7 + seed) & 0xff));
  return bytes;
}

std::string Contents(const Text& path) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return "<none>";
  return bytes;
}

#ifndef _WIN32
std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The byte counts of the WriteFile calls so far, as recorded.
std::vector<std::string> WrittenCounts() {
  std::vector<std::string> counts;
  for (const W32CallRecord& call : W32CallsNamed("WriteFile")) counts.push_back(call.args[2]);
  return counts;
}

BOOL ReportHalfWritten(HANDLE, LPCVOID, DWORD bytes, LPDWORD done, LPOVERLAPPED) {
  if (done) *done = bytes / 2;
  return TRUE;
}
#endif

}  // namespace

TEST(TheBufferNeverHoldsABuffersWorthAndLargeWritesGoStraightThrough) {
  struct Case {
    const char* name;
    std::vector<int32_t> writes;
    std::vector<uint64_t> writeFileCounts;  // in order, the last at close
    size_t writtenBeforeClose;              // how many of them come before the close
  } cases[] = {
      // A flush writes whatever waits, also nothing: so a large write into an
      // empty buffer comes after a zero-byte write, and a close after it
      // writes zero bytes once more.
      {"4095 waits for the close", {4095}, {4095}, 0},
      {"4096 goes straight", {4096}, {0, 4096, 0}, 2},
      {"4097 goes straight", {4097}, {0, 4097, 0}, 2},
      {"exactly the free space", {100, 3996}, {100, 3996}, 1},
      {"small writes, then a large one", {1, 2, 4, 100, 5000}, {107, 5000, 0}, 2},
      {"three that do not fit together", {3000, 3000, 3000}, {3000, 3000, 3000}, 2},
      {"a large one, then small ones", {8192, 10, 20}, {0, 8192, 30}, 2},
  };
  for (const Case& c : cases) {
    Text path = FreshFolder() + WIDE("\\out.bin");
    intptr_t writer = CreateFileWriter(NewObjectId, path.c_str());
    CHECK(writer != 0);
    std::string all;
    int seed = 0;
#ifndef _WIN32
    W32ClearRecord();
    std::vector<std::string> directFrom;  // addresses of the writes that should go straight
#endif
    for (int32_t length : c.writes) {
      std::string piece = Bytes(static_cast<size_t>(length), ++seed);
      CHECK_EQ(std::string(c.name) + " " + Show(WriteFileBytes(writer, piece.data(), length)),
               std::string(c.name) + " " + Show(length));
      all += piece;
#ifndef _WIN32
      if (length >= FileWriterCapacity) {
        std::vector<W32CallRecord> writes = W32CallsNamed("WriteFile");
        CHECK(!writes.empty() && writes.back().args[1] == Hex(reinterpret_cast<uintptr_t>(piece.data())));
      }
#endif
    }
#ifndef _WIN32
    CHECK_EQ(std::string(c.name) + " " + Show(WrittenCounts().size()),
             std::string(c.name) + " " + Show(c.writtenBeforeClose));
    // Entering write mode moves the file position back over what was read
    // ahead: by nothing, for a writer that only writes.
    std::vector<W32CallRecord> moves = W32CallsNamed("SetFilePointer");
    CHECK(moves.size() == 1 && moves[0].args[1] == "0" && moves[0].args[2] == "NULL" &&
          moves[0].args[3] == "0x1");
#endif
    CHECK_EQ(CloseFileWriter(writer), 1);
#ifndef _WIN32
    std::vector<std::string> expected;
    for (uint64_t count : c.writeFileCounts) expected.push_back(Hex(count));
    CHECK_EQ(std::string(c.name) + " " + Show(WrittenCounts()), std::string(c.name) + " " + Show(expected));
#endif
    CHECK(Contents(path) == all);
  }
}

TEST(NoDataOrNoLengthChangesNothing) {
  Text path = FreshFolder() + WIDE("\\nothing.bin");
  intptr_t writer = CreateFileWriter(NewObjectId, path.c_str());
#ifndef _WIN32
  W32ClearRecord();
#endif
  const char data[] = "abc";
  CHECK_EQ(WriteFileBytes(writer, nullptr, 3), 0);
  CHECK_EQ(WriteFileBytes(writer, data, 0), 0);
  CHECK_EQ(WriteFileBytes(writer, data, -1), 0);
  CHECK_EQ(WriteFileBytes(12345, data, 3), 0);  // names no writer
  CHECK_EQ(CloseFileWriter(writer), 1);
#ifndef _WIN32
  CHECK(W32CallsNamed("WriteFile").empty());  // the writer never entered write mode
#endif
  CHECK_EQ(Contents(path), std::string(""));
  CHECK_EQ(CloseFileWriter(writer), 0);  // closed already: names nothing
  CHECK_EQ(WriteFileBytes(writer, data, 3), 0);
}

TEST(CreatingEmptiesAnExistingFileButMakesNoFolder) {
  Text folder = FreshFolder();
  Text path = folder + WIDE("\\old.txt");
  WriteWholeFile(path, "a much longer old content");
  intptr_t writer = CreateFileWriter(NewObjectId, path.c_str());
  CHECK(writer != 0);
  WriteFileBytes(writer, "new", 3);
  CHECK_EQ(CloseFileWriter(writer), 1);
  CHECK_EQ(Contents(path), std::string("new"));
  CHECK_EQ(CreateFileWriter(NewObjectId, (folder + WIDE("\\missing\\x.txt")).c_str()), 0);
  CHECK(!FolderExists(folder + WIDE("\\missing")));
  CHECK_EQ(CreateFileWriter(7, (folder + WIDE("\\missing\\x.txt")).c_str()), 0);
  CHECK_EQ(WriteFileBytes(7, "x", 1), 0);  // a failed create leaves no writer behind
}

TEST(AHiddenFileIsEmptiedInPlaceAndKeepsItsAttributes) {
  for (DWORD attribute : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    Text path = FreshFolder() + WIDE("\\hidden.dat");
    WriteWholeFile(path, "old and longer than the new content");
    SetFileAttributesW(path.c_str(), attribute);
#ifndef _WIN32
    W32ClearRecord();
#endif
    intptr_t writer = CreateFileWriter(NewObjectId, path.c_str());
    CHECK(writer != 0);
    WriteFileBytes(writer, "fresh", 5);
    CHECK_EQ(CloseFileWriter(writer), 1);
    CHECK_EQ(Contents(path), std::string("fresh"));
    CHECK_EQ(GetFileAttributesW(path.c_str()), attribute | FILE_ATTRIBUTE_ARCHIVE);
#ifndef _WIN32
    std::string quoted = "\"" + W32Utf8(path) + "\"";
    CHECK_EQ(
        W32CallLines({"CreateFileW"}),
        (std::vector<std::string>{"CreateFileW(" + quoted + ", 0xc0000000, 0x0, NULL, 0x2, 0x80, NULL)",
                                  "CreateFileW(" + quoted + ", 0x40000000, 0x0, NULL, 0x5, 0x0, NULL)"}));
#endif
  }
}

TEST(ShareModeZeroKeepsEveryOtherOpenerOut) {
  Text path = FreshFolder() + WIDE("\\held.bin");
  intptr_t writer = CreateFileWriter(NewObjectId, path.c_str());
  WriteFileBytes(writer, "held", 4);
  SetLastError(0xdeadbeef);
  CHECK(Refused(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  CHECK_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  CHECK_EQ(CreateFileWriter(NewObjectId, path.c_str()), 0);
  CHECK_EQ(RemoveFile(path.c_str()), 0);
  CHECK_EQ(CloseFileWriter(writer), 1);
  CHECK_EQ(Contents(path), std::string("held"));
}

TEST(AReadOnlyFileIsNeitherReplacedNorDeleted) {
  Text path = FreshFolder() + WIDE("\\locked.txt");
  WriteWholeFile(path, "locked");
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  intptr_t writer = CreateFileWriter(NewObjectId, path.c_str());
  if (WineRunsAsRoot()) {
    WINE_DIFFERENCE(writer == 0);
    CloseFileWriter(writer);
    WriteWholeFile(path, "locked");
  } else {
    CHECK_EQ(writer, 0);
  }
  CHECK_EQ(Contents(path), std::string("locked"));
  CHECK_EQ(RemoveFile(path.c_str()), 0);
  CHECK(FileExists(path));
  CHECK_EQ(GetFileAttributesW(path.c_str()), (DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ANumberInUseIsClosedBeforeItIsReused) {
  Text folder = FreshFolder();
  Text first = folder + WIDE("\\first.txt"), second = folder + WIDE("\\second.txt"),
       third = folder + WIDE("\\third.txt");
  CHECK(CreateFileWriter(3, first.c_str()) != 0);
  WriteFileBytes(3, "one", 3);
  CHECK(CreateFileWriter(3, second.c_str()) != 0);
  CHECK_EQ(Contents(first), std::string("one"));  // closed, its bytes written
  WriteFileBytes(3, "two", 3);
  CHECK(CreateFileWriter(40, third.c_str()) != 0);  // beyond the first 16 numbers
  WriteFileBytes(40, "three", 5);
  intptr_t fresh = CreateFileWriter(NewObjectId, (folder + WIDE("\\fresh.txt")).c_str());
  WriteFileBytes(fresh, "four", 4);
  CHECK_EQ(CloseFileWriter(NewObjectId), 1);  // every writer
  CHECK_EQ(Contents(second), std::string("two"));
  CHECK_EQ(Contents(third), std::string("three"));
  CHECK_EQ(Contents(folder + WIDE("\\fresh.txt")), std::string("four"));
  CHECK_EQ(WriteFileBytes(3, "x", 1), 0);
  CHECK_EQ(WriteFileBytes(fresh, "x", 1), 0);
}

TEST(TheOtherWaysToOpenAFile) {
  Text folder = FreshFolder();
  Text path = folder + WIDE("\\data.txt");
  CHECK_EQ(OpenFileForReading(NewObjectId, path.c_str()), 0);  // it must exist
  intptr_t update = OpenFileForUpdate(NewObjectId, path.c_str());
  CHECK(update != 0);
  WriteFileBytes(update, "abc", 3);
  CHECK_EQ(CloseFileWriter(update), 1);
  intptr_t reader = OpenFileForReading(NewObjectId, path.c_str());
  CHECK(reader != 0);
  CHECK_EQ(WriteFileBytes(reader, "zzz", 3), 0);
  CloseFileWriter(reader);
  update = OpenFileForUpdate(NewObjectId, path.c_str());  // not emptied: written from the start
  WriteFileBytes(update, "X", 1);
  CloseFileWriter(update);
  CHECK_EQ(Contents(path), std::string("Xbc"));
  intptr_t append = OpenFileWriter(NewObjectId, path.c_str(), FileModeReadWrite, AppendToEnd);
  WriteFileBytes(append, "def", 3);
  CloseFileWriter(append);
  CHECK_EQ(Contents(path), std::string("Xbcdef"));

  intptr_t unbuffered = OpenFileWriter(NewObjectId, path.c_str(), FileModeCreate, NoBuffer);
#ifndef _WIN32
  W32ClearRecord();
#endif
  CHECK_EQ(WriteFileBytes(unbuffered, "1", 1), 1);
#ifndef _WIN32
  CHECK_EQ(WrittenCounts(), std::vector<std::string>{"0x1"});  // at once, not at the close
#endif
  CloseFileWriter(unbuffered);
  CHECK_EQ(Contents(path), std::string("1"));

  // Shared writers let other openers in as far as their bits say.
  struct Case {
    uint32_t options;
    DWORD otherAccess;
    bool otherOpens;
  } cases[] = {
      {ShareForReading, GENERIC_READ, true},
      {ShareForReading, GENERIC_WRITE, false},
      {ShareForEveryone, GENERIC_WRITE, true},
      {0, GENERIC_READ, false},
  };
  for (const Case& c : cases) {
    intptr_t shared = OpenFileWriter(NewObjectId, path.c_str(), FileModeCreate, c.options);
    CHECK(shared != 0);
    HANDLE other =
        CreateFileW(path.c_str(), c.otherAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK_EQ(Show(c.options) + " " + Show(!Refused(other)), Show(c.options) + " " + Show(c.otherOpens));
    CloseFileWriter(shared);
  }
  CHECK_EQ(OpenFileWriter(NewObjectId, path.c_str(), 0, 0), 0);
  CHECK_EQ(OpenFileWriter(NewObjectId, path.c_str(), 4, 0), 0);
}

namespace {

const uint64_t OverFourGiB = (static_cast<uint64_t>(1) << 32) + 10;

// Gives a file a new size without writing its bytes (sparse where the file
// system allows), and reads bytes at any offset.
#ifdef _WIN32
bool Resize(const Text& path, uint64_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LONG high = static_cast<LONG>(size >> 32);
  SetFilePointer(file, static_cast<LONG>(size & 0xffffffff), &high, FILE_BEGIN);
  bool done = SetEndOfFile(file);
  CloseHandle(file);
  return done;
}

std::string ReadAt(const Text& path, uint64_t offset, DWORD count) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<none>";
  LONG high = static_cast<LONG>(offset >> 32);
  SetFilePointer(file, static_cast<LONG>(offset & 0xffffffff), &high, FILE_BEGIN);
  std::string bytes(count, '\0');
  DWORD got = 0;
  ReadFile(file, &bytes[0], count, &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

uint64_t SizeOf(const Text& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}
#else
bool Resize(const Text& path, uint64_t size) {
  return truncate(W32HostPath(path).c_str(), static_cast<off_t>(size)) == 0;
}

std::string ReadAt(const Text& path, uint64_t offset, size_t count) {
  int file = open(W32HostPath(path).c_str(), O_RDONLY);
  if (file < 0) return "<none>";
  std::string bytes(count, '\0');
  ssize_t got = pread(file, &bytes[0], count, static_cast<off_t>(offset));
  close(file);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

uint64_t SizeOf(const Text& path) {
  struct stat info;
  return stat(W32HostPath(path).c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}
#endif

}  // namespace

TEST(AppendingGoesToTheEndOfAFileOverFourGiB) {
  // Past 4 GiB a move without the high part fails: the bytes must not land at
  // the start instead. A sparse file takes no room for its hole.
  Text folder = FreshFolder();
  Text path = folder + WIDE("\\big.bin");
  CHECK(WriteWholeFile(path, "head"));
  CHECK(Resize(path, OverFourGiB));
  intptr_t append = OpenFileWriter(NewObjectId, path.c_str(), FileModeReadWrite, AppendToEnd);
  CHECK(append != 0);
  CHECK_EQ(WriteFileBytes(append, "tail", 4), 4);
  CHECK_EQ(CloseFileWriter(append), 1);
  CHECK_EQ(ReadAt(path, 0, 4), std::string("head"));
  CHECK_EQ(ReadAt(path, OverFourGiB, 8), std::string("tail"));
  CHECK_EQ(SizeOf(path), OverFourGiB + 4);
  DeleteFileW(path.c_str());
}

#ifndef _WIN32
TEST(AnAppendWhoseMoveFailsIsRefused) {
  Text folder = FreshFolder();
  Text path = folder + WIDE("\\data.txt");
  CHECK(WriteWholeFile(path, "abc"));
  W32FailCall("SetFilePointer", 1, ERROR_INVALID_PARAMETER, false);
  CHECK_EQ(OpenFileWriter(NewObjectId, path.c_str(), FileModeReadWrite, AppendToEnd), 0);
  W32ClearFaults();
  CHECK(W32OpenHandles().empty());  // the file was closed again
  // The number that the refused open took is free again, and the file as it was.
  CHECK(OpenFileWriter(5, path.c_str(), FileModeReadWrite, AppendToEnd) != 0);
  CHECK_EQ(WriteFileBytes(5, "d", 1), 1);
  CloseFileWriter(5);
  CHECK_EQ(Contents(path), std::string("abcd"));
}

TEST(AFailedOrShortWriteIsReportedByTheClose) {
  enum Fault { None, DiskFull, Short };
  struct Case {
    const char* name;
    int32_t length;
    Fault fault;
    intptr_t accepted;
    intptr_t closed;
  } cases[] = {
      {"complete, buffered", 100, None, 100, 1},
      {"complete, direct", 5000, None, 5000, 1},
      {"disk full at the close's flush", 100, DiskFull, 100, 0},
      {"disk full on a direct write", 5000, DiskFull, 0, 0},
      {"short flush", 100, Short, 100, 0},
      {"short direct write", 5000, Short, 2500, 0},
  };
  for (const Case& c : cases) {
    Text path = FreshFolder() + WIDE("\\full.bin");
    intptr_t writer = CreateFileWriter(NewObjectId, path.c_str());
    if (c.fault == DiskFull) W32FailCall("WriteFile", 1, ERROR_DISK_FULL, true);
    if (c.fault == Short) W32SwapCall("WriteFile", reinterpret_cast<void*>(ReportHalfWritten));
    std::string data = Bytes(static_cast<size_t>(c.length), 1);
    intptr_t accepted = WriteFileBytes(writer, data.data(), c.length);
    intptr_t closed = CloseFileWriter(writer);
    W32SwapCall("WriteFile", nullptr);
    W32ClearFaults();
    std::string label = c.name;
    CHECK_EQ(label + " " + Show(accepted), label + " " + Show(c.accepted));
    CHECK_EQ(label + " " + Show(closed), label + " " + Show(c.closed));
    CHECK_EQ(W32CallsNamed("CloseHandle").size(), 1u);  // closed all the same
  }
}
#endif
