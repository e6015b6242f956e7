/*
 * Encodes bytes to Base64 with the "+" and "/" alphabet and "=" padding, and decodes it back. The
 * wide-string variants pass their text through UTF-8, and the file variants read or write the
 * whole file. A failure leaves its reason in errText_ and returns an empty result. An empty result
 * therefore also means failure to DecodeToFile and EncodeFile's callers.
 */
#include "Utility/CBase64Ex.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "Utility/TextConvert.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Indexed by character code 0 to 122 ("z"); -1 marks a code that is not in the alphabet.
constexpr int kTableSize = 123;
constexpr std::array<std::int8_t, kTableSize> makeDecodeTable() {
  std::array<std::int8_t, kTableSize> table{};
  // Every code starts at -1, then the 64 alphabet characters get their index, e.g. 'A' (65) gets 0
  // and '/' (47) gets 63; '=' stays -1 and Decode treats it on its own.
  for (auto& entry : table) entry = -1;
  for (int value = 0; value < 64; ++value) table[static_cast<unsigned char>(kAlphabet[value])] = static_cast<std::int8_t>(value);
  return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

// The whole file's bytes; nothing when it does not open or read completely.
std::optional<std::string> readWholeFile(const std::wstring& path) {
  std::FILE* file = platform::_wfopen(path.c_str(), L"rb");
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, n);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

// Creates or truncates the file and writes every byte, continuing after partial writes.
bool writeWholeFile(const std::wstring& path, const std::string& bytes) {
  // Empty content is refused, so an empty decode never creates or truncates the file.
  if (path.empty() || bytes.empty()) return false;
  platform::UniqueHandle file(platform::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Each write is capped at 0x40000000 bytes so the count fits the DWORD that WriteFile takes.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 0x40000000u));
    DWORD written = 0;
    if (!platform::WriteFile(file.get(), bytes.data() + done, piece, &written, nullptr)) return false;
    // A write that reports 0 bytes ends the loop as a failure instead of repeating forever.
    if (written == 0) return false;
    done += written;
  }
  return true;
}

}  // namespace

CBase64Ex::CBase64Ex() : errText_(260) {}

CBase64Ex::~CBase64Ex() = default;

std::string CBase64Ex::Encode(const void* bytes, std::size_t length) {
  std::string out;
  if (!bytes || length == 0) return out;
  const auto* in = static_cast<const unsigned char*>(bytes);
  // Four characters per started group of three bytes, e.g. length 4 gives (6 / 3) * 4 = 8.
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group's 24 bits split into four 6-bit indices, e.g. "Man" (77, 97, 110) gives 19,
  // 22, 5, 46, which is "TWFu".
  for (; i + 3 <= length; i += 3) {
    unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    out += kAlphabet[b2 & 63];
  }
  // One byte left gives two characters plus "==", e.g. "M" gives 19 and 16, which is "TQ==".
  if (length - i == 1) {
    unsigned b0 = in[i];
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[(b0 & 3) << 4];
    out += "==";
  } else if (length - i == 2) {
    unsigned b0 = in[i], b1 = in[i + 1];
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += kAlphabet[(b1 & 15) << 2];
    out += '=';
  }
  return out;
}

std::wstring CBase64Ex::EncodeText(const void* bytes, std::size_t length) { return Utf8ToWide(Encode(bytes, length)); }

std::wstring CBase64Ex::EncodeString(const std::wstring& text) {
  std::string bytes = WideToUtf8(text);
  return EncodeText(bytes.data(), bytes.size());
}

std::wstring CBase64Ex::EncodeFile(const std::wstring& path) {
  std::optional<std::string> bytes = readWholeFile(path);
  if (!bytes) {
    errText_.Format(L"Err:FileRead,%s", path);
    return L"";
  }
  // An empty file fails too, with its own error text.
  if (bytes->empty()) {
    errText_.Format(L"Err:FileGetSize,%s", path);
    return L"";
  }
  return EncodeText(bytes->data(), bytes->size());
}

std::string CBase64Ex::Decode(const void* base64, std::size_t length) {
  std::string out;
  if (!base64 || length == 0) return out;
  const auto* in = static_cast<const unsigned char*>(base64);
  std::size_t pos = 0;
  bool filled = false;  // a group with "=" was read: nothing may follow
  for (;;) {
    // Gather the next four characters, skipping line breaks wherever they stand.
    unsigned char group[4];
    std::size_t count = 0;
    while (pos < length && count < 4) {
      unsigned char c = in[pos];
      // Line breaks are skipped anywhere, even inside a group, and do not count towards its four
      // characters.
      if (c == '\r' || c == '\n') {
        ++pos;
        continue;
      }
      // Codes of 123 and above are rejected before they index the table.
      if (c >= kTableSize) {
        errText_.Format(L"Err:DecodeTable 索引越界,%d,%d", static_cast<int>(c), kTableSize);
        return {};
      }
      bool fill = c == '=';
      // "=" may stand only in the third or fourth place, and nothing but line breaks may follow a
      // group that held one.
      bool valid = fill ? count >= 2 && !filled : kDecodeTable[c] >= 0 && !filled;
      // After "=" in the third place only "=" may stand in the fourth.
      if (count == 3 && group[2] == '=' && !fill) valid = false;
      if (!valid) {
        errText_.Format(L"Err:Decode 非法字符,%d,%d", static_cast<int>(c), static_cast<int>(pos));
        return {};
      }
      group[count++] = c;
      ++pos;
    }
    // The input ended on a group boundary; this is the only return with data.
    if (count == 0) return out;
    // A short last group discards everything decoded so far.
    if (count < 4) {
      errText_.Format(L"Err:Decode 长度不足,%d,%d", static_cast<int>(count), 4);
      return {};
    }
    // The first two characters give 12 bits, and their top 8 form the first byte: "TQ" gives (19
    // << 2) | (16 >> 4) = 77, which is "M".
    unsigned v = static_cast<unsigned>(kDecodeTable[group[0]]) << 18 | static_cast<unsigned>(kDecodeTable[group[1]]) << 12;
    out += static_cast<char>((v >> 16) & 255);
    if (group[2] == '=') {
      filled = true;
      continue;
    }
    v |= static_cast<unsigned>(kDecodeTable[group[2]]) << 6;
    out += static_cast<char>((v >> 8) & 255);
    if (group[3] == '=') {
      filled = true;
      continue;
    }
    // The fourth character completes the 24 bits, and their low 8 form the third byte.
    out += static_cast<char>((v | static_cast<unsigned>(kDecodeTable[group[3]])) & 255);
  }
}

std::wstring CBase64Ex::DecodeText(const void* base64, std::size_t length) { return Utf8ToWide(Decode(base64, length)); }

std::wstring CBase64Ex::DecodeString(const std::wstring& base64) {
  std::string bytes = WideToUtf8(base64);
  return DecodeText(bytes.data(), bytes.size());
}

bool CBase64Ex::DecodeToFile(const std::wstring& base64, const std::wstring& path) {
  // The file receives the decoded bytes themselves, whatever text they hold.
  std::string text = WideToUtf8(base64);
  std::string bytes = Decode(text.data(), text.size());
  // A decode error and empty input both return false here before any file is touched.
  if (bytes.empty()) return false;
  if (!writeWholeFile(path, bytes)) {
    errText_.Format(L"Err:FileUpdate,%s", path);
    return false;
  }
  return true;
}
