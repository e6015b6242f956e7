// The whole-file writers, folder makers and tree helpers of Utility keep to the machine root:
// seeded random paths (prefixes, "..", ".", both separators, links planted in the drive that
// lead out of it) never change anything outside it.
#include <gtest/gtest.h>

#include "Utility/CFileIni.h"
#include "Utility/CFileReadWriteBytes.h"
#include "Utility/FileOperations.h"
#include "Utility/PathFileDisk.h"
#include "Utility/UtilityFileSystem.h"
#include "tests/fixtures/HostilePaths.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::HostilePathGenerator;
using sandpiper::test::OutsideFolder;
using sandpiper::test::TempMachine;
using sandpiper::test::TreeSnapshot;

namespace {

// Cuts each wide unit down to a char, so names outside ASCII come out garbled; the result only
// labels failure messages.
std::string text(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// Draws two hostile paths and hands the first to one randomly chosen helper (copy and move also
// get the second). It returns a label of that call so a failure report can name it.
std::string randomCall(HostilePathGenerator& gen) {
  const std::wstring a = gen.Next(), b = gen.Next();
  // Any pick above 10 lands on the default, ShellDelete.
  switch (gen.Pick(12)) {
    case 0: {
      CFileReadWriteBytes file;
      // The random flag makes the write either append or truncate.
      file.WriteString(a, "hit", gen.Pick(2) == 0);
      return "CFileReadWriteBytes::WriteString(" + text(a) + ")";
    }
    case 1: WriteBytesToFile(a, "hit", 3); return "WriteBytesToFile(" + text(a) + ")";
    case 2: {
      CFileIni ini;
      ini.SetFile(a);
      ini.SetSection(L"s");
      ini.WriteString(L"k", L"hit");
      return "CFileIni(" + text(a) + ")";
    }
    case 3: CreateDirectoryRecursive(a.c_str()); return "CreateDirectoryRecursive(" + text(a) + ")";
    case 4: CreateParentFolder(a); return "CreateParentFolder(" + text(a) + ")";
    case 5: DeleteFolderContents(a, gen.Pick(2) == 0); return "DeleteFolderContents(" + text(a) + ")";
    case 6: DeleteFolder(a, true); return "DeleteFolder(" + text(a) + ")";
    case 7: DeletePath(a); return "DeletePath(" + text(a) + ")";
    case 8: CopyPath(a, b, gen.Pick(2) == 0); return "CopyPath(" + text(a) + ", " + text(b) + ")";
    case 9: MovePath(a, b, false); return "MovePath(" + text(a) + ", " + text(b) + ")";
    case 10: Utility::CreateUniqueDirectory(a); return "CreateUniqueDirectory(" + text(a) + ")";
    default: Utility::ShellDelete(a); return "ShellDelete(" + text(a) + ")";
  }
}

TEST(UtilityConfinement, RandomPathsAtTheFileHelpersStayInsideTheMachineRoot) {
  // Odd seeds 11 and 13 map drives C and D. Seed 12 maps only D, so C: paths then name an unmapped
  // drive.
  for (std::uint32_t seed = 11; seed <= 13; ++seed) {
    TempMachine m(seed % 2 ? "[drives]\nC=drives/C/\nD=drives/D\n" : "[drives]\nD=drives/D/\n");
    OutsideFolder outside;
    const auto driveD = m.Root() / "drives/D";
    // Nothing is written into D, so its folder is made explicitly.
    std::filesystem::create_directories(driveD);
    m.WriteFile("drives/C/sub/a/file.txt", "inside");
    m.WriteFile("drives/C/x.ini", "[s]\r\nk=1\r\n");
    sandpiper::test::PlantLinks(m.DriveC(), outside.Path(), driveD);
    const auto old = std::filesystem::current_path();
    // Relative paths now resolve inside the outside folder, so a helper that ignores the machine
    // root shows up in that folder's snapshot. The old directory is restored after the 200 calls.
    std::filesystem::current_path(outside.Path() / "cwd/a/b");
    const std::string outsideBefore = TreeSnapshot(outside.Path());
    const std::vector<std::filesystem::path> drives = {m.Root() / "drives"};
    // The drives folder goes with the root snapshot because helpers may change what lies under the
    // drives; the rest of the root must stay as it was.
    const std::string rootBefore = TreeSnapshot(m.Root(), drives);
    HostilePathGenerator gen(seed * 104729u, {L"a", L"A", L"file.txt", L"x.ini", L"new", L"n.ini", L"*.txt", L"*"});
    // After each call both snapshots are compared. The first change is reported with its seed,
    // call index and label, and the loop then stops, so each seed reports at most one failure.
    for (int i = 0; i < 200; ++i) {
      const std::string call = randomCall(gen);
      if (TreeSnapshot(outside.Path()) != outsideBefore) {
        ADD_FAILURE() << "seed " << seed << ", call " << i << ": " << call << " changed the outside folder";
        break;
      }
      if (TreeSnapshot(m.Root(), drives) != rootBefore) {
        ADD_FAILURE() << "seed " << seed << ", call " << i << ": " << call << " changed the machine root";
        break;
      }
      // Calls such as DeletePath can remove the planted links, so they are planted again whenever
      // Pick(6) gives 0.
      if (gen.Pick(6) == 0) sandpiper::test::PlantLinks(m.DriveC(), outside.Path(), driveD);
    }
    std::filesystem::current_path(old);
  }
}

}  // namespace
