#pragma once
// The shell's link object (CLSID_ShellLink): a shortcut's target, working folder, arguments,
// description and icon, saved as a Windows shortcut file (.lnk, the shell link binary format).
//
// A target on a drive of the machine ("C:\...") is written with its link information (the
// volume's type, serial number and label from the drive facts, and the local path); any other
// target text is written as the link's relative path. The target's attributes and size are
// taken when it exists. Files are written through the drive map; an existing file is replaced.
#include "platform/core/Com.h"

// {00021401-0000-0000-C000-000000000046}
extern const CLSID CLSID_ShellLink;
// {000214F9-0000-0000-C000-000000000046}
extern const IID IID_IShellLinkW;
// {0000010B-0000-0000-C000-000000000046}
extern const IID IID_IPersistFile;

constexpr int SW_SHOWNORMAL_LINK = 1;

struct IShellLinkW : IUnknown {
  virtual HRESULT SetPath(const wchar_t* file) = 0;
  virtual HRESULT SetWorkingDirectory(const wchar_t* folder) = 0;
  virtual HRESULT SetArguments(const wchar_t* arguments) = 0;
  virtual HRESULT SetDescription(const wchar_t* description) = 0;
  virtual HRESULT SetIconLocation(const wchar_t* iconPath, int iconIndex) = 0;
};

struct IPersistFile : IUnknown {
  // Writes the link; `remember` makes the file the object's current file.
  virtual HRESULT Save(const wchar_t* fileName, BOOL remember) = 0;
};
