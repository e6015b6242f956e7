// Every style class a layout or menu of the resource package names is defined: in the global
// styles (values, the UI definition's global styles, the global theme styles of the theme
// "default"), in the layout's own theme styles, or in a theme-style file the layout takes with
// <themeStyle src="..."/>. An unknown class is only logged when the window is made, so a
// misspelt or missing one would otherwise go unnoticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "tests/fixtures/LayoutFiles.h"

namespace {

namespace fs = std::filesystem;

const fs::path kLayoutClassesRes = SANDPIPER_RES_DIR;

// The names of every <class> element of a file.
std::set<std::string> ClassesDefinedIn(const fs::path& file) {
  std::set<std::string> out;
  pugi::xml_document doc;
  if (!doc.load_file(file.c_str())) return out;
  for (pugi::xpath_node n : doc.select_nodes("//class[@name]")) out.insert(n.node().attribute("name").value());
  return out;
}

struct NamedClass {
  std::string file;
  std::string element;
  std::string cls;
};

TEST(LayoutClasses, EveryClassALayoutOrMenuNamesIsDefined) {
  std::set<std::string> global;
  for (const char* f : {"values/style.xml", "uidef/global_style.xml", "uidef/global_theme_style.xml"})
    for (const std::string& c : ClassesDefinedIn(kLayoutClassesRes / f)) global.insert(c);
  ASSERT_TRUE(global.count("gts_mask_bkgnd"));  // the files were read
  const std::map<std::string, fs::path> index = sandpiper::test::ProgramResourceIndex(kLayoutClassesRes);

  const std::vector<fs::path> files = sandpiper::test::ProgramLayoutFiles(kLayoutClassesRes);
  ASSERT_GT(files.size(), 30u);

  std::vector<NamedClass> unknown;
  std::size_t named = 0;
  for (const fs::path& file : files) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(file.c_str())) << file;
    std::set<std::string> own = ClassesDefinedIn(file);
    for (pugi::xpath_node n : doc.select_nodes("//themeStyle[@src]")) {
      auto it = index.find(n.node().attribute("src").value());
      ASSERT_NE(it, index.end()) << file << ": themeStyle src " << n.node().attribute("src").value();
      for (const std::string& c : ClassesDefinedIn(it->second)) own.insert(c);
    }
    for (pugi::xpath_node n : doc.select_nodes("//*[@class]")) {
      const std::string cls = n.node().attribute("class").value();
      if (std::string(n.node().name()) == "class") continue;
      ++named;
      if (!global.count(cls) && !own.count(cls))
        unknown.push_back({file.filename().string(), n.node().name(), cls});
    }
  }
  EXPECT_GT(named, 100u);
  for (const NamedClass& u : unknown) ADD_FAILURE() << u.file << ": <" << u.element << " class=\"" << u.cls << "\">";
}

}  // namespace
