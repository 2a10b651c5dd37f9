// The layer's own settings: which host folder each drive letter stands for,
// the current folder, the special folders of the shell, the installer's own
// folder, its own file, the user's temporary folder and how message boxes
// are answered. Also the mapping of Windows
// paths onto host paths, with Windows' case-insensitive names.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

#include "w32internal.h"

namespace {

std::recursive_mutex settingsLock;
std::map<char, std::string> drives;
std::map<int, std::u16string> specialFolders;
std::u16string currentDirectory = u"C:\\";
std::u16string moduleFolder;
std::u16string moduleName = W32DefaultProgramName;
std::u16string tempFolder;  // empty: the user's default
std::vector<int> answers;
size_t nextAnswer = 0;
bool interactive = false;
W32BoxHook boxHook = nullptr;
// Parts of the layer register at static initialisation, in any order.
std::vector<void (*)()>& ResetHooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (W32UpperCase(a[i]) != W32UpperCase(b[i])) return false;
  return true;
}

char DriveLetter(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char>(c - 32);
  if (c >= u'A' && c <= u'Z') return static_cast<char>(c);
  return 0;
}

// Windows drops trailing dots and blanks from the last name of a path (one
// that ends in a backslash keeps them); the names before it keep theirs.
std::u16string Trimmed(const std::u16string& name) {
  if (name == u"." || name == u"..") return name;
  size_t end = name.size();
  while (end > 0 && (name[end - 1] == u'.' || name[end - 1] == u' ')) --end;
  return name.substr(0, end);
}

}  // namespace

int W32OnReset(void (*hook)()) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  ResetHooks().push_back(hook);
  return static_cast<int>(ResetHooks().size());
}

void W32ResetLayer() {
  {
    std::lock_guard<std::recursive_mutex> hold(settingsLock);
    drives.clear();
    specialFolders.clear();
    currentDirectory = u"C:\\";
    moduleFolder.clear();
    moduleName = W32DefaultProgramName;
    tempFolder.clear();
    answers.clear();
    nextAnswer = 0;
    interactive = false;
    boxHook = nullptr;
  }
  std::vector<void (*)()> hooks;
  {
    std::lock_guard<std::recursive_mutex> hold(settingsLock);
    hooks = ResetHooks();
  }
  for (void (*hook)() : hooks) hook();
  W32ResetHandles();
  W32ClearFaults();
  W32ClearRecord();
  W32SetError(0);
}

void W32MapDrive(char letter, const std::string& hostFolder) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  std::string folder = hostFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  drives[DriveLetter(static_cast<char16_t>(letter))] = folder;
}

std::string W32DriveFolder(char letter) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  auto found = drives.find(DriveLetter(static_cast<char16_t>(letter)));
  return found == drives.end() ? std::string() : found->second;
}

void W32SetSpecialFolder(int csidl, const std::u16string& windowsPath) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  if (windowsPath.empty())
    specialFolders.erase(csidl);
  else
    specialFolders[csidl] = windowsPath;
}

bool W32SpecialFolder(int csidl, std::u16string* windowsPath) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  auto found = specialFolders.find(csidl);
  if (found == specialFolders.end()) return false;
  *windowsPath = found->second;
  return true;
}

void W32SetModuleFolder(const std::u16string& windowsPath) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  moduleFolder = windowsPath;
}

std::u16string W32ModuleFolder() {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  return moduleFolder;
}

void W32SetModuleFileName(const std::u16string& windowsPath) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  size_t separator = windowsPath.rfind(u'\\');
  if (separator == std::u16string::npos) {
    moduleFolder.clear();
    moduleName = windowsPath;
    return;
  }
  // A file at a drive root keeps the root's backslash in its folder.
  moduleFolder = windowsPath.substr(0, separator == 2 ? 3 : separator);
  moduleName = windowsPath.substr(separator + 1);
}

std::u16string W32ModuleFileName() {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  std::u16string folder = moduleFolder.empty() ? u"C:\\" : moduleFolder;
  if (folder.back() != u'\\') folder += u'\\';
  return folder + moduleName;
}

void W32SetTempFolder(const std::u16string& windowsPath) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  tempFolder = windowsPath;
  if (!tempFolder.empty() && tempFolder.back() != u'\\') tempFolder += u'\\';
}

std::u16string W32TempFolder() {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  if (!tempFolder.empty()) return tempFolder;
  const char* user = getenv("USER");
  return u"C:\\users\\" + W32Utf16(user ? user : "user") + u"\\Temp\\";
}

void W32ScriptAnswers(const std::vector<int>& script) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  answers = script;
  nextAnswer = 0;
}

bool W32NextScriptedAnswer(int* answer) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  if (nextAnswer >= answers.size()) return false;
  *answer = answers[nextAnswer++];
  return true;
}

void W32SetInteractiveBoxes(bool on) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  interactive = on;
}

bool W32InteractiveBoxes() {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  return interactive;
}

void W32SetBoxHook(W32BoxHook hook) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  boxHook = hook;
}

W32BoxHook W32CurrentBoxHook() {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  return boxHook;
}

std::u16string W32CurrentDirectory() {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  return currentDirectory;
}

void W32SetCurrentDirectoryPath(const std::u16string& windowsFolder) {
  std::lock_guard<std::recursive_mutex> hold(settingsLock);
  currentDirectory = windowsFolder;
}

std::u16string W32FullPath(const std::u16string& path) {
  std::u16string text = path;
  for (char16_t& c : text)
    if (c == u'/') c = u'\\';
  if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') return std::u16string();  // no UNC
  std::u16string current = W32CurrentDirectory();
  char drive = DriveLetter(current.empty() ? u'C' : current[0]);
  std::u16string rest;
  if (text.size() >= 2 && DriveLetter(text[0]) && text[1] == u':') {
    char named = DriveLetter(text[0]);
    if (text.size() >= 3 && text[2] == u'\\')
      rest = text.substr(2);
    else if (named == drive)
      rest = current.substr(2) + u"\\" + text.substr(2);
    else
      rest = u"\\" + text.substr(2);
    drive = named;
  } else if (!text.empty() && text[0] == u'\\') {
    rest = text;
  } else {
    rest = current.substr(2) + u"\\" + text;
  }
  std::vector<std::u16string> names;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(u'\\', start);
    if (end == std::u16string::npos) end = rest.size();
    std::u16string name = rest.substr(start, end - start);
    if (end == rest.size()) name = Trimmed(name);
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != u".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::u16string full;
  full.push_back(static_cast<char16_t>(drive));
  full += u":";
  for (const std::u16string& name : names) full += u"\\" + name;
  if (names.empty()) full += u"\\";
  return full;
}

std::string W32HostPath(const std::u16string& windowsPath) {
  return W32HostPathOfFull(W32FullPath(windowsPath));
}

// Made full once: a second pass would take dots and blanks from a name that
// was not the last one of the path as given ("C:\dir. \").
std::string W32HostPathOfFull(const std::u16string& full) {
  if (full.empty()) return std::string();
  std::string host = W32DriveFolder(static_cast<char>(full[0]));
  if (host.empty()) return std::string();
  size_t start = 3;
  while (start < full.size()) {
    size_t end = full.find(u'\\', start);
    if (end == std::u16string::npos) end = full.size();
    std::u16string name = full.substr(start, end - start);
    std::string chosen = W32Utf8(name);
    if (DIR* dir = opendir(host.c_str())) {
      std::string exact;
      while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, chosen.c_str()) == 0) {
          exact = entry->d_name;
          break;
        }
        if (exact.empty() && SameName(W32Utf16(entry->d_name), name)) exact = entry->d_name;
      }
      closedir(dir);
      if (!exact.empty()) chosen = exact;
    }
    host += "/" + chosen;
    start = end + 1;
  }
  return host;
}
