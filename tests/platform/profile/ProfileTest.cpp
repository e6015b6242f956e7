/*
 * Exercises the private-profile (INI) read and write functions against a TempMachine, where files
 * written under "drives/C/..." are the files the functions see as "C:\...". Each test builds a
 * fresh machine, writes raw bytes, calls the Win32-style functions, then checks results through
 * their return counts, read-back values and exact file bytes, using iconv to decode independently.
 * Coverage includes ANSI files read as GBK, UTF-8 and both UTF-16 byte orders; keeping untouched
 * bytes and line-end style; refusing writes that would not read back; and keeping every key when
 * threads or processes write at once.
 */
#include "platform/profile/Profile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::RunTool;
using sandpiper::test::TempMachine;

namespace {


// Builds the result from the returned count n rather than from the terminator, so it holds exactly
// the characters the call reports. Values longer than 511 characters would come back cut.
std::wstring Get(const wchar_t* section, const wchar_t* key, const wchar_t* file, const wchar_t* def = L"") {
  wchar_t buf[512];
  DWORD n = GetPrivateProfileStringW(section, key, def, buf, 512, file);
  return std::wstring(buf, n);
}

// The items of a NUL-separated list returned with its count.
std::vector<std::wstring> Items(const wchar_t* buf, DWORD count) {
  std::vector<std::wstring> out;
  // The count-taking constructor keeps the embedded NULs that separate the items.
  std::wstring all(buf, count);
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find(L'\0', start);
    if (end == std::wstring::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The names in a folder.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Sorting makes comparisons independent of the order in which directory_iterator happens to list
  // entries.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs an action in a child process and returns its exit code (-1 when it did not exit).
template <typename Action>
int InChild(Action action) {
  pid_t pid = ::fork();
  // The child leaves through _exit with the action's result, so it skips the parent's atexit
  // handlers and test teardown. The parent sees only the low 8 bits of that value.
  if (pid == 0) ::_exit(action());
  int status = 0;
  // A failed fork or a child ended by a signal (not a normal exit) both give -1.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Profile, ReadsAnExistingGbkFile) {
  TempMachine machine;
  // WriteFile returns the host path; this copy is in UTF-8 and serves only as iconv's input.
  auto host = machine.WriteFile("drives/C/cfg/utf8.ini", "[设置]\r\n名称 = 中文值\r\n路径=\"C:\\测试\"\r\n");
  // Convert with the system's iconv so the GBK bytes are not our own.
  machine.WriteFile("drives/C/cfg/gbk.ini", RunTool({"iconv", "-f", "UTF-8", "-t", "GBK", host.string()}));
  const wchar_t* file = L"C:\\cfg\\gbk.ini";
  EXPECT_EQ(Get(L"设置", L"名称", file), L"中文值");
  EXPECT_EQ(Get(L"设置", L"路径", file), L"C:\\测试");  // enclosing quotes are dropped
}

TEST(Profile, NewFilesAreAnsiAndKeepTheirEncoding) {
  TempMachine machine;
  const wchar_t* file = L"C:\\new.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(L"段", L"键", L"中文", file));
  auto host = machine.DriveC() / "new.ini";
  std::string bytes = sandpiper::test::ReadFileBytes(host);
  // A first byte other than 0xFF means no UTF-16LE byte-order mark, so a new file is written
  // narrow.
  EXPECT_NE(static_cast<unsigned char>(bytes[0]), 0xFF);
  // Decoding as GBK must give this text: CR LF line ends, and no blanks around '='.
  EXPECT_EQ(RunTool({"iconv", "-f", "GBK", "-t", "UTF-8", host.string()}), "[段]\r\n键=中文\r\n");
  EXPECT_EQ(Get(L"段", L"键", file), L"中文");
}

TEST(Profile, Utf16FilesStayUtf16) {
  TempMachine machine;
  // A file holding only the UTF-16LE mark FF FE; its presence alone decides that later writes stay
  // UTF-16.
  auto host = machine.WriteFile("drives/C/u.ini", std::string("\xFF\xFE", 2));
  const wchar_t* file = L"C:\\u.ini";
  // The final emoji lies outside the 16-bit range, so it needs a surrogate pair in UTF-16. This
  // checks that pairs survive a write and a read.
  ASSERT_TRUE(WritePrivateProfileStringW(L"App", L"Name", L"一键重装😀", file));
  ASSERT_TRUE(WritePrivateProfileStringW(L"App", L"Other", L"x", file));
  std::string bytes = sandpiper::test::ReadFileBytes(host);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  EXPECT_EQ(RunTool({"iconv", "-f", "UTF-16", "-t", "UTF-8", host.string()}), "[App]\r\nName=一键重装😀\r\nOther=x\r\n");
  // Section and key are matched regardless of case.
  EXPECT_EQ(Get(L"app", L"NAME", file), L"一键重装😀");
}

TEST(Profile, CaseInsensitiveNamesAndBlanks) {
  TempMachine machine;
  // Covers a leading comment, blanks around key and value, a line "flag" without '=', and a blank
  // line between sections.
  machine.WriteFile("drives/C/c.ini", "; comment\n[Main]\n  Key1  =  spaced value  \nflag\n\n[Second]\nkey1=2\n");
  const wchar_t* file = L"C:\\c.ini";
  // Blanks around both key and value are trimmed on read.
  EXPECT_EQ(Get(L"MAIN", L"key1", file), L"spaced value");
  EXPECT_EQ(Get(L"second", L"KEY1", file), L"2");
  wchar_t buf[128];
  // A null key asks for the key names of the section. "flag" is listed though it has no '='.
  DWORD n = GetPrivateProfileStringW(L"main", nullptr, L"", buf, 128, file);
  EXPECT_EQ(Items(buf, n), (std::vector<std::wstring>{L"Key1", L"flag"}));
  n = GetPrivateProfileSectionNamesW(buf, 128, file);
  EXPECT_EQ(Items(buf, n), (std::vector<std::wstring>{L"Main", L"Second"}));
  // The section-name list ends with a second NUL just past the returned count.
  EXPECT_EQ(buf[n], L'\0');

  // Writing an existing key changes it in place; a line-feed file stays line-feed.
  ASSERT_TRUE(WritePrivateProfileStringW(L"MAIN", L"KEY1", L"new", file));
  // The replaced line takes the key spelling of the write ("KEY1") and drops the old blanks; every
  // other line is byte-for-byte unchanged.
  EXPECT_EQ(sandpiper::test::ReadFileBytes(machine.DriveC() / "c.ini"), "; comment\n[Main]\nKEY1=new\nflag\n\n[Second]\nkey1=2\n");
}

TEST(Profile, MissingKeysGiveTheDefault) {
  TempMachine machine;
  machine.WriteFile("drives/C/d.ini", "[s]\na=1\n");
  SetLastError(0);
  // Trailing blanks of the default are trimmed. A missing key in an existing file also sets the
  // last error to ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(Get(L"s", L"b", L"C:\\d.ini", L"fallback   "), L"fallback");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A null default reads as an empty string.
  EXPECT_EQ(Get(L"none", L"a", L"C:\\d.ini", nullptr), L"");
  EXPECT_EQ(Get(L"s", L"a", L"C:\\missing.ini", L"def"), L"def");
}

TEST(Profile, ReturnCountsAndTruncation) {
  TempMachine machine;
  machine.WriteFile("drives/C/t.ini", "[s]\nlong=abcdefghij\nk2=v\n[t]\n");
  const wchar_t* file = L"C:\\t.ini";
  wchar_t buf[16];
  // With room for 5, four characters plus NUL are copied and the count returned is size - 1.
  EXPECT_EQ(GetPrivateProfileStringW(L"s", L"long", L"", buf, 5, file), 4u);
  EXPECT_EQ(std::wstring(buf), L"abcd");
  // Size 11 holds all 10 characters plus NUL, so the full length 10 comes back. At size 10 the
  // value no longer fits and is cut to 9.
  EXPECT_EQ(GetPrivateProfileStringW(L"s", L"long", L"", buf, 11, file), 10u);
  EXPECT_EQ(GetPrivateProfileStringW(L"s", L"long", L"", buf, 10, file), 9u);  // exactly full: cut
  // A zero-size buffer returns 0 and leaves nothing written.
  EXPECT_EQ(GetPrivateProfileStringW(L"s", L"long", L"", buf, 0, file), 0u);
  // Lists that do not fit are cut and end in two NULs.
  DWORD n = GetPrivateProfileStringW(L"s", nullptr, L"", buf, 6, file);
  // With room for 6, the list gives "long" followed by two NULs and drops "k2". The count is 4,
  // that is size - 2.
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(buf[4], L'\0');
  EXPECT_EQ(buf[5], L'\0');
  n = GetPrivateProfileStringW(L"s", nullptr, L"", buf, 16, file);
  EXPECT_EQ(n, 8u);  // "long\0k2\0"
  EXPECT_EQ(Items(buf, n), (std::vector<std::wstring>{L"long", L"k2"}));
  // An empty section gives an empty list.
  n = GetPrivateProfileStringW(L"t", nullptr, L"", buf, 16, file);
  // An empty but existing section returns count 0 and still writes the two terminating NULs.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], L'\0');
  EXPECT_EQ(buf[1], L'\0');
}

TEST(Profile, NullValueDeletesKeyAndNullKeyDeletesSection) {
  TempMachine machine;
  machine.WriteFile("drives/C/del.ini", "[a]\r\nx=1\r\ny=2\r\n\r\n[b]\r\nz=3\r\n");
  const wchar_t* file = L"C:\\del.ini";
  // Deletion matches the key regardless of case; only the x line goes.
  ASSERT_TRUE(WritePrivateProfileStringW(L"a", L"X", nullptr, file));
  EXPECT_EQ(Get(L"a", L"x", file, L"gone"), L"gone");
  EXPECT_EQ(Get(L"a", L"y", file), L"2");
  // Deleting section B removes its header and keys. The blank line before it stays with section a,
  // as the expected bytes show.
  ASSERT_TRUE(WritePrivateProfileStringW(L"B", nullptr, nullptr, file));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(machine.DriveC() / "del.ini"), "[a]\r\ny=2\r\n\r\n");
  // Deleting from a file that does not exist creates nothing.
  EXPECT_TRUE(WritePrivateProfileStringW(L"a", L"x", nullptr, L"C:\\absent.ini"));
  EXPECT_FALSE(std::filesystem::exists(machine.DriveC() / "absent.ini"));
}

TEST(Profile, NewKeysGoAtTheEndOfTheirSection) {
  TempMachine machine;
  machine.WriteFile("drives/C/n.ini", "[a]\r\nx=1\r\n\r\n[b]\r\nz=3\r\n");
  const wchar_t* file = L"C:\\n.ini";
  // The new key y goes after x but before the blank line that ends section a.
  ASSERT_TRUE(WritePrivateProfileStringW(L"a", L"y", L"2", file));
  // A section that does not exist yet is appended at the end of the file, with no blank line
  // before it.
  ASSERT_TRUE(WritePrivateProfileStringW(L"c", L"w", L"4", file));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(machine.DriveC() / "n.ini"), "[a]\r\nx=1\r\ny=2\r\n\r\n[b]\r\nz=3\r\n[c]\r\nw=4\r\n");
}

TEST(Profile, Integers) {
  TempMachine machine;
  machine.WriteFile("drives/C/i.ini", "[n]\nhex=0x10\nneg=-5\nmixed=12abc\nempty=\nword=abc\n");
  const wchar_t* file = L"C:\\i.ini";
  // A 0x prefix is read as hexadecimal, so "0x10" gives 16.
  EXPECT_EQ(GetPrivateProfileIntW(L"n", L"hex", 7, file), 16u);
  // A negative value comes back as an unsigned number; casting it back to INT gives -5.
  EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(L"n", L"neg", 7, file)), -5);
  // Leading digits are read up to the first non-digit, so "12abc" gives 12.
  EXPECT_EQ(GetPrivateProfileIntW(L"n", L"mixed", 7, file), 12u);
  // An empty value gives the default, while a non-numeric word gives 0, not the default.
  EXPECT_EQ(GetPrivateProfileIntW(L"n", L"empty", 7, file), 7u);
  EXPECT_EQ(GetPrivateProfileIntW(L"n", L"word", 7, file), 0u);
  EXPECT_EQ(GetPrivateProfileIntW(L"n", L"missing", 7, file), 7u);
}

TEST(Profile, Sections) {
  TempMachine machine;
  machine.WriteFile("drives/C/s.ini", "[a]\nx = 1\n;note\ny=2\n\n[b]\nz=3\n");
  const wchar_t* file = L"C:\\s.ini";
  wchar_t buf[64];
  // Section lines come back as written, blanks included ("x = 1"). The ";note" comment line is
  // left out.
  DWORD n = GetPrivateProfileSectionW(L"A", buf, 64, file);
  EXPECT_EQ(Items(buf, n), (std::vector<std::wstring>{L"x = 1", L"y=2"}));
  // The content is a NUL-separated list ending in a double NUL. It replaces section a's lines but
  // keeps its trailing blank line and section b.
  ASSERT_TRUE(WritePrivateProfileSectionW(L"a", L"p=9\0q=8\0", file));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(machine.DriveC() / "s.ini"), "[a]\np=9\nq=8\n\n[b]\nz=3\n");
  // Null content deletes section b entirely; the blank line that closed section a remains.
  ASSERT_TRUE(WritePrivateProfileSectionW(L"b", nullptr, file));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(machine.DriveC() / "s.ini"), "[a]\np=9\nq=8\n\n");
}

TEST(Profile, BareFileNamesLiveInTheWindowsFolderAndMissingFoldersFail) {
  TempMachine machine;
  std::filesystem::create_directories(machine.DriveC() / "Windows");
  // A name without a folder resolves to C:\Windows; the test creates that folder first.
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"k", L"v", L"bare.ini"));
  EXPECT_TRUE(std::filesystem::exists(machine.DriveC() / "Windows" / "bare.ini"));
  // A missing folder is not created; the write fails with ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(WritePrivateProfileStringW(L"s", L"k", L"v", L"C:\\no\\such\\dir\\x.ini"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, L"k", L"v", L"C:\\x.ini"));
}

TEST(Profile, ConcurrentWritersLoseNothing) {
  TempMachine machine;
  const wchar_t* file = L"C:\\busy.ini";
  std::vector<std::thread> threads;
  // Four threads each write 25 distinct keys, 100 in all. Their results are not checked, but the
  // count below reveals any key lost when one writer replaced the file from an older read.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, file] {
      for (int i = 0; i < 25; ++i) {
        std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        WritePrivateProfileStringW(L"s", key.c_str(), L"v", file);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each key is at most five characters plus a NUL, so 100 keys fit easily in 8192 characters.
  std::vector<wchar_t> buf(8192);
  DWORD n = GetPrivateProfileStringW(L"s", nullptr, L"", buf.data(), static_cast<DWORD>(buf.size()), file);
  EXPECT_EQ(Items(buf.data(), n).size(), 100u);
}

TEST(Profile, AFailedWriteLeavesTheOldFileWhole) {
  TempMachine machine;
  // Header lines take 24 bytes, keys 0-9 take 13 bytes each and keys 10-49 take 15 each, so the
  // original is 754 bytes. The child's limit is therefore 818 bytes, far below a 4000-character
  // value.
  std::string original = "[big]\r\nk=small\r\n[keep]\r\n";
  for (int i = 0; i < 50; ++i) original += "key" + std::to_string(i) + "=value" + std::to_string(i) + "\r\n";
  auto host = machine.WriteFile("drives/C/cfg/limit.ini", original);
  // A file-size limit just above the old size: the new content cannot be written.
  int code = InChild([&] {
    // Only the soft limit is lowered, and only in the child, so the parent can write freely
    // afterward.
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = original.size() + 64;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    std::wstring large(4000, L'x');
    if (WritePrivateProfileStringW(L"big", L"k", large.c_str(), L"C:\\cfg\\limit.ini")) return 1;
    DWORD error = GetLastError();
    // 0 means the write failed with one of the disk-full codes; 1 means it wrongly succeeded, and
    // 2 means it failed with some other code.
    return error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sandpiper::test::ReadFileBytes(host), original);
  // Only limit.ini remains in the folder, so a failed write leaves no temporary file behind.
  EXPECT_EQ(Names(host.parent_path()), std::vector<std::string>{"limit.ini"});  // nothing left behind
  // Without the limit the same write goes through.
  ASSERT_TRUE(WritePrivateProfileStringW(L"big", L"k", std::wstring(4000, L'x').c_str(), L"C:\\cfg\\limit.ini"));
  // key49 sits after the enlarged section and still reads back, so the rewrite kept the rest of
  // the file.
  EXPECT_EQ(Get(L"keep", L"key49", L"C:\\cfg\\limit.ini"), L"value49");
}

TEST(Profile, UntouchedLinesKeepTheirBytes) {
  struct Row {
    const char* name;
    std::string bom;
    std::string (*encode)(const std::string& ascii);
    std::string damaged;  // bytes that do not decode, on a line nobody writes
  };
  auto narrow = [](const std::string& ascii) { return ascii; };
  auto le = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  auto be = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{'\0', c};
    return out;
  };
  // Each row's damaged bytes sit on the "bad=" line, which no write touches. The expectations
  // require them to survive byte for byte in every encoding.
  const Row rows[] = {
      {"gbk", "", narrow, "\x81\x20\xFF\x80"},
      {"utf-8", "\xEF\xBB\xBF", narrow, "\xC0\xAF\xED\xA0\x80\xFF"},
      {"utf-16le", std::string("\xFF\xFE", 2), le, std::string("\x00\xD8\x41\x00\x00\xDC", 6)},
      {"utf-16be", std::string("\xFE\xFF", 2), be, std::string("\xD8\x00\x00\x41\xDC\x00", 6)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempMachine machine;
    // Mixed line ends, blanks at the end of a line, no line end at the end of the file.
    auto file = [&](const std::string& tail) {
      // The damaged bytes are spliced in raw, bypassing encode, so they are not valid in the row's
      // encoding.
      return row.bom + row.encode("[a]\r\nbad=") + row.damaged + row.encode("\r\nmixed=1\n; note  \r\n[b]\r\n" + tail);
    };
    // The file ends with "last=x" and no line end.
    auto host = machine.WriteFile("drives/C/keep.ini", file("k=old\r\nlast=x"));
    ASSERT_TRUE(WritePrivateProfileStringW(L"b", L"k", L"new", L"C:\\keep.ini"));
    EXPECT_EQ(sandpiper::test::ReadFileBytes(host), file("k=new\r\nlast=x"));
    // "B" matches [b] regardless of case. The expected bytes show that "last=x" first gets a CR
    // LF, and then the new key is appended.
    ASSERT_TRUE(WritePrivateProfileStringW(L"B", L"added", L"1", L"C:\\keep.ini"));
    EXPECT_EQ(sandpiper::test::ReadFileBytes(host), file("k=new\r\nlast=x\r\nadded=1\r\n"));
    // A read still finds keys after the line that does not decode.
    EXPECT_EQ(Get(L"a", L"mixed", L"C:\\keep.ini"), L"1");
  }
}

// What a write leaves of the file around the line it writes: blank lines at the end, the line-end
// style of most lines (not only of the first), the odd last byte of a UTF-16 file.
TEST(Profile, WritesKeepTheRestOfTheFileTable) {
  // Unlike the helpers in the previous test, these include the byte-order mark.
  auto le = [](const std::string& ascii) {
    std::string out("\xFF\xFE", 2);
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  auto be = [](const std::string& ascii) {
    std::string out("\xFE\xFF", 2);
    for (char c : ascii) out += std::string{'\0', c};
    return out;
  };
  // 1 << 20 is 1048576 line feeds: a file of only blank lines, to which a new section is appended.
  const std::string newlines(1 << 20, '\n');
  struct Row {
    const char* name;
    std::string before;
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;  // null: delete the key
    std::string after;
  };
  // Traced row "a tie": one LF line and one CR LF line yields CR LF for new lines. In "CR LF lines
  // after a leading line feed", two CR LF lines outweigh one LF, so CR LF wins.
  const Row rows[] = {
      {"new section after trailing blank lines", "[s]\nk=v\n\n\n", L"t", L"a", L"1", "[s]\nk=v\n\n\n[t]\na=1\n"},
      {"new key before the section's blank lines", "[s]\nk=v\n\n\n", L"s", L"j", L"2", "[s]\nk=v\nj=2\n\n\n"},
      {"changed key keeps the blank lines", "[s]\nk=v\n\n\n", L"s", L"k", L"w", "[s]\nk=w\n\n\n"},
      {"deleted key keeps the blank lines", "[s]\nk=v\nj=1\n\n\n", L"s", L"j", nullptr, "[s]\nk=v\n\n\n"},
      {"a megabyte of line feeds stays", newlines, L"s", L"k", L"v", newlines + "[s]\nk=v\n"},
      {"blank lines with blanks", "[s]\r\nk=v\r\n \r\n\t\r\n", L"t", L"a", L"1", "[s]\r\nk=v\r\n \r\n\t\r\n[t]\r\na=1\r\n"},
      {"CR LF file whose first line ends in LF", "[s]\nk=v\r\nx=1\r\n", L"s", L"y", L"2", "[s]\nk=v\r\nx=1\r\ny=2\r\n"},
      {"LF file whose first line ends in CR LF", "[s]\r\nk=v\nx=1\n", L"s", L"y", L"2", "[s]\r\nk=v\nx=1\ny=2\n"},
      {"LF file, new section", "[s]\r\nk=v\nx=1\n", L"t", L"a", L"1", "[s]\r\nk=v\nx=1\n[t]\na=1\n"},
      {"a tie ends new lines in CR LF", "[s]\nk=v\r\n", L"s", L"y", L"2", "[s]\nk=v\r\ny=2\r\n"},
      {"CR LF lines after a leading line feed", "\n[s]\r\nk=v\r\n", L"t", L"a", L"1", "\n[s]\r\nk=v\r\n[t]\r\na=1\r\n"},
      {"UTF-16LE leading line feed, odd last byte", le("\n[s]\r\nk=v\r\n") + "X", L"s", L"j", L"2",
       le("\n[s]\r\nk=v\r\nj=2\r\n") + "X"},
      {"UTF-16LE odd byte alone after the mark", std::string("\xFF\xFE", 2) + "X", L"s", L"a", L"1",
       le("[s]\r\na=1\r\n") + "X"},
      {"UTF-16LE odd last byte, new key", le("[s]\r\nk=v\r\n") + "X", L"s", L"j", L"2", le("[s]\r\nk=v\r\nj=2\r\n") + "X"},
      {"UTF-16LE odd last byte, changed key", le("[s]\r\nk=v\r\n") + "X", L"s", L"k", L"w", le("[s]\r\nk=w\r\n") + "X"},
      {"UTF-16LE odd last byte after an open line", le("[s]\r\nk=v") + "X", L"t", L"a", L"1",
       le("[s]\r\nk=v\r\n[t]\r\na=1\r\n") + "X"},
      {"UTF-16BE odd last byte", be("[s]\r\nk=v\r\n") + std::string(1, '\0'), L"s", L"j", L"2",
       be("[s]\r\nk=v\r\nj=2\r\n") + std::string(1, '\0')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempMachine machine;
    auto host = machine.WriteFile("drives/C/keep.ini", row.before);
    ASSERT_TRUE(WritePrivateProfileStringW(row.section, row.key, row.value, L"C:\\keep.ini"));
    const std::string after = sandpiper::test::ReadFileBytes(host);
    // The size is compared first and the full comparison prints only 200 bytes, so the megabyte
    // row's failure message stays readable.
    EXPECT_EQ(after.size(), row.after.size());
    EXPECT_TRUE(after == row.after) << testing::PrintToString(after.substr(0, 200));
  }
}

// New lines end as the file's entries end, whatever blank lines of the other kind stand before
// them, in every encoding; a UTF-16 file of an odd length keeps its last byte last and every
// byte it had before the lines added.
TEST(Profile, NewLinesEndAsTheEntriesEndTable) {
  struct Encoding {
    const char* name;
    std::string bom;
    bool wide;
    bool bigEndian;
  };
  const Encoding encodings[] = {
      {"ansi", "", false, false},
      {"utf-8", "\xEF\xBB\xBF", false, false},
      {"utf-16le", std::string("\xFF\xFE", 2), true, false},
      {"utf-16be", std::string("\xFE\xFF", 2), true, true},
  };
  for (const Encoding& encoding : encodings) {
    // Narrow encodings pass the text through; wide ones pair each ASCII byte with a zero byte in
    // the row's byte order.
    auto encode = [&](const std::string& ascii) {
      if (!encoding.wide) return ascii;
      std::string out;
      for (char c : ascii) out += encoding.bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
      return out;
    };
    // A UTF-16 file's odd last byte belongs to no code unit.
    const std::vector<std::string> odds =
        encoding.wide ? std::vector<std::string>{"", "X"} : std::vector<std::string>{""};
    for (const std::string eol : {"\r\n", "\n"}) {
      const std::string other = eol == "\n" ? "\r\n" : "\n";
      // Leading blank lines of the other style: none, three empty ones, or two holding only a
      // blank or a tab. Example: eol CR LF with three LF lines gives three LF lines against two CR
      // LF entries. New lines must still end in CR LF, so blank lines do not decide the style.
      for (const std::string& leading : {std::string(), other + other + other, " " + other + "\t" + other}) {
        for (const std::string& odd : odds) {
          // PrintToString escapes the control characters, so the trace shows which line ends were
          // in play.
          SCOPED_TRACE(testing::PrintToString(std::string(encoding.name) + " eol " + eol + " leading " + leading +
                                              " odd " + odd));
          TempMachine machine;
          const std::string text = leading + "[s]" + eol + "k=v" + eol;
          auto host = machine.WriteFile("drives/C/end.ini", encoding.bom + encode(text) + odd);
          ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"j", L"2", L"C:\\end.ini"));
          ASSERT_TRUE(WritePrivateProfileStringW(L"t", L"a", L"1", L"C:\\end.ini"));
          // The expected text adds j=2 to section s, then a new section t, all ending in the
          // entries' style; the odd byte stays last.
          const std::string want = text + "j=2" + eol + "[t]" + eol + "a=1" + eol;
          const std::string after = sandpiper::test::ReadFileBytes(host);
          // Printed forms are compared so a mismatch shows escaped bytes instead of raw control
          // characters.
          EXPECT_EQ(testing::PrintToString(after), testing::PrintToString(encoding.bom + encode(want) + odd));
          EXPECT_EQ(Get(L"s", L"j", L"C:\\end.ini"), L"2");
        }
      }
    }
  }
}

// A whole section written as new goes after the blank lines at the end too.
TEST(Profile, ANewWholeSectionKeepsTheBlankLinesBeforeIt) {
  TempMachine machine;
  auto host = machine.WriteFile("drives/C/keep.ini", "[s]\nk=v\n\n\n");
  // The content list ends in a double NUL, and the new section lands after the existing blank
  // lines.
  ASSERT_TRUE(WritePrivateProfileSectionW(L"t", L"a=1\0b=2\0", L"C:\\keep.ini"));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(host), "[s]\nk=v\n\n\n[t]\na=1\nb=2\n");
}

TEST(Profile, WritesThatWouldNotReadBackAreRefused) {
  TempMachine machine;
  auto host = machine.WriteFile("drives/C/r.ini", "[s]\r\nk=v\r\n");
  const std::string before = sandpiper::test::ReadFileBytes(host);
  struct Row {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  };
  // Refused cases include values or keys holding a line break, a key containing '=', a key
  // starting with ';' even after a blank, a key starting with '[', and section names containing
  // ']' or a line break. Each one would read back differently or forge another line.
  const Row refused[] = {
      {L"s", L"k", L"a\r\n[evil]\r\nx=1"}, {L"s", L"k", L"a\nb"},   {L"s", L"k", L"a\rb"},   {L"s", L"k\n", L"v"},
      {L"s", L"a=b", L"v"},                {L"s", L";k", L"v"},     {L"s", L" ;k", L"v"},    {L"s", L"[k", L"v"},
      {L"s]x", L"k", L"v"},                {L"s\r\n[t", L"k", L"v"}, {L"s\n", nullptr, nullptr},
  };
  for (const auto& row : refused) {
    // Converted to UTF-8 bytes so the trace prints readably.
    SCOPED_TRACE(codepage::WideToUtf8Bytes(std::wstring(row.section) + L"|" + (row.key ? row.key : L"") + L"|" +
                                           (row.value ? row.value : L"")));
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringW(row.section, row.key, row.value, L"C:\\r.ini"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Whole-section writes are refused too when an item holds a line break or is itself a section
  // header, or when the section name contains ']'.
  EXPECT_FALSE(WritePrivateProfileSectionW(L"s", L"x=1\0y=2\r\n[t]\0", L"C:\\r.ini"));
  EXPECT_FALSE(WritePrivateProfileSectionW(L"s", L"[t]\0", L"C:\\r.ini"));
  EXPECT_FALSE(WritePrivateProfileSectionW(L"s]", L"x=1\0", L"C:\\r.ini"));
  // No refused call changed a single byte of the file.
  EXPECT_EQ(sandpiper::test::ReadFileBytes(host), before);

  // What stays inside one line and reads back as itself is written.
  const Row accepted[] = {{L"s", L"a;b", L"=;[]"}, {L"[t", L"k[", L"v"}, {L"s", L"k", L"tab\there"}};
  for (const auto& row : accepted) {
    ASSERT_TRUE(WritePrivateProfileStringW(row.section, row.key, row.value, L"C:\\r.ini"));
    EXPECT_EQ(Get(row.section, row.key, L"C:\\r.ini"), row.value);
  }
}

TEST(Profile, AnUnknownAnsiCodePageIsAnError) {
  // The machine is configured with an ANSI code page number the platform does not recognise, as
  // the test name states.
  TempMachine machine("[codepage]\nansi=12345\n");
  auto host = machine.WriteFile("drives/C/a.ini", "[s]\r\nk=v\r\n");
  SetLastError(0);
  // A narrow file cannot be encoded: the write fails with ERROR_INVALID_PARAMETER and the file
  // keeps its bytes.
  EXPECT_FALSE(WritePrivateProfileStringW(L"s", L"other", L"x", L"C:\\a.ini"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(sandpiper::test::ReadFileBytes(host), "[s]\r\nk=v\r\n");
  // A new file would be narrow too, so nothing is created.
  EXPECT_FALSE(WritePrivateProfileStringW(L"s", L"k", L"x", L"C:\\new.ini"));
  EXPECT_FALSE(std::filesystem::exists(machine.DriveC() / "new.ini"));
  SetLastError(0);
  // Reading a narrow file fails the same way, returning the default and setting
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(Get(L"s", L"k", L"C:\\a.ini", L"default"), L"default");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Unicode files do not need the code page.
  machine.WriteFile("drives/C/u.ini", std::string("\xFF\xFE", 2));
  // A file with a UTF-16 mark is written and read without consulting the code page.
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"k", L"值", L"C:\\u.ini"));
  EXPECT_EQ(Get(L"s", L"k", L"C:\\u.ini"), L"值");
}

TEST(Profile, ValuesLoseOnlyOnePairOfEnclosingQuotes) {
  TempMachine machine;
  struct Row {
    const wchar_t* written;
    const wchar_t* read;
  };
  // One pair is removed only when the value starts and ends with the same quote character. So
  // "\"\"twice\"\"" loses just the outer pair, while an unclosed quote, mismatched quotes, or a
  // quote only at the start leave the value as written.
  const Row rows[] = {
      {L"\"C:\\a b\\x.exe\" /q", L"\"C:\\a b\\x.exe\" /q"},
      {L"\"C:\\a b\\x.exe\"", L"C:\\a b\\x.exe"},
      {L"'single'", L"single"},
      {L"\"\"twice\"\"", L"\"twice\""},
      {L"\"open", L"\"open"},
      {L"\"mixed'", L"\"mixed'"},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(WritePrivateProfileStringW(L"q", L"cmd", row.written, L"C:\\q.ini"));
    EXPECT_EQ(Get(L"q", L"cmd", L"C:\\q.ini"), row.read);
  }
}

TEST(Profile, Utf16BigEndianFilesRoundTrip) {
  TempMachine machine;
  // The UTF-16BE target makes iconv write no mark, so the test adds FE FF itself.
  std::string bytes = std::string("\xFE\xFF", 2) + RunTool({"iconv", "-f", "UTF-8", "-t", "UTF-16BE"}, "[应用]\r\n名称=旧\r\n");
  auto host = machine.WriteFile("drives/C/be.ini", bytes);
  const wchar_t* file = L"C:\\be.ini";
  EXPECT_EQ(Get(L"应用", L"名称", file), L"旧");
  ASSERT_TRUE(WritePrivateProfileStringW(L"应用", L"名称", L"一键重装😀", file));
  ASSERT_TRUE(WritePrivateProfileStringW(L"新", L"k", L"v", file));
  std::string after = sandpiper::test::ReadFileBytes(host);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after.substr(0, 2), std::string("\xFE\xFF", 2));
  // The two mark bytes are dropped before decoding so iconv sees only the content.
  EXPECT_EQ(RunTool({"iconv", "-f", "UTF-16BE", "-t", "UTF-8"}, after.substr(2)),
            "[应用]\r\n名称=一键重装😀\r\n[新]\r\nk=v\r\n");
  EXPECT_EQ(Get(L"应用", L"名称", file), L"一键重装😀");
}

TEST(Profile, WritersInTwoProcessesLoseNothing) {
  TempMachine machine;
  const wchar_t* file = L"C:\\shared.ini";
  // Returns 1 on the first failed write so the child's exit code reports it.
  auto writeKeys = [file](const wchar_t* prefix) {
    for (int i = 0; i < 40; ++i) {
      std::wstring key = prefix + std::to_wstring(i);
      if (!WritePrivateProfileStringW(L"s", key.c_str(), L"v", file)) return 1;
    }
    return 0;
  };
  pid_t pid = ::fork();
  // The child writes 40 "child" keys while the parent writes 40 "parent" keys into the same file.
  if (pid == 0) ::_exit(writeKeys(L"child"));
  EXPECT_EQ(writeKeys(L"parent"), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<wchar_t> buf(8192);
  DWORD n = GetPrivateProfileStringW(L"s", nullptr, L"", buf.data(), static_cast<DWORD>(buf.size()), file);
  // 40 + 40 = 80 distinct keys, so neither process overwrote the other's additions.
  EXPECT_EQ(Items(buf.data(), n).size(), 80u);
  // Only shared.ini remains on drive C, so no lock or temporary file is left behind.
  EXPECT_EQ(Names(machine.DriveC()), std::vector<std::string>{"shared.ini"});
}
