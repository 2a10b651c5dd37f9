// Unpacking the benchmark scenes: both archiver runs with their exact command
// lines and working folder, one after the other, and then the deletion of the
// archives that were unpacked. A stand-in archiver (our helper program) logs
// what it was given and fails on request.
#include "../installer/scenes.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "../platform/frame.h"
#include "../platform/launcher.h"
#include "check.h"
#include "w32internal.h"  // the handle table and the record's formatting

namespace {

struct Fixture {
  Text installDir;
  std::string log;  // host path of the archiver's log
};

std::string HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// An installation folder with both archives in "benchmark" and, unless told
// otherwise, the stand-in archiver as 7za.exe.
Fixture Prepare(bool withArchiver, const char* failOn) {
  Fixture f;
  f.installDir = FreshTestFolder();
  if (ProcessHeap) HeapDestroy(ProcessHeap);
  if (TextHeap) HeapDestroy(TextHeap);
  ProcessHeap = HeapCreate(0, 0x1000, 0);
  TextHeap = HeapCreate(0, 0x1000, 0);
  LauncherStartup();
  CreateDirectoryW((f.installDir + u"\\benchmark").c_str(), nullptr);
  WriteWholeFile(f.installDir + u"\\benchmark\\TrainSSS.vum", "7z one");
  WriteWholeFile(f.installDir + u"\\benchmark\\Absolute.vum", "7z two");
  if (withArchiver) {
    Text archiver = f.installDir + u"\\7za.exe";
    WriteWholeFile(archiver, HostFile(CHILD_HELPER));
    chmod(W32HostPath(archiver).c_str(), 0755);
  }
  f.log = W32HostPath(f.installDir) + "/archiver.log";
  setenv("BREVMARK_CHILD_LOG", f.log.c_str(), 1);
  setenv("BREVMARK_CHILD_FAIL", failOn, 1);
  W32ClearRecord();
  return f;
}

std::string Runs(const Text& installDir, const char* archive) {
  std::string dir = FromText(installDir);
  return "\"" + dir + "\\7za.exe\"  e -y " + dir + "\\benchmark\\" + archive + " -o" + dir + "\\benchmark";
}

}  // namespace

TEST(BothScenesAreUnpackedInTurnThenTheArchivesDeleted) {
  Fixture f = Prepare(true, "");
  CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str()), 0u);
  const std::string dir = FromText(f.installDir);
  std::vector<std::string> calls = W32CallLines({"CreateProcessW", "WaitForSingleObject", "DeleteFileW"});
  CHECK_EQ(calls.size(), 6u);
  if (calls.size() == 6) {
    CHECK(calls[0].find("\"" + Runs(f.installDir, "TrainSSS.vum") + "\"") != std::string::npos);
    CHECK(calls[1].rfind("WaitForSingleObject(", 0) == 0);
    CHECK(calls[2].find("\"" + Runs(f.installDir, "Absolute.vum") + "\"") != std::string::npos);
    CHECK(calls[3].rfind("WaitForSingleObject(", 0) == 0);
    CHECK_EQ(calls[4], "DeleteFileW(\"" + dir + "\\benchmark\\TrainSSS.vum\")");
    CHECK_EQ(calls[5], "DeleteFileW(\"" + dir + "\\benchmark\\Absolute.vum\")");
  }
  for (const W32CallRecord& call : W32CallsNamed("CreateProcessW")) {
    CHECK_EQ(call.args.at(7), "\"" + dir + "\"");  // the working folder
    CHECK(call.args.at(8).find("dwFlags=0x1,") != std::string::npos);
  }
  // The archiver itself saw these command lines, in this order, in InstallDir.
  const std::string host = W32HostPath(f.installDir);
  CHECK_EQ(HostFile(f.log), Runs(f.installDir, "TrainSSS.vum") + "|" + host + "\n" +
                                Runs(f.installDir, "Absolute.vum") + "|" + host + "\n");
  CHECK(!FileExists(f.installDir + u"\\benchmark\\TrainSSS.vum"));
  CHECK(!FileExists(f.installDir + u"\\benchmark\\Absolute.vum"));
  // Every process handle has been closed, and the launcher kept no record.
  CHECK(W32OpenHandles().empty());
  CHECK(ProgramRecords() == nullptr);
}

TEST(AFailedUnpackingKeepsItsArchive) {
  struct Case {
    const char* failOn;
    uint32_t failed;
    bool trainKept, absoluteKept;
  } cases[] = {
      {"Absolute", AbsoluteSceneFailed, false, true},
      {"TrainSSS", TrainSSSSceneFailed, true, false},
      {" e -y ", TrainSSSSceneFailed | AbsoluteSceneFailed, true, true},
  };
  for (const Case& c : cases) {
    Fixture f = Prepare(true, c.failOn);
    CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str()), c.failed);
    CHECK_EQ(W32CallsNamed("CreateProcessW").size(), 2u);  // the second run follows a failed first
    CHECK_EQ(FileExists(f.installDir + u"\\benchmark\\TrainSSS.vum"), c.trainKept);
    CHECK_EQ(FileExists(f.installDir + u"\\benchmark\\Absolute.vum"), c.absoluteKept);
    CHECK(W32OpenHandles().empty());
  }
}

TEST(AMissingArchiverDeletesNothing) {
  Fixture f = Prepare(false, "");
  CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str()), TrainSSSSceneFailed | AbsoluteSceneFailed);
  CHECK_EQ(W32CallsNamed("CreateProcessW").size(), 2u);
  CHECK(W32CallsNamed("ShellExecuteExW").empty());  // the archiver is a program or nothing
  CHECK(W32CallsNamed("WaitForSingleObject").empty());
  CHECK(W32CallsNamed("DeleteFileW").empty());
  CHECK(FileExists(f.installDir + u"\\benchmark\\TrainSSS.vum"));
  CHECK(FileExists(f.installDir + u"\\benchmark\\Absolute.vum"));
}

TEST(WhatBearsTheArchiversNameButIsNoProgramIsNeverOpened) {
  // A folder, or a file that is no program, named 7za.exe: CreateProcessW
  // refuses it and the shell, which would open it (a folder in Explorer, for
  // as long as the window stays) is not asked. Both scenes count as failed.
  for (bool folder : {true, false}) {
    Fixture f = Prepare(false, "");
    if (folder)
      CreateDirectoryW((f.installDir + u"\\7za.exe").c_str(), nullptr);
    else
      WriteWholeFile(f.installDir + u"\\7za.exe", "not a program");
    CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str()), TrainSSSSceneFailed | AbsoluteSceneFailed);
    CHECK_EQ(W32CallsNamed("CreateProcessW").size(), 2u);
    CHECK(W32CallsNamed("ShellExecuteExW").empty());
    CHECK(W32ShellOpens().empty());
    CHECK(W32CallsNamed("DeleteFileW").empty());
    CHECK(W32OpenHandles().empty());
  }
}

TEST(AnArchiveThatWasNotWrittenIsNotUnpacked) {
  // Whatever lies under the name of an archive that this installation could
  // not write (an earlier one's, say) is not this installation's: left alone.
  Fixture f = Prepare(true, "");
  CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str(), TrainSSSSceneFailed), TrainSSSSceneFailed);
  std::vector<W32CallRecord> runs = W32CallsNamed("CreateProcessW");
  CHECK_EQ(runs.size(), 1u);
  if (runs.size() == 1) CHECK_EQ(runs[0].args.at(1), "\"" + Runs(f.installDir, "Absolute.vum") + "\"");
  CHECK_EQ(W32CallLines({"DeleteFileW"}), std::vector<std::string>{"DeleteFileW(\"" + FromText(f.installDir) +
                                                                   "\\benchmark\\Absolute.vum\")"});
  CHECK(FileExists(f.installDir + u"\\benchmark\\TrainSSS.vum"));
}

TEST(ACommandLineThatCannotBeMadeStartsNothing) {
  // Without its texts the archiver would run on no archive, and end well.
  for (int nth : {1, 2}) {
    Fixture f = Prepare(true, "");
    W32FailCall("HeapAlloc", nth, ERROR_NOT_ENOUGH_MEMORY, false);  // the first run's path or parameters
    CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str()), TrainSSSSceneFailed);
    W32ClearFaults();
    std::vector<W32CallRecord> runs = W32CallsNamed("CreateProcessW");
    CHECK(runs.size() == 1 && runs[0].args.at(1) == "\"" + Runs(f.installDir, "Absolute.vum") + "\"");
    CHECK(FileExists(f.installDir + u"\\benchmark\\TrainSSS.vum"));
    CHECK(W32OpenHandles().empty());
  }
}

TEST(AWaitThatFailsIsNoEndAndKeepsTheArchive) {
  // The first run's wait fails: that run may still be unpacking, so its
  // scene is not counted as unpacked and its archive is not deleted.
  Fixture f = Prepare(true, "");
  W32FailCall("WaitForSingleObject", 1, ERROR_INVALID_HANDLE, false);
  CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str()), TrainSSSSceneFailed);
  W32ClearFaults();
  W32AwaitChildren();
  CHECK(W32CallsNamed("GetExitCodeProcess").size() == 1u);  // the second run's only
  CHECK(FileExists(f.installDir + u"\\benchmark\\TrainSSS.vum"));
  CHECK(!FileExists(f.installDir + u"\\benchmark\\Absolute.vum"));
  CHECK(W32OpenHandles().empty());
}
