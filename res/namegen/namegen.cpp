// Generates the program's name tables (app/NameTables.h) from the name list res/names.txt and
// checks the layouts against it:
//   namegen <names.txt> <output.cpp> <layout folder>...
// Stops with a message naming the fault (and writes nothing) when a name is longer than 51
// characters, a name or an id is listed twice, a line cannot be read, or a layout names a
// control that the list does not hold. Control names are the "name" attributes of a layout's
// elements, not counting the root element (the layout's own name) and what style, skin and value
// sections define.
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameLength = 51;
constexpr int kNameStartId = 65535;

struct Control {
  std::string name;
  int id = 0;
  bool explicitId = false;
  int line = 0;
};

struct Group {
  std::string type;
  std::vector<std::string> names;
};

struct NameList {
  std::vector<Control> controls;
  std::map<std::string, int> allowed;  // name -> line, controls and unlisted names
  std::vector<Group> groups;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "namegen: %s\n", message.c_str());
  std::exit(1);
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

void CheckName(const std::string& where, const std::string& name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsNameChar))
    Fail(where + ": \"" + name + "\" is not a name (letters, digits, \"_\", \".\", \"-\")");
  if (name.size() > kMaxNameLength)
    Fail(where + ": the name \"" + name + "\" is longer than " + std::to_string(kMaxNameLength) + " characters (" +
         std::to_string(name.size()) + ")");
}

NameList ReadNameList(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail("cannot read " + file.string());
  NameList list;
  enum class Section { None, Controls, Unlisted, Resources } section = Section::None;
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    const std::string where = file.filename().string() + ":" + std::to_string(lineNo);
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') Fail(where + ": a section line must end with \"]\"");
      const std::string head = Trim(line.substr(1, line.size() - 2));
      if (head == "controls") {
        section = Section::Controls;
      } else if (head == "unlisted") {
        section = Section::Unlisted;
      } else if (head.rfind("resources", 0) == 0) {
        section = Section::Resources;
        list.groups.push_back({Trim(head.substr(9)), {}});
      } else {
        Fail(where + ": unknown section \"" + head + "\"");
      }
      continue;
    }
    if (section == Section::None) Fail(where + ": an entry before the first section");
    if (section == Section::Resources) {
      CheckName(where, line);
      if (list.groups.back().type.empty()) Fail(where + ": a group without a type holds no ids");
      list.groups.back().names.push_back(line);
      continue;
    }
    Control control;
    control.line = lineNo;
    const auto equals = line.find('=');
    control.name = Trim(line.substr(0, equals));
    CheckName(where, control.name);
    if (equals != std::string::npos) {
      if (section != Section::Controls) Fail(where + ": only a control name has an id");
      const std::string id = Trim(line.substr(equals + 1));
      if (id.empty() || id.size() > 9 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        Fail(where + ": \"" + id + "\" is not an id");
      control.id = std::stoi(id);
      control.explicitId = true;
    }
    const auto [previous, added] = list.allowed.emplace(control.name, lineNo);
    if (!added)
      Fail(where + ": the name \"" + control.name + "\" is listed twice (lines " + std::to_string(previous->second) +
           " and " + std::to_string(lineNo) + ")");
    if (section == Section::Controls) list.controls.push_back(control);
  }
  return list;
}

std::u16string CodeUnits(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Sorted by code units, ids given; the row "_name_start" must be there.
void NumberControls(std::vector<Control>& controls) {
  std::sort(controls.begin(), controls.end(),
            [](const Control& a, const Control& b) { return CodeUnits(a.name) < CodeUnits(b.name); });
  const auto start = std::find_if(controls.begin(), controls.end(), [](const Control& c) { return c.name == "_name_start"; });
  if (start == controls.end() || !start->explicitId || start->id != kNameStartId)
    Fail("the control list must hold \"_name_start = " + std::to_string(kNameStartId) + "\"");
  std::map<int, std::string> used;
  for (const Control& c : controls) {
    if (!c.explicitId) continue;
    if (c.id >= kNameStartId && c.name != "_name_start")
      Fail("names.txt:" + std::to_string(c.line) + ": the id of \"" + c.name + "\" must be below " +
           std::to_string(kNameStartId));
    const auto [other, added] = used.emplace(c.id, c.name);
    if (!added) Fail("the id " + std::to_string(c.id) + " is given to \"" + other->second + "\" and \"" + c.name + "\"");
  }
  int next = kNameStartId + 1;
  for (Control& c : controls)
    if (!c.explicitId) c.id = next++;
}

bool DefinesValues(const std::string& element) {
  static const std::set<std::string> sections = {"style", "skin", "color", "string", "dim", "objattr", "themeStyle"};
  return sections.count(element) > 0;
}

void CollectControlNames(pugi::xml_node node, bool isRoot, std::vector<std::string>& names) {
  if (DefinesValues(node.name())) return;
  if (!isRoot) {
    if (pugi::xml_attribute name = node.attribute("name")) names.push_back(name.value());
  }
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element) CollectControlNames(child, false, names);
}

void CheckLayouts(const std::vector<fs::path>& folders, const NameList& list) {
  std::vector<std::string> faults;
  for (const fs::path& folder : folders) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().extension() == ".xml") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      pugi::xml_document doc;
      const pugi::xml_parse_result parsed = doc.load_file(file.c_str());
      if (!parsed) Fail(file.string() + " is not well-formed XML: " + parsed.description());
      std::vector<std::string> names;
      CollectControlNames(doc.document_element(), true, names);
      for (const std::string& name : names)
        if (!list.allowed.count(name))
          faults.push_back(file.parent_path().filename().string() + "/" + file.filename().string() +
                           " uses the control name \"" + name + "\", which names.txt does not list");
    }
  }
  if (faults.empty()) return;
  std::string message;
  for (const std::string& fault : faults) message += (message.empty() ? "" : "\nnamegen: ") + fault;
  Fail(message);
}

std::string WideLiteral(const std::string& text) { return "L\"" + text + "\""; }

std::string Generate(const NameList& list) {
  std::ostringstream out;
  out << "// Generated by res/namegen from res/names.txt; do not edit.\n"
      << "#include \"app/NameTables.h\"\n\n"
      << "static_assert(kNamedIdCount == " << list.controls.size() << ", \"names.txt holds " << list.controls.size()
      << " control names\");\n"
      << "static_assert(kResourceGroupCount == " << list.groups.size() << ", \"names.txt holds " << list.groups.size()
      << " resource groups\");\n\n"
      << "const NamedIdRow NamedIdTable[kNamedIdCount] = {\n";
  for (const Control& c : list.controls) out << "    {" << WideLiteral(c.name) << ", " << c.id << "},\n";
  out << "};\n\nconst wchar_t* const ControlNames[kNamedIdCount] = {\n";
  for (std::size_t i = 0; i < list.controls.size(); ++i) out << "    NamedIdTable[" << i << "].name,\n";
  out << "};\n\nnamespace {\n";
  for (std::size_t g = 0; g < list.groups.size(); ++g) {
    if (list.groups[g].names.empty()) continue;
    out << "const wchar_t* const kResourceGroup" << g << "[] = {\n";
    for (const std::string& name : list.groups[g].names)
      out << "    " << WideLiteral(list.groups[g].type + ":" + name) << ",\n";
    out << "};\n";
  }
  out << "}  // namespace\n\nconst ResourceIdGroup ResourceIds[kResourceGroupCount] = {\n";
  for (std::size_t g = 0; g < list.groups.size(); ++g) {
    const Group& group = list.groups[g];
    if (group.names.empty())
      out << "    {L\"" << group.type << "\", nullptr, 0},\n";
    else
      out << "    {" << WideLiteral(group.type) << ", kResourceGroup" << g << ", " << group.names.size() << "},\n";
  }
  out << "};\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: namegen <names.txt> <output.cpp> <layout folder>...\n");
    return 2;
  }
  NameList list = ReadNameList(argv[1]);
  NumberControls(list.controls);
  CheckLayouts(std::vector<fs::path>(argv + 3, argv + argc), list);
  const std::string text = Generate(list);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) Fail(std::string("cannot write ") + argv[2]);
  return 0;
}
