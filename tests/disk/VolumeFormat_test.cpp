// The format dispatcher, the format through the engine and its callback, the clearing of a
// disk's edges and the boot code of new volumes: argument checks and the callback table, retries
// with a scripted engine on a fake clock, and whole runs with the machine's engine (mkfs.fat,
// mkntfs) on sparse images, checked with fsck.fat, minfo, fatlabel and ntfsinfo.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "disk/DeviceHandles.h"
#include "disk/VolumeFormat.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/disk/FormatEngine.h"
#include "platform/disk/VolumeApi.h"
#include "tests/disk/TwoPartitionDisk.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/fixtures/FakeClock.h"
#include "platform/fs/FileApi.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;
using namespace platform::disk;

namespace {

// A scripted engine: records each call and answers with the packets of `script`.
struct Packet {
  // The FMIFS command the scripted engine hands to the callback; only FMIFS_DONE and FMIFS_OUTPUT
  // get data, every other command is sent with a null data pointer.
  DWORD command;
  bool success;         // for FMIFS_DONE
  const char* text;     // for FMIFS_OUTPUT
};
// One record per ScriptedFormatEx call, copied from its arguments, so a test can compare the root,
// file system, label, media type, quick flag and cluster size the formatter chose.
struct EngineCall {
  std::wstring root, fileSystem, label;
  DWORD mediaType;
  BOOL quick;
  DWORD clusterSize;
};
// The scripted engine is a plain function pointer with no context, so script and records live in
// globals; each Scripted constructor replaces the script and clears both record vectors.
std::vector<Packet> script;
std::vector<EngineCall> calls;
// One entry per packet delivered, holding the callback's answer, so a test sees at which packet an
// attempt stopped.
std::vector<BOOLEAN> answers;
// Plays the script in order and returns at the first packet the callback answers with zero. For
// example, with an output packet followed by a done packet, FormatExCallback answers zero to the
// output, so the done packet is never delivered and answers gets a single 0.
void ScriptedFormatEx(const wchar_t* root, DWORD mediaType, const wchar_t* fs, const wchar_t* label, BOOL quick,
                      DWORD clusterSize, FormatExCallbackFunction callback) {
  calls.push_back({root, fs, label, mediaType, quick, clusterSize});
  for (const Packet& p : script) {
    // Both locals live only for this packet, so the pointer passed to the callback is valid during
    // that call only.
    BOOLEAN ok = p.success;
    TEXTOUTPUT text{1, p.text};
    // The callback gets a pointer to the BOOLEAN for a done packet, to the TEXTOUTPUT for an
    // output packet, and null for anything else.
    void* data = p.command == FMIFS_DONE ? static_cast<void*>(&ok) : p.command == FMIFS_OUTPUT ? &text : nullptr;
    answers.push_back(callback(p.command, 0, data));
    if (!answers.back()) return;
  }
}
// Installs the scripted FormatEx with the system's compression call, so a compression request in
// the flags still reaches real code.
struct Scripted {
  ScopedFormatEngine engine{{ScriptedFormatEx, SystemEnableVolumeCompression}};
  // A test that needs a new script either builds another Scripted or assigns script directly and
  // clears calls by hand; answers then keeps accumulating.
  explicit Scripted(std::vector<Packet> packets) {
    script = std::move(packets);
    calls.clear();
    answers.clear();
  }
};

// Each bad argument fails with ERROR_INVALID_PARAMETER before anything is logged or the engine is
// called.
TEST(FormatDataPartition, RefusesBadArgumentsWithoutTouchingAnything) {
  TwoPartitions d;
  Scripted s({{FMIFS_DONE, true, nullptr}});
  struct Case {
    DWORD drive;
    WORD index;
    DWORD cluster;
  } bad[] = {{0x7F, 2, 0}, {0x101, 2, 0}, {0x80, 9, 0}, {0x80, 0xFFFF, 0}, {0x80, 2, 3000}, {0x80, 1, 3000}};
  for (const Case& c : bad) {
    platform::SetLastError(0);
    EXPECT_FALSE(FormatDataPartition(c.drive, TwoPartitionLayout(), kMiB, c.cluster, c.index, "X", 0x10003));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(DebugLogLines().empty());
  // 0x100 and 0x80 pass the checks: 0x100 names no disk here, so the volume is not found.
  EXPECT_FALSE(FormatDataPartition(0x100, TwoPartitionLayout(), kMiB, 0, 2, "X", 0x10003));
  EXPECT_EQ(platform::GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(DebugLogCount("Formatting to NTFS (using IFS)"), 1);
  EXPECT_EQ(DebugLogCount("Could not read volume name ()"), 1);
  // A valid call reaches the engine, which shows the empty record above comes from the checks and
  // not from a missing engine.
  EXPECT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kSecond, 0, 2, "X", 0x30003));
  ASSERT_EQ(calls.size(), 1u);
}

TEST(FormatDataPartition, SendsEachIndexByNameAndFat32NeverToTheEngine) {
  TwoPartitions d;
  Scripted s({{FMIFS_PROGRESS, false, nullptr}, {FMIFS_DONE, true, nullptr}});
  // The root every engine call must receive, looked up once for the second partition.
  const std::wstring volume = platform::codepage::Utf8ToWideBytes(GetPartitionVolumeName(0x80, kSecond, FALSE));
  // Index 1 (FAT32) is left out here because it never reaches the engine; it is tried separately
  // below.
  for (WORD index : {0, 2, 3, 4, 5, 6, 7, 8}) {
    calls.clear();
    // With flags 0x10002 each call is a quick format; the call with 0x10001 below is a slow one.
    EXPECT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kSecond, 256, index, "Veltrim重装", 0x10002)) << index;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].root, volume);  // no trailing backslash
    EXPECT_EQ(calls[0].fileSystem, platform::codepage::Utf8ToWideBytes(kFormatFileSystemNames[index]));
    EXPECT_EQ(calls[0].label, L"Veltrim重装");
    EXPECT_EQ(calls[0].mediaType, 11u);
    EXPECT_EQ(calls[0].quick, TRUE);
    // A requested cluster size below 512 is sent as 0, the engine's default, and logged as such.
    EXPECT_EQ(calls[0].clusterSize, 0u);  // 256 is below 512: the default
  }
  EXPECT_EQ(DebugLogCount("Using default cluster size"), 8);
  EXPECT_EQ(DebugLogCount("Quick format was selected"), 8);
  calls.clear();
  // A cluster size of 4096 is passed through unchanged, and an empty label is accepted.
  EXPECT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kSecond, 4096, 2, "", 0x10001));
  EXPECT_EQ(calls.at(0).clusterSize, 4096u);
  EXPECT_EQ(calls.at(0).quick, FALSE);
  EXPECT_EQ(DebugLogCount("Using cluster size: 4096 bytes"), 1);
  EXPECT_EQ(DebugLogCount("Slow format was selected"), 1);

  // FAT32 takes the own formatter, whatever the flags.
  calls.clear();
  // FAT32 goes to the own formatter even with quick flags, so the engine sees no call; the result
  // is read from the image at its 1 MiB offset with mtools' @@ offset syntax.
  EXPECT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kMiB, 0, 1, "DATA", 0x10003));
  EXPECT_TRUE(calls.empty());
  int code = -1;
  const std::string info = RunTool({"minfo", "-i", d.image.string() + "@@1M", "::"}, {}, &code);
  EXPECT_EQ(code, 0) << info;
  EXPECT_NE(info.find("disk type=\"FAT32   \""), std::string::npos) << info;
}

// Commands 0, 1 and 15 are answered 1 silently; each listed error answers 0 with one log line; any
// other command (2, 0x2A) aborts with its number logged in two hex digits.
TEST(FormatExCallback, AnswersAndLogsEachCommand) {
  struct Case {
    DWORD command;
    BOOLEAN answer;
    const char* line;  // empty: nothing logged
  } cases[] = {
      {0, 1, ""},
      {1, 1, ""},
      {15, 1, ""},
      {3, 0, "Incompatible File System"},
      {6, 0, "Access denied"},
      {7, 0, "Media is write protected"},
      {8, 0, "Volume is in use"},
      {9, 0, "Cannot quick format this volume"},
      {12, 0, "Bad label"},
      {16, 0, "Unsupported cluster size"},
      {17, 0, "Unsupported cluster size"},
      {18, 0, "Volume is too small"},
      {19, 0, "Volume is too big"},
      {20, 0, "No media in drive"},
      {24, 0, "The device is not ready"},
      {37, 0, "Partition start offset is not aligned to the cluster size"},
      {2, 0, "FormatExCallback: Received unhandled command 0x02 - aborting"},
      {0x2A, 0, "FormatExCallback: Received unhandled command 0x2A - aborting"},
  };
  for (const Case& c : cases) {
    platform::debug_output::Clear();
    DWORD percent = 50;
    // Every command gets the same DWORD as data, so none of the error answers may depend on
    // anything else there.
    EXPECT_EQ(FormatExCallback(c.command, 0, &percent), c.answer) << c.command;
    // The failure flag follows the latest answer: an answer of zero sets it and a nonzero answer
    // clears it.
    EXPECT_EQ(FormatLastCallbackFailed(), c.answer == 0);
    if (*c.line)
      EXPECT_EQ(DebugLogLines(), std::vector<std::string>{c.line});
    else
      EXPECT_TRUE(DebugLogLines().empty());
  }
  // A done packet's data is read as a BOOLEAN: a good result answers 1 silently, a bad one answers
  // 0 and logs one line.
  platform::debug_output::Clear();
  BOOLEAN ok = 1, bad = 0;
  EXPECT_EQ(FormatExCallback(FMIFS_DONE, 0, &ok), 1);
  EXPECT_TRUE(DebugLogLines().empty());
  EXPECT_EQ(FormatExCallback(FMIFS_DONE, 0, &bad), 0);
  EXPECT_EQ(DebugLogLines(), std::vector<std::string>{"Error while formatting"});

  // Text output is logged in UTF-8 (from the OEM code page, trailing line ends and blanks
  // dropped) and stops the attempt; an empty text logs nothing and stops it too.
  platform::debug_output::Clear();
  // OEM-code-page bytes followed by "\r\n \n"; the callback converts them and drops the trailing
  // line ends and blanks before logging.
  const std::string gbk = "\xB8\xF1\xCA\xBD\xBB\xAF 100%\r\n \n";  // "格式化 100%"
  TEXTOUTPUT text{1, gbk.c_str()};
  EXPECT_EQ(FormatExCallback(FMIFS_OUTPUT, 0, &text), 0);
  EXPECT_TRUE(FormatLastCallbackFailed());
  // A progress packet still answers 1 after an output stopped the attempt, whatever its data
  // points to.
  EXPECT_EQ(FormatExCallback(FMIFS_PROGRESS, 0, &text), 1);
  TEXTOUTPUT empty{1, " \r\n"};
  // A text of blanks and line ends logs nothing yet still answers 0, so the log holds only the one
  // converted line.
  EXPECT_EQ(FormatExCallback(FMIFS_OUTPUT, 0, &empty), 0);
  EXPECT_TRUE(FormatLastCallbackFailed());
  EXPECT_EQ(DebugLogLines(), std::vector<std::string>{"格式化 100%"});
}

// A bad done packet makes each attempt fail; the fake clock records every sleep instead of
// waiting.
TEST(FormatVolumeIfs, FailedAttemptsAreRetriedFourTimesFiveSecondsApart) {
  TwoPartitions d;
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  Scripted s({{FMIFS_PROGRESS, false, nullptr}, {FMIFS_DONE, false, nullptr}});
  EXPECT_FALSE(FormatVolumeIfs(0x80, TwoPartitionLayout(), kSecond, 0, "NTFS", "L", 0x2));
  EXPECT_EQ(calls.size(), 4u);
  // Four engine calls and four 5000 ms sleeps: one sleep follows each failed attempt, the last one
  // included.
  EXPECT_EQ(clock->Sleeps(), (std::vector<std::uint64_t>{5000, 5000, 5000, 5000}));
  int retries = 0;
  // Each failed attempt logs exactly one line ending in " - Retrying...".
  for (const auto& l : DebugLogLines()) retries += l.find(" - Retrying...") != std::string::npos;
  EXPECT_EQ(retries, 4);
  EXPECT_EQ(DebugLogCount("Error while formatting"), 4);
  EXPECT_EQ(DebugLogCount("Format completed."), 0);

  // A stopped attempt (access denied) is retried; the next attempt that ends well ends it.
  platform::debug_output::Clear();
  // The script is swapped in place; access denied answers 0 on the first packet of each attempt.
  script = {{FMIFS_ACCESS_DENIED, false, nullptr}};
  calls.clear();
  EXPECT_FALSE(FormatVolumeIfs(0x80, TwoPartitionLayout(), kSecond, 0, "NTFS", "L", 0x2));
  // An access-denied stop gets the same four attempts as a bad result.
  EXPECT_EQ(calls.size(), 4u);
}

// An output packet stops each attempt before its done packet, so a good done packet in the script
// never counts.
TEST(FormatVolumeIfs, TextOutputStopsTheAttempt) {
  TwoPartitions d;
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  Scripted s({{FMIFS_OUTPUT, false, "mkntfs says hello\n"}, {FMIFS_DONE, true, nullptr}});
  EXPECT_FALSE(FormatVolumeIfs(0x80, TwoPartitionLayout(), kSecond, 0, "NTFS", "L", 0x2));
  EXPECT_EQ(calls.size(), 4u);
  // Each attempt delivered only its output packet and got 0 for it.
  EXPECT_EQ(answers, (std::vector<BOOLEAN>{0, 0, 0, 0}));  // the done packet never came
  EXPECT_EQ(clock->Sleeps().size(), 4u);
  EXPECT_EQ(DebugLogCount("mkntfs says hello"), 4);
  EXPECT_EQ(DebugLogCount("Format completed."), 0);
}

// The machine's engine sends text only for a tool that failed, the way the system's engine
// reports a problem: a format that works sends progress and a good done packet, nothing else
// (mkfs.fat and mkfs.exfat print their banners on success).
std::vector<DWORD> engineCommands;
// Text from every output packet, concatenated, to show in a failure message.
std::string engineText;
// Continues only on progress, passes a done packet's result back, and answers 0 to anything else,
// output included, so a tool's text ends the run as it does with FormatExCallback.
BOOLEAN RecordingCallback(DWORD command, DWORD, void* data) {
  engineCommands.push_back(command);
  if (command == FMIFS_OUTPUT) engineText += static_cast<const TEXTOUTPUT*>(data)->Output;
  if (command == FMIFS_DONE) return *static_cast<const BOOLEAN*>(data);
  return command == FMIFS_PROGRESS;
}

// The machine's own engine on a real image: text reaches the callback only when the tool failed.
TEST(SystemFormatEx, SendsTextOnlyWhenTheToolFailed) {
  struct Case {
    const char* fileSystem;
    std::uint64_t partitionBytes;
    bool succeeds;
  } cases[] = {{"FAT", 100 * kMiB, true}, {"exFAT", 100 * kMiB, true}, {"NTFS", 100 * kMiB, true},
               {"NTFS", 512 * 1024, false}};  // mkntfs refuses a volume of half a mebibyte
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fileSystem) + " " + std::to_string(c.partitionBytes));
    TempMachine m{"[disk.0]\nImage=disks/u.img\nRemovable=1\n"};
    const auto image = MakeImage(m, "u.img", 128 * kMiB);
    // The sfdisk script starts the partition at sector 2048 with its size in 512-byte sectors; 100
    // MiB gives 204800 sectors, type 7.
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048," + std::to_string(c.partitionBytes / 512) + ",7\n");
    const std::wstring volume = platform::codepage::Utf8ToWideBytes(GetPartitionVolumeName(0x80, kMiB, FALSE));
    ASSERT_FALSE(volume.empty());
    engineCommands.clear();
    engineText.clear();
    // Media type 11, quick, cluster size 0: the same values the formatter sends.
    SystemFormatEx(volume.c_str(), 11, platform::codepage::Utf8ToWideBytes(c.fileSystem).c_str(), L"DATA", TRUE, 0,
                   RecordingCallback);
    ASSERT_FALSE(engineCommands.empty());
    const bool sentText =
        std::find(engineCommands.begin(), engineCommands.end(), FMIFS_OUTPUT) != engineCommands.end();
    EXPECT_EQ(sentText, !c.succeeds) << engineText;
    if (c.succeeds) {
      EXPECT_EQ(engineCommands.back(), FMIFS_DONE);
    } else {
      EXPECT_FALSE(engineText.empty());
      // The run ends at the output packet because RecordingCallback answered it with 0.
      EXPECT_EQ(engineCommands.back(), FMIFS_OUTPUT);  // the callback said stop
    }
  }
}

// With flags 0x6 the format also asks for compression, which fails on this image: the failure is
// logged once and the result stays true with one "Format completed." line.
TEST(FormatVolumeIfs, CompressionThatCannotBeEnabledLeavesTheResultTrue) {
  TwoPartitions d;
  Scripted s({{FMIFS_DONE, true, nullptr}});
  EXPECT_TRUE(FormatVolumeIfs(0x80, TwoPartitionLayout(), kSecond, 0, "NTFS", "L", 0x6));
  int compression = 0;
  for (const auto& l : DebugLogLines()) compression += l.rfind("Could not enable NTFS compression: ", 0) == 0;
  EXPECT_EQ(compression, 1);
  EXPECT_EQ(DebugLogCount("Format completed."), 1);
}

// An engine with no FormatEx raises std::runtime_error whose message starts with the library and
// function name; ADD_FAILURE catches a call that returns instead.
TEST(FormatVolumeIfs, AnEngineWithoutFormatExIsARuntimeError) {
  TwoPartitions d;
  ScopedFormatEngine none({nullptr, nullptr});
  try {
    FormatVolumeIfs(0x80, TwoPartitionLayout(), kSecond, 0, "NTFS", "L", 0x2);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to locate FormatEx() in 'fmifs.dll': ", 0), 0u) << e.what();
  }
}

// fsck.fat -n only reads; -c 936 sets the code page used for non-ASCII names and labels, and a
// clean volume exits with 0.
void ExpectFatClean(const std::filesystem::path& part) {
  int code = -1;
  const std::string out =
      RunTool({"env", "LC_ALL=C.UTF-8", "fsck.fat", "-n", "-c", "936", part.string()}, {}, &code);
  EXPECT_EQ(code, 0) << out;
}

// Formats both partitions over old contents, then checks each with its own tools.
TEST(FormatDataPartition, MakesFat16AndNtfsWithTheMachinesEngine) {
  TwoPartitions d;
  // Something old in both partitions that the format must not leave behind.
  MustRun({"mkfs.fat", "-F", "32", "--offset", "2048", d.image.string(), "204800"});
  {
    std::fstream f(d.image, std::ios::in | std::ios::out | std::ios::binary);
    // 4 KiB of 0xFF 30 MiB into the second partition, where mkntfs writes nothing; the zeros read
    // back later show the format path cleared it.
    f.seekp(static_cast<std::streamoff>(kSecond + 30 * kMiB));
    f << std::string(4096, '\xFF');  // old bytes where mkntfs writes nothing
  }
  // Snapshot of the table: formatting a volume must leave the partition table unchanged.
  const std::string table = MustRun({"sfdisk", "-d", d.image.string()});
  // 32768-byte clusters at 1 MiB give a FAT16 with 32768 / 512 = 64 sectors per cluster and 1 MiB
  // / 512 = 2048 hidden sectors, as minfo reports below.
  ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kMiB, 32768, 0, "VeltrimPE", 0x10002));
  ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kSecond, 32768, 2, "Veltrim重装", 0x30003));
  EXPECT_EQ(DebugLogCount("Format completed."), 2);
  EXPECT_EQ(MustRun({"sfdisk", "-d", d.image.string()}), table);

  const auto fat = ExtractPartition(d.m, d.image, kFirst, kFirstBytes, "fat.img");
  ExpectFatClean(fat);
  // fatlabel reads back the label uppercased.
  EXPECT_EQ(MustRun({"fatlabel", fat.string()}), "VELTRIMPE\n");
  const std::string info = MustRun({"minfo", "-i", fat.string(), "::"});
  EXPECT_NE(info.find("disk type=\"FAT16   \""), std::string::npos) << info;
  EXPECT_NE(info.find("cluster size: 64 sectors"), std::string::npos) << info;
  EXPECT_NE(info.find("hidden sectors: 2048"), std::string::npos) << info;

  const auto ntfs = ExtractPartition(d.m, d.image, kSecond, kSecondBytes, "ntfs.img");
  EXPECT_EQ(MustRun({"env", "LC_ALL=C.UTF-8", "ntfslabel", "--no-action", ntfs.string()}), "Veltrim重装\n");
  const std::string ntfsInfo = MustRun({"ntfsinfo", "-m", ntfs.string()});
  EXPECT_NE(ntfsInfo.find("Cluster Size: 32768"), std::string::npos) << ntfsInfo;
  EXPECT_EQ(ReadFileRange(d.image, kSecond + 30 * kMiB, 4096), std::string(4096, '\0'));
  // A later label goes through ntfslabel (where loop devices can be used).
  const std::wstring ntfsVolume = platform::codepage::Utf8ToWideBytes(GetPartitionVolumeName(0x80, kSecond, TRUE));
  // Relabelling can fail only with ERROR_NOT_SUPPORTED, and only when the test runs without root.
  if (platform::SetVolumeLabelW(ntfsVolume.c_str(), L"重装 Data")) {
    const auto relabelled = ExtractPartition(d.m, d.image, kSecond, kSecondBytes, "ntfs2.img");
    EXPECT_EQ(MustRun({"env", "LC_ALL=C.UTF-8", "ntfslabel", "--no-action", relabelled.string()}), "重装 Data\n");
  } else {
    EXPECT_EQ(platform::GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_NE(::geteuid(), 0u);
  }

  // The standard boot code goes into the new FAT16 boot sector; the file system stays clean.
  HANDLE volume = OpenPartitionVolume(0x80, kMiB, TRUE, TRUE, FALSE);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WritePartitionBootRecord(volume, TwoPartitionLayout(), 0));
  EXPECT_TRUE(WritePartitionBootRecord(volume, TwoPartitionLayout(), 7));  // ext3: nothing to write
  platform::debug_output::Clear();
  EXPECT_FALSE(WritePartitionBootRecord(volume, TwoPartitionLayout(), 4));
  EXPECT_EQ(DebugLogLines(), std::vector<std::string>{"Unsupported FS for FS BR processing - aborting"});
  EXPECT_FALSE(WritePartitionBootRecord(volume, TwoPartitionLayout(), 2));  // not an NTFS volume
  EXPECT_EQ(DebugLogCount("New volume does not have an NTFS boot sector - aborting"), 1);
  platform::CloseHandle(volume);
  // The boot code's label area says "NO NAME" now; the file system still reads.
  const auto after = ExtractPartition(d.m, d.image, kFirst, kFirstBytes, "fat2.img");
  // The rewritten boot sector keeps its 0x55AA signature at offset 510, and mdir can still list
  // the root.
  EXPECT_EQ(ReadFileRange(after, 510, 2), "\x55\xAA");
  MustRun({"mdir", "-i", after.string(), "::"});
}

// The second partition is made by the own FAT32 formatter with the default cluster size, next to a
// FAT16 in the first.
TEST(FormatDataPartition, MakesFat16AndFat32SideBySide) {
  TwoPartitions d;
  ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kMiB, 32768, 0, "VeltrimPE", 0x10002));
  ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kSecond, 0, 1, "Veltrim重装", 0x30003));
  ExpectFatClean(ExtractPartition(d.m, d.image, kFirst, kFirstBytes, "fat16.img"));
  const std::string info = MustRun({"minfo", "-i", d.image.string() + "@@201M", "::"});
  EXPECT_NE(info.find("disk type=\"FAT32   \""), std::string::npos) << info;
  // The FAT32 label is the given label uppercased and stored in the OEM code page.
  EXPECT_NE(info.find("disk label=\"VELTRIM\xD6\xD8\xD7\xB0\""), std::string::npos) << info;
}

// The standard boot code written into volumes our format path made: FAT16 and FAT32 with and
// without a label stay clean for fsck.fat (the label field agrees with the root folder's label),
// NTFS for ntfsfix (its backup boot sector in the volume's last sector is the new one too).
TEST(WritePartitionBootRecord, VolumesStayCleanForTheirCheckers) {
  // FAT16 and FAT32 with and without a label, and one NTFS volume; each gets a fresh image.
  struct Case {
    WORD index;
    const char* label;
  } cases[] = {{0, "VeltrimPE"}, {0, ""}, {1, "DATA"}, {1, ""}, {2, "Veltrim重装"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " \"" + c.label + "\"");
    TwoPartitions d;
    // FAT32 (index 1) uses the default cluster size, the others 32768.
    ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kFirst, c.index == 1 ? 0 : 32768, c.index, c.label, 0x10002));
    HANDLE volume = OpenPartitionVolume(0x80, kFirst, TRUE, TRUE, FALSE);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    platform::debug_output::Clear();
    EXPECT_TRUE(WritePartitionBootRecord(volume, TwoPartitionLayout(), c.index));
    platform::CloseHandle(volume);
    const auto part = ExtractPartition(d.m, d.image, kFirst, kFirstBytes, "part.img");
    if (c.index == 2) {
      int code = -1;
      const std::string out = RunTool({"ntfsfix", "-n", part.string()}, {}, &code);
      EXPECT_EQ(code, 0) << out;
      EXPECT_EQ(out.find("BAD"), std::string::npos) << out;
      // The NTFS backup boot sector in the volume's last 512 bytes matches the rewritten first
      // sector.
      EXPECT_EQ(ReadFileRange(part, kFirstBytes - 512, 512), ReadFileRange(part, 0, 512));
      continue;
    }
    ExpectFatClean(part);
    // The FAT volume label field sits at 0x47 in a FAT32 boot sector and at 0x2B in a FAT16 one;
    // it is 11 bytes, uppercase and space-padded, and says "NO NAME" when no label was given.
    const std::string bpbLabel = ReadFileRange(part, c.index == 1 ? 0x47 : 0x2B, 11);
    std::string expected = *c.label ? c.label : "NO NAME";
    for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    expected.resize(11, ' ');
    EXPECT_EQ(bpbLabel, expected);
  }
}

// Every volume carries the geometry the disk reports and its start as hidden sectors, whichever
// formatter made it: boot code that reads by cylinder/head/sector computes with these fields.
TEST(FormatDataPartition, VolumesCarryTheDisksGeometry) {
  // Default geometry and two set through machine.ini; FAT32 is made both by the own formatter and
  // through the engine.
  struct Case {
    const char* disk;  // machine.ini's geometry keys
    unsigned heads, perTrack;
    WORD index;
    bool throughEngine;  // "FAT32" sent to the format engine instead of the own formatter
  } cases[] = {
      {"", 255, 63, 0, false},  {"", 255, 63, 1, false}, {"", 255, 63, 1, true}, {"", 255, 63, 2, false},
      {"Heads=64\nSectorsPerTrack=32\n", 64, 32, 0, false}, {"Heads=64\nSectorsPerTrack=32\n", 64, 32, 1, false},
      {"Heads=64\nSectorsPerTrack=32\n", 64, 32, 1, true},  {"Heads=64\nSectorsPerTrack=32\n", 64, 32, 2, false},
      {"Heads=16\nSectorsPerTrack=63\n", 16, 63, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.heads) + "/" + std::to_string(c.perTrack) + " index " + std::to_string(c.index) +
                 (c.throughEngine ? " (engine)" : ""));
    TempMachine m{std::string("[disk.0]\nImage=disks/u.img\nRemovable=1\n") + c.disk};
    const auto image = MakeImage(m, "u.img", 320 * kMiB);
    // First partition at sector 2048, 409600 sectors (200 MiB), type c; the second follows it with
    // 204800 sectors, type 7.
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,409600,c\n,204800,7\n");
    if (c.throughEngine)
      ASSERT_TRUE(FormatVolumeIfs(0x80, TwoPartitionLayout(), kFirst, 0, "FAT32", "DATA", 0x2));
    else
      ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kFirst, c.index == 1 ? 0 : 32768, c.index, "DATA", 0x10002));
    // Only the first 0x20 bytes are needed: the BPB's sectors per track, heads and hidden sectors
    // lie below 0x20.
    const std::string bpb = ReadFileRange(image, kFirst, 0x20);
    // Reads n little-endian bytes from the highest down; bytes 3F 00 at 0x18 give 63.
    auto le = [&](std::size_t at, int n) {
      unsigned v = 0;
      for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bpb[at + i]);
      return v;
    };
    // Offsets 0x18, 0x1A and 0x1C hold sectors per track, heads and hidden sectors; the hidden
    // sectors must equal the partition start in 512-byte sectors.
    EXPECT_EQ(le(0x18, 2), c.perTrack);
    EXPECT_EQ(le(0x1A, 2), c.heads);
    EXPECT_EQ(le(0x1C, 4), kFirst / 512);
  }
}

// Each file system is checked by its own checker and label tool, with the partition file appended
// to both commands.
TEST(FormatDataPartition, MakesExfatAndTheExtFamilyCheckedByTheirOwnTools) {
  struct Case {
    WORD index;
    std::vector<std::string> check;  // the partition file is appended
    std::vector<std::string> label;
  } cases[] = {
      {4, {"fsck.exfat", "-n"}, {"exfatlabel"}},
      {6, {"e2fsck", "-fn"}, {"e2label"}},
      {7, {"e2fsck", "-fn"}, {"e2label"}},
      {8, {"e2fsck", "-fn"}, {"e2label"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    TwoPartitions d;
    ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kSecond, 0, c.index, "DATA", 0x30003));
    const auto part = ExtractPartition(d.m, d.image, kSecond, kSecondBytes, "part.img");
    auto check = c.check;
    check.push_back(part.string());
    MustRun(check);
    auto label = c.label;
    label.push_back(part.string());
    EXPECT_NE(MustRun(label).find("DATA"), std::string::npos);
    // The first partition is untouched.
    EXPECT_EQ(ReadFileRange(d.image, kFirst, 4096), std::string(4096, '\0'));
  }
}

// An open handle on the volume makes the engine report it in use on all four attempts, each
// followed by a sleep, and nothing is written.
TEST(FormatDataPartition, EngineRefusesALockedVolumeAndWhatItCannotMake) {
  TwoPartitions d;
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  HANDLE holder = OpenPartitionVolume(0x80, kSecond, TRUE, TRUE, FALSE);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FormatDataPartition(0x80, TwoPartitionLayout(), kSecond, 0, 2, "X", 0x30003));
  EXPECT_EQ(DebugLogCount("Volume is in use"), 4);
  EXPECT_EQ(clock->Sleeps().size(), 4u);
  platform::CloseHandle(holder);
  EXPECT_EQ(ReadFileRange(d.image, kSecond, 4096), std::string(4096, '\0'));

  platform::debug_output::Clear();
  // An index the engine cannot make is refused on every attempt, again without writing.
  EXPECT_FALSE(FormatDataPartition(0x80, TwoPartitionLayout(), kSecond, 0, 5, "X", 0x30003));  // ReFS
  EXPECT_EQ(DebugLogCount("Incompatible File System"), 4);
  platform::debug_output::Clear();
  // A label containing '*' is refused as a bad label four times.
  EXPECT_FALSE(FormatDataPartition(0x80, TwoPartitionLayout(), kSecond, 0, 0, "A*B", 0x30003));
  EXPECT_EQ(DebugLogCount("Bad label"), 4);
  EXPECT_EQ(ReadFileRange(d.image, kSecond, 4096), std::string(4096, '\0'));
}

// The machine's engine, with the stick cut short or deleted once the tool has begun: the
// image as the first progress packet finds it.
struct StickCut {
  std::filesystem::path image;
  std::uintmax_t bytes = 0;  // 0: deleted
  int engineCalls = 0;
} stickCut;
FormatExCallbackFunction cutCallerCallback = nullptr;
// On the first progress packet the image is cut or removed once; clearing the path keeps later
// packets from doing it again. Every packet then goes on to the formatter's own callback.
BOOLEAN CuttingCallback(DWORD command, DWORD subAction, void* data) {
  if (command == FMIFS_PROGRESS && !stickCut.image.empty()) {
    if (stickCut.bytes == 0)
      std::filesystem::remove(stickCut.image);
    else
      std::filesystem::resize_file(stickCut.image, stickCut.bytes);
    stickCut.image.clear();
  }
  return cutCallerCallback(command, subAction, data);
}
// Wraps the machine's engine so its progress passes through CuttingCallback; the caller's callback
// is kept in a global because the callback type carries no context.
void CuttingFormatEx(const wchar_t* root, DWORD mediaType, const wchar_t* fs, const wchar_t* label, BOOL quick,
                     DWORD clusterSize, FormatExCallbackFunction callback) {
  ++stickCut.engineCalls;
  cutCallerCallback = callback;
  SystemFormatEx(root, mediaType, fs, label, quick, clusterSize, CuttingCallback);
}

// A vanished stick ends the format at once with ERROR_DEVICE_NOT_CONNECTED: one engine call, no
// retry sleeps, and the image's size shows nothing was written past its new end.
TEST(FormatVolumeIfs, AStickCutShortOrPulledMidFormatStopsTheWritesAtOnce) {
  struct Case {
    const char* what;
    std::uintmax_t bytes;
  } cases[] = {{"cut before the partition", 512 * 1024}, {"cut in the partition's middle", 100 * kMiB},
               {"deleted", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoPartitions d;
    auto clock = std::make_shared<FakeClock>();
    platform::ScopedClock scoped(clock);
    ScopedFormatEngine engine({CuttingFormatEx, SystemEnableVolumeCompression});
    stickCut = {d.image, c.bytes, 0};
    platform::SetLastError(0);
    EXPECT_FALSE(FormatVolumeIfs(0x80, TwoPartitionLayout(), kMiB, 32768, "FAT", "VeltrimPE", 0x10002));
    EXPECT_EQ(platform::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(stickCut.engineCalls, 1);  // not tried again
    EXPECT_TRUE(clock->Sleeps().empty());
    EXPECT_EQ(DebugLogCount("No media in drive"), 1);
    EXPECT_EQ(DebugLogCount("Format completed."), 0);
    if (c.bytes == 0) {
      EXPECT_FALSE(std::filesystem::exists(d.image));
    } else {
      EXPECT_EQ(std::filesystem::file_size(d.image), c.bytes) << "written past the stick's end";
    }
  }
}

// Head sizes traced from the cases: 2048 with the mebibyte flag stays 2048, 0 with it becomes
// 2176, 63 without it stays 63, and 2 without it becomes 128; the tail is always the last 128
// sectors.
TEST(EraseDiskEdges, ZeroesTheHeadAndTheLast128Sectors) {
  struct Case {
    DWORD firstDataSector;
    BOOL mebibyte;
    std::uint64_t head;
  } cases[] = {{2048, TRUE, 2048}, {0, TRUE, 2176}, {63, FALSE, 63}, {2, FALSE, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    TempMachine m{"[disk.0]\nImage=disks/e.img\n"};
    // An 8 MiB image of 0xFF, so zeros mark exactly the sectors that were erased.
    const auto image = m.WriteFile("disks/e.img", std::string(8 * kMiB, '\xFF'));
    HANDLE disk = OpenPhysicalDrive(0x80, FALSE, TRUE, FALSE);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    platform::debug_output::Clear();
    EXPECT_TRUE(EraseDiskEdges(disk, c.firstDataSector, 8 * kMiB, 512, c.mebibyte));
    platform::CloseHandle(disk);
    EXPECT_EQ(DebugLogCount("Erasing " + std::to_string(c.head) + " sectors"), 1);
    EXPECT_EQ(ReadFileRange(image, 0, c.head * 512), std::string(c.head * 512, '\0'));
    // The sector after the head and the one before the last 128 stay 0xFF, bounding both erased
    // ranges.
    EXPECT_EQ(ReadFileRange(image, c.head * 512, 512), std::string(512, '\xFF'));
    EXPECT_EQ(ReadFileRange(image, 8 * kMiB - 129 * 512, 512), std::string(512, '\xFF'));
    EXPECT_EQ(ReadFileRange(image, 8 * kMiB - 128 * 512, 128 * 512), std::string(128 * 512, '\0'));
  }
}

}  // namespace
