// The host image's start: the layer reads its own settings and makes the
// command line from the program's arguments (brevmark-host /S "/LOG=C:\x.log"
// is the installer started with those switches), then hands over to the
// installer's entry point, which never returns.
//
//   W32LAYER_DRIVE_C        host folder that is drive C: (default: the Wine
//                           prefix's drive_c, $WINEPREFIX or ~/.wine)
//   W32LAYER_DESKTOP        Windows path of the desktop folder
//                           (default C:\users\<user>\Desktop, made when missing)
//   W32LAYER_MODULE_FOLDER  Windows path of the folder that holds the installer
//   W32LAYER_MODULE_PATH    Windows path of the program's own file, folder and
//                           name (default <module folder>\BrevmarkForMaxwell.exe);
//                           its folder overrides W32LAYER_MODULE_FOLDER
//   W32LAYER_TEMP           Windows path of the user's temporary folder
//                           (default C:\users\<user>\Temp, made when missing)
//   W32LAYER_ANSWERS        button ids for the message boxes in order, e.g. "6,1";
//                           without it the boxes are asked on the terminal
//   W32LAYER_REGISTRY       host file that keeps the per-user registry from one
//                           run to the next: read at the start (a missing file is
//                           an empty registry), written after every change; without
//                           it the registry lives in memory only. A file that is not
//                           a registry ends the run at once with exit code 3.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <sys/stat.h>

#include "../installer/sequence.h"
#include "../uninstaller/removal.h"
#include "w32control.h"

static std::string Setting(const char* name, const std::string& fallback) {
  const char* value = getenv(name);
  return value && *value ? value : fallback;
}

// A default folder of the user's profile (C:\users\<user>\<name>), made
// when missing, as a fresh Windows profile has it.
static void MakeProfileFolder(const std::string& driveC, const char* user, const char* name) {
  std::string path = driveC;
  for (const char* part : {"users", user ? user : "user", name}) {
    path += "/";
    path += part;
    mkdir(path.c_str(), 0755);
  }
}

int main(int argc, char** argv) {
  const char* home = getenv("HOME");
  std::string prefix = Setting("WINEPREFIX", std::string(home ? home : ".") + "/.wine");
  std::string driveC = Setting("W32LAYER_DRIVE_C", prefix + "/drive_c");
  mkdir(driveC.c_str(), 0755);
  W32MapDrive('C', driveC);

  const char* user = getenv("USER");
  std::string desktop =
      Setting("W32LAYER_DESKTOP", std::string("C:\\users\\") + (user ? user : "user") + "\\Desktop");
  W32SetSpecialFolder(CSIDL_DESKTOP, W32Utf16(desktop));
  W32SetSpecialFolder(CSIDL_WINDOWS, u"C:\\windows");
  W32SetSpecialFolder(CSIDL_SYSTEM, u"C:\\windows\\system32");
  if (!getenv("W32LAYER_DESKTOP")) MakeProfileFolder(driveC, user, "Desktop");
  W32SetModuleFolder(W32Utf16(Setting("W32LAYER_MODULE_FOLDER", "")));
  std::string modulePath = Setting("W32LAYER_MODULE_PATH", "");
  if (!modulePath.empty()) W32SetModuleFileName(W32Utf16(modulePath));
  std::string temp = Setting("W32LAYER_TEMP", std::string("C:\\users\\") + (user ? user : "user") + "\\Temp");
  W32SetTempFolder(W32Utf16(temp));
  if (!getenv("W32LAYER_TEMP")) MakeProfileFolder(driveC, user, "Temp");
  W32SetGuiProgram(true);  // as the Windows image is linked

  std::string answers = Setting("W32LAYER_ANSWERS", "");
  if (answers.empty()) {
    W32SetInteractiveBoxes(true);
  } else {
    std::vector<int> script;
    size_t at = 0;
    while (at < answers.size()) {
      size_t comma = answers.find(',', at);
      if (comma == std::string::npos) comma = answers.size();
      script.push_back(atoi(answers.substr(at, comma - at).c_str()));
      at = comma + 1;
    }
    W32ScriptAnswers(script);
  }
  std::string registry = Setting("W32LAYER_REGISTRY", "");
  if (!registry.empty() && !W32UseRegistryFile(registry)) {
    fprintf(stderr, "brevmark-host: %s is not a registry file of the layer\n", registry.c_str());
    return 3;
  }
  W32SetCommandLine(W32QuoteCommandLine(std::vector<std::string>(argv, argv + argc)));
  // The same start serves the host uninstaller, built with HOST_UNINSTALLER.
#ifdef HOST_UNINSTALLER
  UninstallerEntry();
#else
  InstallerEntry();
#endif
}
