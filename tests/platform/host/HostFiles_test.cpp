/*
 * Tests host file access redirected to a fixture tree named as the host root in machine.ini.
 * Callers give host paths such as /sys/...; they are read under host::Root(), links are followed
 * inside that root, and ".." or absolute link targets never leave it. The setting is read again at
 * every call. The HostTree fixture builds a small sysfs-shaped tree whose class entries link into
 * the device tree. The last test checks that with no root set, the real host's /proc is read.
 */
#include "platform/host/HostFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::TempMachine;

namespace {

namespace stdfs = std::filesystem;

// A machine whose host root is the fixture tree "host" in the machine root, laid out as sysfs
// lays out a network adapter: the class entry is a link into the device tree.
class HostTree : public ::testing::Test {
 protected:
  // The relative root "host" is taken from the machine root, as the check on host::Root() below
  // shows.
  HostTree() : machine_("[host]\nroot=host\n") {
    Write("sys/devices/pci0000:00/0000:00:03.0/net/eth0/operstate", "up\n");
    Write("sys/devices/pci0000:00/0000:00:03.0/net/eth0/mtu", "1500\n");
    Write("sys/devices/virtual/net/lo/operstate", "unknown\n");
    // Trailing blanks, a CR and a second line show that ReadAttribute keeps only the trimmed first
    // line.
    Write("sys/class/dmi/id/sys_vendor", "Pebble Computers  \r\nsecond line\n");
    // The folder must exist before links can be made in it; no file was written there.
    stdfs::create_directories(Tree() / "sys/class/net");
    // A relative target, resolved from sys/class/net up two levels into sys/devices.
    Link("../../devices/pci0000:00/0000:00:03.0/net/eth0", "sys/class/net/eth0");
    Link("/sys/devices/virtual/net/lo", "sys/class/net/lo");  // absolute: taken from the root
  }

  stdfs::path Tree() const { return machine_.Root() / "host"; }
  void Write(const std::string& path, const std::string& text) { machine_.WriteFile("host/" + path, text); }
  void Link(const std::string& target, const std::string& link) { stdfs::create_symlink(target, Tree() / link); }

  TempMachine machine_;
};

TEST_F(HostTree, ReadsFilesAndAttributesUnderTheRoot) {
  EXPECT_EQ(host::Root(), Tree());
  // ReadText returns the raw content; ReadAttribute drops everything from the first line end and
  // the trailing blanks before it.
  EXPECT_EQ(host::ReadText("/sys/class/dmi/id/sys_vendor"), "Pebble Computers  \r\nsecond line\n");
  EXPECT_EQ(host::ReadAttribute("/sys/class/dmi/id/sys_vendor"), "Pebble Computers");
  EXPECT_EQ(host::ReadAttribute("sys/class/dmi/id/sys_vendor"), "Pebble Computers") << "the leading '/' is optional";
  EXPECT_EQ(host::ReadAttribute("/sys/class/net/eth0/operstate"), "up");
  EXPECT_EQ(host::ReadAttribute("/sys/class/net/lo/operstate"), "unknown");
  EXPECT_EQ(host::ReadNumber("/sys/class/net/eth0/mtu"), 1500);
  // A missing file, a folder, and a path that passes through a file all give nullopt.
  EXPECT_EQ(host::ReadText("/sys/class/net/eth0/speed"), std::nullopt);
  EXPECT_EQ(host::ReadText("/sys/class/net/eth0"), std::nullopt) << "a folder is no file";
  EXPECT_EQ(host::ReadText("/sys/class/net/eth0/operstate/x"), std::nullopt);
}

TEST_F(HostTree, NumbersAreWholeDecimalAttributes) {
  // A number is accepted with an optional sign and surrounding blanks. It is refused if empty,
  // followed by letters, double-signed, split by a blank, in hex, or longer than the 19 digits an
  // int64 holds.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"50\n", 50},   {"-3\n", -3},       {"+7", 7},          {" 12 \n", 12},     {"0", 0},
      {"", {}},       {"\n", {}},         {"12abc\n", {}},    {"abc", {}},        {"+-5", {}},
      {"1 2", {}},    {"0x10", {}},       {"99999999999999999999", {}},
  };
  for (const auto& [text, value] : cases) {
    // The same file is rewritten each round, and each read sees the new text.
    Write("sys/class/power_supply/BAT0/capacity", text);
    EXPECT_EQ(host::ReadNumber("/sys/class/power_supply/BAT0/capacity"), value) << '"' << text << '"';
  }
}

TEST_F(HostTree, ListsFoldersSorted) {
  Write("sys/class/power_supply/BAT1/type", "Battery\n");
  Write("sys/class/power_supply/AC/type", "Mains\n");
  Write("sys/class/power_supply/BAT0/type", "Battery\n");
  // Names are sorted, so "AC" comes before "BAT0" and "BAT1".
  EXPECT_EQ(host::ListFolder("/sys/class/power_supply"), (std::vector<std::string>{"AC", "BAT0", "BAT1"}));
  // A trailing slash is accepted, and link entries are listed under their own names.
  EXPECT_EQ(host::ListFolder("/sys/class/net/"), (std::vector<std::string>{"eth0", "lo"}));
  // Listing through the class link lists the target's folder.
  EXPECT_EQ(host::ListFolder("/sys/class/net/eth0"), (std::vector<std::string>{"mtu", "operstate"}));
  // A missing folder and a plain file both give nullopt.
  EXPECT_EQ(host::ListFolder("/sys/class/drm"), std::nullopt);
  EXPECT_EQ(host::ListFolder("/sys/class/net/eth0/mtu"), std::nullopt);
  EXPECT_EQ(host::ListFolder("/"), (std::vector<std::string>{"sys"}));
}

TEST_F(HostTree, LinksResolveInsideTheRoot) {
  // Created inside eth0, reached through the class link: "../.." from net/eth0 lands on
  // 0000:00:03.0.
  Link("../..", "sys/class/net/eth0/up");  // a link into a folder reached through a link
  // Two links pointing at each other, which must give nullopt rather than loop.
  Link("loop2", "sys/loop1");
  Link("loop1", "sys/loop2");
  // The expected answers are root-relative paths with every link followed, "." dropped, doubled
  // slashes merged, and ".." applied after the link is resolved.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/sys/class/net/eth0", "/sys/devices/pci0000:00/0000:00:03.0/net/eth0"},
      {"/sys/class/net/lo", "/sys/devices/virtual/net/lo"},
      {"/sys/class/net/eth0/operstate", "/sys/devices/pci0000:00/0000:00:03.0/net/eth0/operstate"},
      {"/sys/class/net/eth0/..", "/sys/devices/pci0000:00/0000:00:03.0/net"},  // ".." of the link's target
      {"/sys/class/net/eth0/up", "/sys/devices/pci0000:00/0000:00:03.0"},
      {"/sys/class/net/eth0/up/net/eth0/mtu", "/sys/devices/pci0000:00/0000:00:03.0/net/eth0/mtu"},
      {"/sys/./class//net", "/sys/class/net"},
      {"/", "/"},
      {"/../../..", "/"},
      {"/sys/loop1", std::nullopt},
      {"/sys/class/net/wlan0", std::nullopt},
  };
  for (const auto& [path, target] : cases) EXPECT_EQ(host::ResolveLink(path), target) << path;
  // Reading follows the same chain of links as ResolveLink.
  EXPECT_EQ(host::ReadNumber("/sys/class/net/eth0/up/net/eth0/mtu"), 1500);
}

TEST_F(HostTree, ReadLinkGivesTheLinksOwnTextWithoutFollowingIt) {
  // A device's driver link, reached through the class link; one that leads nowhere; a file.
  Link("../../../../bus/pci/drivers/e1000e", "sys/devices/pci0000:00/0000:00:03.0/driver");
  Link("../../bus/pci/drivers/gone", "sys/devices/dangling");
  Link("/sys/class/net/eth0", "sys/eth0-rooted");
  // ReadLink follows every component except the last, then returns that link's own text; it gives
  // nullopt for non-links, missing entries and "..".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/sys/class/net/eth0", "../../devices/pci0000:00/0000:00:03.0/net/eth0"},
      {"/sys/class/net/lo", "/sys/devices/virtual/net/lo"},
      {"/sys/class/net/eth0/../../driver", "../../../../bus/pci/drivers/e1000e"},  // the folders are followed
      {"/sys/eth0-rooted/../../driver", "../../../../bus/pci/drivers/e1000e"},
      {"/sys/devices/dangling", "../../bus/pci/drivers/gone"},  // the target need not exist
      {"/sys/class/net/eth0/operstate", std::nullopt},           // not a link
      {"/sys/class/net", std::nullopt},
      {"/sys/class/net/wlan0", std::nullopt},                    // missing
      {"/sys/devices/dangling/x", std::nullopt},                 // through a link that leads nowhere
      {"/sys/class/net/..", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(host::ReadLink(path), text) << path;

  // The folders on the way never leave the root: the same names outside it are not read.
  stdfs::create_directories(machine_.Root() / "sys");
  stdfs::create_symlink("outside", machine_.Root() / "sys/bait");
  EXPECT_EQ(host::ReadLink("/../sys/bait"), std::nullopt);
  EXPECT_EQ(host::ReadLink("/sys/../../sys/bait"), std::nullopt);
}

TEST_F(HostTree, NothingOutsideTheRootIsRead) {
  // The same file name inside and outside the tree: links and ".." must find the inside one.
  machine_.WriteFile("secret.txt", "outside\n");
  Write("secret.txt", "inside\n");
  // From sys, "../.." climbs past the tree root, which is clamped, so it finds the inside copy.
  Link("../../secret.txt", "sys/up");                                       // climbs past the root
  // The absolute host path of the outside file, looked up inside the tree, where it does not
  // exist.
  Link((machine_.Root() / "secret.txt").string(), "sys/absolute");          // the host's absolute path
  Link("/secret.txt", "sys/rooted");
  // Each of these paths names the inside copy.
  for (const char* path : {"/sys/up", "/sys/rooted", "/../secret.txt", "/sys/../../secret.txt"})
    EXPECT_EQ(host::ReadAttribute(path), "inside") << path;
  EXPECT_EQ(host::ReadAttribute("/sys/absolute"), std::nullopt)
      << "an absolute target is looked for inside the tree, where it does not exist";
}

TEST_F(HostTree, EveryCallLooksAgain) {
  EXPECT_EQ(host::ReadAttribute("/sys/class/net/eth0/operstate"), "up");
  // No caching: the rewritten value is seen at once.
  Write("sys/devices/pci0000:00/0000:00:03.0/net/eth0/operstate", "down\n");
  EXPECT_EQ(host::ReadAttribute("/sys/class/net/eth0/operstate"), "down");

  // Another tree named in machine.ini is used from the next call on.
  machine_.WriteFile("other/sys/class/net/eth1/operstate", "up\n");
  // An absolute root path is accepted as well as a relative one.
  machine_.WriteIni("[host]\nroot=" + (machine_.Root() / "other").string() + "\n");
  EXPECT_EQ(host::Root(), machine_.Root() / "other");
  EXPECT_EQ(host::ListFolder("/sys/class/net"), (std::vector<std::string>{"eth1"}));
  // With a root that does not exist, every call gives nullopt, even a listing of "/".
  machine_.WriteIni("[host]\nroot=missing\n");
  EXPECT_EQ(host::ListFolder("/sys/class/net"), std::nullopt);
  EXPECT_EQ(host::ListFolder("/"), std::nullopt);
}

TEST(HostRoot, WithoutASettingTheRealHostIsRead) {
  // An empty file and an empty root value both mean the real host at "/".
  for (const char* ini : {"", "[host]\nroot=\n"}) {
    TempMachine machine(ini);
    EXPECT_EQ(host::Root(), stdfs::path("/"));
    EXPECT_EQ(host::ReadAttribute("/proc/sys/kernel/ostype"), "Linux");
    auto stat = host::ReadText("/proc/self/stat");
    ASSERT_TRUE(stat);
    // The first field of /proc/self/stat is the process id.
    EXPECT_EQ(stat->substr(0, stat->find(' ')), std::to_string(::getpid()));
    auto self = host::ResolveLink("/proc/self");
    // On the real host, /proc/self resolves to this process's own folder.
    EXPECT_EQ(self, "/proc/" + std::to_string(::getpid()));
    auto processes = host::ListFolder("/proc");
    ASSERT_TRUE(processes);
    EXPECT_NE(std::find(processes->begin(), processes->end(), std::to_string(::getpid())), processes->end());
  }
}

}  // namespace
