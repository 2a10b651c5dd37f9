// A folder that other users of the machine cannot change. A folder made at
// the root of C: would otherwise take C:\'s entries, which let every
// authenticated user change everything below it: anyone could replace the
// installed program that the desktop shortcut starts. The folder gets a
// protected DACL instead, inherited by everything in it (object and
// container inherit), nothing taken from its parent:
//
//   D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;<installing user>)(A;OICI;0x1200a9;;;BU)
//
// full control for SYSTEM, Administrators and the user who installs, read
// and execute for Users. Nothing is allocated here: the descriptor lives in
// the caller's FolderSecurity, and what Windows hands out is freed at once.
#pragma once

#include "win32.h"

// The installer uses MakeProtectedFolder and ProtectExistingFolder;
// MakeFolderSecurity is theirs.

#ifdef _WIN32
#include <aclapi.h>
#endif

// The descriptor and everything that it points at: the installing user's SID
// (from the process token), the well-known SIDs, the ACL.
struct FolderSecurity {
  SECURITY_DESCRIPTOR descriptor;  // absolute form, DACL present and protected
  BYTE user[SECURITY_MAX_SID_SIZE];
  BYTE system[SECURITY_MAX_SID_SIZE];
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD acl[(sizeof(ACL) + 4 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)) / sizeof(DWORD)];
};

// Builds the descriptor above into security: non-zero when every part was made.
intptr_t MakeFolderSecurity(FolderSecurity* security);

// Makes the folder with that descriptor in one step (CreateDirectoryW with it
// in its security attributes), so that no other user can come between making
// and protecting it. 0 when it could not be made, an existing folder included;
// ServiceError then tells why.
intptr_t MakeProtectedFolder(const WCHAR* path);

// For a folder that exists already (from an earlier installation, or made by
// someone else). Only FolderProtected means that the folder is safe to
// install into. For FolderNotChecked, ServiceError tells why.
enum FolderProtection {
  FolderNotChecked = 0,     // no folder there, its owner not read, or the descriptor not built or set
  FolderProtected = 1,      // owned by the installing user, Administrators or SYSTEM: given the descriptor
  FolderOfAnotherUser = 2,  // owned by someone else: left exactly as it was
};
intptr_t ProtectExistingFolder(const WCHAR* path);
