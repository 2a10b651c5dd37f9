#include "security.h"

#include "frame.h"

namespace {

const DWORD inheritedByAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const DWORD readAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;  // 0x1200a9

bool WellKnown(WELL_KNOWN_SID_TYPE type, BYTE* sid) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  return CreateWellKnownSid(type, nullptr, sid, &size);
}

// The user whom the process token names.
bool TokenUserSid(BYTE* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD needed = 0;
  bool read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed);
  CloseHandle(token);
  if (!read) return false;
  const BYTE* from = static_cast<const BYTE*>(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  size_t length = 8 + 4 * static_cast<size_t>(from[1]);  // revision, count, authority, sub-authorities
  if (length > SECURITY_MAX_SID_SIZE) return false;
  for (size_t i = 0; i < length; ++i) sid[i] = from[i];
  return true;
}

bool SameSid(const void* a, const void* b) {
  const BYTE* x = static_cast<const BYTE*>(a);
  const BYTE* y = static_cast<const BYTE*>(b);
  size_t length = 8 + 4 * static_cast<size_t>(x[1]);
  for (size_t i = 0; i < length; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

}  // namespace

intptr_t MakeFolderSecurity(FolderSecurity* security) {
  PACL acl = reinterpret_cast<PACL>(security->acl);
  return TokenUserSid(security->user) && WellKnown(WinLocalSystemSid, security->system) &&
         WellKnown(WinBuiltinAdministratorsSid, security->administrators) &&
         WellKnown(WinBuiltinUsersSid, security->users) &&
         InitializeAcl(acl, sizeof security->acl, ACL_REVISION) &&
         AddAccessAllowedAceEx(acl, ACL_REVISION, inheritedByAll, FILE_ALL_ACCESS, security->system) &&
         AddAccessAllowedAceEx(acl, ACL_REVISION, inheritedByAll, FILE_ALL_ACCESS,
                               security->administrators) &&
         AddAccessAllowedAceEx(acl, ACL_REVISION, inheritedByAll, FILE_ALL_ACCESS, security->user) &&
         AddAccessAllowedAceEx(acl, ACL_REVISION, inheritedByAll, readAndExecute, security->users) &&
         InitializeSecurityDescriptor(&security->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&security->descriptor, TRUE, acl, FALSE) &&
         SetSecurityDescriptorControl(&security->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

intptr_t MakeProtectedFolder(const WCHAR* path) {
  FolderSecurity security;
  if (!MakeFolderSecurity(&security)) {
    NoteServiceError();
    return 0;
  }
  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = &security.descriptor;
  attributes.bInheritHandle = FALSE;
  BOOL made = CreateDirectoryW(path, &attributes);
  if (!made) NoteServiceError();
  return made;
}

intptr_t ProtectExistingFolder(const WCHAR* path) {
  // A file of the folder's name is no folder to install into.
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) NoteServiceError();
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return FolderNotChecked;
  FolderSecurity security;
  if (!MakeFolderSecurity(&security)) {
    NoteServiceError();
    return FolderNotChecked;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR present = nullptr;
  DWORD status = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                       nullptr, nullptr, &present);
  if (status != ERROR_SUCCESS) {
    ServiceError = status;  // the call gives its error rather than set it
    return FolderNotChecked;
  }
  bool ours = owner && (SameSid(owner, security.user) || SameSid(owner, security.administrators) ||
                        SameSid(owner, security.system));
  LocalFree(present);
  if (!ours) return FolderOfAnotherUser;
  status = SetNamedSecurityInfoW(const_cast<WCHAR*>(path), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, reinterpret_cast<PACL>(security.acl), nullptr);
  if (status != ERROR_SUCCESS) ServiceError = status;
  return status == ERROR_SUCCESS ? FolderProtected : FolderNotChecked;
}
