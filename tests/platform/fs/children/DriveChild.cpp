// A child program for the mount-table tests: prints what another process of the machine sees of
// a drive letter ("<host folder>|<logical-drive mask in hex>|<file-system name>").
#include <cstdio>
#include <string>

#include "platform/fs/PathMap.h"
#include "platform/fs/Volume.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]).size() != 1) return 2;
  const wchar_t letter = static_cast<wchar_t>(argv[1][0]);
  const auto facts = platform::fs::GetDriveFacts(letter);
  std::printf("%s|%x|%s\n", platform::fs::DriveFolder(letter).c_str(), platform::GetLogicalDrives(),
              facts ? platform::fs::WideToHostName(facts->fileSystem).c_str() : "-");
  return 0;
}
