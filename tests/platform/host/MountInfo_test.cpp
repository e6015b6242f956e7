// The mount table's lines: fields, the kernel's octal escapes, optional fields before "-", and
// lines that are not whole; and this process's own table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/MountInfo.h"

using platform::host::MountEntry;

namespace {

// Six lines go in; "broken line" has too few fields and is dropped, leaving five entries.
TEST(MountInfo, ParsesFieldsEscapesAndOptionalFields) {
  const std::string text =
      "22 1 252:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "640 22 0:60 / /tmp/with\\040blank/files rw,nosuid - fuse.fastfat fastfat:/tmp/a\\040b.img@1048576 rw\n"
      "641 22 7:3 /sub /mnt/x rw master:2 propagate_from:1 - vfat /dev/loop3 rw,utf8\n"
      "broken line\n"
      "642 22 0:61 / /mnt/y rw\n"  // no "-": type and source unknown
      "643 22 0:62 / /mnt/z rw,nosuid - fuse.fastfat fastfat:/tmp/a,b\\134c.img@0 rw,allow_other\n";
  const std::vector<MountEntry> got = platform::host::ParseMountInfo(text);
  ASSERT_EQ(got.size(), 5u);
  struct Want {
    const char* dev;
    const char* root;
    const char* point;
    const char* type;
    const char* source;
    const char* options;
    const char* superOptions;
  } want[] = {
      {"252:1", "/", "/", "ext4", "/dev/vda", "rw,relatime", "rw"},
      {"0:60", "/", "/tmp/with blank/files", "fuse.fastfat", "fastfat:/tmp/a b.img@1048576", "rw,nosuid", "rw"},
      {"7:3", "/sub", "/mnt/x", "vfat", "/dev/loop3", "rw", "rw,utf8"},
      {"0:61", "/", "/mnt/y", "", "", "rw", ""},
      {"0:62", "/", "/mnt/z", "fuse.fastfat", "fastfat:/tmp/a,b\\c.img@0", "rw,nosuid", "rw,allow_other"},
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].devNumber, want[i].dev);
    EXPECT_EQ(got[i].root, want[i].root);
    EXPECT_EQ(got[i].mountPoint, want[i].point);
    EXPECT_EQ(got[i].type, want[i].type);
    EXPECT_EQ(got[i].source, want[i].source);
    EXPECT_EQ(got[i].options, want[i].options);
    EXPECT_EQ(got[i].superOptions, want[i].superOptions);
  }
}

TEST(MountInfo, LiveTableHoldsTheRoot) {
  bool root = false;
  // LiveMounts reads this process's own table, which must include a mount at "/".
  for (const MountEntry& m : platform::host::LiveMounts()) root = root || m.mountPoint == "/";
  EXPECT_TRUE(root);
}

}  // namespace
