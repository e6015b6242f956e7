#pragma once
// File security: the security identifiers, access lists and descriptors the program uses to
// restrict a file or folder. The program runs elevated, as the owner of what it creates, so
// the Administrators group and the system account stand for the file's owner here; a DACL
// written to a file becomes its host permissions: what it grants Administrators or SYSTEM goes
// to the owner, what it grants Everyone or Users goes to group and others, and anything not
// granted is removed.
#include <string>

#include "platform/core/WinTypes.h"
#include "platform/fs/FileApi.h"  // GENERIC_READ, GENERIC_WRITE, GENERIC_EXECUTE, GENERIC_ALL, DELETE

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY_VALUE{{0, 0, 0, 0, 0, 1}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY_VALUE{{0, 0, 0, 0, 0, 5}};
constexpr DWORD SECURITY_WORLD_RID = 0;
constexpr DWORD SECURITY_LOCAL_SYSTEM_RID = 18;
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
constexpr DWORD DOMAIN_ALIAS_RID_USERS = 545;

constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
constexpr DWORD DACL_SECURITY_INFORMATION = 0x4;
constexpr DWORD NO_INHERITANCE = 0;

using PSID = void*;
struct ACL;
using PACL = ACL*;

enum ACCESS_MODE { NOT_USED_ACCESS = 0, GRANT_ACCESS, SET_ACCESS, DENY_ACCESS, REVOKE_ACCESS, SET_AUDIT_SUCCESS, SET_AUDIT_FAILURE };
enum MULTIPLE_TRUSTEE_OPERATION { NO_MULTIPLE_TRUSTEE = 0, TRUSTEE_IS_IMPERSONATE };
enum TRUSTEE_FORM { TRUSTEE_IS_SID = 0, TRUSTEE_IS_NAME, TRUSTEE_BAD_FORM };
enum TRUSTEE_TYPE { TRUSTEE_IS_UNKNOWN = 0, TRUSTEE_IS_USER, TRUSTEE_IS_GROUP, TRUSTEE_IS_DOMAIN, TRUSTEE_IS_ALIAS, TRUSTEE_IS_WELL_KNOWN_GROUP };

struct TRUSTEE_W {
  TRUSTEE_W* pMultipleTrustee;
  MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
  TRUSTEE_FORM TrusteeForm;
  TRUSTEE_TYPE TrusteeType;
  wchar_t* ptstrName;  // with TRUSTEE_IS_SID: the PSID
};

struct EXPLICIT_ACCESS_W {
  DWORD grfAccessPermissions;
  ACCESS_MODE grfAccessMode;
  DWORD grfInheritance;
  TRUSTEE_W Trustee;
};

struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
};

namespace platform {

// Up to eight sub-authorities; free the SID with FreeSid.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                              PSID* sid);
void* FreeSid(PSID sid);
// "S-1-5-32-544".
std::wstring SidToText(PSID sid);

// A new ACL of the entries (merged over `oldAcl` when given); returns a Windows error code. The
// ACL is released with FreeAcl.
DWORD SetEntriesInAclW(ULONG count, const EXPLICIT_ACCESS_W* entries, PACL oldAcl, PACL* newAcl);
void FreeAcl(PACL acl);

BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, BOOL present, PACL dacl, BOOL defaulted);
// Only DACL_SECURITY_INFORMATION is applied (see above).
BOOL SetFileSecurityW(const wchar_t* path, DWORD securityInformation, SECURITY_DESCRIPTOR* descriptor);

}  // namespace platform
