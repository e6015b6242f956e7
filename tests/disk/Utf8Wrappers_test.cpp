// The UTF-8 form of the device registry property call: text comes back as UTF-8, the wide
// call's errors and sizes are kept, and a text that does not fit as UTF-8 fails.
#include <gtest/gtest.h>

#include <cstring>

#include "disk/Utf8Wrappers.h"
#include "platform/core/Errors.h"

using namespace device_setup;

namespace {

class OneDevice final : public IDeviceSource {
 public:
  OneDevice() {
    DeviceRecord r;
    r.instanceId = L"USBSTOR\\DISK&VEN_KINGSTON\\0001";
    r.SetText(SPDRP_FRIENDLYNAME, L"金士顿 DataTraveler USB Device");
    r.SetMultiText(SPDRP_HARDWAREID, {L"USBSTOR\\DiskKingston", L"GenDisk"});
    r.properties[0x10] = {0x2A, 0, 0, 0};  // a number (REG_DWORD)
    r.propertyTypes[0x10] = 4;
    device_ = r;
  }
  DWORD ListDevices(const GUID*, DWORD, std::vector<DeviceRecord>& devices) override {
    devices.push_back(device_);
    return ERROR_SUCCESS;
  }

 private:
  DeviceRecord device_;
};

struct Listed {
  OneDevice source;
  ScopedDeviceSource scoped{&source};
  HDEVINFO list = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  SP_DEVINFO_DATA device{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  Listed() { EXPECT_TRUE(SetupDiEnumDeviceInfo(list, 0, &device)); }
  ~Listed() { SetupDiDestroyDeviceInfoList(list); }
};

TEST(GetDeviceRegistryPropertyUtf8, TextComesBackAsUtf8) {
  Listed l;
  char text[260];
  DWORD type = 0, required = 0;
  ASSERT_TRUE(GetDeviceRegistryPropertyUtf8(l.list, &l.device, SPDRP_FRIENDLYNAME, &type,
                                            reinterpret_cast<BYTE*>(text), sizeof text, &required));
  EXPECT_STREQ(text, "金士顿 DataTraveler USB Device");
  EXPECT_EQ(type, REG_SZ_TYPE);
  EXPECT_EQ(required, (std::wstring(L"金士顿 DataTraveler USB Device").size() + 1) * 2);
  // A multi-string gives its first string.
  ASSERT_TRUE(GetDeviceRegistryPropertyUtf8(l.list, &l.device, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(text),
                                            sizeof text, nullptr));
  EXPECT_STREQ(text, "USBSTOR\\DiskKingston");
  EXPECT_EQ(type, REG_MULTI_SZ_TYPE);
  // Other properties come back as their bytes.
  DWORD number = 0;
  ASSERT_TRUE(GetDeviceRegistryPropertyUtf8(l.list, &l.device, 0x10, &type, reinterpret_cast<BYTE*>(&number),
                                            sizeof number, nullptr));
  EXPECT_EQ(number, 42u);
  EXPECT_EQ(type, 4u);
}

TEST(GetDeviceRegistryPropertyUtf8, KeepsTheWideCallsFailuresAndSizes) {
  Listed l;
  DWORD required = 0;
  // Asking for the size only.
  EXPECT_FALSE(GetDeviceRegistryPropertyUtf8(l.list, &l.device, SPDRP_FRIENDLYNAME, nullptr, nullptr, 0, &required));
  EXPECT_EQ(platform::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, (std::wstring(L"金士顿 DataTraveler USB Device").size() + 1) * 2);
  // A property the device does not have.
  char text[64] = "untouched";
  EXPECT_FALSE(GetDeviceRegistryPropertyUtf8(l.list, &l.device, SPDRP_DEVICEDESC, nullptr,
                                             reinterpret_cast<BYTE*>(text), sizeof text, nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_DATA);
  // 27 characters and the NUL fit in 32 wide ones, but their UTF-8 (33 bytes and the NUL) does not
  // fit in 32 bytes.
  char small[32];
  EXPECT_FALSE(GetDeviceRegistryPropertyUtf8(l.list, &l.device, SPDRP_FRIENDLYNAME, nullptr,
                                             reinterpret_cast<BYTE*>(small), sizeof small, nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A number that does not fit.
  BYTE one = 0;
  EXPECT_FALSE(GetDeviceRegistryPropertyUtf8(l.list, &l.device, 0x10, nullptr, &one, 1, nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A device that is not in the list.
  SP_DEVINFO_DATA stranger{sizeof(SP_DEVINFO_DATA), {}, 0xFFFFFF, 0};
  EXPECT_FALSE(GetDeviceRegistryPropertyUtf8(l.list, &stranger, SPDRP_FRIENDLYNAME, nullptr,
                                             reinterpret_cast<BYTE*>(text), sizeof text, nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_NO_SUCH_DEVINST);
}

}  // namespace
