#include "scenes.h"

#include "../platform/directory.h"
#include "../platform/launcher.h"
#include "../platform/text.h"

void UnpackBenchmarkScenes(const WCHAR* installDir) {
  static const WCHAR* const archives[2] = {WIDE("\\benchmark\\TrainSSS.vum -o"),
                                           WIDE("\\benchmark\\Absolute.vum -o")};
  for (const WCHAR* archive : archives) {
    WCHAR* archiver = JoinText(installDir, WIDE("\\7za.exe"));
    WCHAR* parameters = JoinText(WIDE(" e -y "), installDir, archive, installDir, WIDE("\\benchmark"));
    StartProgram(archiver, parameters, installDir, WaitForExit);
    FreeText(parameters);
    FreeText(archiver);
  }
  static const WCHAR* const leftovers[2] = {WIDE("\\benchmark\\TrainSSS.vum"),
                                            WIDE("\\benchmark\\Absolute.vum")};
  for (const WCHAR* leftover : leftovers) {
    WCHAR* path = JoinText(installDir, leftover);
    RemoveFile(path);
    FreeText(path);
  }
}
