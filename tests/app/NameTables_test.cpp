/*
 * Checks the generated name tables and the tool that generates them. NamedIdTable maps control
 * names to ids: names are strictly ascending by 16-bit code unit, and ids are unique. Four ids are
 * fixed (65535 for _name_start and 10 to 12), and the rest are numbered from 65536. ControlNames
 * mirrors the table row by row, and ResourceIds lists the resource groups by type. The tests
 * cross-check the layouts' control names against the table and the [unlisted] section of
 * names.txt. They check that RegisterNamedIds lets the toolkit map names to ids, that resource
 * lookups ignore case, and that the generator fails on a bad list, writing nothing.
 */
#include "app/NameTables.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Utility/TextConvert.h"
#include "tests/fixtures/RunTool.h"
#include "tests/toolkit/ToolkitFixture.h"

using namespace sandpiper::test;

namespace {

std::u16string NameTableUnits(const wchar_t* name) {
  std::u16string units;
  // Narrows each wide character to char16_t, so the order is checked as 16-bit units whether
  // wchar_t is 2 or 4 bytes wide.
  for (const wchar_t* c = name; *c; ++c) units.push_back(static_cast<char16_t>(*c));
  return units;
}

std::wstring NamedIdRowName(int i) { return NamedIdTable[i].name; }

}  // namespace

TEST(NameTables, TheNamedIdTableIsStrictlyAscendingWithUniqueIds) {
  std::set<std::int32_t> ids;
  for (int i = 0; i < kNamedIdCount; ++i) {
    SCOPED_TRACE(WideToUtf8(NamedIdRowName(i)));
    // 51 characters is the longest accepted name; the generator test below shows that 52 is
    // rejected.
    EXPECT_LE(NamedIdRowName(i).size(), 51u);
    EXPECT_TRUE(ids.insert(NamedIdTable[i].id).second) << "id " << NamedIdTable[i].id << " twice";
    if (i > 0) {
      // Strictly less means sorted with no repeated name; by code unit '_' (0x5F) comes before 'a'
      // (0x61), which lets _name_start be first.
      EXPECT_TRUE(NameTableUnits(NamedIdTable[i - 1].name) < NameTableUnits(NamedIdTable[i].name));
    }
  }
  EXPECT_EQ(NamedIdRowName(0), L"_name_start");
  EXPECT_EQ(NamedIdRowName(kNamedIdCount - 1), L"wnd_udisk_node2");
}

TEST(NameTables, FixedIdsAndGeneratedOnesFrom65536) {
  std::map<std::wstring, int> byName;
  // A map by name, which the strict order above guarantees loses no row.
  for (const NamedIdRow& row : NamedIdTable) byName[row.name] = row.id;
  EXPECT_EQ(byName.at(L"_name_start"), 65535);
  EXPECT_EQ(byName.at(L"btn_computer_diy"), 10);
  EXPECT_EQ(byName.at(L"btn_notebook"), 11);
  EXPECT_EQ(byName.at(L"btn_brand_computer"), 12);
  int generated = 0;
  for (const auto& [name, id] : byName) {
    // Skips the start row and the fixed ids below 65535 (10, 11, 12); every id left must lie in
    // [65536, 65536 + kNamedIdCount).
    if (name == L"_name_start" || id < 65535) continue;
    EXPECT_GE(id, 65536) << WideToUtf8(name);
    EXPECT_LT(id, 65536 + kNamedIdCount) << WideToUtf8(name);
    ++generated;
  }
  // Every row except the four fixed ones has a generated id.
  EXPECT_EQ(generated, kNamedIdCount - 4);
}

TEST(NameTables, EachControlNamePointsAtItsRowsName) {
  // Each entry must point at the same name as its row; the index is printed on failure.
  for (int i = 0; i < kNamedIdCount; ++i) EXPECT_EQ(ControlNames[i], NamedIdTable[i].name) << i;
}

TEST(NameTables, TheResourceGroupsInOrder) {
  struct Expected {
    const wchar_t* type;
    int count;
    const wchar_t* first;
  };
  // Thirteen groups in table order; an empty type with count 0 and no id list marks a gap in the
  // numbering.
  const Expected expected[kResourceGroupCount] = {
      {L"UIDEF", 1, L"UIDEF:XML_INIT"},
      {L"LAYOUT", 33, L"LAYOUT:XML_FORMAT_TIP"},
      {L"SMENUEX", 3, L"SMENUEX:menu"},
      {L"values", 4, L"values:string"},
      {L"", 0, nullptr},
      {L"PNG", 154, L"PNG:DLG_ERROR_TOG"},
      {L"", 0, nullptr},
      {L"XML", 3, L"XML:SYS_XML_SKIN"},
      {L"UIDEFGLOBAL", 4, L"UIDEFGLOBAL:global_skin"},
      {L"LANGGLOBAL", 1, L"LANGGLOBAL:en"},
      {L"LAYOUTGLOBAL", 19, L"LAYOUTGLOBAL:XML_WKEDLG"},
      {L"PNGGLOBAL", 92, L"PNGGLOBAL:COLOR_WHITE"},
      {L"PNGSYSTEM", 34, L"PNGSYSTEM:SYS_BORDER"},
  };
  for (int g = 0; g < kResourceGroupCount; ++g) {
    // Traces the group by its 1-based position.
    SCOPED_TRACE(g + 1);
    EXPECT_EQ(std::wstring(ResourceIds[g].type), expected[g].type);
    // An assertion, so a wrong count cannot send the loop below past the end of the id array.
    ASSERT_EQ(ResourceIds[g].count, expected[g].count);
    if (!expected[g].first) {
      EXPECT_EQ(ResourceIds[g].ids, nullptr);
      continue;
    }
    EXPECT_EQ(std::wstring(ResourceIds[g].ids[0]), expected[g].first);
    for (int i = 0; i < ResourceIds[g].count; ++i)
      EXPECT_EQ(std::wstring(ResourceIds[g].ids[i]).rfind(std::wstring(ResourceIds[g].type) + L":", 0), 0u);
  }
  // Spot checks deeper in two lists: the third UIDEFGLOBAL entry and the 34th PNGSYSTEM entry.
  EXPECT_EQ(std::wstring(ResourceIds[8].ids[2]), L"UIDEFGLOBAL:global_theme_style");
  EXPECT_EQ(std::wstring(ResourceIds[12].ids[33]), L"PNGSYSTEM:SYS_SPIN_UP");
}

// Every control a layout names is in the table, or among the few names names.txt lists as not
// (yet) the program's own.
TEST(NameTables, EveryControlNameOfTheLayoutsIsListed) {
  std::set<std::wstring> listed;
  for (const NamedIdRow& row : NamedIdTable) listed.insert(row.name);
  std::ifstream names(std::filesystem::path(SANDPIPER_RES_DIR) / "names.txt");
  std::string line;
  bool unlisted = false;
  while (std::getline(names, line)) {
    // A line starting with '[' switches section, and only lines inside [unlisted] are added,
    // skipping blank lines and '#' comments; if names.txt is missing, nothing is added.
    if (!line.empty() && line[0] == '[') unlisted = line == "[unlisted]";
    else if (unlisted && !line.empty() && line[0] != '#') listed.insert(Utf8ToWide(line));
  }
  int seen = 0;
  for (const char* folder : {"layout", "uidef"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(SANDPIPER_RES_DIR) / folder)) {
      if (entry.path().extension() != ".xml") continue;
      pugi::xml_document doc;
      ASSERT_TRUE(doc.load_file(entry.path().c_str())) << entry.path();
      const pugi::xml_node root = doc.document_element();
      for (pugi::xpath_node hit : root.select_nodes(".//*[@name]")) {
        bool inValues = false;
        // An element counts as a control only if none of its ancestors holds values, so a <class
        // name> inside <style> is skipped; the element's own tag is not considered.
        for (pugi::xml_node up = hit.node().parent(); up; up = up.parent())
          inValues = inValues || std::set<std::string>{"style", "skin", "color", "string", "dim", "objattr",
                                                       "themeStyle"}.count(up.name()) > 0;
        if (inValues) continue;
        ++seen;
        EXPECT_TRUE(listed.count(Utf8ToWide(hit.node().attribute("name").value())))
            << entry.path().filename() << ": " << hit.node().attribute("name").value();
      }
    }
  }
  // Guards against passing with nothing checked when the folders are missing or unread.
  EXPECT_GT(seen, 50);
}

// The toolkit converts between names and ids through the table.
class NamedIdRegistrationTest : public ToolkitTest {};

TEST_F(NamedIdRegistrationTest, TheToolkitFindsTheIdsByName) {
  RegisterNamedIds(*app);
  EXPECT_EQ(app->Name2ID(L"_name_start"), 65535);
  EXPECT_EQ(app->Name2ID(L"btn_computer_diy"), 10);
  EXPECT_EQ(app->Name2ID(L"btn_notebook"), 11);
  EXPECT_EQ(app->Name2ID(L"btn_brand_computer"), 12);
  EXPECT_GE(app->Name2ID(L"wnd_udisk_node2"), 65536);
  // A name not in the table maps to 0.
  EXPECT_EQ(app->Name2ID(L"no_such_control"), 0);
  // Registration logs "not in order" when the table is unsorted, so its absence confirms the order
  // the table test checks.
  EXPECT_FALSE(log->Contains("not in order"));
}

// Resource types and names match without regard to case.
TEST_F(NamedIdRegistrationTest, ResourceLookupsIgnoreCase) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("sp-names-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(folder);
  // The index names the types and names in upper case, so lowercase and mixed-case lookups test
  // case folding; "values:strings" fails because no such name exists.
  std::ofstream(folder / "index.txt") << "VALUES:STRING string.xml\nLANGGLOBAL:EN en.xml\n";
  std::ofstream(folder / "string.xml") << "<string><a value='1'/></string>";
  std::ofstream(folder / "en.xml") << "<language/>";
  auto provider = SOUI::MakeRef<SOUI::SResProviderFiles>();
  ASSERT_TRUE(provider->Init(folder));
  app->AddResProvider(provider, L"");
  pugi::xml_document doc;
  EXPECT_TRUE(app->LoadXmlDocument(doc, L"values:string"));
  EXPECT_STREQ(doc.document_element().name(), "string");
  EXPECT_TRUE(app->LoadXmlDocument(doc, L"LANGGLOBAL:en"));
  EXPECT_STREQ(doc.document_element().name(), "language");
  EXPECT_FALSE(app->LoadXmlDocument(doc, L"values:strings"));
  app->RemoveResProvider(provider);
  std::filesystem::remove_all(folder);
}

// The generator on faulty lists: it stops and names the fault.
TEST(NameGenerator, StopsOnLongNamesDuplicatesAndUnlistedControls) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("sp-namegen-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(folder / "layout");
  // The good list gives _name_start its fixed id and btn_ok a generated one, and declares XML_A as
  // a LAYOUT resource.
  const std::string good = "[controls]\n_name_start = 65535\nbtn_ok\n\n[resources LAYOUT]\nXML_A\n[resources]\n";
  std::ofstream(folder / "layout" / "a.xml") << "<SOUI name='XML_A'><root><button name='btn_ok'/>"
                                                "<style><class name='cls_any'/></style></root></SOUI>";
  struct Row {
    const char* what;
    std::string list;
    const char* layout;  // replaces a.xml when set
    std::string message;  // empty: success
  };
  // One character over the 51 allowed.
  const std::string longName(52, 'n');
  const Row rows[] = {
      {"a good list", good, nullptr, ""},
      {"a name of 52 characters", good + "[unlisted]\n" + longName + "\n", nullptr, "the name \"" + longName},
      {"a name twice", good + "[unlisted]\nbtn_ok\n", nullptr, "the name \"btn_ok\" is listed twice (lines 3 and 9)"},
      {"an id twice", "[controls]\n_name_start = 65535\nx = 10\ny = 10\n", nullptr,
       "the id 10 is given to \"x\" and \"y\""},
      {"no start row", "[controls]\nbtn_ok\n", nullptr, "must hold \"_name_start = 65535\""},
      {"a control the list lacks", good, "<SOUI name='XML_A'><root><text name='txt_other'/></root></SOUI>",
       "layout/b.xml uses the control name \"txt_other\", which names.txt does not list"},
      {"a layout that is not XML", good, "<SOUI name='XML_A'><root>", "is not well-formed XML"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::ofstream(folder / "names.txt", std::ios::trunc) << row.list;
    if (row.layout) std::ofstream(folder / "layout" / "b.xml", std::ios::trunc) << row.layout;
    // Deleting out.cpp first means a later "nothing written" check cannot be satisfied by an
    // earlier row's output.
    std::filesystem::remove(folder / "out.cpp");
    const auto result = RunCommand({SANDPIPER_NAMEGEN, (folder / "names.txt").string(), (folder / "out.cpp").string(),
                                    (folder / "layout").string()});
    // b.xml is removed after each run, so a row's extra layout cannot affect the next row.
    std::filesystem::remove(folder / "layout" / "b.xml");
    if (row.message.empty()) {
      EXPECT_TRUE(result.Succeeded()) << result.err;
      // btn_ok is the first generated name, so it gets 65536.
      EXPECT_NE(ReadFileBytes(folder / "out.cpp").find("{L\"btn_ok\", 65536}"), std::string::npos);
    } else {
      // A failing row must exit with code 1 and name its fault on stderr; for the duplicate, the
      // list's third and ninth lines both hold btn_ok.
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
      EXPECT_FALSE(std::filesystem::exists(folder / "out.cpp")) << "nothing written";
    }
  }
  std::filesystem::remove_all(folder);
}
