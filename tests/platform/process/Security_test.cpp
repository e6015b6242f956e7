/*
 * Checks the security calls in three ways. SIDs built from an authority and subauthorities must
 * print in the S-1-... text form. A DACL set through a Windows path must turn into host permission
 * bits, read back with stat. Paths that leave the drive through a symbolic link must be refused
 * without touching the target.
 */
#include "platform/process/Security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/core/Errors.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::TempMachine;

namespace {

// Copies the subauthorities into eight fixed slots and leaves the unused ones zero, because the
// call takes all eight positionally after the count.
PSID MakeSid(const SID_IDENTIFIER_AUTHORITY& authority, std::initializer_list<DWORD> subs) {
  DWORD s[8] = {};
  int i = 0;
  for (DWORD v : subs) s[i++] = v;
  PSID sid = nullptr;
  EXPECT_TRUE(platform::AllocateAndInitializeSid(&authority, static_cast<BYTE>(subs.size()), s[0], s[1], s[2], s[3],
                                                 s[4], s[5], s[6], s[7], &sid));
  return sid;
}

// Applies a DACL of (sid, access, mode) entries and returns the mode `stat` reports.
std::string Apply(const std::wstring& windowsPath, const std::filesystem::path& host,
                  const std::vector<std::tuple<PSID, DWORD, ACCESS_MODE>>& entries) {
  // Each tuple becomes one explicit access entry that names its trustee by SID.
  std::vector<EXPLICIT_ACCESS_W> list;
  for (auto& [sid, access, mode] : entries) {
    EXPLICIT_ACCESS_W e{};
    e.grfAccessPermissions = access;
    e.grfAccessMode = mode;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.ptstrName = static_cast<wchar_t*>(sid);
    list.push_back(e);
  }
  PACL acl = nullptr;
  // No old ACL is passed, so the new ACL holds only these entries; the return value 0 is
  // ERROR_SUCCESS.
  EXPECT_EQ(platform::SetEntriesInAclW(static_cast<ULONG>(list.size()), list.data(), nullptr, &acl), 0u);
  SECURITY_DESCRIPTOR sd{};
  EXPECT_TRUE(platform::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  EXPECT_TRUE(platform::SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  EXPECT_TRUE(platform::SetFileSecurityW(windowsPath.c_str(), DACL_SECURITY_INFORMATION, &sd));
  platform::FreeAcl(acl);
  // stat prints the octal mode followed by a newline, which the loop below strips.
  std::string out = sandpiper::test::RunTool({"stat", "-c", "%a", host.string()});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(Security, SidsReadAsText) {
  PSID admins = MakeSid(SECURITY_NT_AUTHORITY_VALUE, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
  EXPECT_EQ(platform::SidToText(admins), L"S-1-5-32-544");
  PSID everyone = MakeSid(SECURITY_WORLD_SID_AUTHORITY_VALUE, {SECURITY_WORLD_RID});
  EXPECT_EQ(platform::SidToText(everyone), L"S-1-1-0");
  platform::FreeSid(admins);
  platform::FreeSid(everyone);
  PSID none = nullptr;
  // A count of zero subauthorities is rejected.
  EXPECT_FALSE(platform::AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY_VALUE, 0, 0, 0, 0, 0, 0, 0, 0, 0, &none));
}

TEST(Security, ADaclBecomesTheHostPermissions) {
  TempMachine m;
  auto file = m.WriteFile("drives/C/data/secret.txt", "x");
  ::chmod(file.c_str(), 0666);
  PSID admins = MakeSid(SECURITY_NT_AUTHORITY_VALUE, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
  PSID everyone = MakeSid(SECURITY_WORLD_SID_AUTHORITY_VALUE, {SECURITY_WORLD_RID});
  // Read, write and delete for administrators alone is expected to give 600: owner bits only,
  // nothing for group or others.
  EXPECT_EQ(Apply(L"C:\\data\\secret.txt", file, {{admins, GENERIC_READ | GENERIC_WRITE | DELETE, SET_ACCESS}}), "600");
  // Adding everyone with read widens the mode to 744: GENERIC_ALL adds the owner execute bit, and
  // everyone's read sets the group and other read bits.
  EXPECT_EQ(Apply(L"C:\\data\\secret.txt", file,
                  {{admins, GENERIC_ALL, SET_ACCESS}, {everyone, GENERIC_READ, GRANT_ACCESS}}),
            "744");
  // On a folder, the same read and write grant gives 700, including the owner execute bit.
  EXPECT_EQ(Apply(L"C:\\data", m.DriveC() / "data", {{admins, GENERIC_READ | GENERIC_WRITE, SET_ACCESS}}), "700");
  platform::FreeSid(admins);
  platform::FreeSid(everyone);

  SECURITY_DESCRIPTOR sd{};
  platform::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  // A missing file in an existing folder and a file in a missing folder map to different errors.
  EXPECT_FALSE(platform::SetFileSecurityW(L"C:\\data\\missing.txt", DACL_SECURITY_INFORMATION, &sd));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(platform::SetFileSecurityW(L"C:\\nowhere\\missing.txt", DACL_SECURITY_INFORMATION, &sd));
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Security, ALinkOutOfTheDriveIsNotFollowed) {
  TempMachine m;
  auto outside = m.WriteFile("outside.txt", "x");
  ::chmod(outside.c_str(), 0644);
  // Both links sit on drive C but lead out of it, one directly and one through "..".
  std::filesystem::create_symlink(outside, m.DriveC() / "link.txt");
  std::filesystem::create_symlink("..", m.DriveC() / "up");
  SECURITY_DESCRIPTOR sd{};
  platform::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  platform::SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);  // no DACL: everyone everything
  for (const wchar_t* path : {L"C:\\link.txt", L"C:\\up\\outside.txt"}) {
    EXPECT_FALSE(platform::SetFileSecurityW(path, DACL_SECURITY_INFORMATION, &sd));
    EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  }
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  // The outside file keeping 0644 shows that neither link was followed.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
