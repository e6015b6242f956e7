// The USB make task against a USB disk that is a FAT32 image volume under D:, the workspace and
// the program folder on C:, every pause on a fake clock; the page is a recording one.
#include "tests/UI/usbmake/UsbMakeBench.h"

#include <gtest/gtest.h>

namespace {

// The tree the make leaves on the USB disk, by image family and architecture.
TEST(UDiskMakeTree, TheUsbDiskHoldsExactlyWhatTheImageNeeds) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  struct Case {
    const char* what;
    const char* systemVal;
    const char* arch;
    const char* patchArch;  // null: no patches
    bool ntfsWorkspace;
  };
  const Case cases[] = {
      {"win10 x64", "win10", "amdx64", nullptr, false},
      {"win7 x64", "win7", "amdx64", "x64", false},
      {"win7 x86", "win7", "x86", "x86", false},
      {"win7 of no known architecture", "win7", "", nullptr, false},
      {"win7 x64, workspace on an NTFS volume", "win7", "amdx64", "x64", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsbMakeBench b(c.ntfsWorkspace);
    b.inputs.image.system_val = c.systemVal;
    b.inputs.image.image.arch = c.arch;
    b.Run();
    EXPECT_EQ(b.page.State(), 4) << b.page.LastError();
    EXPECT_EQ(b.page.OffUiThreadCalls(), 0);
    b.ReleaseLetter();
    const std::vector<std::string> tree = b.Tree();
    std::vector<std::string> want{"::/$$Sandpiper$$/",
                                  "::/$$Sandpiper$$/config/",
                                  "::/$$Sandpiper$$/config/config.ini",
                                  "::/$$Sandpiper$$/driver/",
                                  "::/$$Sandpiper$$/driver/driver/",
                                  "::/$$Sandpiper$$/driver/driver/net.inf",
                                  "::/$$Sandpiper$$/guid/",
                                  "::/$$Sandpiper$$/image/",
                                  "::/$$Sandpiper$$/image/" + b.ImageName(),
                                  "::/$$Sandpiper$$/main/",
                                  "::/$$Sandpiper$$/main/Sandpiper.exe",
                                  "::/$$Sandpiper$$/main/res/",
                                  "::/$$Sandpiper$$/main/res/skin.bin",
                                  "::/$$Sandpiper$$/upgrades/"};
    if (c.patchArch)
      for (const char* name : {"KB2990941", "KB3087873", "KB4474419", "KB4490628"})
        want.push_back(std::string("::/$$Sandpiper$$/upgrades/") + name + "-" + c.patchArch + ".msu");
    // The one GUID file: {8-4-4-4-12}.
    const std::regex guid(R"(::/\$\$Sandpiper\$\$/guid/\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\})");
    std::vector<std::string> guidFiles, rest;
    for (const std::string& entry : tree) (std::regex_match(entry, guid) ? guidFiles : rest).push_back(entry);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rest, want);
    ASSERT_EQ(guidFiles.size(), 1u);
    EXPECT_EQ(b.Type(guidFiles[0].substr(3)), "");
    EXPECT_EQ(b.Type("$$Sandpiper$$/config/config.ini"), "[App]\r\nuserid=\r\nqdmid=\r\nsid=023\r\n");
    EXPECT_EQ(b.Type("$$Sandpiper$$/main/res/skin.bin"), UsbMakeBytes(5000, 2));
    EXPECT_EQ(b.Md5Of("$$Sandpiper$$/image/" + b.ImageName()), b.inputs.image.image.mirror_md5);
    if (c.patchArch) {
      EXPECT_EQ(b.Type(std::string("$$Sandpiper$$/upgrades/KB2990941-") + c.patchArch + ".msu"),
                std::string("KB2990941") + c.patchArch);
    }
    EXPECT_EQ(b.Fsck(), "");
  }
}



TEST(UDiskMakeTree, LeftoversOfAnEarlierRunAreReplaced) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  UsbMakeBench b;
  ASSERT_TRUE(platform::CreateDirectoryW(L"D:\\$$Sandpiper$$", nullptr));
  for (const wchar_t* folder : {L"D:\\$$Sandpiper$$\\main", L"D:\\$$Sandpiper$$\\main\\old", L"D:\\$$Sandpiper$$\\guid",
                                L"D:\\$$Sandpiper$$\\config"})
    ASSERT_TRUE(platform::CreateDirectoryW(folder, nullptr));
  ASSERT_TRUE(sandpiper::test::WriteVolumeText(L"D:\\$$Sandpiper$$\\main\\old\\stale.dll", "stale"));
  ASSERT_TRUE(sandpiper::test::WriteVolumeText(L"D:\\$$Sandpiper$$\\guid\\{00000000-0000-0000-0000-000000000000}", ""));
  ASSERT_TRUE(sandpiper::test::WriteVolumeText(L"D:\\$$Sandpiper$$\\config\\config.ini", "[App]\r\nuserid=old\r\n"));
  b.Run();
  EXPECT_EQ(b.page.State(), 4) << b.page.LastError();
  EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\main\\old"));
  EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\guid\\{00000000-0000-0000-0000-000000000000}"));
  b.ReleaseLetter();
  EXPECT_EQ(b.Type("$$Sandpiper$$/config/config.ini"), "[App]\r\nuserid=\r\nqdmid=\r\nsid=023\r\n");
  int guids = 0;
  for (const std::string& entry : b.Tree()) guids += entry.rfind("::/$$Sandpiper$$/guid/{", 0) == 0;
  EXPECT_EQ(guids, 1);
  EXPECT_EQ(b.Fsck(), "");
}

// A failing step, by its class, with the USB disk there, gone or the task cancelled.
TEST(UDiskMakeDeviceLoss, FailureTable) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  struct Case {
    const char* what;
    std::function<void(UsbMakeBench&)> arrange;
    int state;
    std::string error;     // the last error text, "" for none
    bool noPageCall;       // nothing at all reached the page
    bool noPresenceCheck;  // IsSelectedDevicePresent never asked
  };
  // The driver folder holds a link that leads out of the workspace: the shell copy refuses it.
  const auto brokenDrivers = [](UsbMakeBench& b) {
    std::filesystem::create_symlink("/etc", b.m.Root() / "drives/C/$$Sandpiper$$/driver/escape");
  };
  const Case cases[] = {
      {"driver copy fails, disk there: goes on", brokenDrivers, 4, "", false, false},
      {"driver copy fails, disk unplugged: USB missing",
       [&](UsbMakeBench& b) {
         brokenDrivers(b);
         b.page.onStatus = [](const std::wstring& text) {
           if (text == L"拷贝网卡驱动中") platform::disk::SetDiskPresent(0, false);
         };
       },
       1, "", false, false},
      {"cancelled from the start: no page call", [](UsbMakeBench&) {}, 0, "", true, true},
      {"GUID folder cannot be made",
       [](UsbMakeBench&) {
         ASSERT_TRUE(platform::CreateDirectoryW(L"D:\\$$Sandpiper$$", nullptr));
         ASSERT_TRUE(sandpiper::test::WriteVolumeText(L"D:\\$$Sandpiper$$\\guid", "a file"));
       },
       3, "创建工作目录GUID文件失败！", false, false},
      {"USB workspace cannot be made: no device check",
       [](UsbMakeBench& b) {
         (void)b;
         ASSERT_TRUE(sandpiper::test::WriteVolumeText(L"D:\\$$Sandpiper$$", "a file"));
       },
       3, "创建U盘根目录失败！", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsbMakeBench b;
    c.arrange(b);
    const bool cancelFirst = std::string(c.what).rfind("cancelled", 0) == 0;
    b.Run([&](const std::shared_ptr<Context>& context) {
      if (cancelFirst) context->SetState(Context::kCancel);
    });
    EXPECT_EQ(b.page.State(), c.state);
    EXPECT_EQ(b.page.LastError(), c.error);
    if (c.noPageCall) {
      EXPECT_TRUE(b.page.Calls().empty());
    }
    if (c.noPresenceCheck) {
      EXPECT_EQ(b.page.PresenceChecks(), 0);
    }
    EXPECT_EQ(b.page.OffUiThreadCalls(), 0);
    platform::disk::SetDiskPresent(0, true);
  }
}

// A key the resource map lacks ends the make through the outer handler.
TEST(UDiskMakeDeviceLoss, MissingResourceKeysEndWithTheGeneralFailure) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  for (const char* missing : {"Windows6.1-KB3087873-v2-x64", "RERivOD_v2.3_udisk"}) {
    SCOPED_TRACE(missing);
    UsbMakeBench b;
    b.inputs.image.system_val = "win7";
    b.inputs.resources.erase(missing);
    b.Run();
    EXPECT_EQ(b.page.State(), 3);
    EXPECT_EQ(b.page.LastError(), "U盘启动盘制作失败！");
    // All four patch names are looked up before the first copy.
    EXPECT_EQ(UsbMakeExists(L"D:\\$$Sandpiper$$\\upgrades\\KB4490628-x64.msu"),
              std::string(missing) == "RERivOD_v2.3_udisk");
    EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\image\\" + Utf8ToWide(b.ImageName())));
  }
}

TEST(UDiskMakeImageCopy, FullVolumeUnplugCancelAndWrongCopies) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  {
    SCOPED_TRACE("image larger than the free space");
    UsbMakeBench b;
    b.SetImage(UsbMakeBytes(80 * kUsbMakeMiB, 3));
    b.Run();
    EXPECT_EQ(b.page.State(), 3);
    EXPECT_EQ(b.page.LastError(), "U盘主数据分区空间不足");
  }
  {
    SCOPED_TRACE("unplugged during the copy");
    UsbMakeBench b;
    b.page.onCopyPercent = [](int) { platform::disk::SetDiskPresent(0, false); };
    b.Run();
    EXPECT_EQ(b.page.State(), 1) << b.page.LastError();
    platform::disk::SetDiskPresent(0, true);
  }
  {
    SCOPED_TRACE("cancelled during the copy");
    UsbMakeBench b;
    std::shared_ptr<Context> running;
    b.page.onCopyPercent = [&](int) { running->SetState(Context::kCancel); };
    b.Run([&](const std::shared_ptr<Context>& context) { running = context; });
    EXPECT_EQ(b.page.State(), 0);
    const auto calls = b.page.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "status:复制系统镜像中");
    EXPECT_EQ(b.page.CopyPercents().size(), 1u) << "the copy stops at the first chunk";
    EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\image\\" + Utf8ToWide(b.ImageName())));
  }
  // The image must be exactly what the catalogue describes: longer, shorter or other bytes fail.
  struct Wrong {
    const char* what;
    std::int64_t sizeDelta;
    bool otherDigest;
  };
  for (const Wrong& w : {Wrong{"catalogue size one byte less", -1, false}, Wrong{"one byte more", 1, false},
                         Wrong{"other digest", 0, true}}) {
    SCOPED_TRACE(w.what);
    UsbMakeBench b;
    b.inputs.image.image.mirror_size += w.sizeDelta;
    if (w.otherDigest) {
      // Same name, other bytes of the same length.
      std::string bytes = b.imageBytes;
      bytes[100] = static_cast<char>(bytes[100] ^ 0x5A);
      b.m.WriteFile("drives/C/$$Sandpiper$$/image/" + b.ImageName(), bytes);
    }
    b.Run();
    EXPECT_EQ(b.page.State(), 3);
    EXPECT_EQ(b.page.LastError(), "拷贝镜像到U盘失败");
    // The page never showed a finished copy.
    const auto percents = b.page.CopyPercents();
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 0);
    EXPECT_FALSE(percents.empty());
  }
}

// The image-copy percent follows the bytes on the USB disk: at every percent the page hears, the
// file system on the disk (read with mtools from its image, not through the letter) already
// holds at least that share of the image, each percent counts half for the bytes on the disk and
// half for the bytes read back, and 100 comes once, at the end, after the check.
TEST(UDiskMakePercents, TheCopyPercentFollowsTheBytesOnTheUsbDisk) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  // Only a driver writes into the disk while the letter stays (mtools staging writes at the end).
  const auto* way = platform::disk::ChooseVolumeFileWay("FAT32");
  if (!way || std::string(way->name) != "fastfat") GTEST_SKIP() << "no FUSE for our FAT driver";
  UsbMakeBench b;
  b.SetImage(UsbMakeBytes(3 * kCopyFileExUnbufferedChunk + 12345, 9));
  const std::string path = "$$Sandpiper$$/image/" + b.ImageName();
  struct Seen {
    int percent;
    std::uint64_t onDisk;
  };
  std::vector<Seen> seen;  // the page's calls come one at a time
  b.page.onCopyPercent = [&](int percent) { seen.push_back({percent, b.LengthOnDisk(path)}); };
  b.Run();
  ASSERT_EQ(b.page.State(), 4) << b.page.LastError();
  ASSERT_FALSE(seen.empty());
  const double total = static_cast<double>(b.imageBytes.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(seen[i].percent, static_cast<int>(100.0 * static_cast<double>(seen[i].onDisk) / total))
        << "a percent ahead of the bytes on the disk";
    if (i > 0) {
      EXPECT_GT(seen[i].percent, seen[i - 1].percent);
    }
  }
  EXPECT_EQ(seen.back().percent, 100);
  EXPECT_EQ(seen.back().onDisk, b.imageBytes.size());
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2].percent, 99) << "the read-back's half comes before the end";
  // Each of the four unbuffered chunks on the disk moves the percent, and so do the reads back.
  EXPECT_GE(seen.size(), 6u);
  EXPECT_EQ(b.page.CopyPercents().size(), seen.size());
  // What the disk holds is the image.
  b.ReleaseLetter();
  EXPECT_EQ(b.Md5Of(path), b.inputs.image.image.mirror_md5);
}

TEST(UDiskMakePercents, PacerCopyAndTheTaskWaitingForThePacer) {
  // The pacer alone: 200 ms steps until cancelled, then 50 ms; 0 to 24 for file 1 of 4.
  {
    TempMachine m;
    auto clock = std::make_shared<FakeClock>();
    platform::ScopedClock scoped(clock);
    UsbMakeRecordingPage page;
    UDiskRenewStartRenewHandler handler(nullptr);
    handler.SetMakePage(&page);
    auto progress = std::make_shared<MultiFileProgress>();
    progress->SetFileCount(4);
    progress->NextFile();
    std::shared_ptr<Context> pacer;
    std::mutex pacerLock;
    int sleeps = 0;
    clock->beforeSleep = [&] {
      std::lock_guard lock(pacerLock);
      if (++sleeps == 40) pacer->SetState(Context::kCancel);
    };
    handler.GetScheduler().PostTask("PACER", [&](const std::shared_ptr<Context>& context) {
      {
        std::lock_guard lock(pacerLock);
        pacer = context;
      }
      return handler.ProgramCopyPacer(context, progress);
    });
    handler.GetScheduler().WaitTask("PACER");
    std::vector<std::uint64_t> want(40, 200);
    want.insert(want.end(), 60, 50);
    EXPECT_EQ(clock->Sleeps(), want);
    std::vector<int> percents;
    for (int i = 0; i < 100; ++i) percents.push_back(i / 4);
    EXPECT_EQ(page.PreparePercents(), percents);
  }
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  // The whole task: every pacer step comes before the task's own percents; the copy percent
  // follows the chunks.
  UsbMakeBench b;
  b.Run();
  ASSERT_EQ(b.page.State(), 4) << b.page.LastError();
  const std::vector<int> prepare = b.page.PreparePercents();
  ASSERT_EQ(prepare.size(), 103u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(prepare[static_cast<std::size_t>(i)], i / 4) << i;
  EXPECT_EQ(std::vector<int>(prepare.begin() + 100, prepare.end()), (std::vector<int>{50, 100, 100}));
  // The image is one unbuffered chunk: on the disk (half), read back (99 until the check), checked.
  ASSERT_LT(b.imageBytes.size(), std::size_t{kCopyFileExUnbufferedChunk});
  EXPECT_EQ(b.page.CopyPercents(), (std::vector<int>{50, 99, 100}));
  // The task's own pauses: 1000 ms at the start and before the finished state.
  const auto sleeps = b.clock->Sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000u), 2);
}


// A link in the program folder that leads out of it is never followed into the copy.
TEST(UDiskMakeTree, AProgramFolderLinkLeadingOutIsNotCopied) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  UsbMakeBench b;
  b.m.WriteFile("drives/C/secret/key.txt", "secret");
  std::filesystem::create_directory_symlink(b.m.Root() / "drives/C/secret",
                                            b.m.Root() / "drives/C/Program Files/Sandpiper/escape");
  b.Run();
  EXPECT_EQ(b.page.State(), 4) << "the failed program copy goes on: " << b.page.LastError();
  b.ReleaseLetter();
  for (const std::string& entry : b.Tree()) EXPECT_EQ(entry.find("key.txt"), std::string::npos) << entry;
  EXPECT_EQ(b.Fsck(), "");
}


// A configuration copy whose ids cannot be written empty does not stay on the USB disk: while
// the program and the configuration are copied, no file may grow past 25 bytes, so the copy of
// a 16-byte config.ini passes and its rewrite with the two empty keys (34 bytes) fails.
TEST(UDiskMakeTree, AConfigurationWhoseIdsCannotBeEmptiedIsRemovedAndEndsTheMake) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  UsbMakeBench b;
  b.m.WriteFile("drives/C/ProgramData/Sandpiper/config.ini", "[App]\r\nsid=023\r\n");
  std::optional<sandpiper::test::ScopedFileSizeLimit> limit;
  b.page.onStatus = [&](const std::wstring& text) {
    if (text == L"拷贝主程序中") {
      limit.emplace(25);
    } else {
      limit.reset();
    }
  };
  b.Run();
  limit.reset();
  EXPECT_EQ(b.page.State(), 3);
  EXPECT_EQ(b.page.LastError(), "清除U盘配置文件中的用户信息失败！");
  EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\config\\config.ini"));
  EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\guid"));
}

}  // namespace
