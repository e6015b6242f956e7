#pragma once
// Base64 (the standard alphabet, "=" fill at the end, no line breaks) for bytes, wide texts and
// whole files. A failure leaves its text in the object's error buffer (GetErrorText); a success
// leaves the buffer as it was.
//
// Decoding skips carriage returns and line feeds anywhere and refuses everything else that is
// not Base64: a character outside the decode table ("Err:DecodeTable 索引越界,<code>,123"), any
// other character that is not in the alphabet, "=" where no fill may stand, or text after the
// fill ("Err:Decode 非法字符,<code>,<position>"), and a last group of fewer than four
// characters ("Err:Decode 长度不足,<characters>,4"). A refused text decodes to nothing.
#include <cstddef>
#include <string>

#include "Utility/CUniteBase.h"

class CBase64Ex {
 public:
  CBase64Ex();
  virtual ~CBase64Ex();
  CBase64Ex(const CBase64Ex&) = delete;
  CBase64Ex& operator=(const CBase64Ex&) = delete;

  const wchar_t* GetErrorText() const { return errText_.GetText(); }

  std::string Encode(const void* bytes, std::size_t length);
  std::wstring EncodeText(const void* bytes, std::size_t length);
  // Base64 of the text's UTF-8 bytes.
  std::wstring EncodeString(const std::wstring& text);
  // Base64 of a whole file; "" with "Err:FileRead,<path>" when it does not read and
  // "Err:FileGetSize,<path>" when it is empty.
  std::wstring EncodeFile(const std::wstring& path);

  std::string Decode(const void* base64, std::size_t length);
  // The decoded bytes read as UTF-8.
  std::wstring DecodeText(const void* base64, std::size_t length);
  std::wstring DecodeString(const std::wstring& base64);
  // Writes the decoded bytes to the file (created or truncated). False without an error text
  // when nothing decodes; false with "Err:FileUpdate,<path>" when the file is not written.
  bool DecodeToFile(const std::wstring& base64, const std::wstring& path);

 private:
  CMsgBuffer errText_;
};
