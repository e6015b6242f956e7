// A front for Debian's 7z that lets it act on the machine: the program hands 7z.exe Windows paths.
// An argument that is a Windows path on a drive of the machine ("X:\...", "\\?\X:\...") becomes
// its host path whole; so does the path after a switch that carries one ("-o<folder>",
// "-w<folder>"). A member name or wildcard inside an archive ("Windows\System32\pecmd.ini", "*")
// gets "/" for every "\": Debian's 7z takes a backslash as a plain character of the name, so such
// a name would match nothing and 7z would still exit with 0. Switches ("-o\" included, which
// names no drive) and rooted texts are passed on as they are (standins/tools/HostToolFront.h);
// then Debian's 7z runs with the same streams and exit code. A drive path the machine cannot
// place ends the front with 7z's fatal-error code (2) before 7z runs.
//
// Adding to a WIM image goes to wimlib-imagex update instead: Debian's 7z writes the whole
// archive anew on every add, so putting a few files into a 500 MiB PE image moved all of it,
// where wimlib appends only what is added. That way is taken for "a <archive> <one source>"
// with no switch but "-o..." (which 7z ignores when adding) and "-y", when the archive is a ".wim"
// of one image and the source exists: "<folder>/*" puts the folder's contents at the image's
// root, any other path goes there under its own name, as 7-Zip stores them on Windows (what a link
// leads to, where Debian's 7z would store the link's text; nothing left out); a file of the image
// with the same name is replaced. Success prints 7z's "Everything is Ok". Where wimlib refuses
// (a folder to go where the image holds a file or a link of that name, which 7z replaces) it
// has changed nothing (it writes the image's new header last, and cuts what it appended when it
// fails), and Debian's 7z makes the add after all. An image that another writer holds (wimlib
// locks it while it writes) fails the add with 7z's fatal-error code: Debian's 7z, which takes no
// lock, would write its copy over the other writer's work. A killed front takes wimlib with it,
// and the image keeps its old contents. Anything else (more sources, other switches, wildcards in a
// name, another archive type, a missing source) is Debian's 7z as before.
//
// The tool map starts it for "7z.exe" when machine.ini says so:
//   [tools]
//   7z.exe=<this program>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/LittleEndian.h"
#include "standins/tools/HostToolFront.h"
#include "standins/tools/WimUpdateCommand.h"

namespace {

constexpr int kFatalError = 2;  // 7z's own code for a fatal error
constexpr int kWimlibLocked = 1;  // wimlib's: another writer holds the image

// Nothing for a drive path (whole or after its switch) that the machine cannot place.
std::optional<std::string> SevenZipArgument(const std::string& argument) {
  for (const char* sw : {"-o", "-w"}) {
    if (argument.rfind(sw, 0) == 0 && host_tool_front::IsDrivePath(std::string_view(argument).substr(2))) {
      const std::optional<std::string> host = host_tool_front::HostArgument(argument.substr(2));
      if (!host) return std::nullopt;
      return sw + *host;
    }
  }
  if (host_tool_front::IsDrivePath(argument)) return host_tool_front::HostArgument(argument);
  if (argument.empty() || argument[0] == '-' || argument[0] == '\\' || argument[0] == '/') return argument;
  std::string name = argument;
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// A WIM header: "MSWIM\0\0\0", the part number and count at 40 and 42, the image count at 44
// (little-endian).
bool IsWimOfOneImage(const std::filesystem::path& archive) {
  std::ifstream in(archive, std::ios::binary);
  unsigned char header[48] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  if (std::string_view(reinterpret_cast<const char*>(header), 8) != std::string_view("MSWIM\0\0\0", 8)) return false;
  return platform::GetLe16(header + 40) == 1 && platform::GetLe16(header + 42) == 1 &&
         platform::GetLe32(header + 44) == 1;
}

struct SWimAdd {
  std::string archive;
  std::string command;  // the update command: add "<source>" "<place in the image>"
};

// The add into a WIM that wimlib can make in 7z's stead (see the top); nothing for any other
// command line. The arguments are the host ones.
std::optional<SWimAdd> WimAddOf(const std::vector<std::string>& arguments) {
  std::vector<std::string> names;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.rfind("-o", 0) == 0 || argument == "-y") continue;
    if (!argument.empty() && argument[0] == '-') return std::nullopt;
    names.push_back(argument);
  }
  if (arguments.empty() || arguments[0] != "a" || names.size() != 2) return std::nullopt;
  const std::filesystem::path archive = names[0];
  std::string type = archive.extension().string();
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type != ".wim") return std::nullopt;  // 7z takes an archive's type from its name
  std::string source = names[1];
  if (source.empty() || source[0] != '/') return std::nullopt;
  bool contents = false;
  if (source.size() > 2 && source.compare(source.size() - 2, 2, "/*") == 0) {
    contents = true;
    source.resize(source.size() - 2);
  }
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  if (source.find_first_of("*?") != std::string::npos) return std::nullopt;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(source, ec);
  if (ec || !std::filesystem::exists(status) || (contents && !std::filesystem::is_directory(status)))
    return std::nullopt;
  if (!IsWimOfOneImage(archive)) return std::nullopt;
  const std::string name = std::filesystem::path(source).filename().string();
  if (!contents && name.empty()) return std::nullopt;
  const std::optional<std::string> from = wim_update_command::Quoted(source);
  const std::optional<std::string> to = wim_update_command::Quoted("/" + (contents ? std::string() : name));
  if (!from || !to) return std::nullopt;
  return SWimAdd{archive.string(), "add " + *from + " " + *to};
}

// wimlib's exit code for the add (0: made).
int RunWimAdd(const SWimAdd& add) {
  // What links lead to, and nothing left out: wimlib's default list of names it skips
  // (pagefile.sys, "System Volume Information", ...) is replaced by an empty one.
  const int code = host_tool_front::RunDebianTool(
      "wimlib-imagex", {"update", add.archive, "1", "--dereference", "--config=/dev/null", "--command=" + add.command});
  if (code == 0) std::printf("\nEverything is Ok\n");
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::optional<std::string> argument = SevenZipArgument(argv[i]);
    if (!argument) {
      host_tool_front::SayUnplaced(argv[i]);
      return kFatalError;
    }
    arguments.push_back(std::move(*argument));
  }
  if (const std::optional<SWimAdd> add = WimAddOf(arguments); add && host_tool_front::DebianTool("wimlib-imagex")) {
    const int code = RunWimAdd(*add);
    if (code == 0) return 0;
    if (code == kWimlibLocked) return kFatalError;
  }
  return host_tool_front::ExecDebianTool("7z", std::move(arguments));
}
