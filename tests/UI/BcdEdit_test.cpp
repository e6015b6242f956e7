// The boot-menu manager's bcdedit runners: the listing and description parsing, the id checks,
// and a round trip through the bcdedit stand-in.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "UI/BcdMenuDlg.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"
#include "standins/tools/bcdedit/BcdStore.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

using sandpiper::test::TempMachine;

const std::string kMenuCurrent = "{4f6a3c2e-1b2d-11ef-9a10-0800200c9a66}";
const std::string kMenuOther = "{7d1e0c55-2f3a-4b6c-8d9e-0a1b2c3d4e5f}";

// Continuation lines are the ones indented by 24 spaces, the width of the key column. An empty
// line ends the list, an indented line without braces gives an empty id, and only the braced part
// of an id is kept.
TEST(BcdEditParsing, DisplayOrderTable) {
  const std::string pad(24, ' ');
  const struct {
    const char* what;
    std::string output;
    std::vector<std::string> ids;
  } cases[] = {
      {"current, a GUID, then the tools order",
       "\r\nWindows Boot Manager\r\n--------------------\r\nidentifier              {bootmgr}\r\n"
       "displayorder            {current}\r\n" + pad + kMenuOther + "\r\ntoolsdisplayorder       {memdiag}\r\n",
       {"{current}", kMenuOther}},
      {"displayorder is the last line", "displayorder            {current}", {"{current}"}},
      {"no displayorder line", "identifier              {bootmgr}\r\ntimeout 30\r\n", {}},
      {"an empty line ends it", "displayorder            {a}\n\n" + pad + "{b}\n", {"{a}"}},
      {"a blank-led line without braces", "displayorder            {a}\n" + pad + "none\n", {"{a}", ""}},
      {"text before the brace is dropped", "displayorder            x{a}y\n", {"{a}"}},
      {"nothing at all", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(BcdEdit::ParseDisplayOrder(c.output), c.ids) << c.what;
}

// The value starts after the 24-character key column, so a shorter line gives an empty string.
// Bytes are kept as they are, with no conversion.
TEST(BcdEditParsing, DescriptionTable) {
  const struct {
    const char* what;
    std::string output;
    std::string value;
  } cases[] = {
      {"value from the 25th character, CR dropped", "description             Windows 10\r\n", "Windows 10"},
      {"a short line", "description   x\r\n", ""},
      {"a later line wins", "description             A\r\ndescription             B\r\n", "B"},
      {"GBK bytes kept", "description             Windows 10 \xD7\xA8\xD2\xB5\xB0\xE6\r\n", "Windows 10 \xD7\xA8\xD2\xB5\xB0\xE6"},
      {"none", "identifier              {current}\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BcdEdit::ParseDescription(c.output), c.value) << c.what;
}

// IsEntryId accepts braced names and full GUIDs in either case. It refuses empty braces, missing
// braces, spaces, trailing options, path characters and short GUIDs.
TEST(BcdEditParsing, EntryIds) {
  for (const std::string& good : {std::string("{current}"), std::string("{bootmgr}"), kMenuOther,
                                  std::string("{7D1E0C55-2F3A-4B6C-8D9E-0A1B2C3D4E5F}")})
    EXPECT_TRUE(BcdEdit::IsEntryId(good)) << good;
  for (const std::string& bad : {std::string(""), std::string("{}"), std::string("current"), std::string("{a b}"),
                                 std::string("{a} /f"), std::string("{../x}"), std::string("{7d1e0c55-2f3a}")})
    EXPECT_FALSE(BcdEdit::IsEntryId(bad)) << bad;
}

// Creates an empty bcdedit.exe at the system path so that ToolPath finds it. It also writes a
// store in which the displayorder lists the current entry and the other entry.
struct MenuMachine : TempMachine {
  MenuMachine() {
    WriteFile("drives/C/Windows/System32/bcdedit.exe", "");
    WriteFile("bcd.store", std::string(standin::bcd::kMagic) + "\ncurrent " + kMenuCurrent + "\nobject " +
                               standin::bcd::kBootMgrGuid + " bootmgr\ndisplayorder=" + kMenuCurrent + "," +
                               kMenuOther + "\nobject " + kMenuCurrent + " osloader\ndescription=Windows 10 专业版\n" +
                               "object " + kMenuOther + " osloader\ndescription=Windows 7\n");
  }
};

TEST(BcdEditRunners, RoundTripThroughTheStandIn) {
  MenuMachine m;
  EXPECT_EQ(BcdEdit::ToolPath(), "C:\\Windows\\System32\\bcdedit.exe");
  // The current entry is listed as "{current}", not as its GUID.
  EXPECT_EQ(BcdEdit::ListDisplayOrder(), (std::vector<std::string>{"{current}", kMenuOther}));
  // The description comes back as ANSI bytes, so the expected value is converted the same way.
  EXPECT_EQ(BcdEdit::GetDescription("{current}"), platform::codepage::WideToAnsiBytes(L"Windows 10 专业版"));
  EXPECT_EQ(BcdEdit::GetDescription(kMenuOther), "Windows 7");
  BcdEdit::DeleteEntry(kMenuOther);
  EXPECT_EQ(BcdEdit::ListDisplayOrder(), (std::vector<std::string>{"{current}"}));
  const std::string log = sandpiper::test::ReadFileBytes(m.Root() / "bcdedit.log");
  EXPECT_NE(log.find("/delete\t" + kMenuOther + "\n"), std::string::npos) << log;
}

TEST(BcdEditRunners, RefusedIdsNeverReachTheTool) {
  MenuMachine m;
  // {current} and {bootmgr} pass IsEntryId, yet DeleteEntry refuses them, in either case, along
  // with malformed ids.
  for (const std::string& id : {std::string("{current}"), std::string("{CURRENT}"), std::string("{bootmgr}"),
                                std::string("{a} /f"), std::string("")})
    EXPECT_THROW(BcdEdit::DeleteEntry(id), std::invalid_argument) << id;
  EXPECT_THROW(BcdEdit::GetDescription("x /delete"), std::invalid_argument);
  // No log file was written, so the tool was never started for a refused id.
  EXPECT_FALSE(std::filesystem::exists(m.Root() / "bcdedit.log"));
}

TEST(BcdEditRunners, NoStoreGivesAnEmptyList) {
  TempMachine m;
  // With no store, listing gives an empty list and a description gives an empty string, without
  // throwing.
  EXPECT_TRUE(BcdEdit::ListDisplayOrder().empty());
  EXPECT_EQ(BcdEdit::GetDescription("{current}"), "");
}

// A bcdedit that never ends: the wait gives up at the limit, the child is ended, the runner throws.
TEST(BcdEditRunners, AHungToolIsEndedAtTheLimit) {
  MenuMachine m;
  m.WriteIni("[standins]\nbcdedit.hang=1\n");
  // Shortens the wait and keeps the previous limit so that it can be put back.
  const DWORD before = BcdEdit::SetWaitLimit(300);
  EXPECT_THROW(BcdEdit::ListDisplayOrder(), std::runtime_error);
  BcdEdit::SetWaitLimit(before);  // working calls get the full limit
  // A loaded machine may end the first child before it has recorded its call, so the hang is
  // taken away rather than left to the call count.
  platform::Machine::Erase(L"standins", L"bcdedit.hang");
  EXPECT_NO_THROW(BcdEdit::DeleteEntry(kMenuOther));  // the next call is a working tool again
  EXPECT_EQ(BcdEdit::ListDisplayOrder(), (std::vector<std::string>{"{current}"}));
}

}  // namespace
