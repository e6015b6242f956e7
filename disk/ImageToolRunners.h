#pragma once
// The Windows image tools as blocking runners: four over dism.exe (apply an image, add a package
// to an offline image, mount an image, unmount it with or without its changes) and one over
// wimlib-imagex.exe (apply an image). Each builds one command line, runs the tool hidden through
// a CommandInteractor, turns the tool's console output into a percentage for an optional
// callback, waits for the tool to end, and returns its exit code, which it also leaves as the
// thread's last error.
//
// The tool is "<W>:\Windows\System32\<tool>" when that file exists, else
// "<W>:\Windows\SysWOW64\<tool>" (W: the drive of the Windows folder). Neither there:
// std::runtime_error "找不到Dism.exe" (UTF-8) from the DISM runners, "找不到wimlib-imagex.exe"
// in code page 936 from the wimlib runner; nothing is started then.
//
// Paths are narrow texts in the ANSI code page. The command lines are those of the real tools:
//   dism: <tool> /apply-image /imagefile:"<image>" /index:<n> /applydir:<folder>
//         <tool> /Image:<folder> /Add-Package /PackagePath:"<package>"
//         <tool> /mount-image /imagefile:"<image>" /index:<n> /mountdir:"<folder>"
//         <tool> /unmount-image /mountdir:"<folder>" /commit|/discard
//   wimlib: "<tool>" apply "<image>" <n> "<folder>"
// Every path reaches the tool as it was given: a path in quotes keeps its final backslashes
// (doubled before the closing quote, as the Windows split wants), and the two folders written
// without quotes get them when they hold a blank or a tab. A path holding a double quote cannot
// be carried in a command line: the runner fails with ERROR_INVALID_NAME. A command line longer
// than its tool allows (511 bytes for DISM, 1,023 for wimlib, in the ANSI code page) is never
// cut: the runner fails with ERROR_FILENAME_EXCED_RANGE. In both cases nothing is started, the
// callback is not called, and the code is the result and the last error.
//
// A tool that cannot be started: the apply-image and Add-Package runners throw
// std::runtime_error "创建命令通道失败" (UTF-8); the mount, unmount and wimlib runners return the
// start's error code (ERROR_GEN_FAILURE when the start left none). No progress is reported then.
//
// Progress: the callback, when set, is called on the calling thread with every percentage read
// from the tool's output and with 100 once the tool has ended, whatever its exit code. The
// unmount runner passes on only what follows the tool's first 100 (the tool saves the image
// first, then unmounts); the wimlib runner maps its three phases onto one scale and reports at
// most 99 while the tool runs.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace RUVUtil {

using ProgressCallback = std::function<void(int percent)>;

int DismApplyImage(const std::string& imageFile, int index, const std::string& applyDir,
                   const ProgressCallback& progress);
int DismAddPackage(const std::string& imageDir, const std::string& packagePath, const ProgressCallback& progress);
int DismMountImage(const std::string& imageFile, int index, const std::string& mountDir,
                   const ProgressCallback& progress);
int DismUnmountImage(const std::string& mountDir, bool commit, const ProgressCallback& progress);
int WimlibApplyImage(const std::string& imageFile, int index, const std::string& targetDir,
                     const ProgressCallback& progress);

namespace detail {

// One read of DISM's output: the number in the five characters before the first '%' (the last
// four when the first of them is a bar's '='). Nothing without a '%', with fewer than five
// characters before it, or when the characters hold no number from 0 to 100.
std::optional<int> ParseDismRead(std::string_view read);

// The unmount runner's filter over its reads: a 100 marks the end of the save and is held
// back; other numbers pass only once that mark is set.
class CUnmountProgress {
 public:
  std::optional<int> Feed(std::string_view read);

 private:
  bool seen100_ = false;
};

// One read of wimlib-imagex's output: the phase ("Creating files" 0, "Extracting file data" 1,
// "Applying metadata to files" 2) whose text stands latest before the last '%', and the digits
// (blanks between them dropped) right before that '%', as one overall percentage: phases weigh
// 15, 70 and 15 and start at 0, 15 and 85; at most 99.
std::optional<int> ParseWimlibRead(std::string_view read);

}  // namespace detail

}  // namespace RUVUtil
