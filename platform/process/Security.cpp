/*
 * Keeps SIDs, ACLs and security descriptors as in-memory objects, and applies a DACL to a file as
 * POSIX permission bits. A SID is a SidRecord, and ACL entries refer to it by its "S-..." text.
 * SetEntriesInAclW builds a new ACL from an old one plus changes. SetFileSecurityW sorts each
 * entry into an owner class or an others class, unions the grants, removes the denies and writes
 * the result with chmod.
 */
#include "platform/process/Security.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "platform/core/Errors.h"
#include "platform/fs/PathMap.h"

// Entries keep their order of insertion. Each SID is stored as text, so later lookups never touch
// the SID record.
struct ACL {
  struct Entry {
    ACCESS_MODE mode;
    DWORD access;
    std::wstring sid;
  };
  std::vector<Entry> entries;
};

namespace platform {

namespace {

// Holds at most eight sub-authorities. Only the first count of them are meaningful.
struct SidRecord {
  BYTE revision = 1;
  BYTE count = 0;
  SID_IDENTIFIER_AUTHORITY authority{};
  DWORD sub[8] = {};
};

enum class Who { Owner, Others, Nobody };

// Only four SID texts matter here: two map to the owner class and two to the others class. Every
// other SID is ignored when permissions are applied.
Who whoIs(const std::wstring& sid) {
  if (sid == L"S-1-5-32-544" || sid == L"S-1-5-18") return Who::Owner;
  if (sid == L"S-1-1-0" || sid == L"S-1-5-32-545") return Who::Others;
  return Who::Nobody;
}

// Returns bits in the owner position. GENERIC_ALL gives rwx. A readable folder also gets execute
// so it can be entered; for example, GENERIC_READ on a folder gives 0500.
mode_t bitsFor(DWORD access, bool folder) {
  mode_t bits = 0;  // in the owner position
  if (access & (GENERIC_ALL | GENERIC_READ)) bits |= S_IRUSR;
  if (access & (GENERIC_ALL | GENERIC_WRITE)) bits |= S_IWUSR;
  if (access & (GENERIC_ALL | GENERIC_EXECUTE)) bits |= S_IXUSR;
  if (folder && (bits & S_IRUSR)) bits |= S_IXUSR;
  return bits;
}

}  // namespace

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                              PSID* sid) {
  // The sub-authority count must be between 1 and 8.
  if (!authority || !sid || subAuthorityCount == 0 || subAuthorityCount > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller must free the record with FreeSid.
  auto* r = new SidRecord;
  r->count = subAuthorityCount;
  r->authority = *authority;
  const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  // Only the first count values are copied; the rest stay zero.
  for (int i = 0; i < subAuthorityCount; ++i) r->sub[i] = subs[i];
  *sid = r;
  return TRUE;
}

void* FreeSid(PSID sid) {
  delete static_cast<SidRecord*>(sid);
  return nullptr;
}

std::wstring SidToText(PSID sid) {
  if (!sid) return L"";
  auto* r = static_cast<const SidRecord*>(sid);
  std::uint64_t authority = 0;
  // The six authority bytes are read big-endian. For example, {0,0,0,0,0,5} gives 5.
  for (BYTE b : r->authority.Value) authority = (authority << 8) | b;
  // For example, revision 1, authority 5 and sub-authorities 32 and 545 give "S-1-5-32-545".
  std::wstring text = L"S-" + std::to_wstring(r->revision) + L"-" + std::to_wstring(authority);
  for (int i = 0; i < r->count; ++i) text += L"-" + std::to_wstring(r->sub[i]);
  return text;
}

DWORD SetEntriesInAclW(ULONG count, const EXPLICIT_ACCESS_W* entries, PACL oldAcl, PACL* newAcl) {
  // Returns an error code instead of setting the last error.
  if (!newAcl || (count && !entries)) return ERROR_INVALID_PARAMETER;
  auto* acl = new ACL;
  // The old ACL is copied, not changed. The caller frees both ACLs.
  if (oldAcl) acl->entries = oldAcl->entries;
  for (ULONG i = 0; i < count; ++i) {
    const EXPLICIT_ACCESS_W& e = entries[i];
    // Only SID trustees are accepted. On failure the partial ACL is deleted and *newAcl is left
    // untouched.
    if (e.Trustee.TrusteeForm != TRUSTEE_IS_SID || !e.Trustee.ptstrName) {
      delete acl;
      return ERROR_INVALID_PARAMETER;
    }
    std::wstring sid = SidToText(reinterpret_cast<PSID>(e.Trustee.ptstrName));
    // SET and REVOKE first remove every existing entry for that SID. GRANT and DENY only append,
    // so several entries for one SID can pile up.
    if (e.grfAccessMode == SET_ACCESS || e.grfAccessMode == REVOKE_ACCESS) {
      std::erase_if(acl->entries, [&](const ACL::Entry& x) { return x.sid == sid; });
    }
    // REVOKE and NOT_USED add nothing, so REVOKE is a pure removal.
    if (e.grfAccessMode != REVOKE_ACCESS && e.grfAccessMode != NOT_USED_ACCESS)
      acl->entries.push_back({e.grfAccessMode, e.grfAccessPermissions, sid});
  }
  *newAcl = acl;
  return ERROR_SUCCESS;
}

void FreeAcl(PACL acl) { delete acl; }

BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, DWORD revision) {
  if (!descriptor || revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *descriptor = SECURITY_DESCRIPTOR{};
  descriptor->Revision = static_cast<BYTE>(revision);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  if (!descriptor || descriptor->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  constexpr WORD kDaclPresent = 0x4, kDaclDefaulted = 0x8;
  // Only the present and defaulted bits change; all other control bits are kept.
  descriptor->Control = static_cast<WORD>((descriptor->Control & ~(kDaclPresent | kDaclDefaulted)) |
                                          (present ? kDaclPresent : 0) | (defaulted ? kDaclDefaulted : 0));
  // A DACL marked not present is stored as null.
  descriptor->Dacl = present ? dacl : nullptr;
  return TRUE;
}

BOOL SetFileSecurityW(const wchar_t* path, DWORD securityInformation, SECURITY_DESCRIPTOR* descriptor) {
  if (!path || !descriptor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The file is reached by the walk every file call makes and changed through its descriptor.
  auto loc = fs::Locate(path);
  if (!loc) {
    SetLastError(fs::LocateError(path));
    return FALSE;
  }
  fs::Resolved at;
  if (int e = fs::Resolve(*loc, fs::kFollowLast, at)) {
    SetLastError(fs::WalkError(e));
    return FALSE;
  }
  // O_PATH opens the file without read or write access, which is enough for fstat.
  fs::UniqueFd file(fs::OpenResolved(at, O_PATH));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // Without DACL information the call only checks that the file exists.
  if (!(securityInformation & DACL_SECURITY_INFORMATION)) return TRUE;
  const bool folder = S_ISDIR(st.st_mode);
  mode_t owner = 0, others = 0;
  // No DACL means full access for both classes: rw, plus x for folders or when the owner already
  // had x. For example, a file at 0644 becomes 0666.
  if (!(descriptor->Control & 0x4) || !descriptor->Dacl) {
    // No DACL: everyone may do everything.
    owner = others = S_IRUSR | S_IWUSR | ((folder || (st.st_mode & S_IXUSR)) ? S_IXUSR : 0);
  } else {
    mode_t ownerDenied = 0, othersDenied = 0;
    // Deny bits are gathered apart from grants, so a deny wins whatever its position in the list.
    for (const auto& e : descriptor->Dacl->entries) {
      Who who = whoIs(e.sid);
      if (who == Who::Nobody) continue;
      mode_t bits = bitsFor(e.access, folder);
      if (e.mode == DENY_ACCESS)
        (who == Who::Owner ? ownerDenied : othersDenied) |= bits;
      else
        (who == Who::Owner ? owner : others) |= bits;
    }
    // The owner gains every grant given to others, and the owner's own denies then remove bits
    // from that total.
    owner |= others;  // Everyone and Users include the owner
    owner &= ~ownerDenied;
    others &= ~othersDenied;
  }
  // The others bits are copied into the group (>>3) and world (>>6) positions. For example, owner
  // rwx with others read gives 0700 | 040 | 04 = 0744.
  mode_t mode = owner | (others >> 3) | (others >> 6);
  // An O_PATH descriptor takes no fchmod; its /proc name reaches the same file.
  if (::chmod(fs::FdPath(file.get()).c_str(), mode) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
