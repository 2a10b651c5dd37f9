// The payload as the image carries it and as WriteBlob puts it on disk. The
// test programs carry the fixture payload, whose sizes straddle the file
// writer's 4096-byte buffer and include an empty file.
#include "../installer/payload.h"

#include "../platform/directory.h"
#include "../platform/filewriter.h"
#include "../platform/frame.h"
#include "check.h"
#ifndef _WIN32
#include "w32control.h"
#endif

namespace {

// A fresh folder with the "benchmark" subfolder that most entries go to.
Text FreshInstallFolder() {
  Text folder = FreshTestFolder();
  StartServices();
  CreateDirectoryW((folder + WIDE("\\benchmark")).c_str(), nullptr);
  return folder;
}

std::string Blob(int entry) {
  const PayloadBlob& blob = PayloadEntry(entry);
  return std::string(reinterpret_cast<const char*>(blob.begin), static_cast<size_t>(blob.end - blob.begin));
}

std::string Contents(const Text& path) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return "<none>";
  return bytes;
}

// The fixture file that an entry was made from, by the last name of its
// destination. The source tree is reached as drive Z:, as Wine maps "/".
Text FixtureFile(int entry) {
#ifndef _WIN32
  W32MapDrive('Z', "/");
#endif
  Text folder = WIDE("Z:") + ToText(FIXTURE_PAYLOAD);
  for (WCHAR& c : folder)
    if (c == WIDE('/')) c = WIDE('\\');
  Text destination = ToText(PayloadEntry(entry).destination);
  return folder + destination.substr(destination.rfind(WIDE('\\')));
}

}  // namespace

TEST(TheBlobsLieBackToBackInManifestOrder) {
  FreshTestFolder();
  CHECK(PayloadEntry(ToolEntry).begin == PayloadMark00);
  CHECK(PayloadEntry(PayloadEntryCount - 1).end == PayloadMark14);
  for (int entry = 0; entry + 1 < PayloadEntryCount; ++entry)
    CHECK_EQ(Show(entry) + " " + Show(PayloadEntry(entry).end == PayloadEntry(entry + 1).begin),
             Show(entry) + " true");
  bool sawEmpty = false, sawSmall = false, sawLarge = false;
  for (int entry = 0; entry < PayloadEntryCount; ++entry) {
    std::string fixture;
    CHECK(ReadWholeFile(FixtureFile(entry), &fixture));
    CHECK_EQ(Show(entry) + " " + Show(Blob(entry).size()), Show(entry) + " " + Show(fixture.size()));
    CHECK(Blob(entry) == fixture);
    sawEmpty = sawEmpty || fixture.empty();
    sawSmall = sawSmall || (!fixture.empty() && fixture.size() < 4096);
    sawLarge = sawLarge || fixture.size() > 4096;
  }
  CHECK(sawEmpty && sawSmall && sawLarge);
}

TEST(EveryDestinationFitsItsBufferAndNoEntryReadsPastTheRun) {
  // The destinations lie back to back, each ended by a zero; the run ends
  // with an empty text. Every entry has a destination of its own that fits
  // DestinationLength; an entry outside the manifest, on either side, gets
  // the empty text at the end and nothing beyond it.
  const char* last = PayloadDestination(PayloadEntryCount - 1);
  const char* end = last + std::string(last).size() + 1;
  CHECK_EQ(std::string(end), std::string());
  for (int entry = 0; entry < PayloadEntryCount; ++entry) {
    std::string destination = PayloadDestination(entry);
    CHECK_EQ(Show(entry) + " " + Show(!destination.empty() && destination.size() < DestinationLength),
             Show(entry) + " true");
    if (entry > 0) {
      const char* before = PayloadDestination(entry - 1);
      CHECK(PayloadDestination(entry) == before + std::string(before).size() + 1);
    }
  }
  for (int entry : {static_cast<int>(PayloadEntryCount), PayloadEntryCount + 1, 1000, -1, -1000})
    CHECK_EQ(Show(entry) + " " + Show(PayloadDestination(entry) == end), Show(entry) + " true");
}

TEST(EveryFileEqualsItsBlobAndASecondRunRewritesThem) {
  Text folder = FreshInstallFolder();
  for (int run = 1; run <= 2; ++run) {
    for (int entry = 0; entry < PayloadEntryCount; ++entry) {
      Text path = folder + ToText(PayloadEntry(entry).destination);
      const PayloadBlob& blob = PayloadEntry(entry);
      CHECK_EQ(Show(run) + "/" + Show(entry) + " " + Show(WriteBlob(path.c_str(), blob.begin, blob.end)),
               Show(run) + "/" + Show(entry) + " 1");
      CHECK(Contents(path) == Blob(entry));
    }
    // What a second run finds: every file changed, most of them longer.
    for (int entry = 0; entry < PayloadEntryCount; ++entry)
      WriteWholeFile(folder + ToText(PayloadEntry(entry).destination), Blob(entry) + "left over from before");
  }
}

TEST(AMissingFolderGivesNoFileAndNoFolder) {
  Text folder = FreshInstallFolder();
  const PayloadBlob& blob = PayloadEntry(ToolEntry);
  CHECK_EQ(WriteBlob((folder + WIDE("\\missing\\x.bin")).c_str(), blob.begin, blob.end), 0);
  CHECK(!FolderExists(folder + WIDE("\\missing")));
}

#ifndef _WIN32
TEST(EachFileTakesOneCreateOneDataWriteAndOneClose) {
  Text folder = FreshInstallFolder();
  for (int entry = 0; entry < PayloadEntryCount; ++entry) {
    Text path = folder + ToText(PayloadEntry(entry).destination);
    const PayloadBlob& blob = PayloadEntry(entry);
    W32ClearRecord();
    WriteBlob(path.c_str(), blob.begin, blob.end);
    std::vector<W32CallRecord> creates = W32CallsNamed("CreateFileW");
    CHECK_EQ(creates.size(), 1u);
    if (creates.size() != 1) continue;
    CHECK_EQ(W32CallLines({"CreateFileW"}),
             std::vector<std::string>{"CreateFileW(\"" + W32Utf8(path) +
                                      "\", 0xc0000000, 0x0, NULL, 0x2, 0x80, NULL)"});
    const std::string handle = creates[0].result;
    std::vector<std::string> carrying;
    for (const W32CallRecord& write : W32CallsNamed("WriteFile"))
      if (write.args[2] != "0x0") carrying.push_back(write.args[0] + " " + write.args[2]);
    char size[24];
    snprintf(size, sizeof size, "0x%llx", static_cast<unsigned long long>(blob.end - blob.begin));
    std::vector<std::string> expected;
    if (blob.end != blob.begin) expected.push_back(handle + " " + size);
    CHECK_EQ(carrying, expected);
    CHECK_EQ(W32CallLines({"CloseHandle"}), std::vector<std::string>{"CloseHandle(" + handle + ")"});
    // Create, then the data, then the close.
    std::vector<std::string> order = W32CallLines({"CreateFileW", "WriteFile", "CloseHandle"});
    CHECK(order.front().substr(0, 12) == "CreateFileW(" && order.back().substr(0, 12) == "CloseHandle(");
  }
}

namespace {
BOOL ReportHalfWritten(HANDLE, LPCVOID, DWORD bytes, LPDWORD done, LPOVERLAPPED) {
  if (done) *done = bytes / 2;
  return TRUE;
}
}  // namespace

TEST(AFullDiskOrAFailedCreateLeavesNoIncompleteFile) {
  enum Fault { DiskFull, ShortWrite, CreateFails };
  for (int entry : {0, 1, 2, 3}) {  // 5001 bytes, 4096, 795 and 4097 in the fixture
    for (Fault fault : {DiskFull, ShortWrite, CreateFails}) {
      Text folder = FreshInstallFolder();
      Text path = folder + ToText(PayloadEntry(entry).destination);
      if (fault == DiskFull) W32FailCall("WriteFile", 1, ERROR_DISK_FULL, true);
      if (fault == ShortWrite) W32SwapCall("WriteFile", reinterpret_cast<void*>(ReportHalfWritten));
      if (fault == CreateFails) W32FailCall("CreateFileW", 1, ERROR_DISK_FULL, true);
      const PayloadBlob& blob = PayloadEntry(entry);
      intptr_t written = WriteBlob(path.c_str(), blob.begin, blob.end);
      W32SwapCall("WriteFile", nullptr);
      W32ClearFaults();
      std::string label = Show(entry) + "/" + Show(static_cast<int>(fault));
      CHECK_EQ(label + " " + Show(written), label + " 0");
      CHECK_EQ(label + " " + Show(FileExists(path)), label + " false");
    }
  }
}

TEST(FailingEachCallInTurnNeverPassesOffAnIncompleteFile) {
  for (int entry : {0, 2, 7}) {  // direct, buffered and empty
    const PayloadBlob& blob = PayloadEntry(entry);
    for (int nth = 1;; ++nth) {
      Text folder = FreshInstallFolder();
      Text path = folder + ToText(PayloadEntry(entry).destination);
      WriteWholeFile(path, "an earlier run's file");
      W32ClearRecord();
      W32FailNthCall(nth, ERROR_DISK_FULL, false);
      intptr_t written = WriteBlob(path.c_str(), blob.begin, blob.end);
      W32ClearFaults();
      bool injected = false;
      for (const W32CallRecord& call : W32Record()) injected = injected || call.failedByInjection;
      if (!injected) {
        CHECK_EQ(written, 1);  // every call has had its turn
        break;
      }
      std::string label = Show(entry) + "/" + Show(nth);
      if (written)
        CHECK_EQ(label + " " + Show(Contents(path) == Blob(entry)), label + " true");
      else  // refused before touching the file, or took away what it left short
        CHECK_EQ(label + " " + Show(Contents(path) == "an earlier run's file" || !FileExists(path)),
                 label + " true");
    }
  }
}
#endif
