// The GPU vendor readers against stand-in libraries of ours (standins/modules/gpu) that export the
// vendors' entry points and answer from scripts: the library search, the entry points a reader
// needs, the adapter walk and its fallbacks, and the release of each library.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RUV/HardwareMonitor.h"
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"
#include "platform/module/Module.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::TempMachine;

namespace {

namespace stdfs = std::filesystem;

// A built stand-in library.
stdfs::path GpuStandin(const std::string& file) { return platform::module::ModuleFolder() / file; }

// The machine ini that names the libraries: the Windows names and the host ones (empty: none, so
// the host's own driver libraries never answer here).
std::string GpuIni(const std::string& nvml, const std::string& adl) {
  return "[modules]\nnvml.dll=" + nvml + "\natiadlxx.dll=" + adl + "\nlibnvidia-ml.so.1=\nlibatiadlxx.so=\n";
}

// The stand-ins' record of calls, one entry per line.
std::vector<std::string> GpuCalls(const TempMachine& machine) {
  const stdfs::path file = machine.Root() / "gpu-calls.log";
  std::vector<std::string> lines;
  if (!stdfs::exists(file)) return lines;
  const std::string text = sandpiper::test::ReadFileBytes(file);
  // A trailing newline adds no empty entry, because `at` jumps to the end; a last line without a
  // newline is still kept, since `substr` takes the rest. For example, "a\nb\n" and "a\nb" both
  // give {"a", "b"}.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Looks the library up by its Windows name among the loaded modules. This shows whether a reader
// kept its library or released it.
bool GpuLibraryLoaded(const wchar_t* name) { return platform::GetModuleHandleW(name) != nullptr; }

// Each case reads twice through one reader. The expected calls show that init and shutdown happen
// once per reader, while count, handle and temperature repeat on every read.
TEST(NvmlReaderTest, ReadsTheFirstGpusTemperatureFromWhatTheLibraryAnswers) {
  const struct {
    const char* label;
    const char* library;
    const char* script;
    bool loads;
    bool reads;
    double temperature;
    std::vector<std::string> calls;  // for two reads
  } cases[] = {
      {"one GPU", "nvml_standin.dll", R"({"devices": [61]})", true, true, 61,
       {"nvml.init", "nvml.count", "nvml.handle\t0", "nvml.temperature\t0/0", "nvml.count", "nvml.handle\t0",
        "nvml.temperature\t0/0", "nvml.shutdown"}},
      {"two GPUs: the first is read", "nvml_standin.dll", R"({"devices": [64, 70]})", true, true, 64,
       {"nvml.init", "nvml.count", "nvml.handle\t0", "nvml.temperature\t0/0", "nvml.count", "nvml.handle\t0",
        "nvml.temperature\t0/0", "nvml.shutdown"}},
      {"a failing init: tried once, nothing read, no shut-down", "nvml_standin.dll",
       R"({"init": 3, "devices": [61]})", true, false, 0, {"nvml.init"}},
      {"no GPU", "nvml_standin.dll", R"({"devices": []})", true, false, 0,
       {"nvml.init", "nvml.count", "nvml.count", "nvml.shutdown"}},
      {"the temperature fails", "nvml_standin.dll", R"({"devices": [61], "temperature_result": 1})", true, false, 0,
       {"nvml.init", "nvml.count", "nvml.handle\t0", "nvml.temperature\t0/0", "nvml.count", "nvml.handle\t0",
        "nvml.temperature\t0/0", "nvml.shutdown"}},
      {"no temperature entry point", "nvml_notemp.dll", R"({"devices": [61]})", false, false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempMachine machine(GpuIni(GpuStandin(c.library).string(), ""));
    machine.WriteFile("nvml.json", c.script);
    {
      // The reader lives only in this block. Its destructor must run before the recorded calls and
      // the loaded state are checked below.
      NvmlReader reader;
      // Read is called before Available, and Available then reports `loads`, so the first Read
      // also loads the library.
      EXPECT_EQ(reader.Read(), c.reads);
      EXPECT_EQ(reader.Available(), c.loads);
      // In the case without a temperature entry point, the library is already unloaded after the
      // first Read and no call at all was recorded. A failing init leaves it loaded, but is not
      // tried again on the second Read.
      EXPECT_EQ(GpuLibraryLoaded(L"nvml.dll"), c.loads) << "released when it cannot serve";
      EXPECT_EQ(reader.Read(), c.reads);
      EXPECT_DOUBLE_EQ(reader.Temperature(), c.temperature);
    }
    // Shutdown is expected as the last call only where init succeeded, so a failed init is never
    // paired with a shutdown.
    EXPECT_EQ(GpuCalls(machine), c.calls);
    EXPECT_FALSE(GpuLibraryLoaded(L"nvml.dll")) << "freed with the reader";
  }
}

TEST(NvmlReaderTest, TheSearchListThenTheHostsLibrary) {
  const struct {
    const char* label;
    std::string ini;
    const char* placeAt;  // a Windows path the stand-in is copied to, or null
  } cases[] = {
      {"the system folder", "[modules]\nlibnvidia-ml.so.1=\n", "C:\\Windows\\System32\\nvml.dll"},
      {"ProgramW6432's NVSMI folder",
       "[modules]\nlibnvidia-ml.so.1=\n[environment]\nProgramFiles=\nProgramW6432=C:\\Program Files\n",
       "C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvml.dll"},
      {"ProgramFiles(x86)'s NVSMI folder",
       "[modules]\nlibnvidia-ml.so.1=\n[environment]\nProgramFiles(x86)=C:\\Program Files (x86)\n",
       "C:\\Program Files (x86)\\NVIDIA Corporation\\NVSMI\\nvml.dll"},
      {"the host's libnvidia-ml.so.1", "[modules]\nnvml.dll=\nlibnvidia-ml.so.1=" +
                                           GpuStandin("nvml_standin.dll").string() + "\n",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempMachine machine(c.ini);
    machine.WriteFile("nvml.json", R"({"devices": [58]})");
    if (c.placeAt) {
      // The Windows path is turned into the machine's host path. The copy then shows up under that
      // Windows name to the reader.
      const auto host = platform::fs::ToHostPath(platform::fs::HostNameToWide(c.placeAt));
      ASSERT_TRUE(host.has_value());
      stdfs::create_directories(host->parent_path());
      stdfs::copy_file(GpuStandin("nvml_standin.dll"), *host);
    }
    NvmlReader reader;
    EXPECT_TRUE(reader.Read());
    EXPECT_DOUBLE_EQ(reader.Temperature(), 58);
  }
  // None of them: unavailable, as on a machine without NVIDIA's driver.
  TempMachine machine(GpuIni("", ""));
  // With every name mapped to nothing, Load fails, and Read fails as well instead of reporting a
  // zero temperature.
  NvmlReader reader;
  EXPECT_FALSE(reader.Load());
  EXPECT_FALSE(reader.Read());
}

TEST(AdlReaderTest, WalksTheAmdAdaptersForActivityAndTemperature) {
  const struct {
    const char* label;
    const char* script;
    bool reads;
    double activity, temperature;
    std::vector<std::string> expectedCalls;  // in this order among the calls of the read
  } cases[] = {
      {"one adapter, Overdrive 5", R"({"adapters": [{"vendor": 1002, "od5_activity": 37, "od5_temperature": 55000}]})",
       true, 37, 55,
       {"adl.create\t1", "adl.count", "adl.info\t1572\t1572", "adl.active\t0", "adl.od5_activity\t0\t40",
        "adl.od5_temperature\t0\t0\t8"}},
      {"Overdrive N where 5 fails", R"({"adapters": [{"vendor": 1002, "odn_activity": 41, "odn_temperature": 56000}]})",
       true, 41, 56, {"adl.od5_activity\t0\t40", "adl.odn_activity\t0", "adl.od5_temperature\t0\t0\t8",
                      "adl.odn_temperature\t0\t1"}},
      {"the power-management log last", R"({"adapters": [{"vendor": 1002, "pmlog": {"8": 60, "19": 40}}]})", true, 40,
       60, {"adl.odn_temperature\t0\t1", "adl.pmlog\t0\t2052"}},
      {"implausible figures are passed over",
       R"({"adapters": [{"vendor": 1002, "od5_activity": 150, "odn_activity": 20, "od5_temperature": 135000,
                         "odn_temperature": 135000}]})",
       true, 20, 135, {"adl.odn_activity\t0", "adl.odn_temperature\t0\t1"}},
      {"another vendor's adapter is skipped; the UDID names AMD",
       R"({"adapters": [{"index": 0, "vendor": 4318, "od5_activity": 99, "od5_temperature": 99000},
                        {"index": 5, "vendor": 0, "udid": "PCI_VEN_1002&DEV_73BF&SUBSYS_0E3A1002",
                         "od5_activity": 12, "od5_temperature": 48000}]})",
       true, 12, 48, {"adl.info\t3144\t1572", "adl.active\t5", "adl.od5_activity\t5\t40"}},
      {"an inactive adapter does not end the walk",
       R"({"adapters": [{"vendor": 1002, "active": 0, "od5_activity": 30},
                        {"vendor": 1002, "od5_activity": 77, "od5_temperature": 50000}]})",
       true, 30, 50, {"adl.od5_activity\t0\t40", "adl.active\t1", "adl.od5_temperature\t1\t0\t8"}},
      {"activity alone is no reading", R"({"adapters": [{"vendor": 1002, "od5_activity": 30}]})", false, 30, 0, {}},
      {"no adapter", R"({"adapters": []})", false, 0, 0, {"adl.count"}},
      {"the adapter list fails", R"({"info_result": -1, "adapters": [{"vendor": 1002, "od5_activity": 30}]})", false, 0,
       0, {"adl.info\t1572\t1572"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempMachine machine(GpuIni("", GpuStandin("atiadlxx_standin.dll").string()));
    machine.WriteFile("adl.json", c.script);
    {
      AdlReader reader;
      EXPECT_EQ(reader.Read(), c.reads);
      // Available stays true even when Read fails: the reader keeps its library and context
      // whether or not an adapter gave figures.
      EXPECT_TRUE(reader.Available());
      EXPECT_DOUBLE_EQ(reader.Activity(), c.activity);
      EXPECT_DOUBLE_EQ(reader.Temperature(), c.temperature);
    }
    const std::vector<std::string> calls = GpuCalls(machine);
    // The expected calls must appear in order but need not be adjacent. Each one is searched from
    // the position of the previous match onward, and other calls may lie between them.
    std::size_t at = 0;
    for (const std::string& expected : c.expectedCalls) {
      while (at < calls.size() && calls[at] != expected) ++at;
      // Once one expected call is missing, `at` stays at the end. Every later expected call is
      // then reported too.
      EXPECT_LT(at, calls.size()) << "missing or out of order: " << expected;
    }
    // The other vendor's adapter is never asked for figures.
    if (std::string(c.label) == "another vendor's adapter is skipped; the UDID names AMD") {
      for (const std::string& call : calls) EXPECT_EQ(call.find("adl.od5_activity\t0"), std::string::npos) << call;
    }
    // Every case, the failing ones included, must end with the context destroyed and the library
    // unloaded once the reader is gone.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "adl.destroy") << "the context ends with the reader";
    EXPECT_FALSE(GpuLibraryLoaded(L"atiadlxx.dll"));
  }
}

TEST(AdlReaderTest, UnavailableWithoutAContextOrAnEntryPoint) {
  const struct {
    const char* label;
    const char* library;
    const char* script;
    std::vector<std::string> calls;
  } cases[] = {
      {"the context is refused", "atiadlxx_standin.dll", R"({"create": -5, "adapters": [{"vendor": 1002}]})",
       {"adl.create\t1"}},
      {"no adapter-info entry point", "atiadlxx_noinfo.dll", R"({"adapters": [{"vendor": 1002}]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempMachine machine(GpuIni("", GpuStandin(c.library).string()));
    machine.WriteFile("adl.json", c.script);
    // Load must fail and release the library at once in both ways. A refused context records only
    // its create call; a missing adapter-info entry point records no call, so no context is
    // created.
    AdlReader reader;
    EXPECT_FALSE(reader.Load());
    EXPECT_FALSE(reader.Available());
    EXPECT_FALSE(GpuLibraryLoaded(L"atiadlxx.dll")) << "released at once";
    EXPECT_EQ(GpuCalls(machine), c.calls);
  }
  // The host's library by its Linux name.
  TempMachine machine("[modules]\natiadlxx.dll=\nlibatiadlxx.so=" + GpuStandin("atiadlxx_standin.dll").string() + "\n");
  machine.WriteFile("adl.json", R"({"adapters": [{"vendor": 1002, "od5_activity": 5, "od5_temperature": 40000}]})");
  AdlReader reader;
  EXPECT_TRUE(reader.Read());
  EXPECT_DOUBLE_EQ(reader.Temperature(), 40);
}

}  // namespace
