// Security descriptors of files and folders with Windows' semantics, as far as
// a folder that other users may not change needs them: SIDs, an owner per
// item, a DACL of access-allowed entries with their inheritance flags, the
// protected bit, inheritance into new items, and an access check.
//
// Who is who. The layer's process runs as the installing user (W32InstallingUser,
// the user that its token names); W32OtherUser is a second account of the
// machine. Both are members of Users (BU), Authenticated Users (AU) and
// Everyone (WD); neither is an administrator (the installer runs unelevated).
// A test may make the layer act as another user (W32ActAs): the token then
// names that user, and the file calls check the DACLs for that user's rights:
// CreateFileW and CreateDirectoryW need FILE_ADD_FILE or FILE_ADD_SUBDIRECTORY
// on the folder, opening an existing file to write or replace it
// FILE_WRITE_DATA on the file, DeleteFileW and RemoveDirectoryW DELETE on the
// item or FILE_DELETE_CHILD on its folder. While the layer acts as the
// installing user, the file calls check nothing here, as before.
// Get/SetNamedSecurityInfoW always check: reading needs READ_CONTROL and
// writing the DACL WRITE_DAC, both of which the owner has without asking.
//
// The defaults, for items that nobody gave a descriptor:
//   - a drive root belongs to SYSTEM and grants as Windows' C:\ does:
//     D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)
//       (A;OICIIO;0x1301bf;;;AU)
//     that is, every authenticated user may make folders in it, and may
//     change (Modify) everything below it;
//   - any other item belongs to the user who made it (the installing user
//     unless the layer acted as another) and has exactly the entries that it
//     inherits from its folder, worked out when asked: a folder's entries
//     with CONTAINER_INHERIT go on to a subfolder (with their flags; NP ends
//     the inheritance there), those with only OBJECT_INHERIT go on to a
//     subfolder as inherit-only and to a file as plain entries. So every item
//     always has what its folder passes on, which is what Windows' automatic
//     propagation gives.
// An item that was given a descriptor (CreateDirectoryW's security
// attributes, SetNamedSecurityInfoW) keeps its own entries and, unless
// protected, its folder's inheritable ones after them; SetNamedSecurityInfoW
// on a folder renews the inherited entries of the unprotected items below it.
// CreateFileW does not read a descriptor passed to it (nothing needs it).
//
// What an item was given is kept with the host file, in the extended
// attribute "user.W32SECURITY", as lines of text:
//   owner S-1-5-21-1004336348-1177238915-682003330-1002
//   dacl protected          (or "dacl" alone; no line: inherited only)
//   ace 0x3 0x1f01ff S-1-5-18
// one "ace" line per entry (its flags, its rights, its SID).
//
// Not modelled: entries other than access-allowed ones, NULL DACLs (refused
// with ERROR_INVALID_ACL), groups and SACLs (GetNamedSecurityInfoW and
// SetNamedSecurityInfoW take only OWNER and DACL information, and setting the
// owner is left to W32SetOwner), domain SIDs for CreateWellKnownSid.
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "w32internal.h"

const char W32InstallingUser[] = "S-1-5-21-1004336348-1177238915-682003330-1001";
const char W32OtherUser[] = "S-1-5-21-1004336348-1177238915-682003330-1002";

namespace {

const char securityAttributeName[] = "user.W32SECURITY";
const char worldSid[] = "S-1-1-0";
const char creatorOwnerSid[] = "S-1-3-0";
const char authenticatedUsersSid[] = "S-1-5-11";
const char systemSid[] = "S-1-5-18";
const char administratorsSid[] = "S-1-5-32-544";
const char usersSid[] = "S-1-5-32-545";
const DWORD errorUnknownRevision = 1305;
const DWORD errorInvalidFlags = 1004;
const DWORD errorNoAccess = 998;
const BYTE inheritanceFlags =
    OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE;
const BYTE validAceFlags = inheritanceFlags | INHERITED_ACE;
const DWORD modifyRights = 0x1301BF;  // read, write, execute and delete

struct Ace {
  BYTE flags;
  DWORD mask;
  std::string sid;
};

struct Security {
  std::string owner;     // empty: not given
  bool hasDacl = false;  // false: nothing given, the entries are inherited
  bool protectedDacl = false;
  std::vector<Ace> dacl;
};

std::recursive_mutex securityLock;
std::string actingUser = W32InstallingUser;
std::set<void*> localBlocks;  // handed out to be freed with LocalFree

struct TokenObject {
  W32Object base;  // first, so that the handle table's object is the token
  DWORD access;
  std::string user;
};
const int tokenKind = W32KindThread + 100;  // a kind of its own in the shared handle table

// ---- SIDs as text and as bytes

DWORD SidLength(const SID* sid) { return 8 + 4u * sid->SubAuthorityCount; }

bool ValidSid(const void* sid) {
  const SID* s = static_cast<const SID*>(sid);
  return s && s->Revision == 1 && s->SubAuthorityCount <= 15;
}

std::string SidText(const void* sid) {
  const SID* s = static_cast<const SID*>(sid);
  uint64_t authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | s->IdentifierAuthority.Value[i];
  char buffer[32];
  if (authority >= (1ull << 32))
    snprintf(buffer, sizeof buffer, "0x%012llx", static_cast<unsigned long long>(authority));
  else
    snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(authority));
  std::string text = std::string("S-1-") + buffer;
  for (int i = 0; i < s->SubAuthorityCount; ++i) {
    DWORD part;
    memcpy(&part, reinterpret_cast<const BYTE*>(s) + 8 + 4 * i, 4);
    text += "-" + std::to_string(part);
  }
  return text;
}

// The bytes of a SID in text form ("S-1-5-32-544"); empty when it is not one.
std::string SidBytes(const std::string& text) {
  if (text.compare(0, 4, "S-1-") != 0) return std::string();
  std::vector<uint64_t> parts;
  size_t at = 4;
  while (at <= text.size()) {
    size_t end = text.find('-', at);
    if (end == std::string::npos) end = text.size();
    if (end == at) return std::string();
    std::string part = text.substr(at, end - at);
    char* stop = nullptr;
    uint64_t value = strtoull(part.c_str(), &stop, 0);
    if (*stop) return std::string();
    parts.push_back(value);
    at = end + 1;
  }
  if (parts.empty() || parts.size() > 16 || parts[0] >= (1ull << 48)) return std::string();
  std::string bytes(8 + 4 * (parts.size() - 1), '\0');
  bytes[0] = 1;
  bytes[1] = static_cast<char>(parts.size() - 1);
  for (int i = 0; i < 6; ++i) bytes[2 + i] = static_cast<char>(parts[0] >> (8 * (5 - i)));
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] > 0xFFFFFFFFull) return std::string();
    DWORD part = static_cast<DWORD>(parts[i]);
    memcpy(&bytes[8 + 4 * (i - 1)], &part, 4);
  }
  return bytes;
}

// ---- descriptors as callers give them

// The entries of an ACL; false when it is not a well-formed ACL of
// access-allowed entries.
bool ReadAcl(const ACL* acl, std::vector<Ace>* aces) {
  if (acl->AclRevision < ACL_REVISION || acl->AclRevision > 4 || acl->AclSize < sizeof(ACL)) return false;
  const BYTE* base = reinterpret_cast<const BYTE*>(acl);
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER header;
    if (at + sizeof header > acl->AclSize) return false;
    memcpy(&header, base + at, sizeof header);
    if (header.AceType != ACCESS_ALLOWED_ACE_TYPE || header.AceSize < 16 ||
        at + header.AceSize > acl->AclSize || (header.AceFlags & ~validAceFlags))
      return false;
    const void* sid = base + at + 8;
    if (!ValidSid(sid) || 8 + SidLength(static_cast<const SID*>(sid)) > header.AceSize) return false;
    Ace ace;
    ace.flags = header.AceFlags;
    memcpy(&ace.mask, base + at + 4, 4);
    ace.sid = SidText(sid);
    aces->push_back(ace);
    at += header.AceSize;
  }
  return true;
}

// A descriptor in absolute or self-relative form: its owner (when it has
// one) and its DACL (when present). 0, or the error that Windows gives.
DWORD ReadDescriptor(const void* descriptor, Security* security, SECURITY_DESCRIPTOR_CONTROL* control) {
  security->owner.clear();
  security->hasDacl = false;
  security->protectedDacl = false;
  security->dacl.clear();
  const BYTE* base = static_cast<const BYTE*>(descriptor);
  if (!base) return ERROR_INVALID_SECURITY_DESCR;
  if (base[0] != SECURITY_DESCRIPTOR_REVISION) return errorUnknownRevision;
  WORD bits;
  memcpy(&bits, base + 2, 2);
  const void* owner;
  const ACL* dacl;
  if (bits & SE_SELF_RELATIVE) {
    DWORD offsets[4];  // owner, group, SACL, DACL
    memcpy(offsets, base + 4, sizeof offsets);
    owner = offsets[0] ? base + offsets[0] : nullptr;
    dacl = offsets[3] ? reinterpret_cast<const ACL*>(base + offsets[3]) : nullptr;
  } else {
    const SECURITY_DESCRIPTOR* absolute = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    owner = absolute->Owner;
    dacl = absolute->Dacl;
  }
  if (owner) {
    if (!ValidSid(owner)) return ERROR_INVALID_SID;
    security->owner = SidText(owner);
  }
  if (bits & SE_DACL_PRESENT) {
    if (!dacl || !ReadAcl(dacl, &security->dacl)) return ERROR_INVALID_ACL;
    security->hasDacl = true;
    security->protectedDacl = bits & SE_DACL_PROTECTED;
  }
  if (control) *control = bits;
  return 0;
}

// ---- SDDL, for the descriptors that the layer shows

std::string SidAlias(const std::string& sid) {
  const char* const aliases[][2] = {
      {worldSid, "WD"},  {creatorOwnerSid, "CO"},   {authenticatedUsersSid, "AU"},
      {systemSid, "SY"}, {administratorsSid, "BA"}, {usersSid, "BU"}};
  for (const auto& alias : aliases)
    if (sid == alias[0]) return alias[1];
  return sid;
}

std::string RightsText(DWORD mask) {
  const struct {
    DWORD mask;
    const char* text;
  } named[] = {{FILE_ALL_ACCESS, "FA"},      {FILE_GENERIC_READ, "FR"}, {FILE_GENERIC_WRITE, "FW"},
               {FILE_GENERIC_EXECUTE, "FX"}, {GENERIC_ALL, "GA"},       {GENERIC_READ, "GR"},
               {GENERIC_WRITE, "GW"},        {GENERIC_EXECUTE, "GX"}};
  for (const auto& n : named)
    if (mask == n.mask) return n.text;
  char buffer[16];
  snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(mask));
  return buffer;
}

std::string Sddl(const Security& security, bool withOwner, bool withDacl,
                 SECURITY_DESCRIPTOR_CONTROL control) {
  std::string text;
  if (withOwner && !security.owner.empty()) text += "O:" + SidAlias(security.owner);
  if (!withDacl || !security.hasDacl) return text;
  text += "D:";
  if (control & SE_DACL_PROTECTED) text += "P";
  if (control & SE_DACL_AUTO_INHERITED) text += "AI";
  for (const Ace& ace : security.dacl) {
    std::string flags;
    if (ace.flags & OBJECT_INHERIT_ACE) flags += "OI";
    if (ace.flags & CONTAINER_INHERIT_ACE) flags += "CI";
    if (ace.flags & NO_PROPAGATE_INHERIT_ACE) flags += "NP";
    if (ace.flags & INHERIT_ONLY_ACE) flags += "IO";
    if (ace.flags & INHERITED_ACE) flags += "ID";
    text += "(A;" + flags + ";" + RightsText(ace.mask) + ";;;" + SidAlias(ace.sid) + ")";
  }
  return text;
}

// ---- what is kept with each item

bool ReadStored(const std::string& host, Security* security) {
  security->owner.clear();
  security->hasDacl = false;
  security->protectedDacl = false;
  security->dacl.clear();
  char buffer[8192];
  ssize_t length = getxattr(host.c_str(), securityAttributeName, buffer, sizeof buffer - 1);
  if (length <= 0) return false;
  buffer[length] = 0;
  char* save = nullptr;
  for (char* line = strtok_r(buffer, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
    char word[16], sid[192];
    unsigned flags = 0, mask = 0;
    if (sscanf(line, "owner %191s", sid) == 1) {
      security->owner = sid;
    } else if (sscanf(line, "dacl %15s", word) == 1) {
      security->hasDacl = true;
      security->protectedDacl = strcmp(word, "protected") == 0;
    } else if (strcmp(line, "dacl") == 0) {
      security->hasDacl = true;
    } else if (sscanf(line, "ace %x %x %191s", &flags, &mask, sid) == 3) {
      security->dacl.push_back(Ace{static_cast<BYTE>(flags), mask, sid});
    }
  }
  return true;
}

bool Store(const std::string& host, const Security& security) {
  std::string text;
  if (!security.owner.empty()) text += "owner " + security.owner + "\n";
  if (security.hasDacl) text += security.protectedDacl ? "dacl protected\n" : "dacl\n";
  char line[64];
  for (const Ace& ace : security.dacl) {
    snprintf(line, sizeof line, "ace 0x%x 0x%x ", static_cast<unsigned>(ace.flags),
             static_cast<unsigned>(ace.mask));
    text += line + ace.sid + "\n";
  }
  if (text.empty()) return removexattr(host.c_str(), securityAttributeName) == 0 || errno == ENODATA;
  return setxattr(host.c_str(), securityAttributeName, text.data(), text.size(), 0) == 0;
}

// ---- the descriptor that an item has

std::string ParentOf(const std::string& host) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) return host;
  return slash == 0 ? "/" : host.substr(0, slash);
}

bool IsDriveRoot(const std::string& host) {
  if (host == "/" || ParentOf(host) == host) return true;
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    if (W32DriveFolder(letter) == host) return true;
  return false;
}

bool IsFolder(const std::string& host) {
  struct stat info;
  return stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Security RootDefault() {
  Security root;
  root.owner = systemSid;
  root.hasDacl = true;
  root.protectedDacl = false;
  const BYTE both = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  root.dacl = {{both, FILE_ALL_ACCESS, systemSid},
               {both, FILE_ALL_ACCESS, administratorsSid},
               {both, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, usersSid},
               {0, FILE_ADD_SUBDIRECTORY, authenticatedUsersSid},
               {both | INHERIT_ONLY_ACE, modifyRights, authenticatedUsersSid}};
  return root;
}

// The entries that a folder's DACL passes on to a new subfolder or file.
std::vector<Ace> Inherited(const std::vector<Ace>& parent, bool toFolder) {
  std::vector<Ace> out;
  for (const Ace& ace : parent) {
    BYTE flags = ace.flags;
    if (toFolder && (flags & CONTAINER_INHERIT_ACE)) {
      flags &= static_cast<BYTE>(~(INHERIT_ONLY_ACE | INHERITED_ACE));
      if (flags & NO_PROPAGATE_INHERIT_ACE) flags = 0;
      out.push_back(Ace{static_cast<BYTE>(flags | INHERITED_ACE), ace.mask, ace.sid});
    } else if (toFolder && (flags & OBJECT_INHERIT_ACE) && !(flags & NO_PROPAGATE_INHERIT_ACE)) {
      out.push_back(Ace{OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE | INHERITED_ACE, ace.mask, ace.sid});
    } else if (!toFolder && (flags & OBJECT_INHERIT_ACE)) {
      out.push_back(Ace{INHERITED_ACE, ace.mask, ace.sid});
    }
  }
  return out;
}

Security Effective(const std::string& host) {
  Security stored;
  bool given = ReadStored(host, &stored);
  Security result;
  if (IsDriveRoot(host)) {
    result = RootDefault();
  } else {
    result.owner = W32InstallingUser;
    result.hasDacl = true;
    result.protectedDacl = false;
    result.dacl = Inherited(Effective(ParentOf(host)).dacl, IsFolder(host));
  }
  if (given && !stored.owner.empty()) result.owner = stored.owner;
  if (given && stored.hasDacl) {
    result.protectedDacl = stored.protectedDacl;
    result.dacl = stored.dacl;
  }
  return result;
}

// A DACL given to an item: its own entries, then (unless protected) what its
// folder passes on.
std::vector<Ace> Combined(const std::string& host, const Security& given, bool isFolder) {
  std::vector<Ace> dacl;
  for (const Ace& ace : given.dacl)
    if (!(ace.flags & INHERITED_ACE)) dacl.push_back(ace);
  if (!given.protectedDacl && !IsDriveRoot(host)) {
    std::vector<Ace> inherited = Inherited(Effective(ParentOf(host)).dacl, isFolder);
    dacl.insert(dacl.end(), inherited.begin(), inherited.end());
  }
  return dacl;
}

// Renews the inherited entries of every unprotected item below a folder that
// has entries of its own (the others inherit when asked).
void Propagate(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : names) {
    std::string host = folder + "/" + name;
    bool isFolder = IsFolder(host);
    Security stored;
    if (ReadStored(host, &stored) && stored.hasDacl && !stored.protectedDacl) {
      stored.dacl = Combined(host, stored, isFolder);
      Store(host, stored);
    }
    if (isFolder) Propagate(host);
  }
}

// ---- the access check

DWORD Generic(DWORD mask) {
  DWORD out = mask & 0x0FFFFFFFu;
  if (mask & GENERIC_ALL) out |= FILE_ALL_ACCESS;
  if (mask & GENERIC_READ) out |= FILE_GENERIC_READ;
  if (mask & GENERIC_WRITE) out |= FILE_GENERIC_WRITE;
  if (mask & GENERIC_EXECUTE) out |= FILE_GENERIC_EXECUTE;
  return out;
}

bool IsUserSid(const std::string& sid) { return sid.compare(0, 9, "S-1-5-21-") == 0; }

// The rights that the DACL grants to a token of `sid`: a user's token holds
// its groups as well.
DWORD Granted(const Security& security, const std::string& sid) {
  std::vector<std::string> token = {sid};
  if (IsUserSid(sid)) token.insert(token.end(), {usersSid, authenticatedUsersSid, worldSid});
  DWORD granted = 0;
  for (const Ace& ace : security.dacl) {
    if (ace.flags & INHERIT_ONLY_ACE) continue;
    for (const std::string& member : token)
      if (ace.sid == member) granted |= Generic(ace.mask);
  }
  if (security.owner == sid) granted |= READ_CONTROL | WRITE_DAC;
  return granted;
}

bool Allows(const std::string& host, const std::string& sid, DWORD rights) {
  return (Granted(Effective(host), sid) & Generic(rights)) == Generic(rights);
}

std::string Acting() {
  std::lock_guard<std::recursive_mutex> hold(securityLock);
  return actingUser;
}

bool ActingAsAnother() { return Acting() != W32InstallingUser; }

void* NewLocalBlock(size_t bytes) {
  void* block = calloc(1, bytes);
  std::lock_guard<std::recursive_mutex> hold(securityLock);
  localBlocks.insert(block);
  return block;
}

WCHAR* NewLocalText(const std::string& ascii) {
  WCHAR* text = static_cast<WCHAR*>(NewLocalBlock((ascii.size() + 1) * sizeof(WCHAR)));
  for (size_t i = 0; i < ascii.size(); ++i) text[i] = static_cast<WCHAR>(ascii[i]);
  return text;
}

void ResetSecurity() {
  std::lock_guard<std::recursive_mutex> hold(securityLock);
  actingUser = W32InstallingUser;
  for (void* block : localBlocks) free(block);
  localBlocks.clear();
}
int resetRegistered = W32OnReset(ResetSecurity);

BOOL Refuse(DWORD error) {
  W32SetError(error);
  return FALSE;
}

// The host path of a Windows path of an existing item, or the error.
DWORD LocateItem(LPCWSTR name, std::string* host) {
  std::u16string text = W32Text(name);
  std::u16string full = text.empty() ? std::u16string() : W32FullPath(text);
  *host = W32HostPathOfFull(full);
  struct stat info;
  if (host->empty()) return ERROR_PATH_NOT_FOUND;
  if (stat(host->c_str(), &info) == 0) return 0;
  return full.size() == 3 || IsFolder(ParentOf(*host)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// ---- the calls

void DestroyToken(W32Object* object) { delete reinterpret_cast<TokenObject*>(object); }

BOOL OpenProcessTokenImpl(HANDLE process, DWORD access, PHANDLE token) {
  if (process != INVALID_HANDLE_VALUE) return Refuse(ERROR_INVALID_HANDLE);  // only the current process
  if (!token) return Refuse(errorNoAccess);
  TokenObject* object = new TokenObject;
  W32InitObject(&object->base, tokenKind, DestroyToken, nullptr, nullptr);
  object->access = access;
  object->user = Acting();
  *token = W32NewHandle(&object->base, false);
  return TRUE;
}

BOOL GetTokenInformationImpl(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD size,
                             PDWORD needed) {
  TokenObject* object = reinterpret_cast<TokenObject*>(W32LookupHandle(token, tokenKind));
  if (!object) return Refuse(ERROR_INVALID_HANDLE);
  if (!(object->access & TOKEN_QUERY)) return Refuse(ERROR_ACCESS_DENIED);
  if (kind != TokenUser) return Refuse(ERROR_INVALID_PARAMETER);
  if (!needed) return Refuse(errorNoAccess);
  std::string sid = SidBytes(object->user);
  DWORD total = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
  *needed = total;
  if (!buffer || size < total) return Refuse(ERROR_INSUFFICIENT_BUFFER);
  TOKEN_USER* user = static_cast<TOKEN_USER*>(buffer);
  BYTE* sidAt = static_cast<BYTE*>(buffer) + sizeof(TOKEN_USER);
  memcpy(sidAt, sid.data(), sid.size());
  user->User.Sid = sidAt;
  user->User.Attributes = 0;
  return TRUE;
}

BOOL CreateWellKnownSidImpl(WELL_KNOWN_SID_TYPE type, PSID, PSID sid, DWORD* size) {
  const char* text = nullptr;
  switch (type) {
    case WinWorldSid:
      text = worldSid;
      break;
    case WinCreatorOwnerSid:
      text = creatorOwnerSid;
      break;
    case WinAuthenticatedUserSid:
      text = authenticatedUsersSid;
      break;
    case WinLocalSystemSid:
      text = systemSid;
      break;
    case WinBuiltinAdministratorsSid:
      text = administratorsSid;
      break;
    case WinBuiltinUsersSid:
      text = usersSid;
      break;
  }
  if (!text || !size) return Refuse(ERROR_INVALID_PARAMETER);
  std::string bytes = SidBytes(text);
  DWORD capacity = *size;
  *size = static_cast<DWORD>(bytes.size());
  if (!sid || capacity < bytes.size()) return Refuse(ERROR_INSUFFICIENT_BUFFER);
  memcpy(sid, bytes.data(), bytes.size());
  return TRUE;
}

BOOL InitializeAclImpl(PACL acl, DWORD length, DWORD revision) {
  if (revision < ACL_REVISION || revision > 4 || length > 0xFFFF || (length & 3))
    return Refuse(ERROR_INVALID_PARAMETER);
  if (length < sizeof(ACL)) return Refuse(ERROR_INSUFFICIENT_BUFFER);
  if (!acl) return Refuse(errorNoAccess);
  acl->AclRevision = static_cast<BYTE>(revision);
  acl->Sbz1 = 0;
  acl->AclSize = static_cast<WORD>(length);
  acl->AceCount = 0;
  acl->Sbz2 = 0;
  return TRUE;
}

BOOL AddAccessAllowedAceExImpl(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  std::vector<Ace> present;
  if (!acl || !ReadAcl(acl, &present)) return Refuse(ERROR_INVALID_ACL);
  if (revision < ACL_REVISION || revision > 4) return Refuse(ERROR_REVISION_MISMATCH);
  if (flags & ~static_cast<DWORD>(validAceFlags)) return Refuse(errorInvalidFlags);
  if (!ValidSid(sid)) return Refuse(ERROR_INVALID_SID);
  BYTE* base = reinterpret_cast<BYTE*>(acl);
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER header;
    memcpy(&header, base + at, sizeof header);
    at += header.AceSize;
  }
  DWORD sidLength = SidLength(static_cast<SID*>(sid));
  ACE_HEADER header;
  header.AceType = ACCESS_ALLOWED_ACE_TYPE;
  header.AceFlags = static_cast<BYTE>(flags);
  header.AceSize = static_cast<WORD>(8 + sidLength);
  if (at + header.AceSize > acl->AclSize) return Refuse(ERROR_ALLOTTED_SPACE_EXCEEDED);
  memcpy(base + at, &header, sizeof header);
  memcpy(base + at + 4, &mask, 4);
  memcpy(base + at + 8, sid, sidLength);
  acl->AceCount++;
  return TRUE;
}

BOOL InitializeSecurityDescriptorImpl(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (revision != SECURITY_DESCRIPTOR_REVISION) return Refuse(errorUnknownRevision);
  if (!descriptor) return Refuse(errorNoAccess);
  memset(descriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

// An absolute descriptor that the caller may change, or the error.
DWORD Changeable(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_DESCRIPTOR* d = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (!d) return errorNoAccess;
  if (d->Revision != SECURITY_DESCRIPTOR_REVISION) return errorUnknownRevision;
  if (d->Control & SE_SELF_RELATIVE) return ERROR_INVALID_SECURITY_DESCR;
  return 0;
}

BOOL SetSecurityDescriptorDaclImpl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  if (DWORD error = Changeable(descriptor)) return Refuse(error);
  SECURITY_DESCRIPTOR* d = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  d->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (present) d->Control |= SE_DACL_PRESENT;
  if (present && defaulted) d->Control |= SE_DACL_DEFAULTED;
  d->Dacl = present ? dacl : nullptr;
  return TRUE;
}

BOOL SetSecurityDescriptorControlImpl(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL interest,
                                      SECURITY_DESCRIPTOR_CONTROL bits) {
  // Only the inheritance bits are the caller's to set.
  const WORD settable = 0x0100 | 0x0200 | SE_DACL_AUTO_INHERITED | 0x0800 | SE_DACL_PROTECTED | 0x2000;
  if ((interest | bits) & ~settable) return Refuse(ERROR_INVALID_PARAMETER);
  if (DWORD error = Changeable(descriptor)) return Refuse(error);
  SECURITY_DESCRIPTOR* d = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  d->Control = static_cast<WORD>((d->Control & ~interest) | (bits & interest));
  return TRUE;
}

const SECURITY_INFORMATION namedInformation = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                              PROTECTED_DACL_SECURITY_INFORMATION |
                                              UNPROTECTED_DACL_SECURITY_INFORMATION;

DWORD GetNamedSecurityInfoWImpl(LPCWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
                                PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                PSECURITY_DESCRIPTOR* descriptor) {
  if (!name || type != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  if (information & ~(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) return ERROR_INVALID_PARAMETER;
  if (!descriptor) return ERROR_INVALID_PARAMETER;  // what the other pointers point into
  std::string host;
  if (DWORD error = LocateItem(name, &host)) return error;
  Security security = Effective(host);
  if (!(Granted(security, Acting()) & READ_CONTROL)) return ERROR_ACCESS_DENIED;
  bool withOwner = information & OWNER_SECURITY_INFORMATION;
  bool withDacl = information & DACL_SECURITY_INFORMATION;
  std::string ownerBytes = withOwner ? SidBytes(security.owner) : std::string();
  std::string aclBytes;
  if (withDacl) {
    aclBytes.assign(sizeof(ACL), '\0');
    for (const Ace& ace : security.dacl) {
      std::string sid = SidBytes(ace.sid);
      ACE_HEADER header = {ACCESS_ALLOWED_ACE_TYPE, ace.flags, static_cast<WORD>(8 + sid.size())};
      aclBytes.append(reinterpret_cast<const char*>(&header), sizeof header);
      aclBytes.append(reinterpret_cast<const char*>(&ace.mask), 4);
      aclBytes += sid;
    }
    ACL head = {ACL_REVISION, 0, static_cast<WORD>(aclBytes.size()), static_cast<WORD>(security.dacl.size()),
                0};
    memcpy(&aclBytes[0], &head, sizeof head);
  }
  // Self-relative: the header, then the owner, then the DACL.
  const size_t headerSize = 20;
  BYTE* block = static_cast<BYTE*>(NewLocalBlock(headerSize + ownerBytes.size() + aclBytes.size()));
  WORD control = SE_SELF_RELATIVE;
  if (withDacl) {
    control |= SE_DACL_PRESENT;
    if (security.protectedDacl) control |= SE_DACL_PROTECTED;
    if (!IsDriveRoot(host)) control |= SE_DACL_AUTO_INHERITED;
  }
  DWORD offsets[4] = {0, 0, 0, 0};
  block[0] = SECURITY_DESCRIPTOR_REVISION;
  memcpy(block + 2, &control, 2);
  if (withOwner) {
    offsets[0] = headerSize;
    memcpy(block + headerSize, ownerBytes.data(), ownerBytes.size());
  }
  if (withDacl) {
    offsets[3] = static_cast<DWORD>(headerSize + ownerBytes.size());
    memcpy(block + offsets[3], aclBytes.data(), aclBytes.size());
  }
  memcpy(block + 4, offsets, sizeof offsets);
  if (owner) *owner = withOwner ? block + offsets[0] : nullptr;
  if (group) *group = nullptr;
  if (dacl) *dacl = withDacl ? reinterpret_cast<PACL>(block + offsets[3]) : nullptr;
  if (sacl) *sacl = nullptr;
  *descriptor = block;
  return ERROR_SUCCESS;
}

DWORD SetNamedSecurityInfoWImpl(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
                                PSID owner, PSID group, PACL dacl, PACL sacl) {
  // The owner is set by W32SetOwner, not here.
  if (!name || type != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  if ((information & ~namedInformation) || (information & OWNER_SECURITY_INFORMATION) || owner || group ||
      sacl ||
      ((information & PROTECTED_DACL_SECURITY_INFORMATION) &&
       (information & UNPROTECTED_DACL_SECURITY_INFORMATION)))
    return ERROR_INVALID_PARAMETER;
  if (!(information & DACL_SECURITY_INFORMATION)) return ERROR_SUCCESS;
  Security given;
  given.hasDacl = true;
  if (!dacl || !ReadAcl(dacl, &given.dacl)) return ERROR_INVALID_ACL;
  std::string host;
  if (DWORD error = LocateItem(name, &host)) return error;
  Security present = Effective(host);
  if (!(Granted(present, Acting()) & WRITE_DAC)) return ERROR_ACCESS_DENIED;
  Security stored;
  ReadStored(host, &stored);
  if (information & PROTECTED_DACL_SECURITY_INFORMATION)
    given.protectedDacl = true;
  else if (information & UNPROTECTED_DACL_SECURITY_INFORMATION)
    given.protectedDacl = false;
  else
    given.protectedDacl = present.protectedDacl;
  bool isFolder = IsFolder(host);
  stored.hasDacl = true;
  stored.protectedDacl = given.protectedDacl;
  stored.dacl = Combined(host, given, isFolder);
  if (!Store(host, stored)) return ERROR_ACCESS_DENIED;
  if (isFolder) Propagate(host);
  return ERROR_SUCCESS;
}

BOOL ConvertSidToStringSidWImpl(PSID sid, LPWSTR* text) {
  if (!ValidSid(sid)) return Refuse(ERROR_INVALID_SID);
  if (!text) return Refuse(ERROR_INVALID_PARAMETER);
  *text = NewLocalText(SidText(sid));
  return TRUE;
}

BOOL ConvertSecurityDescriptorToStringSecurityDescriptorWImpl(PSECURITY_DESCRIPTOR descriptor, DWORD revision,
                                                              SECURITY_INFORMATION information, LPWSTR* text,
                                                              PULONG length) {
  if (revision != SDDL_REVISION_1) return Refuse(errorUnknownRevision);
  if (!text) return Refuse(ERROR_INVALID_PARAMETER);
  Security security;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  if (DWORD error = ReadDescriptor(descriptor, &security, &control)) return Refuse(error);
  std::string sddl = Sddl(security, information & OWNER_SECURITY_INFORMATION,
                          information & DACL_SECURITY_INFORMATION, control);
  *text = NewLocalText(sddl);
  if (length) *length = static_cast<unsigned long>(sddl.size() + 1);
  return TRUE;
}

HLOCAL LocalFreeImpl(HLOCAL block) {
  if (!block) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(securityLock);
  if (!localBlocks.erase(block)) {
    W32SetError(ERROR_INVALID_HANDLE);
    return block;
  }
  free(block);
  return nullptr;
}

// Calls that give their error as their result (as the registry's do).
template <class... A>
DWORD InvokeStatus(const char* name, DWORD (*impl)(A...), A... args) {
  size_t index = W32BeginCall(name, std::vector<std::string>{W32Format(args)...});
  DWORD error = 0;
  if (W32ShouldFail(name, &error)) {
    W32EndCall(index, W32Format(error), true);
    return error;
  }
  if (void* swapped = W32Swapped(name)) impl = reinterpret_cast<DWORD (*)(A...)>(swapped);
  DWORD result = impl(args...);
  W32EndCall(index, W32Format(result), false);
  return result;
}

}  // namespace

// ---- for the file calls

bool W32MayCreate(const std::string& host, bool folder) {
  if (!ActingAsAnother()) return true;
  return Allows(ParentOf(host), Acting(), folder ? FILE_ADD_SUBDIRECTORY : FILE_ADD_FILE);
}

bool W32MayWrite(const std::string& host) {
  if (!ActingAsAnother()) return true;
  return Allows(host, Acting(), FILE_WRITE_DATA);
}

bool W32MayDelete(const std::string& host) {
  if (!ActingAsAnother()) return true;
  return Allows(host, Acting(), DELETE) || Allows(ParentOf(host), Acting(), FILE_DELETE_CHILD);
}

DWORD W32CheckNewItemSecurity(const SECURITY_ATTRIBUTES* attributes) {
  if (!attributes || !attributes->lpSecurityDescriptor) return 0;
  Security given;
  return ReadDescriptor(attributes->lpSecurityDescriptor, &given, nullptr);
}

bool W32GiveNewItemSecurity(const std::string& host, const SECURITY_ATTRIBUTES* attributes, bool folder) {
  Security given;
  given.hasDacl = false;
  if (attributes && attributes->lpSecurityDescriptor &&
      ReadDescriptor(attributes->lpSecurityDescriptor, &given, nullptr) != 0)
    return false;
  Security stored;
  stored.owner = given.owner.empty() ? Acting() : given.owner;
  if (stored.owner == W32InstallingUser) stored.owner.clear();  // the default owner
  stored.hasDacl = given.hasDacl;
  stored.protectedDacl = given.protectedDacl;
  if (given.hasDacl) stored.dacl = Combined(host, given, folder);
  return Store(host, stored);
}

// ---- for tests

void W32ActAs(const std::string& sid) {
  std::lock_guard<std::recursive_mutex> hold(securityLock);
  actingUser = sid.empty() ? std::string(W32InstallingUser) : sid;
}

bool W32SetOwner(const std::u16string& windowsPath, const std::string& sid) {
  std::string host;
  if (LocateItem(windowsPath.c_str(), &host) != 0 || SidBytes(sid).empty()) return false;
  Security stored;
  ReadStored(host, &stored);
  stored.owner = sid;
  return Store(host, stored);
}

bool W32MayAccess(const std::u16string& windowsPath, const std::string& sid, DWORD rights) {
  std::string host;
  if (LocateItem(windowsPath.c_str(), &host) != 0) return false;
  return Allows(host, sid, rights);
}

std::string W32SecurityText(const std::u16string& windowsPath) {
  std::string host;
  if (LocateItem(windowsPath.c_str(), &host) != 0) return std::string();
  Security security = Effective(host);
  WORD control = security.protectedDacl ? SE_DACL_PROTECTED : 0;
  return Sddl(security, true, true, control);
}

size_t W32OutstandingLocalBlocks() {
  std::lock_guard<std::recursive_mutex> hold(securityLock);
  return localBlocks.size();
}

// ---- the calls as the system exports them

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  return W32Invoke("OpenProcessToken", OpenProcessTokenImpl, FALSE, process, access, token);
}

BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD size,
                                PDWORD needed) {
  return W32Invoke("GetTokenInformation", GetTokenInformationImpl, FALSE, token, kind, buffer, size, needed);
}

BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, DWORD* size) {
  return W32Invoke("CreateWellKnownSid", CreateWellKnownSidImpl, FALSE, type, domain, sid, size);
}

BOOL WINAPI InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  return W32Invoke("InitializeAcl", InitializeAclImpl, FALSE, acl, length, revision);
}

BOOL WINAPI AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  return W32Invoke("AddAccessAllowedAceEx", AddAccessAllowedAceExImpl, FALSE, acl, revision, flags, mask,
                   sid);
}

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  return W32Invoke("InitializeSecurityDescriptor", InitializeSecurityDescriptorImpl, FALSE, descriptor,
                   revision);
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                                      BOOL defaulted) {
  return W32Invoke("SetSecurityDescriptorDacl", SetSecurityDescriptorDaclImpl, FALSE, descriptor, present,
                   dacl, defaulted);
}

BOOL WINAPI SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                         SECURITY_DESCRIPTOR_CONTROL interest,
                                         SECURITY_DESCRIPTOR_CONTROL bits) {
  return W32Invoke("SetSecurityDescriptorControl", SetSecurityDescriptorControlImpl, FALSE, descriptor,
                   interest, bits);
}

DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
                                   PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                   PSECURITY_DESCRIPTOR* descriptor) {
  return InvokeStatus("GetNamedSecurityInfoW", GetNamedSecurityInfoWImpl, name, type, information, owner,
                      group, dacl, sacl, descriptor);
}

DWORD WINAPI SetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
                                   PSID owner, PSID group, PACL dacl, PACL sacl) {
  return InvokeStatus("SetNamedSecurityInfoW", SetNamedSecurityInfoWImpl, name, type, information, owner,
                      group, dacl, sacl);
}

BOOL WINAPI ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  return W32Invoke("ConvertSidToStringSidW", ConvertSidToStringSidWImpl, FALSE, sid, text);
}

BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR descriptor,
                                                                 DWORD revision,
                                                                 SECURITY_INFORMATION information,
                                                                 LPWSTR* text, PULONG length) {
  return W32Invoke("ConvertSecurityDescriptorToStringSecurityDescriptorW",
                   ConvertSecurityDescriptorToStringSecurityDescriptorWImpl, FALSE, descriptor, revision,
                   information, text, length);
}

HLOCAL WINAPI LocalFree(HLOCAL block) {
  // Its failure gives the block back.
  size_t index = W32BeginCall("LocalFree", {W32Format(block)});
  DWORD error = 0;
  if (W32ShouldFail("LocalFree", &error)) {
    W32SetError(error);
    W32EndCall(index, W32Format(block), true);
    return block;
  }
  HLOCAL result = LocalFreeImpl(block);
  W32EndCall(index, W32Format(result), false);
  return result;
}
