#include "disk/ImageToolRunners.h"

#include <stdexcept>
#include <vector>

#include "disk/ImageToolProcess.h"
#include "Utility/PathFileDisk.h"
#include "Utility/ScopeGuard.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"

namespace RUVUtil {

namespace {

constexpr std::size_t kDismLineLimit = 511;
constexpr std::size_t kWimlibLineLimit = 1023;
constexpr UINT kGbk = 936;

enum class Tool { kDism, kWimlib };

// How a runner reads its tool's output.
enum class Parser { kDism, kDismUnmount, kWimlib };

// Thrown inside a runner when a command line cannot be built; carries the Windows code.
struct LineRefused {
  DWORD code;
};

// The tool's Windows path, or the runner's exception when neither folder holds it.
std::string FindTool(Tool tool) {
  char windows[MAX_PATH] = {};
  platform::GetWindowsDirectoryA(windows, MAX_PATH);
  const char drive = windows[0];
  const char* name = tool == Tool::kDism ? "dism.exe" : "wimlib-imagex.exe";
  for (const char* folder : {"System32", "SysWOW64"}) {
    std::string candidate = std::string(1, drive) + ":\\Windows\\" + folder + "\\" + name;
    // The path is ASCII apart from the drive letter, so it is UTF-8 as well as ANSI.
    if (PathFileExistsUtf8(candidate.c_str())) return candidate;
  }
  if (tool == Tool::kDism) throw std::runtime_error("找不到Dism.exe");
  throw std::runtime_error(platform::codepage::Encode(kGbk, L"找不到wimlib-imagex.exe"));
}

std::wstring Wide(const std::string& ansi) { return platform::codepage::AnsiToWideBytes(ansi); }

// A path as the text between a pair of quotes: final backslashes doubled, so that the closing
// quote still closes and the tool receives the path unchanged.
std::wstring InQuotes(const std::string& path) {
  std::wstring text = Wide(path);
  if (text.find(L'"') != std::wstring::npos) throw LineRefused{ERROR_INVALID_NAME};
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == L'\\') ++trailing;
  return L"\"" + text + std::wstring(trailing, L'\\') + L"\"";
}

// A path written without quotes where the tool's syntax has none; one that holds a blank or a
// tab would split into two arguments, so it gets them.
std::wstring Bare(const std::string& path) {
  std::wstring text = Wide(path);
  if (text.find(L'"') != std::wstring::npos) throw LineRefused{ERROR_INVALID_NAME};
  if (text.find_first_of(L" \t") == std::wstring::npos) return text;
  return InQuotes(path);
}

// The line in the ANSI code page, when it fits the tool's limit.
std::string Fitted(const std::wstring& line, std::size_t limit) {
  std::string ansi = platform::codepage::WideToAnsiBytes(line);
  if (ansi.size() > limit) throw LineRefused{ERROR_FILENAME_EXCED_RANGE};
  return ansi;
}

int Finish(int code) {
  platform::SetLastError(static_cast<DWORD>(code));
  return code;
}

// The frame every runner shares: redirection off, the tool found, the line built, the tool run
// and its output parsed read by read, 100 at the end, the exit code returned.
int RunTool(Tool tool, Parser parser, bool throwWhenNotStarted,
            const std::function<std::wstring(const std::wstring& toolPath)>& buildLine,
            const ProgressCallback& progress) {
  void* redirection = nullptr;
  platform::Wow64DisableWow64FsRedirection(&redirection);
  ScopeGuard restore([redirection] { platform::Wow64RevertWow64FsRedirection(redirection); });

  const std::string toolPath = FindTool(tool);
  std::string line;
  try {
    line = Fitted(buildLine(Wide(toolPath)), tool == Tool::kDism ? kDismLineLimit : kWimlibLineLimit);
  } catch (const LineRefused& refused) {
    return Finish(static_cast<int>(refused.code));
  }

  detail::CUnmountProgress unmount;
  const detail::SToolRun run = detail::RunToolProcess(line, [&](const std::string& read) {
    std::optional<int> percent;
    switch (parser) {
      case Parser::kDism: percent = detail::ParseDismRead(read); break;
      case Parser::kDismUnmount: percent = unmount.Feed(read); break;
      case Parser::kWimlib: percent = detail::ParseWimlibRead(read); break;
    }
    if (percent && progress) progress(*percent);
  });
  if (!run.started) {
    if (throwWhenNotStarted) throw std::runtime_error("创建命令通道失败");
    return Finish(static_cast<int>(run.startError != ERROR_SUCCESS ? run.startError : ERROR_GEN_FAILURE));
  }
  if (progress) progress(100);
  return Finish(static_cast<int>(run.exitCode));
}

}  // namespace

int DismApplyImage(const std::string& imageFile, int index, const std::string& applyDir,
                   const ProgressCallback& progress) {
  return RunTool(
      Tool::kDism, Parser::kDism, true,
      [&](const std::wstring& tool) {
        return tool + L" /apply-image /imagefile:" + InQuotes(imageFile) + L" /index:" + std::to_wstring(index) +
               L" /applydir:" + Bare(applyDir);
      },
      progress);
}

int DismAddPackage(const std::string& imageDir, const std::string& packagePath, const ProgressCallback& progress) {
  return RunTool(
      Tool::kDism, Parser::kDism, true,
      [&](const std::wstring& tool) {
        return tool + L" /Image:" + Bare(imageDir) + L" /Add-Package /PackagePath:" + InQuotes(packagePath);
      },
      progress);
}

int DismMountImage(const std::string& imageFile, int index, const std::string& mountDir,
                   const ProgressCallback& progress) {
  return RunTool(
      Tool::kDism, Parser::kDism, false,
      [&](const std::wstring& tool) {
        return tool + L" /mount-image /imagefile:" + InQuotes(imageFile) + L" /index:" + std::to_wstring(index) +
               L" /mountdir:" + InQuotes(mountDir);
      },
      progress);
}

int DismUnmountImage(const std::string& mountDir, bool commit, const ProgressCallback& progress) {
  return RunTool(
      Tool::kDism, Parser::kDismUnmount, false,
      [&](const std::wstring& tool) {
        return tool + L" /unmount-image /mountdir:" + InQuotes(mountDir) + (commit ? L" /commit" : L" /discard");
      },
      progress);
}

int WimlibApplyImage(const std::string& imageFile, int index, const std::string& targetDir,
                     const ProgressCallback& progress) {
  return RunTool(
      Tool::kWimlib, Parser::kWimlib, false,
      [&](const std::wstring& tool) {
        return L"\"" + tool + L"\" apply " + InQuotes(imageFile) + L" " + std::to_wstring(index) + L" " +
               InQuotes(targetDir);
      },
      progress);
}

namespace detail {

std::optional<int> ParseDismRead(std::string_view read) {
  const std::size_t percent = read.find('%');
  if (percent == std::string_view::npos || percent < 5) return std::nullopt;
  std::string_view field = read.substr(percent - 5, 5);
  if (field.front() == '=') field.remove_prefix(1);
  int number = 0;
  try {
    number = std::stoi(std::string(field), nullptr, 10);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A figure no percentage can be is nonsense, not progress.
  if (number < 0 || number > 100) return std::nullopt;
  return number;
}

std::optional<int> CUnmountProgress::Feed(std::string_view read) {
  const std::optional<int> number = ParseDismRead(read);
  if (!number) return std::nullopt;
  if (*number == 100) {
    seen100_ = true;
    return std::nullopt;
  }
  if (!seen100_) return std::nullopt;
  return number;
}

std::optional<int> ParseWimlibRead(std::string_view read) {
  const std::size_t percent = read.rfind('%');
  if (percent == std::string_view::npos) return std::nullopt;
  const std::string_view before = read.substr(0, percent);

  static constexpr std::string_view kPhases[] = {"Creating files", "Extracting file data",
                                                 "Applying metadata to files"};
  static constexpr int kWeights[] = {15, 70, 15};
  static constexpr int kBases[] = {0, 15, 85};
  int phase = -1;
  std::size_t latest = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t at = before.rfind(kPhases[i]);
    if (at == std::string_view::npos) continue;
    if (phase < 0 || at > latest) {
      phase = i;
      latest = at;
    }
  }
  if (phase < 0) return std::nullopt;

  std::size_t start = percent;
  while (start > 0 && ((read[start - 1] >= '0' && read[start - 1] <= '9') || read[start - 1] == ' ')) --start;
  std::string digits;
  for (std::size_t i = start; i < percent; ++i)
    if (read[i] != ' ') digits.push_back(read[i]);
  if (digits.empty()) return std::nullopt;

  int number = 0;
  try {
    number = std::stoi(digits, nullptr, 10);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (number < 0) number = 0;
  if (number > 100) number = 100;
  const int overall = number * kWeights[phase] / 100 + kBases[phase];
  return overall > 99 ? 99 : overall;
}

}  // namespace detail

}  // namespace RUVUtil
