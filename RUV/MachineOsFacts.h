#pragma once
// What the choice of the best image asks of the running Windows. The system facts answer it
// (SystemFacts::MakeMachineOsFacts) once start-up installs them; until a source is installed the
// facts are unknown (empty texts and build 0), which earn an image no points.
#include <cstdint>
#include <memory>
#include <string>

class IMachineOsFacts {
 public:
  virtual ~IMachineOsFacts() = default;
  // The OS caption without its first "Microsoft" (" Windows 10 Pro"); "" when unknown.
  virtual std::wstring GetOsCaption() = 0;
  // The registry's "DisplayVersion" ("22H2"); "" when missing.
  virtual std::wstring GetDisplayVersion() = 0;
  // The build number; 0 when it cannot be read.
  virtual std::int64_t GetCurrentBuild() = 0;
};

namespace SystemImageCatalog {

// Installs the source of the machine's facts (null: none). Safe from any thread.
void SetMachineOsFacts(std::shared_ptr<IMachineOsFacts> facts);
// The installed source, or null.
std::shared_ptr<IMachineOsFacts> GetMachineOsFacts();

}  // namespace SystemImageCatalog
