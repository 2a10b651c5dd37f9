// What the campaign's archiver unpacks from a scene archive, shared by the
// archiver and the campaign that checks its work: two members per archive,
// the first holding the archive's own bytes, the second a name with a blank.
#pragma once

#include <string>
#include <utility>
#include <vector>

// "TrainSSS.vum" and its bytes give "TrainSSS.mxs" and "bump TrainSSS.jpg".
inline std::vector<std::pair<std::string, std::string>> SceneMembers(const std::string& archive,
                                                                     const std::string& bytes) {
  std::string stem = archive.substr(0, archive.rfind('.'));
  return {{stem + ".mxs", "scene " + stem + "\n" + bytes},
          {"bump " + stem + ".jpg", "texture of " + stem + "\n"}};
}
