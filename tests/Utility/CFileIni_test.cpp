/*
 * Exercises CFileIni on a TempMachine whose C: drive maps to a host folder, so each write can be
 * checked as raw bytes with od or iconv. SetFile picks the file and SetSection the section that
 * later reads and writes use, and the tests set both before any typed read or write. The cases
 * cover the encoding of new and existing files, buffer growth for long values, typed reads and
 * writes, list splitting and joining, and writes refused because they would add lines.
 */
#include "Utility/CFileIni.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::RunTool;
using sandpiper::test::TempMachine;

namespace {


}  // namespace

TEST(CFileIni, NewFilesStartAsUtf16AndKeepChinese) {
  TempMachine machine;
  CFileIni ini;
  ini.SetFile(L"C:\\appset.ini");
  auto host = machine.DriveC() / "appset.ini";
  // Just naming a file that does not exist creates it, holding only the two-byte FF FE mark,
  // before any value is written.
  EXPECT_EQ(RunTool({"od", "-An", "-tx1", host.string()}), " ff fe\n");
  ini.SetSection(L"系统");
  ASSERT_TRUE(ini.WriteString(L"镜像", std::wstring(L"Windows 10 专业版")));
  EXPECT_EQ(ini.GetString(L"镜像", L""), L"Windows 10 专业版");
  // Lines end in CRLF, and the section header is written ahead of the first key.
  EXPECT_EQ(RunTool({"iconv", "-f", "UTF-16", "-t", "UTF-8", host.string()}), "[系统]\r\n镜像=Windows 10 专业版\r\n");
  // Setting the file again changes nothing.
  ini.SetFile(L"C:\\appset.ini");
  EXPECT_EQ(ini.GetString(L"镜像", L""), L"Windows 10 专业版");
  EXPECT_EQ(ini.GetFile(), L"C:\\appset.ini");
  // The section survives the second SetFile, so callers need not set it again.
  EXPECT_EQ(ini.GetSection(), L"系统");
}

TEST(CFileIni, ExistingGbkFilesStayGbk) {
  TempMachine machine;
  // A UTF-8 copy is turned into GBK with iconv, so the test file holds GBK bytes without a byte
  // table in the source.
  auto utf8 = machine.WriteFile("drives/C/old/utf8.ini", "[配置]\r\n名称=旧值\r\n");
  std::string gbk = RunTool({"iconv", "-f", "UTF-8", "-t", "GBK", utf8.string()});
  auto host = machine.WriteFile("drives/C/old/gbk.ini", gbk);
  CFileIni ini;
  ini.SetFile(L"C:\\old\\gbk.ini");
  // Unlike a new file, opening an existing one leaves its bytes as they were, and no mark is
  // added.
  EXPECT_EQ(sandpiper::test::ReadFileBytes(host), gbk);
  ini.SetSection(L"配置");
  EXPECT_EQ(ini.GetString(L"名称", L""), L"旧值");
  ASSERT_TRUE(ini.WriteString(L"新", L"中文"));
  // The new key goes at the end of its section, in the file's own encoding.
  EXPECT_EQ(RunTool({"iconv", "-f", "GBK", "-t", "UTF-8", host.string()}), "[配置]\r\n名称=旧值\r\n新=中文\r\n");
}

TEST(CFileIni, LongValuesGrowTheBuffer) {
  TempMachine machine;
  CFileIni ini;
  ini.SetFile(L"C:\\long.ini");
  ini.SetSection(L"s");
  std::wstring thousand(1000, L'字');
  ASSERT_TRUE(ini.WriteString(L"k", thousand));
  // A 1000-character value is longer than the first buffer, so the read has to retry with a bigger
  // one.
  EXPECT_EQ(ini.GetString(L"k", L"d"), thousand);
  std::wstring edge(519, L'a');  // fills the first buffer exactly: read again in a larger one
  ASSERT_TRUE(ini.WriteString(L"e", edge));
  EXPECT_EQ(ini.GetString(L"e", L"d"), edge);
  // A missing key gives the default, not an empty text.
  EXPECT_EQ(ini.GetString(L"missing", L"d"), L"d");
}

TEST(CFileIni, ValuesBeyondTheLargestBufferGiveTheDefault) {
  TempMachine machine;
  CFileIni ini;
  ini.SetFile(L"C:\\huge.ini");
  ini.SetSection(L"s");
  // The largest buffer tried holds 532,480 characters with the NUL; a value that fills it is
  // taken as cut.
  ASSERT_TRUE(ini.WriteString(L"over", std::wstring(532479, L'x')));
  // 532,479 x's plus the NUL exactly fill 532,480 characters, so the read cannot tell the value
  // from a cut one and returns "d".
  EXPECT_EQ(ini.GetString(L"over", L"d"), L"d");
}

TEST(CFileIni, TypedReads) {
  TempMachine machine;
  machine.WriteFile("drives/C/t.ini",
                    "[n]\nmixed=12abc\nzero=0\ntwo=2\nminus=-1\nletters=abc\nbig=99999999999\nfloat=2.5e1x\nhex=0x10\n"
                    "empty=\n");
  CFileIni ini;
  ini.SetFile(L"C:\\t.ini");
  ini.SetSection(L"n");
  EXPECT_EQ(ini.GetInt64(L"missing", -7), -7);
  // Only the leading digits count, so "12abc" reads as 12.
  EXPECT_EQ(ini.GetInt64(L"mixed", -7), 12);
  EXPECT_EQ(ini.GetInt64(L"big", 0), 99999999999);
  EXPECT_EQ(ini.GetInt(L"big", 0), 2147483647);  // clamped
  // Text with no digits reads as 0, yet an empty value gives the default 5, so only missing or
  // empty values fall back.
  EXPECT_EQ(ini.GetInt(L"letters", 5), 0);
  EXPECT_EQ(ini.GetInt(L"empty", 5), 5);
  EXPECT_FALSE(ini.GetBool(L"zero", true));
  EXPECT_TRUE(ini.GetBool(L"two", false));
  // Only a value above zero is true: -1 is false, just like 0.
  EXPECT_FALSE(ini.GetBool(L"minus", true));
  EXPECT_TRUE(ini.GetBool(L"missing", true));
  EXPECT_DOUBLE_EQ(ini.GetDouble(L"float", 0), 25.0);
  EXPECT_FLOAT_EQ(ini.GetFloat(L"letters", 1.0f), 0.0f);
  // The native read accepts the 0x prefix, so "0x10" gives 16.
  EXPECT_EQ(ini.GetIntNative(L"hex", 3), 16u);
  EXPECT_EQ(ini.GetIntNative(L"missing", 3), 3u);
}

TEST(CFileIni, TypedWrites) {
  TempMachine machine;
  CFileIni ini;
  ini.SetFile(L"C:\\w.ini");
  ini.SetSection(L"w");
  ASSERT_TRUE(ini.WriteBool(L"bool", true));
  ASSERT_TRUE(ini.WriteByte(L"byte", 44));
  ASSERT_TRUE(ini.WriteDouble(L"double", 1.5));
  ASSERT_TRUE(ini.WriteFloat(L"float", 0.25f));
  ASSERT_TRUE(ini.WriteInt(L"int", -3));
  ASSERT_TRUE(ini.WriteUInt(L"uint", 3000000000u));
  ASSERT_TRUE(ini.WriteInt64(L"int64", 1700000000123));
  // Doubles and floats are written with six decimals, and WriteBool writes 1.
  EXPECT_EQ(RunTool({"iconv", "-f", "UTF-16", "-t", "UTF-8", (machine.DriveC() / "w.ini").string()}),
            "[w]\r\nbool=1\r\nbyte=44\r\ndouble=1.500000\r\nfloat=0.250000\r\nint=-3\r\nuint=-1294967296\r\n"
            "int64=1700000000123\r\n");
  // A null value removes the key, so the read that follows gives the default.
  ASSERT_TRUE(ini.WriteString(L"int", static_cast<const wchar_t*>(nullptr)));
  EXPECT_EQ(ini.GetString(L"int", L"gone"), L"gone");
}

TEST(CFileIni, StringListsAndTrim) {
  TempMachine machine;
  CFileIni ini;
  ini.SetFile(L"C:\\l.ini");
  ini.SetSection(L"l");
  ASSERT_TRUE(ini.WriteString(L"list", L"a, b,"));
  // Pieces are trimmed, and a trailing separator still yields an empty last piece.
  EXPECT_EQ(ini.GetStringList(L"list"), (std::vector<std::wstring>{L"a", L"b", L""}));
  ASSERT_TRUE(ini.WriteString(L"pipes", L"x||y||"));
  EXPECT_EQ(ini.GetStringList(L"pipes", L"||"), (std::vector<std::wstring>{L"x", L"y", L""}));
  EXPECT_TRUE(ini.GetStringList(L"missing").empty());
  ASSERT_TRUE(ini.WriteStringList(L"joined", {L"", L"p", L"", L"q"}));
  // Empty items before the first non-empty one vanish, while an inner empty item still leaves two
  // commas.
  EXPECT_EQ(ini.GetString(L"joined", L""), L"p,,q");
  ASSERT_TRUE(ini.WriteStringList(L"semi", {L"1", L"2"}, L";"));
  EXPECT_EQ(ini.GetString(L"semi", L""), L"1;2");
  EXPECT_EQ(ini.Trim(L"\t x"), L" x");
  // Trim strips blanks, then tabs, then line feeds, each from both ends. The blank behind the tab
  // in the first case therefore stays, and the CR before the final LF is kept.
  EXPECT_EQ(ini.Trim(L"  a b \r\n"), L"a b \r");
  ini.SetSpare(L"spare");
  EXPECT_EQ(ini.GetSpare(), L"spare");
}

TEST(CFileIni, WritesThatWouldAddLinesFailAndChangeNothing) {
  TempMachine machine;
  CFileIni ini;
  ini.SetFile(L"C:\\refuse.ini");
  ini.SetSection(L"s");
  ASSERT_TRUE(ini.WriteString(L"cmd", L"\"C:\\a b\\x.exe\" /q"));
  auto host = machine.DriveC() / "refuse.ini";
  const std::string before = sandpiper::test::ReadFileBytes(host);
  // A value holding CR/LF would start a new section, so it is refused.
  EXPECT_FALSE(ini.WriteString(L"cmd", L"x\r\n[evil]\r\nrun=1"));
  // A key containing '=' would split into a different key and value, and is refused too.
  EXPECT_FALSE(ini.WriteString(L"a=b", L"v"));
  EXPECT_FALSE(ini.WriteStringList(L"list", {L"one", L"two\nthree"}));
  // Every refused write leaves the file exactly as it was, byte for byte.
  EXPECT_EQ(sandpiper::test::ReadFileBytes(host), before);
  EXPECT_EQ(ini.GetString(L"cmd", L""), L"\"C:\\a b\\x.exe\" /q");
}
