#pragma once
// Where the program's shared settings live: the data folder "Sandpiper" under the all-users
// application-data folder, and its settings file "config.ini" (which need not exist).
// CBLLAppSelfCheck tells at start-up whether both are there.
#include <string>

class CSrvProduct {
 public:
  CSrvProduct() = default;
  virtual ~CSrvProduct() = default;
  CSrvProduct(const CSrvProduct&) = delete;
  CSrvProduct& operator=(const CSrvProduct&) = delete;

  // The all-users application-data folder, normalised, followed by "Sandpiper" (no final "\").
  static std::wstring GetDataDir();
  // The data folder, normalised again, followed by "config.ini". Always a path, built from
  // whatever the special-folder lookup gives.
  std::wstring GetConfigIniPath() const;
};

// The process's one product path service: made on the heap when the program loads and never
// deleted, so it serves every caller up to the very end of the process.
CSrvProduct* ProductPathService();

// Whether the installation is complete: the data folder is a directory and config.ini exists.
// Reports nothing; a missing folder or file only makes Check false, and so does an all-users
// folder that cannot be named (the relative paths would look in the current folder).
class CBLLAppSelfCheck {
 public:
  CBLLAppSelfCheck() = default;
  virtual ~CBLLAppSelfCheck() = default;
  // DataDirExists, and only then ConfigIniExists.
  virtual bool Check();

  bool DataDirExists();
  bool ConfigIniExists();
};
