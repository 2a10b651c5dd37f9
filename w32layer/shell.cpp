// The shell: special folders as item-ID lists, their paths, the task
// allocator that releases the lists, and ShellExecuteExW.
//
// ShellExecuteExW starts a program for real, as CreateProcessW does (a host
// program directly, a Windows image under Wine), with its parameters and in
// the folder given, and hands back its process when asked: the caller can
// wait for it and read its exit code. A program file that cannot be started
// fails with ERROR_BAD_EXE_FORMAT. There is no desktop shell behind the layer
// to open a document or a folder (whatever its name) with: those are only
// recorded as opened (tests read that, or put a hook of their own in place),
// and no process is handed back, as Windows does when the shell started none.
#include <mutex>
#include <sys/stat.h>

#include "w32internal.h"

namespace {

const DWORD itemListMagic = 0x4C444950;                                                     // "PIDL"
HINSTANCE const shellSucceeded = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(33));    // above 32
HINSTANCE const shellFileNotFound = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(2));  // SE_ERR_FNF
HINSTANCE const shellBadFormat = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(11));  // ERROR_BAD_FORMAT

// Our item-ID list: opaque to callers, who only hand it back.
struct ItemList {
  DWORD magic;
  std::u16string path;
};

std::mutex shellLock;
std::vector<ItemList*> outstanding;
std::vector<W32ShellOpen> opens;
W32ShellHook hook = nullptr;

ItemList* Known(const void* list) {
  for (ItemList* item : outstanding)
    if (item == list && item->magic == itemListMagic) return item;
  return nullptr;
}

HRESULT SHGetSpecialFolderLocationImpl(HWND, int csidl, LPITEMIDLIST* list) {
  if (!list) return E_INVALIDARG;
  *list = nullptr;
  std::u16string path;
  if (!W32SpecialFolder(csidl, &path)) return E_FAIL;
  ItemList* item = new ItemList{itemListMagic, path};
  std::lock_guard<std::mutex> hold(shellLock);
  outstanding.push_back(item);
  *list = reinterpret_cast<LPITEMIDLIST>(item);
  return S_OK;
}

// Writes the path and a NUL, MAX_PATH characters at most; a longer path fails
// and leaves the empty text.
BOOL SHGetPathFromIDListWImpl(LPCITEMIDLIST list, LPWSTR path) {
  if (!path) return FALSE;
  std::lock_guard<std::mutex> hold(shellLock);
  ItemList* item = Known(list);
  if (!item || item->path.size() >= MAX_PATH) {
    path[0] = 0;
    return FALSE;
  }
  for (size_t i = 0; i < item->path.size(); ++i) path[i] = item->path[i];
  path[item->path.size()] = 0;
  return TRUE;
}

void CoTaskMemFreeImpl(LPVOID memory) {
  std::lock_guard<std::mutex> hold(shellLock);
  for (size_t i = 0; i < outstanding.size(); ++i) {
    if (outstanding[i] == memory) {
      delete outstanding[i];
      outstanding.erase(outstanding.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  }
}

bool Exists(const std::u16string& windowsPath) {
  std::string host = W32HostPath(windowsPath);
  struct stat info;
  return !host.empty() && stat(host.c_str(), &info) == 0;
}

bool IsFolder(const std::u16string& windowsPath) {
  std::string host = W32HostPath(windowsPath);
  struct stat info;
  return !host.empty() && stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

BOOL ShellExecuteExWImpl(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    W32SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  W32ShellHook chosen;
  {
    std::lock_guard<std::mutex> hold(shellLock);
    chosen = hook;
  }
  if (chosen) return chosen(info);
  info->hProcess = nullptr;
  // A relative target is looked for in the folder given, else the current one.
  std::u16string file = W32Text(info->lpFile);
  std::u16string base =
      info->lpDirectory && info->lpDirectory[0] ? W32Text(info->lpDirectory) : W32CurrentDirectory();
  bool relative = !(file.size() >= 2 && file[1] == u':') && !(!file.empty() && file[0] == u'\\');
  std::u16string target = relative && !file.empty() ? base + u"\\" + file : file;
  if (file.empty() || !Exists(target)) {
    info->hInstApp = shellFileNotFound;
    W32SetError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::u16string full = W32FullPath(target);
  std::u16string extension = full.substr(full.size() < 4 ? 0 : full.size() - 4);
  for (char16_t& c : extension) c = W32UpperCase(c);
  // A folder is opened as a folder whatever its name ends with, as Explorer
  // opens "7za.exe" when that is a folder.
  if ((extension == u".EXE" || extension == u".COM") && !IsFolder(full)) {
    PROCESS_INFORMATION started;
    std::u16string line = u"\"" + full + u"\"";
    if (info->lpParameters && info->lpParameters[0]) line += u" " + W32Text(info->lpParameters);
    if (!W32IsStartable(full)) {
      info->hInstApp = shellBadFormat;
      W32SetError(ERROR_BAD_EXE_FORMAT);
      return FALSE;
    }
    std::u16string folder = W32FullPath(base);
    if (!W32StartFoundProgram(full, line, folder, &started)) {
      info->hInstApp = shellFileNotFound;
      return FALSE;  // the error code is set
    }
    W32CloseHandleEntry(started.hThread);
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
      info->hProcess = started.hProcess;
    else
      W32CloseHandleEntry(started.hProcess);
  }
  {
    std::lock_guard<std::mutex> hold(shellLock);
    opens.push_back(W32ShellOpen{W32Text(info->lpVerb), file, W32Text(info->lpParameters),
                                 W32Text(info->lpDirectory), info->nShow});
  }
  info->hInstApp = shellSucceeded;
  return TRUE;
}

void Forget() {
  std::lock_guard<std::mutex> hold(shellLock);
  for (ItemList* item : outstanding) delete item;
  outstanding.clear();
  opens.clear();
  hook = nullptr;
}
int registered = W32OnReset(Forget);

}  // namespace

std::vector<W32ShellOpen> W32ShellOpens() {
  std::lock_guard<std::mutex> hold(shellLock);
  return opens;
}

void W32SetShellHook(W32ShellHook chosen) {
  std::lock_guard<std::mutex> hold(shellLock);
  hook = chosen;
}

size_t W32OutstandingItemLists() {
  std::lock_guard<std::mutex> hold(shellLock);
  return outstanding.size();
}

HRESULT WINAPI SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* list) {
  return W32Invoke("SHGetSpecialFolderLocation", SHGetSpecialFolderLocationImpl, E_FAIL, owner, csidl, list);
}

BOOL WINAPI SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path) {
  return W32Invoke("SHGetPathFromIDListW", SHGetPathFromIDListWImpl, FALSE, list, path);
}

void WINAPI CoTaskMemFree(LPVOID memory) { W32InvokeVoid("CoTaskMemFree", CoTaskMemFreeImpl, memory); }

BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  return W32Invoke("ShellExecuteExW", ShellExecuteExWImpl, FALSE, info);
}
