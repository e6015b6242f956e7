/*
 * Reads the processor topology from sysfs and /proc/cpuinfo and builds both the sysinfo records
 * and the Windows GetLogicalProcessorInformation array. ReadLogicalProcessors lists the online ids
 * and gives each one a package, core and NUMA node. ReadProcessorPackages groups those records by
 * package and adds name, vendor, model and frequencies. entries groups the same records into core,
 * cache, package and node entries. Every call rereads the host files, so results reflect the
 * moment of the call.
 */
#include "platform/sysinfo/Processor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/host/HostFiles.h"

namespace platform::sysinfo {

namespace {

constexpr const char* kCpuFolder = "/sys/devices/system/cpu/";

// Strips spaces, tabs, CR and LF from both ends.
std::string trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Parses the whole trimmed text as an unsigned decimal: " 12\n" gives 12, while "12a", "-1" and ""
// give nothing.
std::optional<unsigned> number(std::string_view text) {
  const std::string t = trim(text);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return value;
}

// cpuPath(3, "/topology/core_id") gives /sys/devices/system/cpu/cpu3/topology/core_id.
std::string cpuPath(unsigned id, const std::string& rest) { return kCpuFolder + ("cpu" + std::to_string(id)) + rest; }

// The blocks of /proc/cpuinfo, one map of "key" -> "value" per logical processor.
std::vector<std::map<std::string, std::string>> cpuinfoBlocks() {
  std::vector<std::map<std::string, std::string>> blocks;
  const std::string text = host::ReadText("/proc/cpuinfo").value_or("");
  std::map<std::string, std::string> block;
  std::size_t at = 0;
  // at <= size lets a last line without a newline be read; at then passes size and the loop ends.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    const std::size_t colon = line.find(':');
    // A blank line ends a block, lines without a colon are ignored, and keys and values are
    // trimmed, so "model name\t: X" maps "model name" to "X". A missing file yields no blocks.
    if (trim(line).empty()) {
      if (!block.empty()) blocks.push_back(std::move(block));
      block.clear();
    } else if (colon != std::string_view::npos) {
      block[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    at = end + 1;
  }
  if (!block.empty()) blocks.push_back(std::move(block));
  return blocks;
}

// Returns the block whose "processor" field equals id, or nullptr when no block matches.
const std::map<std::string, std::string>* blockOf(const std::vector<std::map<std::string, std::string>>& blocks,
                                                  unsigned id) {
  for (const auto& b : blocks) {
    auto it = b.find("processor");
    if (it != b.end() && number(it->second) == id) return &b;
  }
  return nullptr;
}

std::optional<unsigned> field(const std::map<std::string, std::string>* block, const char* key) {
  if (!block) return std::nullopt;
  auto it = block->find(key);
  return it == block->end() ? std::nullopt : number(it->second);
}

std::string text(const std::map<std::string, std::string>* block, const char* key) {
  if (!block) return {};
  auto it = block->find(key);
  return it == block->end() ? std::string() : it->second;
}

// "cpu MHz" is a decimal fraction.
DWORD cpuinfoMHz(const std::map<std::string, std::string>* block) {
  const std::string t = text(block, "cpu MHz");
  if (t.empty()) return 0;
  char* end = nullptr;
  const double mhz = std::strtod(t.c_str(), &end);
  // Values not above zero, NaN and values over 1e7 give 0; others round to nearest, so "2893.437"
  // gives 2893.
  if (end == t.c_str() || !(mhz > 0) || mhz > 1e7) return 0;
  return static_cast<DWORD>(std::lround(mhz));
}

DWORD khzToMHz(const std::string& path) {
  auto khz = host::ReadNumber(path);
  if (!khz || *khz <= 0) return 0;
  // Rounds kHz to MHz: 3600000 gives 3600 and 2899500 gives 2900.
  return static_cast<DWORD>((*khz + 500) / 1000);
}

// Tries three sources in turn: the online list, then the cpu<N> folder names, then the cpuinfo
// "processor" fields. The first non-empty source wins, sorted and deduplicated.
std::vector<unsigned> onlineIds() {
  if (auto online = host::ReadAttribute(std::string(kCpuFolder) + "online")) {
    auto ids = ParseCpuList(*online);
    if (!ids.empty()) return ids;
  }
  std::vector<unsigned> ids;
  for (const auto& name : host::ListFolder(kCpuFolder).value_or(std::vector<std::string>{})) {
    // The size check plus number() reject folders such as "cpufreq", whose tail is not a number.
    if (name.size() > 3 && name.compare(0, 3, "cpu") == 0)
      if (auto n = number(name.substr(3))) ids.push_back(*n);
  }
  if (ids.empty()) {
    for (const auto& b : cpuinfoBlocks())
      if (auto n = field(&b, "processor")) ids.push_back(*n);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

std::vector<unsigned> ParseCpuList(const std::string& listText) {
  std::vector<unsigned> ids;
  const std::string t = trim(listText);
  if (t.empty()) return ids;
  std::size_t at = 0;
  // An empty part, such as after a trailing comma in "0-3,", fails number() and so empties the
  // whole result.
  while (at <= t.size()) {
    std::size_t end = t.find(',', at);
    if (end == std::string::npos) end = t.size();
    const std::string part = t.substr(at, end - at);
    const std::size_t dash = part.find('-');
    auto first = number(part.substr(0, dash));
    auto last = dash == std::string::npos ? first : number(part.substr(dash + 1));
    // A malformed part, a reversed range or a range spanning more than 4096 ids discards the whole
    // list, not only that part.
    if (!first || !last || *last < *first || *last - *first > 4096) return {};
    for (unsigned i = *first; i <= *last; ++i) ids.push_back(i);
    at = end + 1;
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<LogicalProcessor> ReadLogicalProcessors() {
  const auto blocks = cpuinfoBlocks();
  // Maps a cpu id to its node; emplace keeps the first node when an id is listed twice, and ids in
  // no node later fall back to node 0.
  std::map<unsigned, unsigned> nodeOf;
  for (const auto& name : host::ListFolder("/sys/devices/system/node").value_or(std::vector<std::string>{})) {
    if (name.size() <= 4 || name.compare(0, 4, "node") != 0) continue;
    auto node = number(name.substr(4));
    if (!node) continue;
    for (unsigned id : ParseCpuList(host::ReadAttribute("/sys/devices/system/node/" + name + "/cpulist").value_or("")))
      nodeOf.emplace(id, *node);
  }
  std::vector<LogicalProcessor> cpus;
  for (unsigned id : onlineIds()) {
    LogicalProcessor cpu;
    cpu.id = id;
    const auto* block = blockOf(blocks, id);
    auto package = host::ReadNumber(cpuPath(id, "/topology/physical_package_id"));
    auto core = host::ReadNumber(cpuPath(id, "/topology/core_id"));
    // sysfs topology comes first; a missing or negative value falls back to cpuinfo "physical id"
    // (default 0) and "core id" (default the cpu's own id, so each logical processor then counts
    // as its own core).
    if (package && *package >= 0)
      cpu.package = static_cast<unsigned>(*package);
    else
      cpu.package = field(block, "physical id").value_or(0);
    if (core && *core >= 0)
      cpu.core = static_cast<unsigned>(*core);
    else
      cpu.core = field(block, "core id").value_or(id);
    auto node = nodeOf.find(id);
    cpu.node = node == nodeOf.end() ? 0 : node->second;
    cpus.push_back(cpu);
  }
  return cpus;
}

std::vector<ProcessorPackage> ReadProcessorPackages() {
  const auto blocks = cpuinfoBlocks();
  // The map keys keep packages in ascending order, and ids arrive ascending from
  // ReadLogicalProcessors, so each package's logical list stays sorted.
  std::map<unsigned, ProcessorPackage> packages;
  std::map<unsigned, std::set<unsigned>> cores;
  for (const auto& cpu : ReadLogicalProcessors()) {
    ProcessorPackage& p = packages[cpu.package];
    p.package = cpu.package;
    p.logical.push_back(cpu.id);
    cores[cpu.package].insert(cpu.core);
  }
  std::vector<ProcessorPackage> out;
  for (auto& [id, p] : packages) {
    // Counts the distinct core ids within the package: 8 logical processors on core ids 0-3 give
    // 4.
    p.cores = static_cast<unsigned>(cores[id].size());
    const unsigned first = p.logical.front();
    const auto* block = blockOf(blocks, first);
    // Without a cpuinfo block for the first logical id, the first block present is used.
    if (!block && !blocks.empty()) block = &blocks.front();
    p.name = codepage::Utf8ToWideBytes(text(block, "model name"));
    p.vendor = codepage::Utf8ToWideBytes(text(block, "vendor_id"));
    p.family = field(block, "cpu family").value_or(0);
    p.model = field(block, "model").value_or(0);
    p.stepping = field(block, "stepping").value_or(0);
    // Nominal frequency tries base_frequency, then cpuinfo_max_freq, then "cpu MHz". Current
    // frequency tries scaling_cur_freq, then "cpu MHz", then the nominal value. All are read for
    // the package's first logical processor.
    p.nominalMHz = khzToMHz(cpuPath(first, "/cpufreq/base_frequency"));
    if (!p.nominalMHz) p.nominalMHz = khzToMHz(cpuPath(first, "/cpufreq/cpuinfo_max_freq"));
    if (!p.nominalMHz) p.nominalMHz = cpuinfoMHz(block);
    p.currentMHz = khzToMHz(cpuPath(first, "/cpufreq/scaling_cur_freq"));
    if (!p.currentMHz) p.currentMHz = cpuinfoMHz(block);
    if (!p.currentMHz) p.currentMHz = p.nominalMHz;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace platform::sysinfo

namespace platform {

namespace {

// Ids of 64 and above are dropped, so a mask covers only processors 0-63; ids {0, 2} give 0b101.
ULONG_PTR maskOf(const std::vector<unsigned>& ids) {
  ULONG_PTR mask = 0;
  for (unsigned id : ids)
    if (id < 64) mask |= ULONG_PTR{1} << id;
  return mask;
}

// "32K", "1024K", "8M", "512" (bytes).
DWORD cacheSize(const std::string& text) {
  if (text.empty()) return 0;
  std::string digits = text;
  DWORD unit = 1;
  if (digits.back() == 'K') unit = 1024, digits.pop_back();
  else if (digits.back() == 'M') unit = 1024 * 1024, digits.pop_back();
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n * unit > 0xFFFFFFFFull) return 0;
  return static_cast<DWORD>(n * unit);
}

std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries() {
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> out;
  const auto cpus = sysinfo::ReadLogicalProcessors();
  auto blank = [] {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION e;
    std::memset(&e, 0, sizeof e);
    return e;
  };

  // Cores are keyed by (package, core) because the same core id repeats in each package.
  std::map<std::pair<unsigned, unsigned>, std::vector<unsigned>> cores;
  std::map<unsigned, std::vector<unsigned>> packages, nodes;
  for (const auto& c : cpus) {
    cores[{c.package, c.core}].push_back(c.id);
    packages[c.package].push_back(c.id);
    nodes[c.node].push_back(c.id);
  }
  for (const auto& [key, ids] : cores) {
    auto e = blank();
    e.ProcessorMask = maskOf(ids);
    e.Relationship = RelationProcessorCore;
    e.ProcessorCore.Flags = ids.size() > 1 ? 1 : 0;
    out.push_back(e);
  }

  // Every cache once, however many processors share it.
  std::set<std::tuple<unsigned, std::string, std::string>> seen;
  for (const auto& c : cpus) {
    const std::string folder = "/sys/devices/system/cpu/cpu" + std::to_string(c.id) + "/cache";
    for (const auto& index : host::ListFolder(folder).value_or(std::vector<std::string>{})) {
      if (index.compare(0, 5, "index") != 0) continue;
      const std::string base = folder + "/" + index + "/";
      auto level = host::ReadNumber(base + "level");
      const std::string type = host::ReadAttribute(base + "type").value_or("");
      // Without a shared_cpu_list, the cache counts as private to this processor.
      const std::string shared = host::ReadAttribute(base + "shared_cpu_list").value_or(std::to_string(c.id));
      if (!level || *level <= 0 || *level > 255) continue;
      // A cache is identified by level, type text and shared list, so an L2 that cpu0 and cpu1
      // both list with shared list "0-1" is emitted once.
      if (!seen.insert({static_cast<unsigned>(*level), type, shared}).second) continue;
      auto e = blank();
      auto ids = sysinfo::ParseCpuList(shared);
      e.ProcessorMask = maskOf(ids.empty() ? std::vector<unsigned>{c.id} : ids);
      e.Relationship = RelationCache;
      e.Cache.Level = static_cast<BYTE>(*level);
      // Associativity and line size are clamped to their field widths, and missing values give 0.
      e.Cache.Associativity = static_cast<BYTE>(std::clamp<std::int64_t>(
          host::ReadNumber(base + "ways_of_associativity").value_or(0), 0, 255));
      e.Cache.LineSize = static_cast<WORD>(std::clamp<std::int64_t>(
          host::ReadNumber(base + "coherency_line_size").value_or(0), 0, 0xFFFF));
      e.Cache.Size = cacheSize(host::ReadAttribute(base + "size").value_or(""));
      // Any type other than Data or Instruction, including "Unified" or a missing file, is
      // recorded as unified.
      e.Cache.Type = type == "Data" ? CacheData : type == "Instruction" ? CacheInstruction : CacheUnified;
      out.push_back(e);
    }
  }

  for (const auto& [id, ids] : packages) {
    auto e = blank();
    e.ProcessorMask = maskOf(ids);
    e.Relationship = RelationProcessorPackage;
    out.push_back(e);
  }
  for (const auto& [node, ids] : nodes) {
    auto e = blank();
    e.ProcessorMask = maskOf(ids);
    e.Relationship = RelationNumaNode;
    e.NumaNode.NodeNumber = node;
    out.push_back(e);
  }
  return out;
}

}  // namespace

// Builds the full array on each call, needing count * 32 bytes. The topology is reread between a
// sizing call and a filling call, so the second call can still fail if the entry count grew.
BOOL GetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer, DWORD* length) {
  if (!length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto all = entries();
  const DWORD needed = static_cast<DWORD>(all.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  if (!buffer || *length < needed) {
    *length = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, all.data(), needed);
  *length = needed;
  return TRUE;
}

}  // namespace platform
