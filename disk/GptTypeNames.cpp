/*
 * Fills the table of GPT partition-type names, turning each GUID from its hyphenated text into
 * GUID fields through constexpr helpers, so the table can be built at compile time. hexDigit gives
 * one character's value, hexField folds a run of characters into a number, and G reads each GUID
 * field from fixed positions in the 36-character text. The array's bound is kGptTypeNameCount:
 * more initializers than that fail to compile, and fewer leave the trailing entries
 * value-initialized.
 */
#include "disk/DriveLayout.h"

namespace {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" as a GUID, at compile time.
constexpr unsigned hexDigit(char c) {
  // Maps a digit by its offset from '0' and 'A'–'F' to 10–15; any other character is treated as
  // 'a'–'f', so 'c' gives 12 just like 'C'. Only hex digits may therefore reach it, and G never
  // passes the dash positions.
  return c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10) : unsigned(c - 'a' + 10);
}
// Reads `digits` characters of s starting at index `from`, most significant first, shifting the
// total one hex place left at each step. For "1F" with from 0 and digits 2, v becomes 0*16+1 = 1
// and then 1*16+15 = 31. The 64-bit total holds up to 16 digits, and G asks for at most 8.
constexpr unsigned long long hexField(const char* s, int from, int digits) {
  unsigned long long v = 0;
  for (int i = 0; i < digits; ++i) v = v * 16 + hexDigit(s[from + i]);
  return v;
}
// Takes the 8-4-4-4-12 layout. The groups start at indices 0, 9, 14, 19 and 24, and the dashes at
// 8, 13, 18 and 23 are skipped. s must therefore have at least 36 characters laid out exactly so,
// and a leading brace would shift every group.
constexpr GUID G(const char* s) {
  // Value-initialization zeroes every field first. It also meets the pre-C++20 constexpr rule that
  // every local variable be initialized.
  GUID g{};
  // The first three groups become numbers, so their text reads as a big-endian value whatever the
  // machine's byte order. An 8-digit group always fits a DWORD, so the cast drops nothing.
  g.Data1 = static_cast<DWORD>(hexField(s, 0, 8));
  // Data2 is the second group, four digits at 9–12, and Data3 is the third, at 14–17.
  g.Data2 = static_cast<WORD>(hexField(s, 9, 4));
  g.Data3 = static_cast<WORD>(hexField(s, 14, 4));
  // Data4 is a byte array filled in text order, two digits per byte: the fourth group gives bytes
  // 0 and 1.
  g.Data4[0] = static_cast<BYTE>(hexField(s, 19, 2));
  g.Data4[1] = static_cast<BYTE>(hexField(s, 21, 2));
  // The last group's twelve digits fill bytes 2 to 7, two at a time: i = 0 reads indices 24–25 and
  // i = 5 reads 34–35, the final two characters.
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<BYTE>(hexField(s, 24 + 2 * i, 2));
  return g;
}

}  // namespace

// Searched from the top; the first match names the type (so a GUID listed twice keeps its first
// name).
const GptTypeNameEntry GptTypeNameTable[kGptTypeNameCount] = {
    {G("49A4D17F-93A3-45C1-A0DE-F50B2EBE2599"), "Android Boot Partition"},
    {G("4177C722-9E92-4AAB-8644-43502BFD5506"), "Android Bootloader Partition"},
    {G("8F68CC74-C5E5-48DA-BE91-A0C8C15E9C80"), "Android Bootloader Partition"},
    {G("767941D0-2085-11E3-AD3B-6CFDB94711E9"), "Android Cache Partition"},
    {G("BD59408B-4514-490D-BF12-9878D963F378"), "Android Config Partition"},
    {G("DC76DDA9-5AC1-491C-AF42-A82591580C0D"), "Android Data Partition"},
    {G("193D1EA4-B3CA-11E4-B075-10604B889DCF"), "Android Ext Partition"},
    {G("8F68CC74-C5E5-48DA-BE91-A0C8C15E9C80"), "Android Factory Partition"},
    {G("9FDAA6EF-4B3F-40D2-BA8D-BFF16BFB887B"), "Android Factory Partition"},
    {G("767941D0-2085-11E3-AD3B-6CFDB94711E9"), "Android Fastboot Partition"},
    {G("20AC26BE-20B7-11E3-84C5-6CFDB94711E9"), "Android Metadata Partition"},
    {G("19A710A2-B3CA-11E4-B026-10604B889DCF"), "Android Metadata Partition"},
    {G("38F428E6-D326-425D-9140-6E0EA133647C"), "Android Misc Partition"},
    {G("AC6D7924-EB71-4DF8-B48D-E267B27148FF"), "Android OEM Partition"},
    {G("EBC597D0-2053-4B15-8B64-E0AAC75F4DB1"), "Android Persistent Partition"},
    {G("4177C722-9E92-4AAB-8644-43502BFD5506"), "Android Recovery Partition"},
    {G("38F428E6-D326-425D-9140-6E0EA133647C"), "Android System Partition"},
    {G("C5A0AEEC-13EA-11E5-A1B1-001E67CA0C3C"), "Android Vendor Partition"},
    {G("7C3457EF-0000-11AA-AA11-00306543ECAC"), "Apple APFS Partition"},
    {G("426F6F74-0000-11AA-AA11-00306543ECAC"), "Apple Boot Partition"},
    {G("53746F72-6167-11AA-AA11-00306543ECAC"), "Apple Filevault Partition"},
    {G("48465300-0000-11AA-AA11-00306543ECAC"), "Apple HFS+ Partition"},
    {G("4C616265-6C00-11AA-AA11-00306543ECAC"), "Apple Label Partition"},
    {G("52414944-5F4F-11AA-AA11-00306543ECAC"), "Apple RAID Partition (Offline)"},
    {G("52414944-0000-11AA-AA11-00306543ECAC"), "Apple RAID Partition"},
    {G("BBBA6DF5-F46F-4A89-8F59-8765B2727503"), "Apple RAID Cache Partition"},
    {G("2E313465-19B9-463F-8126-8A7993773801"), "Apple RAID Scratch Partition"},
    {G("B6FA30DA-92D2-4A9A-96F1-871EC6486200"), "Apple RAID Status Partition"},
    {G("FA709C7E-65B1-4593-BFD5-E71D61DE9B02"), "Apple RAID Volume Partition"},
    {G("5265636F-7665-11AA-AA11-00306543ECAC"), "Apple Recovery Partition"},
    {G("55465300-0000-11AA-AA11-00306543ECAC"), "Apple UFS Partition"},
    {G("6A898CC3-1DD2-11B2-99A6-080020736631"), "Apple ZFS Partition"},
    {G("734E5AFE-F61A-11E6-BC64-92361F002671"), "Atari Data Partition"},
    {G("42465331-3BA3-10F1-802A-4861696B7521"), "BeOS BFS Partition"},
    {G("FE3A2A5D-4F32-41A7-B725-ACCC3285A309"), "Chrome OS Kernel Partition"},
    {G("2E0A753D-9E48-43B0-8337-B15192CB1B5E"), "Chrome OS Reserved Partition"},
    {G("3CB8E202-3B7E-47DD-8A3C-7FF2A13CFCEC"), "Chrome OS Root Partition"},
    {G("BE9067B9-EA49-4F15-B4F6-F36F8C9E1818"), "CoreOS Raid Partition"},
    {G("C95DC21A-DF0E-4340-8D7B-26CBFA9A03E0"), "CoreOS Reserved Partition"},
    {G("3884DD41-8582-4404-B9A8-E9B84F2DF50E"), "CoreOS Root Partition"},
    {G("5DFBF5F4-2848-4BAC-AA5E-0D9A20B745A6"), "CoreOS Usr Partition"},
    {G("83BD6B9D-7F41-11DC-BE0B-001560B84F0F"), "FreeBSD Boot Partition"},
    {G("516E7CB4-6ECF-11D6-8FF8-00022D09712B"), "FreeBSD Data Partition"},
    {G("516E7CB8-6ECF-11D6-8FF8-00022D09712B"), "FreeBSD LVM Partition"},
    {G("516E7CB5-6ECF-11D6-8FF8-00022D09712B"), "FreeBSD Swap Partition"},
    {G("516E7CB6-6ECF-11D6-8FF8-00022D09712B"), "FreeBSD UFS Partition"},
    {G("516E7CBA-6ECF-11D6-8FF8-00022D09712B"), "FreeBSD ZFS Partition"},
    {G("21686148-6449-6E6F-744E-656564454649"), "BIOS Boot Partition"},
    {G("BC13C2FF-59E6-4262-A352-B275FD6F7172"), "Extended Boot Loader Partition"},
    {G("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), "EFI System Partition"},
    {G("024DEE41-33E7-11D3-9D69-0008C781F39F"), "MBR Partition"},
    {G("00000000-0000-0000-0000-000000000000"), "Unused Partition"},
    {G("75894C1E-3AEB-11D3-B7C1-7B03A0000000"), "HP-UX Data Partition"},
    {G("E2A1E728-32E3-11D6-A682-7B03A0000000"), "HP-UX Service Partition"},
    {G("37AFFC90-EF7D-4E96-91C3-2D7AE055B174"), "IBM GPFS Partition"},
    {G("D3BFE2DE-3DAF-11DF-BA40-E3A556D89593"), "Intel Fast Flash Partition"},
    {G("BFBFAFE7-A34F-448A-9A5B-6213EB736C22"), "Lenovo Boot Partition"},
    {G("BC13C2FF-59E6-4262-A352-B275FD6F7172"), "Linux Boot Partition"},
    {G("0FC63DAF-8483-4772-8E79-3D69D8477DE4"), "Linux Data Partition"},
    {G("7FFEC5C9-2D00-49B7-8941-3EA10A5586B7"), "Linux Encrypted Partition"},
    {G("933AC7E1-2EB4-4F13-B844-0E14E2AEF915"), "Linux Home Partition"},
    {G("CA7D7CCB-63ED-4C53-861C-1742536059CC"), "Linux LUKS Partition"},
    {G("E6D6D379-F507-44C2-A23C-238F2A3DF928"), "Linux LVM Partition"},
    {G("A19D880F-05FC-4D3B-A006-743F0F84911E"), "Linux RAID Partition"},
    {G("8DA63339-0007-60C0-C436-083AC8230908"), "Linux Reserved Partition"},
    {G("69DAD710-2CE4-4E3C-B16C-21A1D49ABED3"), "Linux Boot Partition (ARM)"},
    {G("B921B045-1DF0-41C3-AF44-4C6F280D3FAE"), "Linux Boot Partition (ARM64)"},
    {G("44479540-F297-41B2-9AF7-D131D5F0458A"), "Linux Boot Partition (x86-32)"},
    {G("4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709"), "Linux Boot Partition (x86-64)"},
    {G("3B8F8425-20E0-4F3B-907F-1A25A76F98E8"), "Linux Srv Partition"},
    {G("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"), "Linux Swap Partition"},
    {G("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), "Microsoft Basic Data Partition"},
    {G("AF9B60A0-1431-4F62-BC68-3311714A69AD"), "Microsoft LDM Data Partition"},
    {G("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3"), "Microsoft LDM Metadata Partition"},
    {G("DE94BBA4-06D1-4D40-A16A-BFD50179D6AC"), "Microsoft Recovery Partition"},
    {G("E3C9E316-0B5C-4DB8-817D-F92DF00215AE"), "Microsoft System Reserved Partition"},
    {G("E75CAF8F-F680-4CEE-AFA3-B001E56EFC2D"), "Microsoft Storage Spaces Partition"},
    {G("2DB519C4-B10F-11DC-B99B-0019D1879648"), "NetBSD Concatenated Partition"},
    {G("2DB519EC-B10F-11DC-B99B-0019D1879648"), "NetBSD Encrypted Partition"},
    {G("49F48D5A-B10E-11DC-B99B-0019D1879648"), "NetBSD FFS Partition"},
    {G("49F48D82-B10E-11DC-B99B-0019D1879648"), "NetBSD LFS Partition"},
    {G("49F48DAA-B10E-11DC-B99B-0019D1879648"), "NetBSD RAID Partition"},
    {G("49F48D32-B10E-11DC-B99B-0019D1879648"), "NetBSD Swap Partition"},
    {G("824CC7A0-36A8-11E3-890A-952519AD3F61"), "OpenBSD Data Partition"},
    {G("C91818F9-8025-47AF-89D2-F030D7000C2C"), "Plan 9 Data Partition"},
    {G("9E1A2D38-C612-4316-AA26-8B49521E5A8B"), "PReP Boot Partition"},
    {G("CEF5A9AD-73BC-4601-89F3-CDEEEEE321A1"), "QNX Data Partition"},
    {G("6A9283A5-1DD2-11B2-99A6-080020736631"), "Solaris Alternate Sector Partition"},
    {G("6A8B642B-1DD2-11B2-99A6-080020736631"), "Solaris Backup Partition"},
    {G("6A82CB45-1DD2-11B2-99A6-080020736631"), "Solaris Boot Partition"},
    {G("6A90BA39-1DD2-11B2-99A6-080020736631"), "Solaris Home Partition"},
    {G("6A8EF2E9-1DD2-11B2-99A6-080020736631"), "Solaris Reserved Partition"},
    {G("6A8D2AC7-1DD2-11B2-99A6-080020736631"), "Solaris Reserved Partition"},
    {G("6A945A3B-1DD2-11B2-99A6-080020736631"), "Solaris Reserved Partition"},
    {G("6A96237F-1DD2-11B2-99A6-080020736631"), "Solaris Reserved Partition"},
    {G("6A9630D1-1DD2-11B2-99A6-080020736631"), "Solaris Reserved Partition"},
    {G("6A85CF4D-1DD2-11B2-99A6-080020736631"), "Solaris Root Partition"},
    {G("6A87C46F-1DD2-11B2-99A6-080020736631"), "Solaris Swap Partition"},
    {G("6A8EF2E9-1DD2-11B2-99A6-080020736631"), "Solaris Var Partition"},
    {G("F4019732-066E-4E12-8273-346C5641494F"), "Sony Boot Partition"},
    {G("8C8F8EFF-AC95-4770-814A-21994F2DBC8F"), "VeraCrypt Data Partition"},
    {G("9D275380-40AD-11DB-BF97-000C2911D1B8"), "VMware Coredump Partition"},
    {G("9198EFFC-31C0-11DB-8F78-000C2911D1B8"), "VMware Reserved Partition"},
    {G("AA31E02A-400F-11DB-9590-000C2911D1B8"), "VMware VMFS Partition"},
};
