#pragma once
// The Windows private-profile (INI) functions over files of the machine's drives.
//
// Files are read in the encoding they have: UTF-16LE (FF FE), UTF-16BE (FE FF) or UTF-8
// (EF BB BF) by their byte-order mark, the ANSI code page (936 by default) otherwise; writes keep
// that encoding. A file these functions create is ANSI, as on Windows (callers that want Unicode
// create the file with a UTF-16LE byte-order mark first). Sections and keys are matched without
// regard to case; values are read without surrounding blanks and one pair of enclosing quotes.
// Lines starting with ';' are comments. A file name without a folder lives in the Windows folder.
//
// A write replaces the file whole or not at all: the new content goes to a new file in the same
// folder, which is then renamed over the old one (a full disk or a file-size limit leaves the old
// file as it was). Lines the write does not touch keep their bytes exactly, line ends and bytes
// that do not decode included, and so do the blank lines at the end of a file (a new section goes
// after them) and the odd last byte of a UTF-16 file (it stays the file's last byte). New lines
// end as most lines of the file that hold text end (blank lines count only in a file of nothing
// else; CR LF in a new file and on a tie). Writers, also in other processes, take turns through
// a lock on the file's folder; readers always see a whole file.
//
// Refused with ERROR_INVALID_PARAMETER, because they would add lines or not read back as
// written: a CR or LF in a section, key or value (or a line of a whole section), "]" in a
// section name, "=" in a key, a key starting with ';' or '['; a section line starting with '['.
// A file in the ANSI code page cannot be read or written (ERROR_INVALID_PARAMETER) when that
// code page cannot be converted.
//
// Counts are in wide characters. A value that does not fit is cut to size - 1 characters and
// size - 1 is returned; a list (sections, keys, a section's lines: each item NUL-terminated and a
// second NUL at the end) that does not fit is cut and size - 2 is returned.
#include "platform/core/WinTypes.h"

namespace platform {

// section null: the section names; key null: the key names of the section. A missing key gives
// the default (without trailing blanks; null is empty).
DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               wchar_t* buffer, DWORD size, const wchar_t* file);
// The value as an integer (optional sign, decimal or 0x/0o/0b digits); the default when the key
// is missing or empty.
UINT GetPrivateProfileIntW(const wchar_t* section, const wchar_t* key, INT defaultValue, const wchar_t* file);
// value null deletes the key; key null deletes the whole section. The file is created when
// missing (its folder must exist).
BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* file);
// The "key=value" lines of a section.
DWORD GetPrivateProfileSectionW(const wchar_t* section, wchar_t* buffer, DWORD size, const wchar_t* file);
// Replaces the lines of a section with the NUL-separated, double-NUL-ended lines given; null
// deletes the section.
BOOL WritePrivateProfileSectionW(const wchar_t* section, const wchar_t* lines, const wchar_t* file);
DWORD GetPrivateProfileSectionNamesW(wchar_t* buffer, DWORD size, const wchar_t* file);

}  // namespace platform
