// Security descriptors: the calls as Windows documents them (SIDs, ACLs,
// descriptors, the token's user, named security), then the service that
// makes or repairs a folder that other users cannot change. Both images: the
// host over our layer, Windows under Wine. On the host also who may write
// what (the layer's access check, acting as another user), the folder of
// another user, and every failed call of the service.
#include "../platform/security.h"

#include <stdio.h>
#include <string.h>

#include "check.h"
#ifdef _WIN32
#include <sddl.h>
#else
#include "w32control.h"
#include "w32internal.h"  // the handle table
#endif

namespace {

const DWORD unset = 0xdeadbeef;

std::string Outcome(const std::string& label, DWORD result, DWORD error) {
  return label + ": " + std::to_string(result) + " / " + std::to_string(error);
}

// The texts that the security calls hand out, freed at once.
std::string TakeText(LPWSTR text) {
  std::string out = text ? FromText(text) : std::string("(none)");
  if (text) LocalFree(text);
  return out;
}

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "(not a SID)";
  return TakeText(text);
}

std::string DescriptorText(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION information) {
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, information, &text,
                                                            nullptr))
    return "(no descriptor)";
  return TakeText(text);
}

// The installing user's SID as text, from the process token.
std::string InstallingUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "(no token)";
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD needed = 0;
  bool read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed);
  CloseHandle(token);
  return read ? SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : "(no user)";
}

// The protected entries, as a folder has them and as what is made in it
// inherits them (a file: plain; a folder: inheritable again).
std::string ProtectedEntries(const std::string& user, const char* flags) {
  return std::string("(A;") + flags + ";FA;;;SY)(A;" + flags + ";FA;;;BA)(A;" + flags + ";FA;;;" + user +
         ")(A;" + flags + ";0x1200a9;;;BU)";
}

// An item's descriptor as GetNamedSecurityInfoW reads it: owner and DACL in
// SDDL, with the DACL's flags apart from its entries.
struct Named {
  DWORD status;
  std::string owner;    // "O:..."
  bool protectedDacl;   // "P" among the DACL's flags
  std::string entries;  // "(A;...)..."
};

Named ReadNamed(const Text& path) {
  Named named = {unset, "", false, ""};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  named.status = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                       nullptr, &dacl, nullptr, &descriptor);
  if (named.status != ERROR_SUCCESS) return named;
  std::string text = DescriptorText(descriptor, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
  LocalFree(descriptor);
  size_t dacl_at = text.find("D:");
  named.owner = text.substr(0, dacl_at);
  if (dacl_at != std::string::npos) {
    size_t first = text.find('(', dacl_at);
    std::string flags =
        text.substr(dacl_at + 2, first == std::string::npos ? std::string::npos : first - dacl_at - 2);
    named.protectedDacl = flags.find('P') != std::string::npos;
    named.entries = first == std::string::npos ? std::string() : text.substr(first);
  }
  return named;
}

std::string Show(const Named& n) {
  return "status " + std::to_string(n.status) + ", " + n.owner + ", " +
         (n.protectedDacl ? "protected" : "inheriting") + ", " + n.entries;
}

HANDLE Create(const Text& path, DWORD disposition) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool WriteNewFile(const Text& path) {
  HANDLE file = Create(path, CREATE_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, "tool", 4, &written, nullptr) && written == 4;
  CloseHandle(file);
  return ok;
}

}  // namespace

// ---- the calls

TEST(WellKnownSidsTokensAndAclsGiveTheirSizesAndErrors) {
  struct SidCase {
    WELL_KNOWN_SID_TYPE type;
    DWORD size;
    const char* text;
  } sids[] = {
      {WinLocalSystemSid, 12, "S-1-5-18"},
      {WinBuiltinAdministratorsSid, 16, "S-1-5-32-544"},
      {WinBuiltinUsersSid, 16, "S-1-5-32-545"},
      {WinAuthenticatedUserSid, 12, "S-1-5-11"},
      {WinWorldSid, 12, "S-1-1-0"},
  };
  for (const SidCase& c : sids) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = 4;  // too short: the size needed comes back
    SetLastError(unset);
    BOOL made = CreateWellKnownSid(c.type, nullptr, sid, &size);
    std::string label = std::string(c.text) + " short";
    CHECK_EQ(Outcome(label, made, GetLastError()), Outcome(label, FALSE, ERROR_INSUFFICIENT_BUFFER));
    CHECK_EQ(label + " " + std::to_string(size), label + " " + std::to_string(c.size));
    size = sizeof sid;
    made = CreateWellKnownSid(c.type, nullptr, sid, &size);
    CHECK_EQ(std::string(c.text) + " " + Show(made != 0) + " " + std::to_string(size) + " " + SidText(sid),
             std::string(c.text) + " true " + std::to_string(c.size) + " " + c.text);
  }

  // The token's user: the size needed, then the user.
  HANDLE token = nullptr;
  CHECK(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD needed = 0;
  SetLastError(unset);
  BOOL read = GetTokenInformation(token, TokenUser, buffer, 8, &needed);
  CHECK_EQ(Outcome("token user short", read, GetLastError()),
           Outcome("token user short", FALSE, ERROR_INSUFFICIENT_BUFFER));
  CHECK(needed > sizeof(TOKEN_USER) && needed <= sizeof buffer);
  CHECK(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed));
  std::string user = SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  CHECK_EQ(user.substr(0, 9), std::string("S-1-5-21-"));  // a local account
  CloseHandle(token);

  // An ACL of room for two entries of SYSTEM takes two and no third.
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof system;
  CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
  alignas(ACL) BYTE aclBytes[8 + 2 * 20];
  PACL acl = reinterpret_cast<PACL>(aclBytes);
  struct Step {
    const char* label;
    BOOL result;
    DWORD error;
  } steps[4];
  SetLastError(unset);
  steps[0] = {"an ACL smaller than its header", InitializeAcl(acl, 4, ACL_REVISION), GetLastError()};
  CHECK(InitializeAcl(acl, sizeof aclBytes, ACL_REVISION));
  SetLastError(unset);
  steps[1] = {"first entry",
              AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE, FILE_ALL_ACCESS, system),
              GetLastError()};
  SetLastError(unset);
  steps[2] = {"second entry", AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_GENERIC_READ, system),
              GetLastError()};
  SetLastError(unset);
  steps[3] = {"third entry", AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_GENERIC_READ, system),
              GetLastError()};
  const Step expected[] = {{"an ACL smaller than its header", FALSE, ERROR_INSUFFICIENT_BUFFER},
                           {"first entry", TRUE, unset},
                           {"second entry", TRUE, unset},
                           {"third entry", FALSE, ERROR_ALLOTTED_SPACE_EXCEEDED}};
  for (size_t i = 0; i < 4; ++i)
    CHECK_EQ(Outcome(steps[i].label, steps[i].result, steps[i].error),
             Outcome(expected[i].label, expected[i].result, expected[i].error));
  ACL header;
  memcpy(&header, aclBytes, sizeof header);
  CHECK_EQ(header.AceCount, 2);

  // Only the inheritance bits of a descriptor's control are the caller's.
  SECURITY_DESCRIPTOR descriptor;
  CHECK(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  SetLastError(unset);
  BOOL set = SetSecurityDescriptorControl(&descriptor, SE_DACL_PRESENT, SE_DACL_PRESENT);
  CHECK_EQ(Outcome("set DACL present by control", set, GetLastError()),
           Outcome("set DACL present by control", FALSE, ERROR_INVALID_PARAMETER));
  CHECK(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
  CHECK(SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
  CHECK_EQ(DescriptorText(&descriptor, DACL_SECURITY_INFORMATION),
           std::string("D:P(A;OI;FA;;;SY)(A;;FR;;;SY)"));
#ifndef _WIN32
  CHECK_EQ(W32OutstandingLocalBlocks(), 0u);  // every text went back
#endif
}

// ---- the service, on both images

TEST(TheFolderDescriptorIsProtectedAndNamesTheInstallingUser) {
  std::string user = InstallingUser();
  FolderSecurity security;
  CHECK(MakeFolderSecurity(&security));
  CHECK_EQ(DescriptorText(&security.descriptor, DACL_SECURITY_INFORMATION),
           "D:P" + ProtectedEntries(user, "OICI"));
  CHECK_EQ(static_cast<int>(security.descriptor.Control), SE_DACL_PRESENT | SE_DACL_PROTECTED);
  CHECK(security.descriptor.Owner == nullptr);  // the maker becomes the owner
}

TEST(AProtectedFolderIsMadeWithItsDescriptorAndPassesItOn) {
  Text folder = FreshTestFolder() + WIDE("\\Brevmark_Maxwell");
  std::string user = InstallingUser();
  CHECK_EQ(MakeProtectedFolder(folder.c_str()), 1);
  CHECK(FolderExists(folder));
  // What was made inside afterwards inherits every entry.
  CHECK(WriteNewFile(folder + WIDE("\\Brevmark_Maxwell.exe")));
  CHECK(CreateDirectoryW((folder + WIDE("\\benchmark")).c_str(), nullptr));
  struct Case {
    const WCHAR* below;
    bool protectedDacl;
    std::string entries;
  } cases[] = {
      {WIDE(""), true, ProtectedEntries(user, "OICI")},
      {WIDE("\\Brevmark_Maxwell.exe"), false, ProtectedEntries(user, "ID")},
      {WIDE("\\benchmark"), false, ProtectedEntries(user, "OICIID")},
  };
  for (const Case& c : cases) {
    Named named = ReadNamed(folder + c.below);
    std::string label = FromText(c.below);
    CHECK_EQ(label + " " + std::to_string(named.status) + " " + named.owner, label + " 0 O:" + user);
    // Wine 8 keeps no descriptor: it turns the DACL given to CreateDirectoryW
    // into the host folder's mode (0750: nothing for others) and reads back
    // one made from the mode, "(A;OICI;FA;;;SY)(A;OICI;FA;;;<user>)" and,
    // where others may read, "(A;OICI;0x1200a9;;;WD)": no Administrators, no
    // Users, no protected bit, no inherited entries; what is made inside
    // takes the umask.
    WINE_DIFFERENCE(named.entries == c.entries && named.protectedDacl == c.protectedDacl);
    if (!RunningUnderWine())
      CHECK_EQ(label + " " + Show(named),
               label + " " + Show(Named{0, named.owner, c.protectedDacl, c.entries}));
  }
  // Made once: a second time finds it there.
  SetLastError(unset);
  intptr_t again = MakeProtectedFolder(folder.c_str());
  CHECK_EQ(Outcome("again", static_cast<DWORD>(again), GetLastError()),
           Outcome("again", 0, ERROR_ALREADY_EXISTS));
  CHECK_EQ(MakeProtectedFolder((folder + WIDE("\\missing\\inner")).c_str()), 0);
}

TEST(AnExistingFolderOfTheInstallingUserIsRepaired) {
  Text folder = FreshTestFolder() + WIDE("\\Brevmark_Maxwell");
  std::string user = InstallingUser();
  CreateDirectoryW(folder.c_str(), nullptr);  // as an earlier build made it
  WriteNewFile(folder + WIDE("\\Brevmark_Maxwell.exe"));
  Named before = ReadNamed(folder);
  CHECK_EQ(before.status, 0u);
  CHECK(!before.protectedDacl);
  CHECK_EQ(ProtectExistingFolder(folder.c_str()), FolderProtected);
  Named after = ReadNamed(folder);
  Named file = ReadNamed(folder + WIDE("\\Brevmark_Maxwell.exe"));
  // Wine 8's SetNamedSecurityInfoW reports success and changes nothing (not
  // even the host folder's mode): the DACL read back is still the one made
  // from the mode, neither protected nor passed on to the file.
  WINE_DIFFERENCE(after.protectedDacl && after.entries == ProtectedEntries(user, "OICI"));
  WINE_DIFFERENCE(file.entries == ProtectedEntries(user, "ID"));
  CHECK_EQ(after.owner + " " + std::to_string(after.status), "O:" + user + " 0");
  if (!RunningUnderWine()) {
    CHECK_EQ(Show(after), Show(Named{0, "O:" + user, true, ProtectedEntries(user, "OICI")}));
    CHECK_EQ(Show(file), Show(Named{0, "O:" + user, false, ProtectedEntries(user, "ID")}));
  }
  CHECK_EQ(ProtectExistingFolder(folder.c_str()), FolderProtected);  // again: the same
  CHECK_EQ(ProtectExistingFolder((folder + WIDE("\\missing")).c_str()), FolderNotChecked);
  // A plain file of the folder's name is no folder to install into: left alone.
  Text tool = folder + WIDE("\\Brevmark_Maxwell.exe");
  Named toolBefore = ReadNamed(tool);
  CHECK_EQ(ProtectExistingFolder(tool.c_str()), FolderNotChecked);
  CHECK_EQ(Show(ReadNamed(tool)), Show(toolBefore));
}

#ifndef _WIN32
// ---- the layer's own: who may do what, another user's folder, failed calls

namespace {

const std::string otherUser = W32OtherUser;
const std::string installingUser = W32InstallingUser;
const std::string localSystem = "S-1-5-18";
const std::string administrators = "S-1-5-32-544";
const std::string users = "S-1-5-32-545";
const std::string authenticatedUsers = "S-1-5-11";

// As the layer's SDDL names a SID.
std::string SidOrAlias(const std::string& sid) {
  if (sid == localSystem) return "SY";
  if (sid == administrators) return "BA";
  if (sid == users) return "BU";
  return sid;
}

enum Making { Plainly, Protected, Repaired };

// C:\Brevmark_Maxwell with the tool in it, made plainly (as before the fix),
// with the protected descriptor, or plainly and repaired afterwards.
Text MakeInstallation(Making making) {
  FreshTestFolder();
  Text folder = WIDE("C:\\Brevmark_Maxwell");
  if (making == Protected)
    MakeProtectedFolder(folder.c_str());
  else
    CreateDirectoryW(folder.c_str(), nullptr);
  WriteNewFile(folder + WIDE("\\Brevmark_Maxwell.exe"));
  if (making == Repaired) ProtectExistingFolder(folder.c_str());
  return folder;
}

}  // namespace

TEST(OnlyTheInstallingUserAdministratorsAndSystemMayChangeTheFolder) {
  struct Case {
    const std::string* who;
    const char* item;
    DWORD rights;
    bool plain;  // as C:\ passes it on
    bool safe;   // protected, made so or repaired
  } cases[] = {
      {&installingUser, "", FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY, true, true},
      {&installingUser, "\\Brevmark_Maxwell.exe", FILE_WRITE_DATA | DELETE, true, true},
      {&administrators, "\\Brevmark_Maxwell.exe", FILE_ALL_ACCESS, true, true},
      {&localSystem, "\\Brevmark_Maxwell.exe", FILE_ALL_ACCESS, true, true},
      {&otherUser, "", FILE_ADD_FILE, true, false},
      {&otherUser, "", FILE_ADD_SUBDIRECTORY, true, false},
      {&otherUser, "\\Brevmark_Maxwell.exe", FILE_WRITE_DATA, true, false},
      {&otherUser, "\\Brevmark_Maxwell.exe", DELETE, true, false},
      {&otherUser, "\\Brevmark_Maxwell.exe", FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, true, true},
      {&authenticatedUsers, "\\Brevmark_Maxwell.exe", FILE_WRITE_DATA, true, false},
      {&users, "\\Brevmark_Maxwell.exe", FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, true, true},
      {&users, "\\Brevmark_Maxwell.exe", FILE_WRITE_DATA, false, false},
      {&users, "", FILE_ADD_FILE, false, false},
  };
  for (Making making : {Plainly, Protected, Repaired}) {
    Text folder = MakeInstallation(making);
    for (const Case& c : cases) {
      bool may = W32MayAccess(folder + ToText(c.item), *c.who, c.rights);
      char label[160];
      snprintf(label, sizeof label, "%s: %s on C:\\Brevmark_Maxwell%s 0x%x",
               making == Plainly     ? "plain"
               : making == Protected ? "protected"
                                     : "repaired",
               c.who->c_str(), c.item, static_cast<unsigned>(c.rights));
      CHECK_EQ(std::string(label) + " " + Show(may),
               std::string(label) + " " + Show(making == Plainly ? c.plain : c.safe));
    }
  }
}

TEST(AnotherUserCanNoLongerReplaceOrAddFiles) {
  struct Operation {
    const char* label;
    bool (*run)(const Text& folder);
  } operations[] = {
      {"replace the tool",
       [](const Text& folder) {
         return !Refused(Create(folder + WIDE("\\Brevmark_Maxwell.exe"), CREATE_ALWAYS));
       }},
      {"write into the tool",
       [](const Text& folder) {
         return !Refused(Create(folder + WIDE("\\Brevmark_Maxwell.exe"), OPEN_EXISTING));
       }},
      {"delete the tool",
       [](const Text& folder) {
         return DeleteFileW((folder + WIDE("\\Brevmark_Maxwell.exe")).c_str()) != 0;
       }},
      {"add a file",
       [](const Text& folder) { return !Refused(Create(folder + WIDE("\\version.dll"), CREATE_NEW)); }},
      {"add a folder",
       [](const Text& folder) {
         return CreateDirectoryW((folder + WIDE("\\benchmark")).c_str(), nullptr) != 0;
       }},
  };
  for (Making making : {Plainly, Protected, Repaired}) {
    for (const Operation& o : operations) {
      Text folder = MakeInstallation(making);
      std::string label = std::string(making == Plainly     ? "plain"
                                      : making == Protected ? "protected"
                                                            : "repaired") +
                          ": " + o.label;
      W32ActAs(W32OtherUser);
      SetLastError(unset);
      bool done = o.run(folder);
      DWORD error = GetLastError();
      W32ActAs("");
      CHECK_EQ(label + " " + Show(done), label + " " + Show(making == Plainly));
      if (making != Plainly) CHECK_EQ(label + " " + std::to_string(error), label + " 5");
      // The installing user still may.
      Text again = MakeInstallation(making);
      CHECK_EQ(label + " by the installing user " + Show(o.run(again)),
               label + " by the installing user true");
    }
  }
}

// The owner decides. A folder of the installing user is protected; one of
// another user is left alone and reported. One of Administrators or SYSTEM
// is the installer's to protect, but an unelevated user, as the installer
// runs, has no right to change its DACL (C:\'s entries give none): the
// attempt fails, and the folder stays as it was.
TEST(AFolderOfAnotherUserIsLeftExactlyAsItWas) {
  struct Case {
    const std::string* owner;
    intptr_t result;
    bool attempted;  // SetNamedSecurityInfoW called
  } cases[] = {
      {&installingUser, FolderProtected, true}, {&administrators, FolderNotChecked, true},
      {&localSystem, FolderNotChecked, true},   {&otherUser, FolderOfAnotherUser, false},
      {&users, FolderOfAnotherUser, false},
  };
  for (const Case& c : cases) {
    Text folder = MakeInstallation(Plainly);
    CHECK(W32SetOwner(folder, *c.owner));
    std::string before = W32SecurityText(folder);
    std::string fileBefore = W32SecurityText(folder + WIDE("\\Brevmark_Maxwell.exe"));
    W32ClearRecord();
    intptr_t result = ProtectExistingFolder(folder.c_str());
    CHECK_EQ(*c.owner + " " + Show(result), *c.owner + " " + Show(c.result));
    std::vector<W32CallRecord> set = W32CallsNamed("SetNamedSecurityInfoW");
    CHECK_EQ(*c.owner + " set " + Show(!set.empty()), *c.owner + " set " + Show(c.attempted));
    if (c.result == FolderProtected) {
      CHECK_EQ(W32SecurityText(folder),
               "O:" + SidOrAlias(*c.owner) + "D:P" + ProtectedEntries(installingUser, "OICI"));
    } else {
      CHECK_EQ(*c.owner + " " + W32SecurityText(folder), *c.owner + " " + before);
      CHECK_EQ(*c.owner + " " + W32SecurityText(folder + WIDE("\\Brevmark_Maxwell.exe")),
               *c.owner + " " + fileBefore);
    }
    if (c.attempted && c.result != FolderProtected && !set.empty())
      CHECK_EQ(set[0].result, std::string("0x5"));
    CHECK_EQ(W32OutstandingLocalBlocks(), 0u);
  }
}

// A folder's inheritable entries follow it: an item with entries of its own
// keeps them and, unprotected, takes its folder's after them, renewed when
// the folder is repaired. What the repair cannot take away: a file that
// another user planted before it keeps that owner, who may always change its
// DACL and so give the file back to themselves.
TEST(InheritedEntriesFollowTheirFolderButOwnersStay) {
  Text folder = MakeInstallation(Plainly);
  Text kept = folder + WIDE("\\kept"), planted = folder + WIDE("\\version.dll");
  W32ActAs(W32OtherUser);
  FolderSecurity theirs;  // their own entries, as another user's installer would make them
  CHECK(MakeFolderSecurity(&theirs));
  CHECK(WriteNewFile(planted));
  W32ActAs("");
  CHECK(SetSecurityDescriptorControl(&theirs.descriptor, SE_DACL_PROTECTED, 0));
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &theirs.descriptor, FALSE};
  CHECK(CreateDirectoryW(kept.c_str(), &attributes));
  const std::string own = ProtectedEntries(otherUser, "OICI");
  CHECK_EQ(W32SecurityText(kept), "O:" + installingUser + "D:" + own +
                                      "(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)"
                                      "(A;OICIID;0x1301bf;;;AU)");
  CHECK(W32MayAccess(planted, otherUser, FILE_WRITE_DATA));

  CHECK_EQ(ProtectExistingFolder(folder.c_str()), FolderProtected);
  CHECK_EQ(W32SecurityText(kept),
           "O:" + installingUser + "D:" + own + ProtectedEntries(installingUser, "OICIID"));
  CHECK_EQ(W32SecurityText(planted), "O:" + otherUser + "D:" + ProtectedEntries(installingUser, "ID"));
  CHECK(!W32MayAccess(planted, otherUser, FILE_WRITE_DATA));
  W32ActAs(W32OtherUser);
  DWORD status =
      SetNamedSecurityInfoW(const_cast<WCHAR*>(planted.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, reinterpret_cast<PACL>(theirs.acl), nullptr);
  W32ActAs("");
  CHECK_EQ(status, 0u);
  CHECK(W32MayAccess(planted, otherUser, FILE_WRITE_DATA));
}

TEST(TheFolderIsMadeInOneCallWithItsDescriptor) {
  FreshTestFolder();
  CHECK_EQ(MakeProtectedFolder(WIDE("C:\\Brevmark_Maxwell")), 1);
  std::vector<W32CallRecord> made = W32CallsNamed("CreateDirectoryW");
  CHECK_EQ(made.size(), 1u);
  if (made.size() == 1) {
    CHECK_EQ(made[0].args[0], std::string("\"C:\\Brevmark_Maxwell\""));
    CHECK(made[0].args[1].find("lpSecurityDescriptor=0x") != std::string::npos);
  }
  CHECK(W32CallsNamed("SetNamedSecurityInfoW").empty());  // nothing set afterwards
  CHECK(W32OpenHandles().empty());                        // the token was closed
  CHECK_EQ(W32SecurityText(WIDE("C:\\Brevmark_Maxwell")),
           "O:" + installingUser + "D:P" + ProtectedEntries(installingUser, "OICI"));
}

// Every call of the service fails in turn, once. A failure that the service
// can see ends it with 0 and leaves the folder as it was (not made, or its
// descriptor unchanged); the token is closed and what Windows handed out is
// freed in every case. GetCurrentProcess's failure value is the pseudo handle
// itself, and the service does not depend on CloseHandle or LocalFree.
TEST(EveryFailedCallEndsTheServiceWithNothingHalfSet) {
  struct Operation {
    const char* label;
    bool existing;
    intptr_t success;
  } operations[] = {{"make", false, 1}, {"protect", true, FolderProtected}};
  for (const Operation& o : operations) {
    for (int n = 1;; ++n) {
      Text folder = WIDE("C:\\Brevmark_Maxwell");
      if (o.existing)
        folder = MakeInstallation(Plainly);
      else
        FreshTestFolder();
      std::string before = W32SecurityText(folder);
      W32ClearRecord();
      W32FailNthCall(n, ERROR_ACCESS_DENIED, false);
      intptr_t result =
          o.existing ? ProtectExistingFolder(folder.c_str()) : MakeProtectedFolder(folder.c_str());
      W32ClearFaults();
      std::string failed;
      size_t tokens = 0, closes = 0;
      for (const W32CallRecord& call : W32Record()) {
        if (call.failedByInjection) failed = call.name;
        if (call.name == "OpenProcessToken" && call.result != "0") ++tokens;
        if (call.name == "CloseHandle") ++closes;
      }
      if (failed.empty()) {
        CHECK(n > 10);  // every call of a whole run has failed once
        break;
      }
      bool harmless = failed == "GetCurrentProcess" || failed == "CloseHandle" || failed == "LocalFree";
      std::string label = std::string(o.label) + ", call " + std::to_string(n) + " (" + failed + ") failed";
      CHECK_EQ(label + ": " + Show(result), label + ": " + Show(harmless ? o.success : 0));
      if (result == 0) CHECK_EQ(label + ": " + W32SecurityText(folder), label + ": " + before);
      CHECK_EQ(label + ": tokens closed " + Show(closes == tokens), label + ": tokens closed true");
      if (failed != "CloseHandle") CHECK(W32OpenHandles().empty());
      if (failed != "LocalFree") CHECK_EQ(label + ": " + Show(W32OutstandingLocalBlocks()), label + ": 0");
    }
  }
}
#endif
