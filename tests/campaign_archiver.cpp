// The campaign's archiver: stands in for 7za.exe with its command line
//
//   e -y <archive> -o<folder>          (Windows paths on drive C:)
//
// and unpacks only an archive whose bytes are exactly those of the payload's
// archive of the same name. Its members (campaign_scenes.h) go into the
// folder; exit code 0 when every member was written, 2 when the archive is
// wrong or missing or a member cannot be written, 7 for any other command line.
//
//   BREVMARK_DRIVE_C    the host folder that is drive C:
//   BREVMARK_ARCHIVES   the host folder that holds the right archives
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "campaign_scenes.h"

static bool Read(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *bytes = all.str();
  return true;
}

// "C:\a\b" as a host path under the drive's folder; "" for any other path.
static std::string HostPath(const char* windows) {
  const char* drive = getenv("BREVMARK_DRIVE_C");
  if (!drive || strncmp(windows, "C:\\", 3) != 0) return "";
  std::string path = drive;
  for (const char* at = windows + 2; *at; ++at) path.push_back(*at == '\\' ? '/' : *at);
  return path;
}

int main(int argc, char** argv) {
  if (argc != 5 || strcmp(argv[1], "e") != 0 || strcmp(argv[2], "-y") != 0 ||
      strncmp(argv[4], "-o", 2) != 0) {
    fprintf(stderr, "campaign archiver: unknown command line\n");
    return 7;
  }
  const char* references = getenv("BREVMARK_ARCHIVES");
  std::string archive = HostPath(argv[3]), folder = HostPath(argv[4] + 2);
  const char* slash = strrchr(argv[3], '\\');
  std::string name = slash ? slash + 1 : argv[3];
  std::string bytes, right;
  if (!references || archive.empty() || folder.empty() || !Read(archive, &bytes) ||
      !Read(std::string(references) + "/" + name, &right) || bytes != right) {
    fprintf(stderr, "campaign archiver: %s is not the right archive\n", argv[3]);
    return 2;
  }
  for (const auto& member : SceneMembers(name, bytes)) {
    std::ofstream out(folder + "/" + member.first, std::ios::binary | std::ios::trunc);
    out << member.second;
    out.close();
    if (!out) {
      fprintf(stderr, "campaign archiver: cannot write %s\n", member.first.c_str());
      return 2;
    }
  }
  return 0;
}
