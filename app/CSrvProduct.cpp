#include "app/CSrvProduct.h"

#include "Share/CSysSpecialFolder.h"
#include "Utility/PathText.h"
#include "platform/fs/FileApi.h"

namespace {
// Made by static initialisation, before the entry point runs; never deleted on purpose.
CSrvProduct* const gProductPathService = new CSrvProduct();
}  // namespace

CSrvProduct* ProductPathService() { return gProductPathService; }

std::wstring CSrvProduct::GetDataDir() {
  std::wstring folder = CSysSpecialFolder::GetCommonAppData();
  NormalizeDirPath(folder);
  return folder + L"Sandpiper";
}

std::wstring CSrvProduct::GetConfigIniPath() const {
  std::wstring folder = GetDataDir();
  NormalizeDirPath(folder);
  return folder + L"config.ini";
}

bool CBLLAppSelfCheck::Check() { return DataDirExists() && ConfigIniExists(); }

namespace {
// Without an all-users folder the paths are relative: they would name whatever lies in the
// current folder, which is no installation of ours.
bool DataFolderNamed() { return !CSysSpecialFolder::GetCommonAppData().empty(); }
}  // namespace

bool CBLLAppSelfCheck::DataDirExists() {
  return DataFolderNamed() && platform::PathIsDirectoryW(CSrvProduct::GetDataDir().c_str()) != FALSE;
}

bool CBLLAppSelfCheck::ConfigIniExists() {
  return DataFolderNamed() && platform::PathFileExistsW(ProductPathService()->GetConfigIniPath().c_str()) != FALSE;
}
