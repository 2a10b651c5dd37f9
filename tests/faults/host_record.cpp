// The host image's record of one silent installation, for the comparison with
// the Windows test image's record under Wine (tools/campaign --windows):
// installs with "/S /LOG=<log>" onto a drive C: given as a host folder (a Wine
// prefix's drive_c, so that the archiver really runs) and prints one line per
// call that the layer recorded, "<n> <name>", in the shim's format.
//
//   brevmark_host_record <host folder of C:> <Windows path of the desktop> <Windows path of the log>
#include <stdio.h>

#include "../../installer/sequence.h"
#include "w32control.h"

namespace {
void Install() { InstallerEntry(); }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <host folder of C:> <desktop> <log>\n", argv[0]);
    return 3;
  }
  W32MapDrive('C', argv[1]);
  W32SetSpecialFolder(CSIDL_DESKTOP, W32Utf16(argv[2]));
  W32SetSpecialFolder(CSIDL_WINDOWS, u"C:\\windows");
  W32SetSpecialFolder(CSIDL_SYSTEM, u"C:\\windows\\system32");
  W32SetGuiProgram(true);
  W32SetCommandLine(W32QuoteCommandLine({"BrevmarkForMaxwell.exe", "/S", std::string("/LOG=") + argv[3]}));
  W32ClearRecord();
  int code = W32RunCatchingExit(Install);
  size_t number = 0;
  for (const W32CallRecord& call : W32Record()) printf("%zu %s\n", ++number, call.name.c_str());
  fprintf(stderr, "exit code %d\n", code);
  W32AwaitChildren();
  return code < 0 ? 100 : code;
}
