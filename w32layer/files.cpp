// Files and folders with Windows' semantics over POSIX: access rights and
// share modes checked by the layer itself (the tests run as root, to whom the
// host grants everything), every creation disposition with the error codes
// that Windows sets, searches with Windows' wildcard rules, and DOS attributes
// kept where Wine keeps them on Linux, so that one host folder means the same
// to both:
//   - hidden and system: the extended attribute "user.DOSATTRIB", as hex text
//     ("0x2"); a name that begins with a dot counts as hidden as well;
//   - read-only: the owner lacks write permission;
//   - archive: every plain file; directory: every folder.
// The image of a running program (the layer's own file, a child's) can be
// renamed but not deleted, as on Windows.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "w32internal.h"

namespace {

const char dosAttributeName[] = "user.DOSATTRIB";
const DWORD keptInExtendedAttribute = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
const DWORD settableAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
const DWORD errorNegativeSeek = 131;
const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ---- names

char16_t Fold(char16_t c) { return W32UpperCase(c); }

bool SameText(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool LessText(const std::u16string& a, const std::u16string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (Fold(a[i]) != Fold(b[i])) return Fold(a[i]) < Fold(b[i]);
  return a.size() < b.size();
}

std::string LastName(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

std::string ParentOf(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

// ---- where a Windows path leads

enum Found { Missing, MissingFolder, PlainFile, Folder };

struct Place {
  std::string host;  // empty when the path names no mapped drive
  bool isRoot;
  struct stat info;
  Found found;
};

bool IsFolder(const std::string& host) {
  struct stat info;
  return stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Place Locate(const WCHAR* path) {
  Place place;
  memset(&place.info, 0, sizeof place.info);
  place.isRoot = false;
  std::u16string text = W32Text(path);
  std::u16string full = text.empty() ? std::u16string() : W32FullPath(text);
  place.host = W32HostPathOfFull(full);
  if (place.host.empty()) {
    place.found = MissingFolder;
    return place;
  }
  place.isRoot = full.size() == 3;
  if (stat(place.host.c_str(), &place.info) == 0) {
    place.found = S_ISDIR(place.info.st_mode) ? Folder : PlainFile;
    return place;
  }
  place.found = place.isRoot || IsFolder(ParentOf(place.host)) ? Missing : MissingFolder;
  return place;
}

// The error for a path that leads nowhere: its folder is missing, or only the
// last name is.
DWORD NotFound(const Place& place) {
  return place.found == MissingFolder ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
}

// ---- DOS attributes

DWORD ReadAttributes(const std::string& host, const struct stat& info) {
  DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(info.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  std::string name = LastName(host);
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  char text[32];
  ssize_t length = getxattr(host.c_str(), dosAttributeName, text, sizeof text - 1);
  if (length > 0) {
    text[length] = 0;
    attributes |= static_cast<DWORD>(strtoul(text, nullptr, 16)) & keptInExtendedAttribute;
  }
  return attributes;
}

// Hidden and system go to the extended attribute (removed when neither is
// set), read-only to the owner's write permission.
bool StoreAttributes(const std::string& host, DWORD attributes) {
  struct stat info;
  if (stat(host.c_str(), &info) != 0) return false;
  DWORD kept = attributes & keptInExtendedAttribute;
  if (kept) {
    char text[16];
    int length = snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(kept));
    if (setxattr(host.c_str(), dosAttributeName, text, static_cast<size_t>(length), 0) != 0) return false;
  } else if (removexattr(host.c_str(), dosAttributeName) != 0 && errno != ENODATA) {
    return false;
  }
  mode_t mode = info.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(0222);
  else
    mode |= S_IWUSR;
  return chmod(host.c_str(), mode) == 0;
}

FILETIME FileTimeOf(const struct timespec& time) {
  // 100-nanosecond steps since 1601-01-01.
  uint64_t ticks = (static_cast<uint64_t>(time.tv_sec) + 11644473600ull) * 10000000ull +
                   static_cast<uint64_t>(time.tv_nsec) / 100;
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(ticks);
  result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return result;
}

DWORD ErrorOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

// ---- open files, for the share modes

struct FileObject {
  W32Object base;  // first, so that the handle table's object is the file
  int descriptor;
  DWORD access;
  DWORD share;
  dev_t device;
  ino_t node;
};

std::mutex openLock;
std::vector<FileObject*> openFiles;

bool Reads(DWORD access) { return access & (GENERIC_READ | 0x1u); }    // FILE_READ_DATA
bool Writes(DWORD access) { return access & (GENERIC_WRITE | 0x6u); }  // FILE_WRITE_DATA, APPEND
bool Deletes(DWORD access) { return access & 0x10000u; }               // DELETE

// Whether an open of (access, share) may join the opens already on the file;
// deleting counts as an open for DELETE access.
bool SharingAllows(const struct stat& info, DWORD access, DWORD share) {
  std::lock_guard<std::mutex> hold(openLock);
  for (FileObject* open : openFiles) {
    if (open->device != info.st_dev || open->node != info.st_ino) continue;
    if (Reads(access) && !(open->share & FILE_SHARE_READ)) return false;
    if (Writes(access) && !(open->share & FILE_SHARE_WRITE)) return false;
    if (Deletes(access) && !(open->share & FILE_SHARE_DELETE)) return false;
    if (Reads(open->access) && !(share & FILE_SHARE_READ)) return false;
    if (Writes(open->access) && !(share & FILE_SHARE_WRITE)) return false;
    if (Deletes(open->access) && !(share & FILE_SHARE_DELETE)) return false;
  }
  return true;
}

// Whether any handle of the layer has the file open, whatever its share mode.
bool HeldOpen(const struct stat& info) {
  std::lock_guard<std::mutex> hold(openLock);
  for (FileObject* open : openFiles)
    if (open->device == info.st_dev && open->node == info.st_ino) return true;
  return false;
}

bool IsRunningImage(const struct stat& info) {
  return W32IsRunningImage(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
}

void DestroyFile(W32Object* object) {
  FileObject* file = reinterpret_cast<FileObject*>(object);
  {
    std::lock_guard<std::mutex> hold(openLock);
    openFiles.erase(std::remove(openFiles.begin(), openFiles.end(), file), openFiles.end());
  }
  close(file->descriptor);
  delete file;
}

BOOL ReadFromFile(W32Object* object, void* buffer, DWORD bytes, DWORD* done) {
  FileObject* file = reinterpret_cast<FileObject*>(object);
  if (!Reads(file->access)) {
    W32SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD total = 0;
  while (total < bytes) {
    ssize_t got = read(file->descriptor, static_cast<char*>(buffer) + total, bytes - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (done) *done = total;
      W32SetError(ErrorOfErrno(errno));
      return FALSE;
    }
    if (got == 0) break;  // the end of the file: success with fewer bytes
    total += static_cast<DWORD>(got);
  }
  if (done) *done = total;
  return TRUE;
}

BOOL WriteToFile(W32Object* object, const void* buffer, DWORD bytes, DWORD* done) {
  FileObject* file = reinterpret_cast<FileObject*>(object);
  if (!Writes(file->access)) {
    W32SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD total = 0;
  while (total < bytes) {
    ssize_t put = write(file->descriptor, static_cast<const char*>(buffer) + total, bytes - total);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (done) *done = total;
      W32SetError(put == 0 ? ERROR_DISK_FULL : ErrorOfErrno(errno));
      return FALSE;
    }
    total += static_cast<DWORD>(put);
  }
  if (done) *done = total;
  return TRUE;
}

// ---- CreateFileW

HANDLE Fail(DWORD error) {
  W32SetError(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE CreateFileWImpl(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !Writes(access)) || (share & ~shareAll))
    return Fail(ERROR_INVALID_PARAMETER);
  if (!name || !name[0]) return Fail(ERROR_PATH_NOT_FOUND);
  Place place = Locate(name);
  bool exists = place.found == PlainFile || place.found == Folder;
  if (!exists) {
    if (place.found == MissingFolder) return Fail(ERROR_PATH_NOT_FOUND);
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return Fail(ERROR_FILE_NOT_FOUND);
  } else {
    if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
    if (place.found == Folder) return Fail(ERROR_ACCESS_DENIED);
    DWORD present = ReadAttributes(place.host, place.info);
    bool replaces = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if ((present & FILE_ATTRIBUTE_READONLY) && (Writes(access) || Deletes(access) || replaces))
      return Fail(ERROR_ACCESS_DENIED);
    // Replacing a hidden or system file must name those attributes again.
    DWORD asked = flags & settableAttributes;
    if (disposition == CREATE_ALWAYS && (present & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) & ~asked))
      return Fail(ERROR_ACCESS_DENIED);
    if (!SharingAllows(place.info, access, share)) return Fail(ERROR_SHARING_VIOLATION);
  }
  // Another user's rights, from the DACLs (security.cpp).
  if (!exists && !W32MayCreate(place.host, false)) return Fail(ERROR_ACCESS_DENIED);
  if (exists && (Writes(access) || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
      !W32MayWrite(place.host))
    return Fail(ERROR_ACCESS_DENIED);

  // The layer checks access itself; the descriptor may always read and write.
  int openFlags = O_RDWR | O_CLOEXEC;
  if (!exists) openFlags |= O_CREAT | O_EXCL;
  if (exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) openFlags |= O_TRUNC;
  int descriptor = open(place.host.c_str(), openFlags, 0666);
  if (descriptor < 0) return Fail(ErrorOfErrno(errno));
  if (!exists || disposition == CREATE_ALWAYS) {
    // A new or replaced file takes the asked attributes (hidden and system of
    // the file it replaces were asked for again, or it was refused above).
    DWORD asked = flags & settableAttributes;
    bool readOnly = asked & FILE_ATTRIBUTE_READONLY;
    StoreAttributes(place.host, asked & ~FILE_ATTRIBUTE_READONLY);
    if (readOnly) fchmod(descriptor, 0444);
  }
  if (!exists) W32GiveNewItemSecurity(place.host, nullptr, false);  // its maker owns it
  FileObject* file = new FileObject;
  W32InitObject(&file->base, W32KindFile, DestroyFile, ReadFromFile, WriteToFile);
  file->descriptor = descriptor;
  file->access = access;
  file->share = share;
  struct stat info;
  fstat(descriptor, &info);
  file->device = info.st_dev;
  file->node = info.st_ino;
  {
    std::lock_guard<std::mutex> hold(openLock);
    openFiles.push_back(file);
  }
  // Windows reports that an existing file was opened or replaced.
  bool reportsExisting = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  W32SetError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return W32NewHandle(&file->base, security && security->bInheritHandle);
}

// ---- ReadFile, WriteFile (any object with the hooks: files, pipes)

BOOL ReadFileImpl(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED) {
  if (done) *done = 0;
  W32Object* object = W32LookupHandle(handle, W32KindFile);
  if (!object) object = W32LookupHandle(handle, W32KindPipe);
  if (!object || !object->read) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return object->read(object, buffer, bytes, done);
}

BOOL WriteFileImpl(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED) {
  if (done) *done = 0;
  W32Object* object = W32LookupHandle(handle, W32KindFile);
  if (!object) object = W32LookupHandle(handle, W32KindPipe);
  if (!object || !object->write) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return object->write(object, buffer, bytes, done);
}

DWORD SetFilePointerImpl(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
  FileObject* file = reinterpret_cast<FileObject*>(W32LookupHandle(handle, W32KindFile));
  if (!file) {
    W32SetError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t move =
      distanceHigh
          ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                 static_cast<uint32_t>(distance))
          : distance;
  int64_t base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(file->descriptor, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat info;
    fstat(file->descriptor, &info);
    base = info.st_size;
  } else if (method != FILE_BEGIN) {
    W32SetError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target = base + move;
  if (target < 0 || (!distanceHigh && target > 0xFFFFFFFEll)) {
    W32SetError(target < 0 ? errorNegativeSeek : ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  lseek(file->descriptor, static_cast<off_t>(target), SEEK_SET);
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  W32SetError(ERROR_SUCCESS);
  return static_cast<DWORD>(target);
}

// ---- searches

struct FindEntry {
  std::u16string name;
  std::string host;
};

struct FindObject {
  W32Object base;
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next;
};

void DestroyFind(W32Object* object) { delete reinterpret_cast<FindObject*>(object); }

// Windows reads a search mask with the DOS rules: '?' matches one character
// but nothing at a dot or the end of the name; a '*' before a dot stops at the
// name's last dot; a dot before '?' or '*', or at the end of the mask, matches
// a dot or the end of the name. So "*.*" matches every name, and "*." the
// names without a dot.
enum MaskCode : char16_t { AnyRun = 0xF000, RunToLastDot, OneOrNone, DotOrEnd };

std::u16string DosMask(const std::u16string& mask) {
  std::u16string out;
  for (size_t i = 0; i < mask.size(); ++i) {
    char16_t c = mask[i], next = i + 1 < mask.size() ? mask[i + 1] : 0;
    if (c == u'?')
      out.push_back(OneOrNone);
    else if (c == u'*')
      out.push_back(next == u'.' ? RunToLastDot : AnyRun);
    else if (c == u'.' && (next == u'?' || next == u'*' || next == 0))
      out.push_back(DotOrEnd);
    else
      out.push_back(c);
  }
  return out;
}

bool Matches(const std::u16string& mask, size_t m, const std::u16string& name, size_t n) {
  if (m == mask.size()) return n == name.size();
  switch (mask[m]) {
    case AnyRun:
      for (size_t k = n; k <= name.size(); ++k)
        if (Matches(mask, m + 1, name, k)) return true;
      return false;
    case RunToLastDot: {
      size_t lastDot = name.rfind(u'.');
      size_t limit = lastDot != std::u16string::npos && lastDot >= n ? lastDot : name.size();
      for (size_t k = n; k <= limit; ++k)
        if (Matches(mask, m + 1, name, k)) return true;
      return false;
    }
    case OneOrNone:
      if (n < name.size() && name[n] != u'.') return Matches(mask, m + 1, name, n + 1);
      return Matches(mask, m + 1, name, n);
    case DotOrEnd:
      if (n < name.size()) return name[n] == u'.' && Matches(mask, m + 1, name, n + 1);
      return Matches(mask, m + 1, name, n);
    default:
      return n < name.size() && Fold(mask[m]) == Fold(name[n]) && Matches(mask, m + 1, name, n + 1);
  }
}

void Fill(WIN32_FIND_DATAW* data, const std::u16string& name, const std::string& host) {
  memset(data, 0, sizeof *data);
  struct stat info;
  if (stat(host.c_str(), &info) != 0) return;
  data->dwFileAttributes = ReadAttributes(host, info);
  data->ftCreationTime = FileTimeOf(info.st_mtim);
  data->ftLastAccessTime = FileTimeOf(info.st_atim);
  data->ftLastWriteTime = FileTimeOf(info.st_mtim);
  if (!S_ISDIR(info.st_mode)) {
    uint64_t size = static_cast<uint64_t>(info.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
  }
  size_t length = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
  for (size_t i = 0; i < length; ++i) data->cFileName[i] = name[i];
}

HANDLE FindFirstFileWImpl(LPCWSTR searchText, LPWIN32_FIND_DATAW data) {
  std::u16string text = W32Text(searchText);
  if (text.empty() || !data) return Fail(ERROR_PATH_NOT_FOUND);
  // The folder is everything before the last separator; the mask follows it.
  size_t separator = text.find_last_of(u"\\/");
  std::u16string folder, mask;
  if (separator != std::u16string::npos) {
    folder = text.substr(0, separator + 1);
    mask = text.substr(separator + 1);
  } else if (text.size() >= 2 && text[1] == u':') {
    folder = text.substr(0, 2);
    mask = text.substr(2);
  } else {
    mask = text;
  }
  if (mask.empty()) return Fail(ERROR_FILE_NOT_FOUND);
  std::u16string full = W32FullPath(folder.empty() ? W32CurrentDirectory() : folder);
  std::string host = W32HostPathOfFull(full);
  struct stat info;
  if (host.empty() || stat(host.c_str(), &info) != 0) return Fail(ERROR_PATH_NOT_FOUND);
  if (!S_ISDIR(info.st_mode)) return Fail(ERROR_DIRECTORY);
  DIR* dir = opendir(host.c_str());
  if (!dir) return Fail(ERROR_ACCESS_DENIED);
  std::vector<FindEntry> found;
  if (full.size() > 3) {  // an ordinary folder lists itself and its parent; a drive root does not
    found.push_back(FindEntry{u".", host});
    found.push_back(FindEntry{u"..", ParentOf(host)});
  }
  std::vector<FindEntry> names;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    names.push_back(FindEntry{W32Utf16(entry->d_name), host + "/" + entry->d_name});
  }
  closedir(dir);
  std::sort(names.begin(), names.end(),
            [](const FindEntry& a, const FindEntry& b) { return LessText(a.name, b.name); });
  found.insert(found.end(), names.begin(), names.end());

  std::u16string dosMask = DosMask(mask);
  FindObject* search = new FindObject;
  W32InitObject(&search->base, W32KindFind, DestroyFind, nullptr, nullptr);
  search->next = 0;
  for (const FindEntry& entry : found) {
    if (!Matches(dosMask, 0, entry.name, 0)) continue;
    WIN32_FIND_DATAW filled;
    Fill(&filled, entry.name, entry.host);
    search->entries.push_back(filled);
  }
  if (search->entries.empty()) {
    delete search;
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  *data = search->entries[search->next++];
  W32SetError(ERROR_SUCCESS);
  return W32NewHandle(&search->base, false);
}

BOOL FindNextFileWImpl(HANDLE handle, LPWIN32_FIND_DATAW data) {
  FindObject* search = reinterpret_cast<FindObject*>(W32LookupHandle(handle, W32KindFind));
  if (!search || !data) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (search->next >= search->entries.size()) {
    W32SetError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = search->entries[search->next++];
  return TRUE;
}

BOOL FindCloseImpl(HANDLE handle) {
  if (!W32LookupHandle(handle, W32KindFind) || !W32CloseHandleEntry(handle)) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// ---- folders and names

BOOL Refuse(DWORD error) {
  W32SetError(error);
  return FALSE;
}

// A folder's full path must leave room for a file of 8.3 characters and the
// terminator within MAX_PATH: Windows refuses one of more than 248 characters.
const size_t longestFolderPath = MAX_PATH - 12;

BOOL CreateDirectoryWImpl(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
  if (!name || !name[0]) return Refuse(ERROR_PATH_NOT_FOUND);
  if (W32FullPath(name).size() > longestFolderPath) return Refuse(ERROR_FILENAME_EXCED_RANGE);
  Place place = Locate(name);
  if (place.found == PlainFile || place.found == Folder) return Refuse(ERROR_ALREADY_EXISTS);
  if (place.found == MissingFolder) return Refuse(ERROR_PATH_NOT_FOUND);
  // The folder is made with its descriptor, or not at all (security.cpp).
  if (DWORD error = W32CheckNewItemSecurity(security)) return Refuse(error);
  if (!W32MayCreate(place.host, true)) return Refuse(ERROR_ACCESS_DENIED);
  if (mkdir(place.host.c_str(), 0777) != 0) return Refuse(ErrorOfErrno(errno));
  if (!W32GiveNewItemSecurity(place.host, security, true)) {
    rmdir(place.host.c_str());
    return Refuse(ERROR_ACCESS_DENIED);
  }
  return TRUE;
}

BOOL RemoveDirectoryWImpl(LPCWSTR name) {
  if (!name || !name[0]) return Refuse(ERROR_PATH_NOT_FOUND);
  Place place = Locate(name);
  if (place.found == Missing || place.found == MissingFolder) return Refuse(NotFound(place));
  if (place.found == PlainFile) return Refuse(ERROR_DIRECTORY);
  if (place.isRoot) return Refuse(ERROR_ACCESS_DENIED);
  if (!W32MayDelete(place.host)) return Refuse(ERROR_ACCESS_DENIED);
  if (rmdir(place.host.c_str()) != 0) return Refuse(ErrorOfErrno(errno));
  return TRUE;
}

BOOL DeleteFileWImpl(LPCWSTR name) {
  if (!name || !name[0]) return Refuse(ERROR_PATH_NOT_FOUND);
  Place place = Locate(name);
  if (place.found == Missing || place.found == MissingFolder) return Refuse(NotFound(place));
  if (place.found == Folder) return Refuse(ERROR_ACCESS_DENIED);
  if (ReadAttributes(place.host, place.info) & FILE_ATTRIBUTE_READONLY) return Refuse(ERROR_ACCESS_DENIED);
  if (IsRunningImage(place.info)) return Refuse(ERROR_ACCESS_DENIED);
  if (!SharingAllows(place.info, 0x10000u, shareAll)) return Refuse(ERROR_SHARING_VIOLATION);
  if (!W32MayDelete(place.host)) return Refuse(ERROR_ACCESS_DENIED);
  if (unlink(place.host.c_str()) != 0) return Refuse(ErrorOfErrno(errno));
  return TRUE;
}

// ---- MoveFileExW
//
// Within a drive a move is a rename, of a file or of a folder; a folder that
// holds an open file or a running image stays where it is, as on Windows. To
// another drive letter only a file moves, and only with
// MOVEFILE_COPY_ALLOWED: it is copied (contents, times, DOS attributes; the
// copy's security is a new file's) and then the original deleted, so a
// running image is refused before anything is copied. A move put off until
// the next start needs the machine's registry, which Windows keeps from a
// standard user, the user the layer plays: refused, nothing changes. The new
// name takes the case given, also when only the case changes.

// Whether a folder holds, at any depth, a file that a handle has open or
// that is a running image.
bool HoldsBusyFile(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool busy = false;
  while (dirent* entry = readdir(dir)) {
    if (busy) break;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string path = folder + "/" + entry->d_name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode))
      busy = HoldsBusyFile(path);
    else
      busy = HeldOpen(info) || IsRunningImage(info);
  }
  closedir(dir);
  return busy;
}

// A copy of a file (contents, times, mode, DOS attributes) as a hidden
// temporary in a host folder, removed again on failure; its host path, or ""
// with the error code set.
std::string CopyInto(const std::string& folder, const std::string& from, const struct stat& info) {
  std::string copy = folder + "/.w32move-XXXXXX";
  int out = mkstemp(&copy[0]);
  if (out < 0) {
    W32SetError(ErrorOfErrno(errno));
    return std::string();
  }
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  DWORD error = in < 0 ? ErrorOfErrno(errno) : 0;
  char block[65536];
  while (!error) {
    ssize_t got = read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = ErrorOfErrno(errno);
      break;
    }
    for (ssize_t put = 0; !error && put < got;) {
      ssize_t wrote = write(out, block + put, static_cast<size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0)
        error = wrote == 0 ? ERROR_DISK_FULL : ErrorOfErrno(errno);
      else
        put += wrote;
    }
  }
  if (in >= 0) close(in);
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (!error && (futimens(out, times) != 0 || fchmod(out, info.st_mode & 07777) != 0))
    error = ERROR_ACCESS_DENIED;
  close(out);
  if (!error && (!StoreAttributes(copy, ReadAttributes(from, info) & settableAttributes) ||
                 !W32GiveNewItemSecurity(copy, nullptr, false)))
    error = ERROR_ACCESS_DENIED;
  if (error) {
    unlink(copy.c_str());
    W32SetError(error);
    return std::string();
  }
  return copy;
}

// The folder part of a full path ("C:\a\b" gives "C:\a", "C:\a" gives "C:\").
std::u16string FolderOfFull(const std::u16string& full) {
  size_t separator = full.rfind(u'\\');
  return full.substr(0, separator <= 2 ? 3 : separator);
}

BOOL MoveFileExWImpl(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
  bool later = flags & MOVEFILE_DELAY_UNTIL_REBOOT;
  bool copyAllowed = flags & MOVEFILE_COPY_ALLOWED;
  if ((!newName && !later) || (later && copyAllowed)) return Refuse(ERROR_INVALID_PARAMETER);
  if (later) return Refuse(ERROR_ACCESS_DENIED);
  if (!existing || !existing[0] || !newName[0]) return Refuse(ERROR_PATH_NOT_FOUND);

  // The source is opened for deletion first, as Windows does.
  Place source = Locate(existing);
  if (source.found == Missing || source.found == MissingFolder) return Refuse(NotFound(source));
  bool folder = source.found == Folder;
  if (source.isRoot) return Refuse(ERROR_ACCESS_DENIED);
  if (!folder && !SharingAllows(source.info, 0x10000u, shareAll)) return Refuse(ERROR_SHARING_VIOLATION);
  if (folder && HoldsBusyFile(source.host)) return Refuse(ERROR_ACCESS_DENIED);
  if (!W32MayDelete(source.host)) return Refuse(ERROR_ACCESS_DENIED);

  std::u16string from = W32FullPath(W32Text(existing));
  std::u16string to = W32FullPath(W32Text(newName));
  Place target = Locate(newName);
  if (target.found == MissingFolder || to.empty()) return Refuse(ERROR_PATH_NOT_FOUND);
  bool otherDrive = Fold(from[0]) != Fold(to[0]);
  if (otherDrive && (!copyAllowed || folder)) return Refuse(ERROR_NOT_SAME_DEVICE);
  bool occupied = (target.found == PlainFile || target.found == Folder) && !SameText(from, to);
  if (occupied) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Refuse(ERROR_ALREADY_EXISTS);
    // Only a file replaces a file, and never one that is read-only, open or running.
    if (target.found == Folder || folder || target.isRoot) return Refuse(ERROR_ACCESS_DENIED);
    if (ReadAttributes(target.host, target.info) & FILE_ATTRIBUTE_READONLY)
      return Refuse(ERROR_ACCESS_DENIED);
    if (HeldOpen(target.info) || IsRunningImage(target.info)) return Refuse(ERROR_ACCESS_DENIED);
    if (!W32MayDelete(target.host)) return Refuse(ERROR_ACCESS_DENIED);
  } else if (target.found == Missing && !W32MayCreate(target.host, folder)) {
    return Refuse(ERROR_ACCESS_DENIED);
  }
  if (otherDrive && IsRunningImage(source.info)) return Refuse(ERROR_ACCESS_DENIED);

  // The new name as given, in the folder that receives it.
  std::string receiving = W32HostPathOfFull(FolderOfFull(to));
  std::string wanted = receiving + "/" + W32Utf8(to.substr(to.rfind(u'\\') + 1));
  std::string own = W32HostPath(W32ModuleFileName());
  struct stat ownInfo;
  bool ownImage = !folder && !own.empty() && stat(own.c_str(), &ownInfo) == 0 &&
                  ownInfo.st_dev == source.info.st_dev && ownInfo.st_ino == source.info.st_ino;

  std::string moving = source.host;
  if (otherDrive) {
    moving = CopyInto(receiving, source.host, source.info);
    if (moving.empty()) return FALSE;  // the error code is set
  }
  // Over an occupant its host name is replaced, which may differ in case from
  // the name given; the name given follows.
  std::string landing = occupied ? target.host : wanted;
  if (rename(moving.c_str(), landing.c_str()) != 0 ||
      (landing != wanted && rename(landing.c_str(), wanted.c_str()) != 0)) {
    DWORD error = ErrorOfErrno(errno);
    if (otherDrive) unlink(moving.c_str());
    return Refuse(error);
  }
  if (otherDrive && unlink(source.host.c_str()) != 0) return Refuse(ErrorOfErrno(errno));
  if (ownImage) W32SetModuleFileName(to);  // Windows keeps the image mapped under its new name
  return TRUE;
}

BOOL SetFileAttributesWImpl(LPCWSTR name, DWORD attributes) {
  if (!name || !name[0]) return Refuse(ERROR_PATH_NOT_FOUND);
  Place place = Locate(name);
  if (place.found == Missing || place.found == MissingFolder) return Refuse(NotFound(place));
  if (!StoreAttributes(place.host, attributes & settableAttributes)) return Refuse(ERROR_ACCESS_DENIED);
  return TRUE;
}

DWORD GetFileAttributesWImpl(LPCWSTR name) {
  if (!name || !name[0]) {
    W32SetError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  Place place = Locate(name);
  if (place.found == Missing || place.found == MissingFolder) {
    W32SetError(NotFound(place));
    return INVALID_FILE_ATTRIBUTES;
  }
  return ReadAttributes(place.host, place.info);
}

BOOL SetCurrentDirectoryWImpl(LPCWSTR name) {
  if (!name || !name[0]) return Refuse(ERROR_PATH_NOT_FOUND);
  Place place = Locate(name);
  if (place.found == Missing || place.found == MissingFolder) return Refuse(NotFound(place));
  if (place.found == PlainFile) return Refuse(ERROR_DIRECTORY);
  W32SetCurrentDirectoryPath(W32FullPath(W32Text(name)));
  return TRUE;
}

DWORD GetCurrentDirectoryWImpl(DWORD size, LPWSTR buffer) {
  std::u16string current = W32CurrentDirectory();
  DWORD length = static_cast<DWORD>(current.size());
  if (!buffer || size <= length) return length + 1;  // the size needed, terminator included
  for (DWORD i = 0; i < length; ++i) buffer[i] = current[i];
  buffer[length] = 0;
  return length;
}

// The user's temporary folder, with its trailing backslash; as for the
// current folder, the size needed when it does not fit, and nothing written.
DWORD GetTempPathWImpl(DWORD size, LPWSTR buffer) {
  std::u16string folder = W32TempFolder();
  DWORD length = static_cast<DWORD>(folder.size());
  if (!buffer || size <= length) return length + 1;
  for (DWORD i = 0; i < length; ++i) buffer[i] = folder[i];
  buffer[length] = 0;
  return length;
}

}  // namespace

HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
  return W32Invoke("CreateFileW", CreateFileWImpl, INVALID_HANDLE_VALUE, name, access, share, security,
                   disposition, flags, templateFile);
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED overlapped) {
  return W32Invoke("WriteFile", WriteFileImpl, FALSE, handle, buffer, bytes, done, overlapped);
}

BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED overlapped) {
  return W32Invoke("ReadFile", ReadFileImpl, FALSE, handle, buffer, bytes, done, overlapped);
}

DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
  return W32Invoke("SetFilePointer", SetFilePointerImpl, INVALID_SET_FILE_POINTER, handle, distance,
                   distanceHigh, method);
}

HANDLE WINAPI FindFirstFileW(LPCWSTR searchText, LPWIN32_FIND_DATAW data) {
  return W32Invoke("FindFirstFileW", FindFirstFileWImpl, INVALID_HANDLE_VALUE, searchText, data);
}

BOOL WINAPI FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
  return W32Invoke("FindNextFileW", FindNextFileWImpl, FALSE, handle, data);
}

BOOL WINAPI FindClose(HANDLE handle) { return W32Invoke("FindClose", FindCloseImpl, FALSE, handle); }

BOOL WINAPI CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
  return W32Invoke("CreateDirectoryW", CreateDirectoryWImpl, FALSE, name, security);
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR name) {
  return W32Invoke("RemoveDirectoryW", RemoveDirectoryWImpl, FALSE, name);
}

BOOL WINAPI DeleteFileW(LPCWSTR name) { return W32Invoke("DeleteFileW", DeleteFileWImpl, FALSE, name); }

BOOL WINAPI SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  return W32Invoke("SetFileAttributesW", SetFileAttributesWImpl, FALSE, name, attributes);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR name) {
  return W32Invoke("GetFileAttributesW", GetFileAttributesWImpl, INVALID_FILE_ATTRIBUTES, name);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR name) {
  return W32Invoke("SetCurrentDirectoryW", SetCurrentDirectoryWImpl, FALSE, name);
}

DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  return W32Invoke("GetCurrentDirectoryW", GetCurrentDirectoryWImpl, 0u, size, buffer);
}

int W32FileDescriptor(W32Object* object) {
  return object && object->kind == W32KindFile ? reinterpret_cast<FileObject*>(object)->descriptor : -1;
}

BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
  return W32Invoke("MoveFileExW", MoveFileExWImpl, FALSE, existing, newName, flags);
}

DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer) {
  return W32Invoke("GetTempPathW", GetTempPathWImpl, 0u, size, buffer);
}
