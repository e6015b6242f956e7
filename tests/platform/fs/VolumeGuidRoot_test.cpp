// Paths beneath a volume's GUID root, with a resolver of the test's own in place of platform/disk's:
// they lead into the folder it names, confined there as a drive's paths are, with names found
// without regard to case; nothing without a resolver, for a GUID it does not know, or for the bare
// device name.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/Errors.h"
#include "platform/fs/Devices.h"
#include "platform/fs/PathMap.h"
#include "tests/fixtures/TempMachine.h"

namespace {

const std::wstring kGuidRootKnown = L"{0C1D2E3F-0000-4000-8000-000000000001}";
std::filesystem::path gGuidRootFolder;

std::filesystem::path GuidRootResolve(const std::wstring& guid) {
  return platform::fs::EqualNoCase(guid, kGuidRootKnown) ? gGuidRootFolder : std::filesystem::path();
}

std::string GuidRootHost(const std::wstring& path) {
  const auto host = platform::fs::ToHostPath(path);
  return host ? host->string() : "<none>";
}

TEST(VolumeGuidRoot, PathsLeadIntoTheResolversFolderAndStayThere) {
  sandpiper::test::TempMachine m;
  gGuidRootFolder = m.Root() / "vol";
  m.WriteFile("vol/EFI/Boot/BCD", "bcd");
  std::filesystem::create_symlink(m.Root(), gGuidRootFolder / "out");  // leads out of the volume
  std::filesystem::create_symlink("EFI", gGuidRootFolder / "in");      // stays inside
  const std::wstring root = L"\\\\?\\Volume" + kGuidRootKnown + L"\\";
  const std::string bcd = (gGuidRootFolder / "EFI" / "Boot" / "BCD").string();

  platform::fs::SetVolumeGuidFolderResolver(nullptr);
  EXPECT_FALSE(platform::fs::Locate(root + L"EFI"));
  EXPECT_EQ(platform::fs::LocateError(root + L"EFI"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  platform::fs::SetVolumeGuidFolderResolver(GuidRootResolve);
  const std::pair<std::wstring, std::string> cases[] = {
      {root + L"EFI\\Boot\\BCD", bcd},
      {root + L"efi\\boot\\bcd", bcd},  // names without regard to case
      {L"\\\\.\\Volume" + kGuidRootKnown + L"\\EFI\\Boot\\BCD", bcd},
      {L"\\\\?\\volume{0c1d2e3f-0000-4000-8000-000000000001}\\EFI\\Boot\\BCD", bcd},
      {root + L"..\\..\\EFI\\Boot\\BCD", bcd},  // never above the root
      {root + L"in\\Boot\\BCD", bcd},
      {root + L"out\\machine.ini", "<none>"},  // a link out of the volume
      {L"\\\\?\\Volume{0C1D2E3F-0000-4000-8000-000000000002}\\EFI", "<none>"},
      {L"\\\\?\\Volume" + kGuidRootKnown, "<none>"},  // the device itself
  };
  for (const auto& [path, host] : cases) EXPECT_EQ(GuidRootHost(path), host) << platform::fs::WideToHostName(path);
  EXPECT_EQ(GuidRootHost(root), gGuidRootFolder.string());

  EXPECT_EQ(platform::fs::VolumeGuidOfPath(root + L"x"), kGuidRootKnown);
  EXPECT_EQ(platform::fs::VolumeGuidOfPath(root), kGuidRootKnown);
  EXPECT_EQ(platform::fs::VolumeGuidOfPath(L"\\\\?\\Volume" + kGuidRootKnown), L"");
  EXPECT_EQ(platform::fs::VolumeGuidOfPath(L"C:\\Volume{x}\\a"), L"");
  // Files beneath the root are no devices; the root itself still goes to the volume's namespace.
  EXPECT_EQ(platform::fs::DeviceNameOf(root + L"EFI\\Boot\\BCD"), L"");
  EXPECT_EQ(platform::fs::DeviceNameOf(root), L"\\\\.\\Volume" + kGuidRootKnown + L"\\");
  platform::fs::SetVolumeGuidFolderResolver(nullptr);
}

}  // namespace
