#pragma once
// The mounted-image list that DISM keeps in the registry:
// HKLM\SOFTWARE\Microsoft\WIMMount\Mounted Images\<GUID> with "Mount Path", "Image Path"
// (REG_SZ, Windows paths), "Image Index", "Mount Mode" (0: read and write) and "Status"
// (0: ok) as REG_DWORD.
#include <optional>
#include <string>
#include <vector>

namespace dism_standin {

struct SMount {
  std::wstring key;  // the GUID sub key
  std::wstring mountPath;
  std::wstring imagePath;
  unsigned index = 0;
};

std::vector<SMount> ListMounts();
// The mount whose folder is `mountPath` (compared as the host folders they map to).
std::optional<SMount> FindMount(const std::wstring& mountPath);
// Adds an entry under a new GUID; false when the registry refuses.
bool AddMount(SMount& mount);
bool RemoveMount(const SMount& mount);

}  // namespace dism_standin
