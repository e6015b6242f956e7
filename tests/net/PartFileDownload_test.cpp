// The ".part" download core against the stand-in server: which replies may land in the part
// (200, or 206 from our offset), resume, restart after a 200 to a Range request, verification
// with md5sum's digest, and what each case leaves on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "net/PartFileDownload.h"
#include "tests/fixtures/RunTool.h"
#include "tests/net/NetFixture.h"

namespace {

using part_download::CPartFile;
using part_download::Found;

class PartFileTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    md5_ = sandpiper::test::RunTool({"md5sum", (files_ / "data.bin").string()}).substr(0, 32);
    std::filesystem::create_directories(machine_->DriveC() / "dl");
  }
  std::filesystem::path Final() const { return machine_->DriveC() / "dl" / "data.bin"; }
  std::filesystem::path Part() const { return machine_->DriveC() / "dl" / "data.bin.part"; }
  static constexpr const wchar_t* kFinal = L"C:\\dl\\data.bin";
  void WritePart(const std::string& bytes) { std::ofstream(Part(), std::ios::binary) << bytes; }
  std::string PartBytes() const { return sandpiper::test::ReadFileBytes(Part()); }
  // The Range header of each request for the file, in order ("" for none).
  std::vector<std::string> PartRangesAsked() const {
    std::vector<std::string> ranges;
    for (const auto& request : server_.Requests())
      if (request.path.rfind("/files/", 0) == 0 || request.path == "/odd") ranges.push_back(request.Header("Range"));
    return ranges;
  }
  part_download::STransfer Run(CPartFile& part, const std::string& url) {
    async_http_client::HttpClient client(url);
    DWORD error = 0;
    EXPECT_TRUE(part.Open(error)) << error;
    return part.Transfer(client, {}, {}, {});
  }
  std::string md5_;
};

TEST_F(PartFileTest, OnlyA200OrA206FromOurOffsetLandsInThePart) {
  // A route that answers 206 for another offset than the one asked for.
  server_.Route("GET", "/odd", [this](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
    reply.status = 206;
    reply.AddHeader("Content-Range", "bytes 0-9/" + std::to_string(fileBytes_.size()));
    reply.body = fileBytes_.substr(0, 10);
  });
  struct Case {
    const char* name;
    std::size_t partBefore;  // bytes of the part before the transfer (0: none)
    std::function<void()> arrange;
    std::string path;
    std::int32_t status;
    bool refused;
    bool restarted;
    bool verified;
    std::string partAfter;  // what the part holds after Verify when not verified ("-": no part)
  };
  const std::size_t half = fileBytes_.size() / 2;
  const std::vector<Case> cases = {
      {"fresh 200", 0, [] {}, "/files/data.bin", 200, false, false, true, ""},
      {"resume 206", half, [] {}, "/files/data.bin", 206, false, false, true, ""},
      {"200 to a Range request", half, [this] { server_.SetFault(makerapi::Fault::kIgnoreRange, "/files/", 1); },
       "/files/data.bin", 200, false, true, true, ""},
      // The server will not continue the part: it is given up (see the next test).
      {"206 for another offset", half, [] {}, "/odd", 206, true, false, false, "-"},
      {"404 with a body", half, [] {}, "/files/missing.bin", 404, true, false, false, fileBytes_.substr(0, half)},
      {"500 fresh", 0, [this] { server_.SetFault(makerapi::Fault::kServerError, "/files/", 1); }, "/files/data.bin", 500,
       true, false, false, "-"},
      {"201 fresh", 0, [this] { server_.SetFault(makerapi::Fault::kCreated, "/files/", 1); }, "/files/data.bin", 201,
       true, false, false, "-"},
      {"truncated", 0, [this] { server_.SetFault(makerapi::Fault::kTruncate, "/files/", 1); }, "/files/data.bin", 200,
       false, false, false, fileBytes_.substr(0, fileBytes_.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Final());
    std::filesystem::remove(Part());
    server_.ClearFaults();
    server_.ClearRequests();
    if (c.partBefore) WritePart(fileBytes_.substr(0, c.partBefore));
    c.arrange();
    CPartFile part(kFinal, fileBytes_.size(), md5_);
    ASSERT_EQ(part.Inspect(true, {}), c.partBefore ? Found::kPartial : Found::kNothing);
    const auto transfer = Run(part, Url(c.path));
    EXPECT_EQ(transfer.status, c.status);
    EXPECT_EQ(transfer.refused, c.refused);
    EXPECT_EQ(transfer.restarted, c.restarted);
    ASSERT_EQ(PartRangesAsked().size(), 1u);
    EXPECT_EQ(PartRangesAsked()[0], c.partBefore ? "bytes=" + std::to_string(c.partBefore) + "-" : "");
    EXPECT_EQ(part.Verify({}), c.verified);
    if (c.verified) {
      EXPECT_FALSE(std::filesystem::exists(Part()));
      EXPECT_EQ(sandpiper::test::RunTool({"md5sum", Final().string()}).substr(0, 32), md5_);
    } else {
      EXPECT_FALSE(std::filesystem::exists(Final())) << "nothing unverified under the final name";
      if (c.partAfter == "-") {
        EXPECT_FALSE(std::filesystem::exists(Part())) << "a part that never got a byte is not kept";
      } else {
        EXPECT_EQ(PartBytes(), c.partAfter) << "a refused reply never lands in the part";
      }
    }
  }
}

// A resume the server will not make (416, a 206 for another offset, a 206 that goes on past the
// file's end) gives the part up, so that the next transfer asks from byte 0 and ends verified;
// a failure that says nothing against the part keeps it for the next resume.
TEST_F(PartFileTest, AResumeTheServerWillNotMakeGivesThePartUp) {
  const std::size_t half = fileBytes_.size() / 2;
  server_.Route("GET", "/odd", [this](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
    reply.status = 206;
    reply.AddHeader("Content-Range", "bytes 0-9/" + std::to_string(fileBytes_.size()));
    reply.body = fileBytes_.substr(0, 10);
  });
  // From the offset asked for, but a file longer than ours.
  server_.Route("GET", "/long", [this, half](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
    const std::size_t longer = fileBytes_.size() + 100;
    reply.status = 206;
    reply.AddHeader("Content-Range", "bytes " + std::to_string(half) + "-" + std::to_string(longer - 1) + "/" +
                                         std::to_string(longer));
    reply.body = fileBytes_.substr(half) + std::string(100, 'x');
  });
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string path;
    std::int32_t status;
    bool resumeRefused;
  };
  const std::vector<Case> cases = {
      {"416", [this] { server_.SetFault(makerapi::Fault::kRefuseRange, "/files/"); }, "/files/data.bin", 416, true},
      {"206 for another offset", [] {}, "/odd", 206, true},
      {"206 past the end", [] {}, "/long", 206, true},
      {"404", [] {}, "/files/missing.bin", 404, false},
      {"500", [this] { server_.SetFault(makerapi::Fault::kServerError, "/files/"); }, "/files/data.bin", 500, false},
      {"206 cut short", [this] { server_.SetFault(makerapi::Fault::kTruncate, "/files/"); }, "/files/data.bin", 206,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Final());
    server_.ClearFaults();
    server_.ClearRequests();
    WritePart(fileBytes_.substr(0, half));
    c.arrange();
    CPartFile part(kFinal, fileBytes_.size(), md5_);
    ASSERT_EQ(part.Inspect(true, {}), Found::kPartial);
    const auto transfer = Run(part, Url(c.path));
    part.Close();
    EXPECT_EQ(transfer.status, c.status);
    EXPECT_EQ(transfer.resumeRefused, c.resumeRefused);
    EXPECT_EQ(std::filesystem::exists(Part()), !c.resumeRefused);
    if (c.resumeRefused) {
      EXPECT_EQ(part.Done(), 0u);
    } else {
      EXPECT_EQ(PartBytes(), fileBytes_.substr(0, part.Done())) << "what the part keeps is the file's start";
    }
    EXPECT_FALSE(part.Verify({}));

    // The next try, the server as it should be.
    server_.ClearFaults();
    server_.ClearRequests();
    const Found found = part.Inspect(true, {});
    EXPECT_EQ(found, c.resumeRefused ? Found::kNothing : Found::kPartial);
    const std::uint64_t from = part.Done();
    Run(part, FileUrl());
    EXPECT_EQ(PartRangesAsked(), std::vector<std::string>{from ? "bytes=" + std::to_string(from) + "-" : ""});
    EXPECT_TRUE(part.Verify({}));
    EXPECT_EQ(sandpiper::test::RunTool({"md5sum", Final().string()}).substr(0, 32), md5_);
  }
}

// A symbolic link where the part or the final file belongs (to a document elsewhere on the drive,
// to no file, or to a copy of the very file) is deleted, never followed: the part is made anew,
// no reply (206 after what the document holds, or 200) reaches what the link leads to, and the
// final name ends on a file of its own.
TEST_F(PartFileTest, ALinkWhereThePartOrTheFinalFileBelongsIsNeverWrittenThroughNorRenamed) {
  const std::filesystem::path document = machine_->DriveC() / "doc.txt";
  const std::filesystem::path copy = machine_->DriveC() / "copy.bin";
  const std::filesystem::path nowhere = machine_->DriveC() / "nowhere.bin";
  const std::string documentBytes = "a document of forty bytes, not the file";
  struct Case {
    const char* name;
    bool atPart;  // else at the final name
    std::filesystem::path target;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"part to a document, the server resumes", true, document, [] {}},
      {"part to a document, the server sends it whole", true, document,
       [this] { server_.SetFault(makerapi::Fault::kIgnoreRange, "/files/"); }},
      {"part to nothing", true, nowhere, [] {}},
      {"final name to a document", false, document, [] {}},
      {"final name to a copy of the file", false, copy, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Final());
    std::filesystem::remove(Part());
    std::filesystem::remove(nowhere);
    std::ofstream(document, std::ios::binary | std::ios::trunc) << documentBytes;
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << fileBytes_;
    server_.ClearFaults();
    server_.ClearRequests();
    std::filesystem::create_symlink(c.target, c.atPart ? Part() : Final());
    c.arrange();
    CPartFile part(kFinal, fileBytes_.size(), md5_);
    EXPECT_EQ(part.Inspect(true, {}), Found::kNothing);
    EXPECT_FALSE(std::filesystem::is_symlink(c.atPart ? Part() : Final()));
    const auto transfer = Run(part, FileUrl());
    EXPECT_EQ(transfer.status, 200);
    EXPECT_TRUE(part.Verify({}));
    EXPECT_FALSE(std::filesystem::is_symlink(Final()));
    EXPECT_FALSE(std::filesystem::exists(Part()));
    EXPECT_EQ(sandpiper::test::RunTool({"md5sum", Final().string()}).substr(0, 32), md5_);
    EXPECT_EQ(sandpiper::test::ReadFileBytes(document), documentBytes);
    EXPECT_EQ(sandpiper::test::ReadFileBytes(copy), fileBytes_);
    EXPECT_FALSE(std::filesystem::exists(nowhere));
  }
}

TEST_F(PartFileTest, ADigestMismatchDeletesThePartAndNothingGetsTheFinalName) {
  server_.SetFault(makerapi::Fault::kCorrupt, "/files/", 1);
  CPartFile part(kFinal, fileBytes_.size(), md5_);
  ASSERT_EQ(part.Inspect(true, {}), Found::kNothing);
  const auto transfer = Run(part, FileUrl());
  EXPECT_EQ(transfer.curlCode, 0);
  EXPECT_EQ(part.Done(), fileBytes_.size());
  EXPECT_FALSE(part.Verify({}));
  EXPECT_FALSE(std::filesystem::exists(Part()));
  EXPECT_FALSE(std::filesystem::exists(Final()));
}

TEST_F(PartFileTest, TheExistingFileTestKeepsOnlyWhatCanBeUsed) {
  struct Case {
    const char* name;
    std::string finalBytes;  // "-" none
    std::string partBytes;  // "-" none
    bool keepPartial;
    Found found;
    std::uint64_t done;
    bool finalAfter;  // the final file exists (and is the right one) afterwards
    std::string partAfter;  // "-" none
  };
  const std::string whole = fileBytes_;
  const std::string wrong = std::string(whole.size() - 1, 'x') + "y";
  const std::string half = whole.substr(0, 1000);
  const std::vector<Case> cases = {
      {"verified final", whole, "-", true, Found::kComplete, 0, true, "-"},
      {"final of the size, wrong digest", wrong, "-", true, Found::kNothing, 0, false, "-"},
      {"shorter final", half, "-", true, Found::kNothing, 0, false, "-"},
      {"longer final", whole + "z", "-", true, Found::kNothing, 0, false, "-"},
      {"shorter part", "-", half, true, Found::kPartial, 1000, false, half},
      {"shorter part, no resume", "-", half, false, Found::kNothing, 0, false, "-"},
      {"longer part", "-", whole + "z", true, Found::kNothing, 0, false, "-"},
      {"whole part, right digest", "-", whole, true, Found::kComplete, 0, true, "-"},
      {"whole part, wrong digest", "-", wrong, true, Found::kNothing, 0, false, "-"},
      {"verified final and a stale part", whole, half, true, Found::kComplete, 0, true, "-"},
      {"nothing", "-", "-", true, Found::kNothing, 0, false, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Final());
    std::filesystem::remove(Part());
    if (c.finalBytes != "-") std::ofstream(Final(), std::ios::binary) << c.finalBytes;
    if (c.partBytes != "-") WritePart(c.partBytes);
    CPartFile part(kFinal, whole.size(), md5_);
    EXPECT_EQ(part.Inspect(c.keepPartial, {}), c.found);
    EXPECT_EQ(part.Done(), c.done);
    EXPECT_EQ(std::filesystem::exists(Final()), c.finalAfter);
    if (c.finalAfter) {
      EXPECT_EQ(sandpiper::test::RunTool({"md5sum", Final().string()}).substr(0, 32), md5_);
    }
    EXPECT_EQ(std::filesystem::exists(Part()), c.partAfter != "-");
    if (c.partAfter != "-") {
      EXPECT_EQ(PartBytes(), c.partAfter);
    }
  }
  // A digest that is stopped leaves everything as it was.
  std::ofstream(Final(), std::ios::binary) << wrong;
  CPartFile part(kFinal, whole.size(), md5_);
  EXPECT_EQ(part.Inspect(true, [] { return false; }), Found::kCancelled);
  EXPECT_TRUE(std::filesystem::exists(Final()));
}

// A reply that goes on past the file's known size (the catalogue said less than the server
// sends) ends at its first chunk beyond it: the part never holds more than the size, from byte 0
// and after a resume.
TEST_F(PartFileTest, AReplyLongerThanTheSizeStopsBeforeGoingPastIt) {
  const std::uint64_t size = 1000;
  for (const std::size_t partBefore : {std::size_t{0}, std::size_t{400}}) {
    SCOPED_TRACE(partBefore);
    std::filesystem::remove(Part());
    if (partBefore) WritePart(fileBytes_.substr(0, partBefore));
    CPartFile part(kFinal, size, md5_);
    const part_download::STransfer result = Run(part, FileUrl());
    part.Close();
    EXPECT_TRUE(result.overran);
    EXPECT_NE(result.curlCode, 0);
    EXPECT_LE(part.Done(), size);
    const std::string held = PartBytes();
    EXPECT_LE(held.size(), size);
    EXPECT_EQ(held, fileBytes_.substr(0, held.size()));
    EXPECT_FALSE(part.Verify({}));
    EXPECT_FALSE(std::filesystem::exists(Final()));
  }
}

}  // namespace
