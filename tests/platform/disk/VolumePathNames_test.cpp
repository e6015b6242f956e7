// GetVolumePathNamesForVolumeNameW: the letters a volume holds, as a NUL-separated list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/disk/VolumeApi.h"
#include "tests/platform/disk/DiskTestSupport.h"

namespace {

using namespace sandpiper::test;

// The names of every volume, in enumeration order.
std::vector<std::wstring> PathNamesTestVolumes() {
  std::vector<std::wstring> out;
  wchar_t name[MAX_PATH] = {};
  // FindFirstVolumeW fills name with the first volume's name; if it fails, the empty list is
  // returned at once and no find handle needs closing.
  HANDLE find = platform::FindFirstVolumeW(name, MAX_PATH);
  if (find == INVALID_HANDLE_VALUE) return out;
  // The first name is pushed before FindNextVolumeW is asked, so a single volume still yields one
  // entry; the loop ends at the first false return.
  do out.push_back(name);
  while (platform::FindNextVolumeW(find, name, MAX_PATH));
  platform::FindVolumeClose(find);
  return out;
}

TEST(VolumePathNames, ListsTheLettersOfAVolume) {
  TempMachine m("[disk.0]\nImage=disks/d.img\n");
  const auto image = MakeImage(m, "d.img", 32 << 20);
  // Two 8 MiB partitions on a fresh GPT; the test relies on each becoming one enumerated volume,
  // so exactly two names are expected.
  MustRun({"sgdisk", "-o", "-n", "1:2048:+8M", "-t", "1:ef00", "-n", "2:0:+8M", image.string()});
  const auto volumes = PathNamesTestVolumes();
  ASSERT_EQ(volumes.size(), 2u);

  wchar_t buffer[64];
  DWORD length = 0;
  // No letter yet: an empty list.
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  // The buffer is filled with '#' first, so a passing check proves the call wrote the terminator:
  // an empty list is a single NUL and length 1.
  ASSERT_TRUE(platform::GetVolumePathNamesForVolumeNameW(volumes[0].c_str(), buffer, 64, &length));
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(buffer[0], L'\0');

  ASSERT_TRUE(platform::SetVolumeMountPointW(L"S:\\", volumes[0].c_str())) << platform::GetLastError();
  ASSERT_TRUE(platform::SetVolumeMountPointW(L"R:\\", volumes[0].c_str())) << platform::GetLastError();
  ASSERT_TRUE(platform::SetVolumeMountPointW(L"T:\\", volumes[1].c_str())) << platform::GetLastError();
  ASSERT_TRUE(platform::GetVolumePathNamesForVolumeNameW(volumes[0].c_str(), buffer, 64, &length));
  // Length counts every character including the closing NUL: "R:\" (3) + NUL + "S:\" (3) + NUL +
  // final NUL = 9. R comes first although S was mounted first, so the list is in letter order, not
  // mount order.
  EXPECT_EQ(length, 9u);
  // Building the wstring with an explicit count keeps the embedded NULs, so the separators are
  // compared too.
  EXPECT_EQ(std::wstring(buffer, 9), std::wstring(L"R:\\\0S:\\\0\0", 9));
  ASSERT_TRUE(platform::GetVolumePathNamesForVolumeNameW(volumes[1].c_str(), buffer, 64, &length));
  // T: belongs only to the second volume: "T:\" + NUL + NUL = 5.
  EXPECT_EQ(std::wstring(buffer, length), std::wstring(L"T:\\\0\0", 5));

  // Too small: the needed length, nothing written past the buffer.
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  // A buffer of 8 is one short of the 9 needed: the call fails with ERROR_MORE_DATA, reports 9 in
  // length, and buffer[8], the first slot past the allowed 8, must still hold '#'.
  EXPECT_FALSE(platform::GetVolumePathNamesForVolumeNameW(volumes[0].c_str(), buffer, 8, &length));
  EXPECT_EQ(platform::GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(buffer[8], L'#');

  // A letter taken away leaves the list.
  ASSERT_TRUE(platform::DeleteVolumeMountPointW(L"R:\\"));
  ASSERT_TRUE(platform::GetVolumePathNamesForVolumeNameW(volumes[0].c_str(), buffer, 64, &length));
  // With R: gone only "S:\" remains, 5 characters with its two NULs.
  EXPECT_EQ(std::wstring(buffer, length), std::wstring(L"S:\\\0\0", 5));
}

TEST(VolumePathNames, RefusesNamesOfNoVolume) {
  TempMachine m("[disk.0]\nImage=disks/d.img\n");
  const auto image = MakeImage(m, "d.img", 16 << 20);
  MustRun({"sgdisk", "-o", "-n", "1:2048:+8M", image.string()});
  const auto volumes = PathNamesTestVolumes();
  ASSERT_EQ(volumes.size(), 1u);
  wchar_t buffer[64];
  DWORD length = 0;
  // The same volume name without its final backslash, which must be refused just like a name that
  // matches no volume.
  const std::wstring noSlash = volumes[0].substr(0, volumes[0].size() - 1);
  for (const std::wstring& name : {noSlash, std::wstring(L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\"),
                                   std::wstring(L"C:\\"), std::wstring()}) {
    // Every name in the list fails with ERROR_INVALID_NAME, including a letter root, which is not
    // a volume name.
    EXPECT_FALSE(platform::GetVolumePathNamesForVolumeNameW(name.c_str(), buffer, 64, &length));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_NAME);
  }
  // A null name is a parameter error, kept apart from the invalid-name cases above.
  EXPECT_FALSE(platform::GetVolumePathNamesForVolumeNameW(nullptr, buffer, 64, &length));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
