/*
 * Checks where the product keeps its data. The data folder is Sandpiper under the machine's
 * all-users application-data folder, with config.ini inside, and the path service is one shared
 * object. The self check then reports whether that folder and file exist, and passes only when
 * both do.
 */
#include "app/CSrvProduct.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fixtures/TempMachine.h"

using sandpiper::test::TempMachine;

TEST(CSrvProduct, TheSettingsFileIsUnderTheAllUsersDataFolder) {
  TempMachine machine;
  EXPECT_EQ(CSrvProduct::GetDataDir(), L"C:\\ProgramData\\Sandpiper");
  EXPECT_EQ(ProductPathService()->GetConfigIniPath(), L"C:\\ProgramData\\Sandpiper\\config.ini");
}

TEST(CSrvProduct, WithoutAnAllUsersFolderThePathIsStillGiven) {
  TempMachine machine("[folders]\nCommonAppData=\n");
  // With an empty all-users folder, the path is relative instead of failing.
  EXPECT_EQ(ProductPathService()->GetConfigIniPath(), L"Sandpiper\\config.ini");
}

// Non-null and the same pointer on each call, even with no machine set up.
TEST(CSrvProduct, TheServiceIsOneInstanceMadeAtLoad) {
  ASSERT_NE(ProductPathService(), nullptr);
  EXPECT_EQ(ProductPathService(), ProductPathService());
}

TEST(CSrvProduct, AMovedDataFolderWithForwardSlashesIsNormalised) {
  TempMachine machine("[folders]\nCommonAppData=D:/Shared/Data\n");
  // Forward slashes in the configured folder become backslashes.
  EXPECT_EQ(ProductPathService()->GetConfigIniPath(), L"D:\\Shared\\Data\\Sandpiper\\config.ini");
}

// The self check over the states an installation can be in.
TEST(CBLLAppSelfCheck, TellsACompleteInstallationFromAnIncompleteOne) {
  struct Row {
    const char* what;
    const char* folders;          // [folders] of machine.ini
    const char* dataDir;          // below the machine root; nullptr: not made
    bool dataDirIsFile;           // a plain file in place of the data folder
    const char* ini;              // config.ini's content; nullptr: no file
    bool dirExists, iniExists, check;
  };
  // Check is true in exactly the rows where both folder and config.ini exist; an empty config.ini
  // still counts.
  const Row rows[] = {
      {"folder and file", "", "drives/C/ProgramData/Sandpiper", false, "[App]\r\nsid=1\r\n", true, true, true},
      {"an empty config.ini passes", "", "drives/C/ProgramData/Sandpiper", false, "", true, true, true},
      {"folder without the file", "", "drives/C/ProgramData/Sandpiper", false, nullptr, true, false, false},
      {"a plain file in place of the folder", "", "drives/C/ProgramData/Sandpiper", true, nullptr, false, false, false},
      {"nothing at all", "", nullptr, false, nullptr, false, false, false},
      {"data folder moved by [folders]", "[folders]\nCommonAppData=C:\\Shared\n", "drives/C/Shared/Sandpiper", false,
       "", true, true, true},
      {"the default place is not looked at when moved", "[folders]\nCommonAppData=C:\\Shared\n",
       "drives/C/ProgramData/Sandpiper", false, "", false, false, false},
      // The current folder is the root of C:, where a relative "Sandpiper" would be looked for.
      {"no all-users folder: nothing relative counts", "[folders]\nCommonAppData=\n", "drives/C/Sandpiper", false, "",
       false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh machine for each row, with that row's [folders] section.
    TempMachine machine(row.folders);
    if (row.dataDir) {
      if (row.dataDirIsFile) {
        // A file at the folder's path makes the folder check false, and so the other two as well.
        machine.WriteFile(row.dataDir, "not a folder");
      } else {
        std::filesystem::create_directories(machine.Root() / row.dataDir);
        if (row.ini) machine.WriteFile(std::filesystem::path(row.dataDir) / "config.ini", row.ini);
      }
    }
    CBLLAppSelfCheck check;
    EXPECT_EQ(check.DataDirExists(), row.dirExists);
    EXPECT_EQ(check.ConfigIniExists(), row.iniExists);
    EXPECT_EQ(check.Check(), row.check);
  }
}
