// Unpacking the benchmark scenes: both archiver runs with their exact command
// lines and working folder, one after the other, and then the deletion of the
// archives that were unpacked. A stand-in archiver (our helper program) logs
// what it was given and fails on request.
#include "../installer/scenes.h"

#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "../installer/log.h"
#include "../platform/directory.h"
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

// Writes the members of scene n into benchmark as the archiver leaves them
// (the stand-in archiver, our helper, unpacks nothing): each of its size,
// but for member `shortened`, one byte short, and member `left`, left out.
void PlantMembers(const Text& installDir, int n, int shortened = -1, int left = -1) {
  for (uint32_t m = 0; m < SceneMemberCount(n); ++m) {
    if (static_cast<int>(m) == left) continue;
    size_t size = static_cast<size_t>(SceneMemberSize(n, m)) - (static_cast<int>(m) == shortened ? 1 : 0);
    WriteWholeFile(installDir + ToText(SceneMemberDestination(n, m)), std::string(size, 'm'));
  }
}

bool MemberThere(const Text& installDir, int n, uint32_t m) {
  return FileExists(installDir + ToText(SceneMemberDestination(n, m)));
}

// An installation folder with both archives in "benchmark" and, unless told
// otherwise, the stand-in archiver as 7za.exe; with unpacked, both scenes'
// members as the archiver would leave them.
Fixture Prepare(bool withArchiver, const char* failOn, bool unpacked = true) {
  Fixture f;
  f.installDir = FreshTestFolder();
  StartServices();  // fresh heaps, listings and file writers (the log's)
  LauncherStartup();
  CreateDirectoryW((f.installDir + u"\\benchmark").c_str(), nullptr);
  WriteWholeFile(f.installDir + u"\\benchmark\\TrainSSS.vum", "7z one");
  WriteWholeFile(f.installDir + u"\\benchmark\\Absolute.vum", "7z two");
  if (unpacked)
    for (int n = 0; n < SceneCount; ++n) PlantMembers(f.installDir, n);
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

namespace {

std::vector<std::string> Names(const std::vector<W32CallRecord>& record,
                               const std::set<std::string>& wanted) {
  std::vector<std::string> names;
  for (const W32CallRecord& call : record)
    if (wanted.count(call.name)) names.push_back(call.name);
  return names;
}

std::string LogOf(const Text& installDir) {
  std::string bytes;
  ReadWholeFile(installDir + u"\\install.log", &bytes);
  return bytes;
}

}  // namespace

TEST(TheArchiverIsNotRunWhenThisInstallationDidNotWriteIt) {
  // Whatever lies under the archiver's name is not the payload's: never
  // started, nothing deleted, nothing removed (the members there are an
  // earlier installation's, or no one's).
  Fixture f = Prepare(true, "");
  CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str(), 0, false), TrainSSSSceneFailed | AbsoluteSceneFailed);
  CHECK(W32CallsNamed("CreateProcessW").empty());
  CHECK(W32CallsNamed("DeleteFileW").empty());
  CHECK(!FileExists(f.installDir + u"\\archiver.log"));
  for (int n = 0; n < SceneCount; ++n)
    for (uint32_t m = 0; m < SceneMemberCount(n); ++m) CHECK(MemberThere(f.installDir, n, m));
}

TEST(ExitCodeZeroWithAMemberMissingOrShortIsNoUnpackedScene) {
  // The archiver ends with 0, but one member of TrainSSS is missing or one
  // byte short: its archive stays, its scene is failed, and its other
  // members are removed; Absolute, complete, is unpacked as ever.
  for (bool missing : {true, false}) {
    Fixture f = Prepare(true, "", false);
    PlantMembers(f.installDir, 0, missing ? -1 : 0, missing ? 1 : -1);
    PlantMembers(f.installDir, 1);
    WriteWholeFile(f.installDir + u"\\benchmark\\notes.txt", "the user's");
    OpenLog((f.installDir + u"\\install.log").c_str());
    CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str()), TrainSSSSceneFailed);
    CloseLog();
    CHECK(FileExists(f.installDir + u"\\benchmark\\TrainSSS.vum"));
    CHECK(!FileExists(f.installDir + u"\\benchmark\\Absolute.vum"));
    for (uint32_t m = 0; m < SceneMemberCount(0); ++m) CHECK(!MemberThere(f.installDir, 0, m));
    for (uint32_t m = 0; m < SceneMemberCount(1); ++m) CHECK(MemberThere(f.installDir, 1, m));
    CHECK(FileExists(f.installDir + u"\\benchmark\\notes.txt"));
    const std::string dir = FromText(f.installDir);
    std::string log = LogOf(f.installDir);
    std::string reason = missing ? dir + "\\benchmark\\bump TrainSSS.jpg is missing)"
                                 : dir + "\\benchmark\\TrainSSS.mxs has not its 4112 bytes)";
    CHECK(log.find("scene not unpacked: " + dir + "\\benchmark\\TrainSSS.vum (archiver exit code 0, but " +
                   reason + "\r\n") != std::string::npos);
    CHECK(log.find("scene left incomplete: " + dir +
                   "\\benchmark\\TrainSSS.vum (its members are removed)\r\n") != std::string::npos);
    CHECK(log.find("scene member removed: " + dir + "\\benchmark\\" +
                   (missing ? "TrainSSS.mxs" : "bump TrainSSS.jpg")) != std::string::npos);
    CHECK(log.find("scene unpacked: " + dir + "\\benchmark\\Absolute.vum (archiver exit code 0)\r\n") !=
          std::string::npos);
    CHECK(W32OpenHandles().empty());
  }
}

TEST(AFailedUnpackRemovesThatScenesMembersAndNothingElse) {
  // The archiver fails on TrainSSS after writing part of it: every member of
  // TrainSSS's list goes, and only those: the user's file and Absolute's
  // members stay. Only names of the list are ever deleted.
  Fixture f = Prepare(true, "TrainSSS", false);
  PlantMembers(f.installDir, 0, 0, 1);  // the first cut short, the second not written
  PlantMembers(f.installDir, 1);
  WriteWholeFile(f.installDir + u"\\benchmark\\TrainSSS.mxs.bak", "the user's");
  CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str()), TrainSSSSceneFailed);
  const std::string dir = FromText(f.installDir);
  CHECK_EQ(W32CallLines({"DeleteFileW"}),
           (std::vector<std::string>{"DeleteFileW(\"" + dir + "\\benchmark\\TrainSSS.mxs\")",
                                     "DeleteFileW(\"" + dir + "\\benchmark\\bump TrainSSS.jpg\")",
                                     "DeleteFileW(\"" + dir + "\\benchmark\\Absolute.vum\")"}));
  for (uint32_t m = 0; m < SceneMemberCount(0); ++m) CHECK(!MemberThere(f.installDir, 0, m));
  for (uint32_t m = 0; m < SceneMemberCount(1); ++m) CHECK(MemberThere(f.installDir, 1, m));
  CHECK(FileExists(f.installDir + u"\\benchmark\\TrainSSS.mxs.bak"));
  CHECK(FileExists(f.installDir + u"\\benchmark\\TrainSSS.vum"));
}

TEST(AMemberThatCannotBeRemovedIsLoggedWithTheReason) {
  Fixture f = Prepare(true, "TrainSSS");
  OpenLog((f.installDir + u"\\install.log").c_str());
  W32FailCall("DeleteFileW", 1, ERROR_ACCESS_DENIED, false);
  CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str()), TrainSSSSceneFailed);
  W32ClearFaults();
  CloseLog();
  const std::string dir = FromText(f.installDir);
  std::string log = LogOf(f.installDir);
  CHECK(log.find("scene member not removed: " + dir +
                 "\\benchmark\\TrainSSS.mxs (error 5: Access is denied.)\r\n") != std::string::npos);
  CHECK(log.find("scene member removed: " + dir + "\\benchmark\\bump TrainSSS.jpg\r\n") != std::string::npos);
  CHECK(MemberThere(f.installDir, 0, 0));
  CHECK(!MemberThere(f.installDir, 0, 1));
}

TEST(TheArchiverRunsInAJobThatEndsWithTheInstaller) {
  // Started suspended, put into a job that kills on close, resumed, waited
  // for; the job closed after the wait.
  Fixture f = Prepare(true, "");
  CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str()), 0u);
  std::vector<std::string> order =
      Names(W32Record(), {"CreateProcessW", "CreateJobObjectW", "SetInformationJobObject",
                          "AssignProcessToJobObject", "ResumeThread", "WaitForSingleObject"});
  std::vector<std::string> once = {"CreateProcessW",           "CreateJobObjectW", "SetInformationJobObject",
                                   "AssignProcessToJobObject", "ResumeThread",     "WaitForSingleObject"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  CHECK_EQ(order, twice);
  for (const W32CallRecord& call : W32CallsNamed("CreateProcessW"))
    CHECK_EQ(call.args.at(5), "0x24");  // NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED
  CHECK_EQ(LaunchJobError, 0u);
  CHECK(W32OpenHandles().empty());  // the jobs closed too
}

TEST(AJobCallThatFailsStillUnpacksAndSaysSo) {
  // Without its job the archiver runs all the same (a scene is worth more
  // than the guard against an orphan), and the log says so; one that cannot
  // be resumed is ended and its scene fails.
  struct Case {
    const char* call;
    DWORD error;
  } cases[] = {{"CreateJobObjectW", ERROR_NOT_ENOUGH_MEMORY},
               {"SetInformationJobObject", ERROR_INVALID_PARAMETER},
               {"AssignProcessToJobObject", ERROR_ACCESS_DENIED}};
  for (const Case& c : cases) {
    Fixture f = Prepare(true, "");
    OpenLog((f.installDir + u"\\install.log").c_str());
    W32FailCall(c.call, 1, c.error, false);
    CHECK_EQ(std::string(c.call) + " " + std::to_string(UnpackBenchmarkScenes(f.installDir.c_str())),
             std::string(c.call) + " 0");
    W32ClearFaults();
    CloseLog();
    CHECK_EQ(W32CallsNamed("ResumeThread").size(), 2u);
    CHECK(LogOf(f.installDir)
              .find("archiver run without a job: " + FromText(f.installDir) +
                    "\\benchmark\\TrainSSS.vum (it would outlive a killed installer) (error " +
                    std::to_string(c.error)) != std::string::npos);
    CHECK(W32OpenHandles().empty());
  }
  Fixture f = Prepare(true, "");
  W32FailCall("ResumeThread", 1, ERROR_INVALID_HANDLE, false);
  CHECK_EQ(UnpackBenchmarkScenes(f.installDir.c_str()), TrainSSSSceneFailed);
  W32ClearFaults();
  W32AwaitChildren();
  CHECK_EQ(W32CallsNamed("TerminateProcess").size(), 1u);  // ended, never run
  CHECK(FileExists(f.installDir + u"\\benchmark\\TrainSSS.vum"));
  CHECK(!FileExists(f.installDir + u"\\benchmark\\Absolute.vum"));
  // The stand-in of the first scene never ran: only the second's line.
  CHECK_EQ(HostFile(f.log), Runs(f.installDir, "Absolute.vum") + "|" + W32HostPath(f.installDir) + "\n");
  CHECK(W32OpenHandles().empty());
}

TEST(AKilledInstallerLeavesNoArchiverRunning) {
  // An "installer" (a child process of this test) runs an archiver that
  // notes its id and sleeps; the installer is killed with SIGKILL; the
  // archiver must end with it, and no longer be there.
  Text folder = FreshTestFolder();
  Text archiver = folder + u"\\7za.exe";
  WriteWholeFile(archiver,
                 "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid.tmp\"\n"
                 "mv \"$(dirname \"$0\")/pid.tmp\" \"$(dirname \"$0\")/pid\"\nexec sleep 60\n");
  std::string pidFile = W32HostPath(folder) + "/pid";
  fflush(nullptr);
  pid_t installer = fork();
  if (installer == 0) {
    RunProgram(archiver.c_str(), u" e", folder.c_str(), NoShellFallback | EndWithCaller);
    _exit(0);
  }
  std::string pid;
  for (int i = 0; i < 1000 && pid.empty(); ++i) {
    pid = HostFile(pidFile);
    timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
  }
  CHECK(!pid.empty());
  kill(installer, SIGKILL);
  int status;
  waitpid(installer, &status, 0);
  pid_t sleeper = atoi(pid.c_str());
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    // Gone, or a zombie that no one has reaped yet: not running either way.
    std::string stat = HostFile("/proc/" + std::to_string(sleeper) + "/stat");
    gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
  }
  CHECK(gone);
  if (!gone && sleeper > 0) kill(sleeper, SIGKILL);
}
