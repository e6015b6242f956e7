#pragma once
// The download tests' links in a file's place: for each of two files, a symbolic link at its
// part's name and at its own name in turn, to a document elsewhere on the drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/fixtures/RunTool.h"

namespace uitest {

// For each of the four places (the part and the final name of `first`, then of `second`): both
// files and their parts are removed, the document is written anew, a link to it is put in that
// place and `run` downloads both files. Afterwards the document keeps its bytes and neither
// name holds a link or a part.
inline void ForEachLinkInAFilesPlace(const std::filesystem::path& document, const std::filesystem::path& first,
                                     const std::filesystem::path& second, const std::function<void()>& run) {
  const std::string text = "a document of forty bytes, not the file";
  const auto part = [](const std::filesystem::path& file) { return std::filesystem::path(file.string() + ".part"); };
  for (const std::filesystem::path& at : {part(first), first, part(second), second}) {
    SCOPED_TRACE(at.filename().string());
    for (const auto& file : {first, second}) {
      std::filesystem::remove(file);
      std::filesystem::remove(part(file));
    }
    std::ofstream(document, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::create_symlink(document, at);
    run();
    EXPECT_EQ(sandpiper::test::ReadFileBytes(document), text);
    for (const auto& file : {first, second}) {
      EXPECT_FALSE(std::filesystem::is_symlink(file)) << file;
      EXPECT_FALSE(std::filesystem::exists(part(file))) << file;
    }
  }
}

}  // namespace uitest
