/*
 * Tests the module loader layer through its LoadLibraryW, LoadLibraryExW, GetModuleHandleW,
 * GetProcAddress, GetModuleFileNameW and FreeLibrary entry points, using two small built shared
 * libraries copied into a temporary machine. Most tests run in a fixture whose machine.ini points
 * the modules folder at "mods" under the machine root. Place copies a built library to a chosen
 * path before a test loads it. Each test frees every reference it takes, and TearDown checks that
 * the listed names are no longer loaded. The last tests cover the default modules folder and
 * FindHostLibrary, which resolves host libraries from machine.ini first and then from the loader's
 * folders.
 */
#include "platform/module/Module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/PathMap.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::TempMachine;

namespace {

namespace stdfs = std::filesystem;

// Folder holding the built TestModule.dll and OtherModule.dll that Place copies from.
const stdfs::path kBuilt = SANDPIPER_TEST_MODULES_DIR;

using IntFn = int (*)();

// A machine whose modules folder is "mods" in the machine root.
class ModuleTest : public ::testing::Test {
 protected:
  // The modules folder must exist before any test places files in it; machine.ini is written with
  // the folder setting and the empty extraIni_.
  void SetUp() override {
    stdfs::create_directories(Mods());
    machine_.WriteIni("[modules]\nfolder=mods\n" + extraIni_);
  }
  // A module name still resolving here means some test took more references than it freed, which
  // would leak a loaded module and its counter into later tests.
  void TearDown() override {
    // Every test frees what it loads: nothing stays loaded for the next one.
    for (const wchar_t* name : {L"TestModule.dll", L"OtherModule.dll", L"adv.dll", L"Alias.dll", L"Order.dll"})
      EXPECT_EQ(GetModuleHandleW(name), nullptr) << "left loaded: " << fs::WideToHostName(name);
  }

  stdfs::path Mods() const { return machine_.Root() / "mods"; }
  // Copies a built module (TestModule or OtherModule) to a file; returns its host path.
  stdfs::path Place(const std::string& built, const stdfs::path& to) {
    stdfs::create_directories(to.parent_path());
    stdfs::copy_file(kBuilt / (built + ".dll"), to, stdfs::copy_options::overwrite_existing);
    return to;
  }
  // Prepends the folder line to every write, so a test that adds per-name settings still keeps
  // "mods" as its modules folder.
  void Ini(const std::string& extra) { machine_.WriteIni("[modules]\nfolder=mods\n" + extra); }

  // Returns -1 when the export is missing; TestModuleBump counts up from 1, so -1 never matches an
  // expected count.
  static int Call(HMODULE module, const char* name) {
    auto fn = reinterpret_cast<IntFn>(GetProcAddress(module, name));
    return fn ? fn() : -1;
  }
  // An empty string means GetModuleFileNameW failed, which makes a path comparison fail visibly.
  static std::wstring FileOf(HMODULE module) {
    wchar_t buf[MAX_PATH] = {};
    return GetModuleFileNameW(module, buf, MAX_PATH) ? std::wstring(buf) : std::wstring();
  }

  // Each test gets its own machine root, so placed files and machine.ini settings do not carry
  // over between tests.
  TempMachine machine_;
  std::string extraIni_;
};

// Three loads below take three references (the bare name, the host path and the upper-cased name);
// GetModuleHandleW takes none, so exactly three FreeLibrary calls unload it.
TEST_F(ModuleTest, ReferencesAreCountedAndTheLastFreeUnloads) {
  auto file = Place("TestModule", Mods() / "TestModule.dll");
  // A bare name with no extension gets ".dll" added and is found in the modules folder.
  HMODULE first = LoadLibraryW(L"TestModule");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Call(first, "TestModuleBump"), 1);
  EXPECT_EQ(Call(first, "TestModuleBump"), 2);

  // The same file by its host path and by a differently cased name: the same module.
  EXPECT_EQ(LoadLibraryW(fs::HostPathText(file).c_str()), first);
  // References now stand at three, and the counter at 3 after the next bump shows that the second
  // and third loads reused the module instead of loading a copy.
  EXPECT_EQ(LoadLibraryW(L"TESTMODULE.DLL"), first);
  EXPECT_EQ(GetModuleHandleW(L"testmodule"), first);
  EXPECT_EQ(Call(first, "TestModuleBump"), 3);

  // Two frees drop the count from 3 to 1; the bump returning 4 proves the module and its static
  // counter survived.
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(Call(first, "TestModuleBump"), 4) << "still loaded with one reference";
  EXPECT_TRUE(FreeLibrary(first));

  // Gone: every use of the handle is an error, never a call into the loader.
  EXPECT_EQ(GetProcAddress(first, "TestModuleBump"), nullptr);
  // Each failure on the stale handle sets ERROR_MOD_NOT_FOUND, so a stale handle reads like an
  // unknown one.
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  wchar_t buf[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(first, buf, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleW(L"TestModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // Loaded afresh: a new handle (values are never reused) and a new counter.
  HMODULE again = LoadLibraryW(L"TestModule.dll");
  // TestModule's counter back at 1 is what tells a real unload from a dropped reference.
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, first);
  EXPECT_EQ(Call(again, "TestModuleBump"), 1);
  EXPECT_EQ(GetProcAddress(first, "TestModuleBump"), nullptr);
  EXPECT_TRUE(FreeLibrary(again));
}

// A stack address, a small integer and another arbitrary value: none was returned by a load, so
// each call must fail with ERROR_MOD_NOT_FOUND.
TEST_F(ModuleTest, BadHandlesAreErrors) {
  int local = 0;
  const HMODULE bogus[] = {reinterpret_cast<HMODULE>(&local), reinterpret_cast<HMODULE>(std::uintptr_t{0x1234}),
                           reinterpret_cast<HMODULE>(std::uintptr_t{0x10010000})};
  wchar_t buf[MAX_PATH];
  for (HMODULE h : bogus) {
    EXPECT_FALSE(FreeLibrary(h));
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(h, "TestModuleBump"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetModuleFileNameW(h, buf, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  }
  // A null handle is reported as ERROR_INVALID_HANDLE, not as an unknown module.
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// GetProcAddress resolves only names the given module exports itself, never symbols the host
// loader could find elsewhere.
TEST_F(ModuleTest, ExportsAreTheModulesOwn) {
  Place("TestModule", Mods() / "TestModule.dll");
  Place("OtherModule", Mods() / "OtherModule.dll");
  HMODULE test = LoadLibraryW(L"TestModule");
  HMODULE other = LoadLibraryW(L"OtherModule");
  ASSERT_NE(test, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(test, other);
  EXPECT_EQ(Call(other, "OtherModuleValue"), 42);

  struct Miss {
    HMODULE module;
    const char* name;
  };
  // Every miss, whatever its cause, must report ERROR_PROC_NOT_FOUND.
  const Miss misses[] = {
      {test, "OtherModuleValue"},                           // another module's export
      {test, "malloc"},                                     // found by the loader in a dependency
      {test, "NoSuchExport"},
      {test, reinterpret_cast<const char*>(std::uintptr_t{1})},  // an ordinal
      {test, nullptr},
      {nullptr, "TestModuleBump"},                          // the program does not export it
  };
  for (const auto& m : misses) {
    // Cleared first so the check proves that this call set the error.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(m.module, m.name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  }
  EXPECT_TRUE(FreeLibrary(test));
  EXPECT_TRUE(FreeLibrary(other));
}

// Each case is loaded with LoadLibraryExW and, when it loads, the file it came from is compared
// and the reference is freed at once, so later cases start with nothing loaded.
TEST_F(ModuleTest, NamesFollowTheSearchAndTheExtensionRule) {
  Place("TestModule", Mods() / "TestModule.dll");
  Place("TestModule", Mods() / "QdHotPlug.node");
  Place("OtherModule", machine_.Root() / "elsewhere" / "libother.so");
  Place("OtherModule", machine_.DriveC() / "Windows" / "System32" / "Order.dll");
  Place("TestModule", Mods() / "Order.dll");
  Place("TestModule", machine_.DriveC() / "Windows" / "System32" / "SysOnly.dll");
  // Starts like an executable image but cannot be loaded, which must give ERROR_BAD_EXE_FORMAT
  // rather than ERROR_MOD_NOT_FOUND.
  machine_.WriteFile("mods/Broken.dll", "MZ this is no shared library");
  // Alias maps to a file outside the modules folder, Gone has an empty value, and Missing names a
  // file that does not exist.
  Ini("Alias.dll=elsewhere/libother.so\nGone.dll=\nMissing.dll=elsewhere/nothing.so\n");

  struct Case {
    const wchar_t* name;
    DWORD flags;
    DWORD error;              // 0: loads
    std::string file;         // the host file below the machine root it loads
  };
  // Expected files are paths below the machine root, so files placed under DriveC() appear here
  // under drives/C.
  const Case cases[] = {
      {L"TestModule", 0, 0, "mods/TestModule.dll"},
      {L"testmodule.DLL", 0, 0, "mods/TestModule.dll"},
      {L"QdHotPlug.node.", 0, 0, "mods/QdHotPlug.node"},  // a trailing dot: no extension added
      {L"QdHotPlug.node", 0, 0, "mods/QdHotPlug.node"},
      {L"QdHotPlug", 0, ERROR_MOD_NOT_FOUND, ""},          // looks for QdHotPlug.dll
      {L"Alias", 0, 0, "elsewhere/libother.so"},           // the per-name setting
      {L"Gone", 0, ERROR_MOD_NOT_FOUND, ""},               // an empty setting: no such module
      {L"Missing.dll", 0, ERROR_MOD_NOT_FOUND, ""},        // a setting naming no file is final
      {L"Order.dll", 0, 0, "mods/Order.dll"},              // the modules folder before System32
      {L"Order.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, 0, "drives/C/Windows/System32/Order.dll"},
      {L"SysOnly", 0, 0, "drives/C/Windows/System32/SysOnly.dll"},
      {L"SysOnly", LOAD_LIBRARY_SEARCH_APPLICATION_DIR, ERROR_MOD_NOT_FOUND, ""},
      {L"SysOnly", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, 0, "drives/C/Windows/System32/SysOnly.dll"},
      {L"TestModule", LOAD_LIBRARY_SEARCH_SYSTEM32, ERROR_MOD_NOT_FOUND, ""},
      {L"C:\\Windows\\System32\\order", 0, 0, "drives/C/Windows/System32/Order.dll"},
      {L"Broken.dll", 0, ERROR_BAD_EXE_FORMAT, ""},
      {L"NoSuchModule", 0, ERROR_MOD_NOT_FOUND, ""},
      {L"", 0, ERROR_MOD_NOT_FOUND, ""},
      {L"TestModule", LOAD_LIBRARY_AS_DATAFILE, ERROR_INVALID_PARAMETER, ""},
      {L"TestModule", DONT_RESOLVE_DLL_REFERENCES, ERROR_INVALID_PARAMETER, ""},
      {L"TestModule", LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_SYSTEM32, ERROR_INVALID_PARAMETER, ""},
      {L"TestModule", LOAD_WITH_ALTERED_SEARCH_PATH, 0, "mods/TestModule.dll"},
  };
  for (const auto& c : cases) {
    const std::string what = fs::WideToHostName(c.name) + " flags " + std::to_string(c.flags);
    // Cleared so that a case expecting an error checks a value this call set.
    SetLastError(0);
    HMODULE h = LoadLibraryExW(c.name, nullptr, c.flags);
    if (c.error) {
      EXPECT_EQ(h, nullptr) << what;
      EXPECT_EQ(GetLastError(), c.error) << what;
      continue;
    }
    ASSERT_NE(h, nullptr) << what;
    // GetModuleFileNameW reports the Windows form of the host file, so the expected host path is
    // converted the same way before comparing.
    EXPECT_EQ(FileOf(h), fs::ToWindowsPath(machine_.Root() / c.file)) << what;
    EXPECT_TRUE(FreeLibrary(h)) << what;
  }
  // A null name is refused as a bad parameter, unlike the empty name above, which is searched for
  // and not found.
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  int dummy = 0;
  // The second argument must be null; any other value is refused.
  EXPECT_EQ(LoadLibraryExW(L"TestModule", &dummy, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A module answers to its full path, its file name with or without extension in any case, and for
// an aliased name both the alias and the file it maps to.
TEST_F(ModuleTest, AModuleIsKnownByTheNamesItWasLoadedUnder) {
  Place("TestModule", machine_.DriveC() / "Program Files" / "Sandpiper" / "adv.dll");
  Place("OtherModule", machine_.Root() / "elsewhere" / "libother.so");
  Ini("Alias.dll=elsewhere/libother.so\n");

  // Loaded by full path from Program Files, outside the modules folder; the bare-name load that
  // follows takes a second reference.
  HMODULE adv = LoadLibraryW(L"C:\\Program Files\\Sandpiper\\adv.dll");
  ASSERT_NE(adv, nullptr);
  EXPECT_EQ(FileOf(adv), L"C:\\Program Files\\Sandpiper\\adv.dll");
  // A bare name finds the loaded module before any search (the modules folder has no adv.dll).
  EXPECT_EQ(LoadLibraryW(L"ADV"), adv);
  EXPECT_EQ(GetModuleHandleW(L"adv.dll"), adv);
  // Path matching ignores case and a missing ".dll", but the folder must match.
  EXPECT_EQ(GetModuleHandleW(L"c:\\program files\\SANDPIPER\\adv"), adv);
  // Same file name in another folder: not this module.
  EXPECT_EQ(GetModuleHandleW(L"C:\\Program Files\\adv.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  HMODULE alias = LoadLibraryW(L"Alias.dll");
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(GetModuleHandleW(L"alias"), alias);
  // The host file's name and host path both find the alias's module.
  EXPECT_EQ(GetModuleHandleW(L"libother.so"), alias);
  EXPECT_EQ(GetModuleHandleW(fs::HostPathText(machine_.Root() / "elsewhere/libother.so").c_str()), alias);
  // The module is known by its alias and its file, not by the name of the library it was copied
  // from.
  EXPECT_EQ(GetModuleHandleW(L"OtherModule"), nullptr);

  // The alias had one reference, so one free unloads it and its names stop resolving.
  EXPECT_TRUE(FreeLibrary(alias));
  EXPECT_EQ(GetModuleHandleW(L"alias"), nullptr);
  // adv was loaded twice (full path, then "ADV"), so it stays loaded until the second free.
  EXPECT_TRUE(FreeLibrary(adv));
  EXPECT_EQ(GetModuleHandleW(L"adv"), adv) << "one reference left";
  EXPECT_TRUE(FreeLibrary(adv));
}

// GetModuleHandleW(nullptr) returns the program's own handle, whose file is the running test
// executable as reported by /proc/self/exe.
TEST_F(ModuleTest, TheProgramIsAModule) {
  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  // A null handle in GetModuleFileNameW means the program, as the handle from
  // GetModuleHandleW(nullptr) does.
  EXPECT_EQ(FileOf(program), FileOf(nullptr));
  EXPECT_EQ(FileOf(program), fs::ToWindowsPath(stdfs::read_symlink("/proc/self/exe")));
  EXPECT_EQ(GetModuleHandleW(fs::HostPathText(stdfs::read_symlink("/proc/self/exe")).c_str()), program);
  // The program's file has no extension: a trailing dot names it without one.
  EXPECT_EQ(GetModuleHandleW(L"test_platform_module."), program);
  // Freeing the program succeeds but never unloads it; the handle and its file stay the same
  // afterwards.
  EXPECT_TRUE(FreeLibrary(program));
  EXPECT_EQ(GetModuleHandleW(nullptr), program);
  EXPECT_EQ(FileOf(program), FileOf(nullptr));
}

// Without a program path in machine.ini the program's file is the running executable; a [program]
// Path setting replaces it.
TEST(Module, ProgramPathFromTheHostOrMachineIni) {
  TempMachine m;
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::wstring(buf), fs::ToWindowsPath(std::filesystem::read_symlink("/proc/self/exe")));
  // "C:\app\x.exe" is 12 characters, so the full call returns 12 without the terminator.
  m.WriteIni("[program]\nPath=C:\\app\\x.exe\n");
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, MAX_PATH), 12u);
  EXPECT_STREQ(buf, L"C:\\app\\x.exe");
  // With room for 5 characters the result is cut to 4 plus the terminator ("C:\a"), the return is
  // the buffer size 5, and ERROR_INSUFFICIENT_BUFFER is set.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(buf, L"C:\\a");
  // The program's name is matched case-insensitively against the file name from the setting, not
  // the host executable's.
  EXPECT_EQ(GetModuleHandleW(L"X.EXE"), GetModuleHandleW(nullptr));
}

// Four threads each load and free a module 100 times; even-numbered threads use OtherModule and
// odd-numbered threads use TestModule, so both modules are loaded and unloaded concurrently.
TEST_F(ModuleTest, LoadsAndFreesFromManyThreads) {
  Place("TestModule", Mods() / "TestModule.dll");
  Place("OtherModule", Mods() / "OtherModule.dll");
  constexpr int kThreads = 4, kRounds = 100;
  // One failure slot per thread, so threads never write the same element, and the final compare
  // shows which thread failed.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([i, &failures] {
      // Only OtherModule's export is called: it keeps no state that threads would share.
      const wchar_t* name = i % 2 ? L"TestModule" : L"OtherModule";
      for (int r = 0; r < kRounds; ++r) {
        HMODULE h = LoadLibraryW(name);
        // The Call branch runs only when i is even, so TestModuleBump is looked up by the odd
        // threads but never called.
        bool ok = h && (i % 2 ? GetProcAddress(h, "TestModuleBump") != nullptr : Call(h, "OtherModuleValue") == 42);
        if (!ok || !FreeLibrary(h)) ++failures[i];
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

// With no folder setting, ModuleFolder falls back to the build's standins/modules directory; a
// setting with an absolute path is used as it stands.
TEST(ModuleSearch, TheDefaultFolderIsTheBuildsStandinModules) {
  TempMachine m;
  EXPECT_EQ(module::ModuleFolder(), stdfs::path(SANDPIPER_TEST_BUILD_DIR) / "standins" / "modules");
  m.WriteIni("[modules]\nfolder=/opt/modules\n");
  EXPECT_EQ(module::ModuleFolder(), stdfs::path("/opt/modules"));
}

}  // namespace

namespace {

// FindHostLibrary takes only a bare file name; empty names, names with directory parts and
// absolute paths all return nothing.
TEST(HostLibrarySearch, MachineIniFirstThenTheLoadersFolders) {
  TempMachine m;
  // A host library of the loader's folders (zlib is a dependency of the program).
  const auto zlib = module::FindHostLibrary("libz.so.1");
  ASSERT_TRUE(zlib.has_value());
  EXPECT_TRUE(stdfs::is_regular_file(*zlib));
  EXPECT_EQ(zlib->filename(), "libz.so.1");
  // The first name is not expected to exist anywhere; the others are refused for their form even
  // though libz.so.1 itself is found above.
  for (const char* none : {"libsandpiper-none.so.1", "", "../libz.so.1", "/usr/lib/libz.so.1"})
    EXPECT_FALSE(module::FindHostLibrary(none).has_value()) << none;
  // machine.ini names the file, or says there is none.
  m.WriteIni("[modules]\nlibz.so.1=\nLibVendor.so.1=" + (kBuilt / "TestModule.dll").string() + "\n");
  // An empty setting says there is no such library, even though the loader's folders hold one.
  EXPECT_FALSE(module::FindHostLibrary("libz.so.1").has_value());
  // Queried in lower case against the "LibVendor.so.1" key, so setting names match without regard
  // to case.
  const auto vendor = module::FindHostLibrary("libvendor.so.1");
  ASSERT_TRUE(vendor.has_value());
  EXPECT_EQ(*vendor, kBuilt / "TestModule.dll");
  HMODULE loaded = LoadLibraryW(fs::HostPathText(*vendor).c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(GetProcAddress(loaded, "TestModuleBump"), nullptr);
  EXPECT_TRUE(FreeLibrary(loaded));
}

}  // namespace
