// The code-trust check: a detached signature beside the file, verified with the key of the
// certificate [maker] ToolSigningCert names. Signatures are made with the openssl tool.
#include "platform/process/WinTrust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/Machine.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

using sandpiper::test::TempMachine;

// Truncates any earlier content and writes in binary mode, so the file on disk holds exactly
// `bytes`. The cases use it both to recreate tool.exe and to overwrite the signature with empty or
// junk bytes.
void WriteTrustFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// openssl dgst -sha256 -sign: the signature the maker ships as "<file>.sig".
void SignWithOpenssl(const std::filesystem::path& key, const std::filesystem::path& file,
                     const std::filesystem::path& signature) {
  // Starts at -1, so the assertion below passes only if RunTool stores an exit code of 0; on
  // failure the tool's output is printed.
  int code = -1;
  const std::string out = sandpiper::test::RunTool(
      {"openssl", "dgst", "-sha256", "-sign", key.string(), "-out", signature.string(), file.string()}, {}, &code);
  // An ASSERT inside a void helper returns only from this helper. The calling case still goes on
  // to the verdict check.
  ASSERT_EQ(code, 0) << out;
}

class WinTrustTest : public ::testing::Test {
 protected:
  // Makes two certificate/key sets under the temporary root and points the maker's ToolSigningCert
  // setting at the maker's certificate. No signature is written here; each test signs tool.exe
  // itself.
  void SetUp() override {
    maker = makerapi::MakeSelfSignedCertificate(machine.Root() / "maker");
    other = makerapi::MakeSelfSignedCertificate(machine.Root() / "other");
    platform::Machine::Set(L"maker", L"ToolSigningCert", maker.serverCertificate.wstring());
    // 200000 'x' bytes plus "end" gives a 200003-byte file. The verdict loop rewrites this same
    // content before every case.
    WriteTrustFile(machine.DriveC() / "tool.exe", std::string(200000, 'x') + "end");
  }

 public:
  TempMachine machine;
  makerapi::SCertificateFiles maker, other;
};

TEST_F(WinTrustTest, VerdictTable) {
  const auto file = machine.DriveC() / "tool.exe";
  const auto sig = machine.DriveC() / "tool.exe.sig";
  struct Case {
    const char* name;
    // A plain function pointer, so each lambda in the table must capture nothing and reaches the
    // fixture only through its parameter.
    void (*prepare)(WinTrustTest&);
    LONG expected;
  } cases[] = {
      {"signed by the maker", [](WinTrustTest&) {}, ERROR_SUCCESS},
      {"unsigned", [](WinTrustTest& t) { std::filesystem::remove(t.machine.DriveC() / "tool.exe.sig"); },
       TRUST_E_NOSIGNATURE},
      {"empty signature", [](WinTrustTest& t) { WriteTrustFile(t.machine.DriveC() / "tool.exe.sig", ""); },
       TRUST_E_NOSIGNATURE},
      {"signed by another key",
       [](WinTrustTest& t) {
         // Overwrites the maker's signature made at the top of the loop. The result is a
         // well-formed signature that does not match the configured maker certificate.
         SignWithOpenssl(t.other.serverKey, t.machine.DriveC() / "tool.exe", t.machine.DriveC() / "tool.exe.sig");
       },
       TRUST_E_BAD_DIGEST},
      {"changed after signing",
       [](WinTrustTest& t) {
         // The temporary stream appends one byte and flushes when it is destroyed at the end of
         // the statement. This happens after signing, so the digest no longer matches.
         std::ofstream(t.machine.DriveC() / "tool.exe", std::ios::binary | std::ios::app) << "!";
       },
       TRUST_E_BAD_DIGEST},
      {"garbage signature", [](WinTrustTest& t) { WriteTrustFile(t.machine.DriveC() / "tool.exe.sig", "abc"); },
       TRUST_E_BAD_DIGEST},
      {"no certificate configured", [](WinTrustTest&) { platform::Machine::Erase(L"maker", L"ToolSigningCert"); },
       TRUST_E_SUBJECT_NOT_TRUSTED},
      {"certificate missing",
       [](WinTrustTest&) { platform::Machine::Set(L"maker", L"ToolSigningCert", L"/nonexistent/cert.pem"); },
       TRUST_E_SUBJECT_NOT_TRUSTED},
      {"the key file instead of a certificate",
       [](WinTrustTest& t) { platform::Machine::Set(L"maker", L"ToolSigningCert", t.maker.serverKey.wstring()); },
       TRUST_E_SUBJECT_NOT_TRUSTED},
      {"file missing", [](WinTrustTest& t) { std::filesystem::remove(t.machine.DriveC() / "tool.exe"); },
       static_cast<LONG>(0x80070002u)},
  };
  // Earlier cases remove files and erase or change the setting. Each iteration therefore restores
  // the setting, the file content and a fresh maker signature before `prepare` breaks one thing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Machine::Set(L"maker", L"ToolSigningCert", maker.serverCertificate.wstring());
    WriteTrustFile(file, std::string(200000, 'x') + "end");
    SignWithOpenssl(maker.serverKey, file, sig);
    c.prepare(*this);
    // The check is given the in-machine path C:\tool.exe, which is the same file as
    // machine.DriveC() / "tool.exe" written above.
    EXPECT_EQ(platform::VerifyFileTrust(L"C:\\tool.exe"), c.expected);
  }
}

TEST_F(WinTrustTest, RecordChecks) {
  SignWithOpenssl(maker.serverKey, machine.DriveC() / "tool.exe", machine.DriveC() / "tool.exe.sig");
  // Fields in order: record size, path, no open handle, no known subject.
  WINTRUST_FILE_INFO file{sizeof(WINTRUST_FILE_INFO), L"C:\\tool.exe", nullptr, nullptr};
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  EXPECT_EQ(platform::WinVerifyTrust(nullptr, &action, &data), ERROR_SUCCESS);
  GUID otherAction = action;
  // Flipping the lowest bit of Data1 gives a GUID that differs from the generic verify action in a
  // single bit.
  otherAction.Data1 ^= 1;
  EXPECT_EQ(platform::WinVerifyTrust(nullptr, &otherAction, &data), TRUST_E_PROVIDER_UNKNOWN);
  data.dwUnionChoice = 2;  // a catalogue member
  EXPECT_EQ(platform::WinVerifyTrust(nullptr, &action, &data), TRUST_E_SUBJECT_FORM_UNKNOWN);
  data.dwUnionChoice = WTD_CHOICE_FILE;
  // A record size of 4 is far below sizeof(WINTRUST_DATA), so the record is rejected before the
  // file is looked at.
  data.cbStruct = 4;
  EXPECT_EQ(platform::WinVerifyTrust(nullptr, &action, &data), TRUST_E_INVALIDARG);
  // A null data pointer gets the same invalid-argument verdict as the undersized record.
  EXPECT_EQ(platform::WinVerifyTrust(nullptr, &action, nullptr), TRUST_E_INVALIDARG);
}

}  // namespace
