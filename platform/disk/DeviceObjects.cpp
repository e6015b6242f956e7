/*
 * Gives Windows-style device handles onto the host's disks and their volumes. Opens of
 * "\\.\PhysicalDriveN", "\\.\Volume{GUID}", the GLOBALROOT device paths and "\\.\X:" reach a
 * Namespace, which finds the Device and, for a volume, its Volume; openBlock then checks Windows
 * sharing against a process-wide table of open handles, opens a backend (falling back to read-only
 * where the host refuses writing) and builds a DiskObject or a VolumeObject. Both are a
 * BlockObject: sector-aligned reads and writes confined to one byte range of the backend, with
 * errno values turned into Windows errors, plus the control codes both answer. DiskObject adds the
 * partition-table codes; VolumeObject adds extent and partition records of its own volume.
 * RegisterDiskDevices runs once while the program starts, installs the namespaces in front of
 * whatever held each prefix before, and installs the resolvers the file layer uses for volume
 * drive types, facts, folders and staged files.
 */
#include "platform/disk/DeviceObjects.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/LogSink.h"
#include "platform/disk/Backend.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/disk/Disks.h"
#include "platform/disk/Layout.h"
#include "platform/disk/PartitionTableWriter.h"
#include "platform/disk/VolumeApi.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/Devices.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/MountTable.h"
#include "platform/fs/PathMap.h"
#include "platform/fs/SyncIo.h"
#include "platform/fs/Volume.h"

namespace platform::disk {

namespace {

// Any one of these bits in a handle's access lets it read; GENERIC_ALL is in both sets, so it
// grants reading and writing alike, for ReadAt and for the sharing check.
constexpr DWORD kReadBits = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
// Any one of these lets a handle write; FILE_APPEND_DATA counts as writing, since a device has no
// end to append at.
constexpr DWORD kWriteBits = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

// Sets the thread's last error and returns FALSE, so that each failing path can end in a single
// "return fail(...)".
BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The Windows error of a backend's errno value, for opens, reads, writes and flushes alike. A
// device that no longer holds what is asked of it (an image cut short or deleted, a block device
// pulled: kDeviceGone, ENODEV) is a device no longer connected.
DWORD errnoToWin32(int err) {
  // The ENXIO case below is what turns kDeviceGone into ERROR_DEVICE_NOT_CONNECTED; this stops the
  // build if the two ever part.
  static_assert(kDeviceGone == ENXIO);
  switch (err) {
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC: return ERROR_DISK_FULL;
    // EBUSY comes from a lock or an exclusive open held elsewhere; Windows answers a volume in use
    // with access denied.
    case EBUSY: case EAGAIN: return ERROR_ACCESS_DENIED;
    case EACCES: case EPERM: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENXIO: case ENODEV: return ERROR_DEVICE_NOT_CONNECTED;
    case EINTR: return ERROR_OPERATION_ABORTED;
    // Anything not listed, EIO among them, becomes a generic device error.
    default: return ERROR_IO_DEVICE;
  }
}

// Copies one fixed-size record to the caller. A null or shorter buffer gets
// ERROR_INSUFFICIENT_BUFFER, with nothing written and *returned left as it was.
template <typename T>
BOOL answer(const T& value, void* out, DWORD outSize, DWORD* returned) {
  if (!out || outSize < sizeof(T)) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, &value, sizeof(T));
  *returned = sizeof(T);
  return TRUE;
}

class BlockObject;

// Open handles by what they name ("disk:N", "volume:N:offset"), for the sharing check.
struct OpenTable {
  // Guards open; othersOpen, sharingAllows and openBlock each take it before reading or changing
  // the table.
  std::mutex mutex;
  // A multimap, since several handles may name one key; weak pointers, so the table keeps no
  // handle alive. Expired entries are erased only while sharingAllows walks the table.
  std::multimap<std::string, std::weak_ptr<BlockObject>> open;
};
OpenTable& openTable() {
  // Allocated once and never deleted, so the table stays valid for the whole run, static
  // destruction included.
  static OpenTable* t = new OpenTable;
  return *t;
}

// A handle's view of the bytes [base_, base_ + length_) of its backend: offsets given to it count
// from base_. A disk handle has base 0 and the disk's full size; a volume handle has its
// partition's start and length.
class BlockObject : public IoObject {
 public:
  BlockObject(Device device, std::unique_ptr<IDiskBackend> backend, std::string key, ULONGLONG base, ULONGLONG length,
              DWORD access, DWORD share)
      : device_(std::move(device)), backend_(std::move(backend)), key_(std::move(key)), base_(base), length_(length),
        access_(access), share_(share) {}

  const std::string& Key() const { return key_; }
  DWORD Access() const { return access_; }
  DWORD Share() const { return share_; }

  bool Positional() const override { return true; }

  // Checks run in order: presence of the disk, read access, sector alignment. A read starting at
  // or past the end succeeds with 0 bytes; one crossing the end is cut short: with length_ 1 MiB,
  // offset 1 MiB - 512 and size 4096, n is 512.
  BOOL ReadAt(ULONGLONG offset, void* buffer, DWORD size, DWORD* done) override {
    *done = 0;
    if (!IsDiskPresent(device_.number)) return fail(ERROR_DEVICE_NOT_CONNECTED);
    if (!(access_ & kReadBits)) return fail(ERROR_ACCESS_DENIED);
    if (!aligned(offset, size)) return fail(ERROR_INVALID_PARAMETER);
    if (offset >= length_) return TRUE;
    // n is never more than size, which is a DWORD, so the cast keeps its value.
    const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(size, length_ - offset));
    if (const int err = backend_->ReadAt(base_ + offset, buffer, n)) return fail(errnoToWin32(err));
    *done = n;
    return TRUE;
  }
  // Unlike a read, a write crossing the end is refused whole and writes nothing. Access is checked
  // before write protection, so a handle opened for reading alone gets access denied even on a
  // writable disk.
  BOOL WriteAt(ULONGLONG offset, const void* buffer, DWORD size, DWORD* done) override {
    *done = 0;
    if (!IsDiskPresent(device_.number)) return fail(ERROR_DEVICE_NOT_CONNECTED);
    if (!(access_ & kWriteBits)) return fail(ERROR_ACCESS_DENIED);
    if (!device_.writable || !backend_->MediaWritable()) return fail(ERROR_WRITE_PROTECT);
    if (!aligned(offset, size)) return fail(ERROR_INVALID_PARAMETER);
    // Compares size with the room left rather than adding it to offset, so a large offset cannot
    // wrap: length_ 1 MiB, offset 1 MiB - 512, size 1024 gives 1024 > 512 and the write is
    // refused.
    if (offset > length_ || size > length_ - offset) return fail(ERROR_INVALID_PARAMETER);
    if (const int err = backend_->WriteAt(base_ + offset, buffer, size)) return fail(errnoToWin32(err));
    *done = size;
    return TRUE;
  }
  // Reads at the handle's own position and advances it by the bytes done, under positionMutex_, so
  // two threads reading one handle each get their own range; at the end the position stays at
  // length_.
  BOOL Read(void* buffer, DWORD size, DWORD* done) override {
    std::lock_guard lock(positionMutex_);
    if (!ReadAt(position_, buffer, size, done)) return FALSE;
    position_ += *done;
    return TRUE;
  }
  BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
    std::lock_guard lock(positionMutex_);
    if (!WriteAt(position_, buffer, size, done)) return FALSE;
    position_ += *done;
    return TRUE;
  }
  // FILE_END counts from length_, the volume's or the disk's length, and any method other than
  // FILE_BEGIN and FILE_CURRENT is taken as FILE_END. Positions past the end are accepted; a read
  // there returns 0 bytes. Alignment is left to ReadAt and WriteAt.
  BOOL Seek(LONGLONG distance, DWORD method, LONGLONG* newPosition) override {
    std::lock_guard lock(positionMutex_);
    const LONGLONG from = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? static_cast<LONGLONG>(position_)
                                                                             : static_cast<LONGLONG>(length_);
    const LONGLONG to = from + distance;
    if (to < 0) return fail(ERROR_NEGATIVE_SEEK);
    position_ = static_cast<ULONGLONG>(to);
    if (newPosition) *newPosition = to;
    return TRUE;
  }
  BOOL Flush() override {
    if (!IsDiskPresent(device_.number)) return fail(ERROR_DEVICE_NOT_CONNECTED);
    if (const int err = backend_->Flush()) return fail(errnoToWin32(err));
    return TRUE;
  }

  // Ends any lock the handle took before the base cleanup; Unlock is called even if no lock was
  // held.
  void OnLastHandleClosed() override {
    backend_->Unlock();
    locked_ = false;
    IoObject::OnLastHandleClosed();
  }

 protected:
  // Both the offset and the size must be whole sectors: with 512-byte sectors, offset 1024 and
  // size 4096 pass, size 100 does not; size 0 passes.
  bool aligned(ULONGLONG offset, DWORD size) const {
    const DWORD ss = device_.geometry.sectorSize;
    return offset % ss == 0 && size % ss == 0;
  }

  // The codes both kinds of handle answer.
  bool Common(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned, BOOL& result) {
    const Geometry& g = device_.geometry;
    // A removable disk whose image is empty is a card reader without a card: no geometry.
    if ((code == IOCTL_DISK_GET_DRIVE_GEOMETRY || code == IOCTL_DISK_GET_DRIVE_GEOMETRY_EX) &&
        device_.identity.removable && g.sizeBytes == 0) {
      result = fail(ERROR_NOT_READY);
      return true;
    }
    switch (code) {
      case IOCTL_DISK_IS_WRITABLE:
        // A disk not enabled for writing, or whose medium the host holds read-only.
        result = device_.writable && backend_->MediaWritable() ? TRUE : fail(ERROR_WRITE_PROTECT);
        return true;
      case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
        // The cylinder count comes from Geometry; the media type follows the removable flag.
        DISK_GEOMETRY geo{g.Cylinders(), device_.identity.removable ? RemovableMedia : FixedMedia, g.tracksPerCylinder,
                          g.sectorsPerTrack, g.sectorSize};
        result = answer(geo, out, outSize, returned);
        return true;
      }
      case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        // Geometry, size, then the partition and detection records.
        std::vector<unsigned char> bytes(32 + sizeof(DISK_PARTITION_INFO) + 32, 0);
        DISK_GEOMETRY geo{g.Cylinders(), device_.identity.removable ? RemovableMedia : FixedMedia, g.tracksPerCylinder,
                          g.sectorsPerTrack, g.sectorSize};
        std::memcpy(bytes.data(), &geo, sizeof geo);
        const LONGLONG size = static_cast<LONGLONG>(g.sizeBytes);
        std::memcpy(bytes.data() + 24, &size, 8);
        DISK_PARTITION_INFO info{};
        info.SizeOfPartitionInfo = sizeof info;
        // A disk whose table cannot be read leaves the record zero apart from its size field; GPT
        // gives the disk GUID, the other styles the MBR signature.
        if (auto table = ReadTable(device_)) {
          info.PartitionStyle = table->style == TableStyle::Gpt ? PARTITION_STYLE_GPT
                                : table->style == TableStyle::Mbr ? PARTITION_STYLE_MBR : PARTITION_STYLE_RAW;
          if (table->style == TableStyle::Gpt) info.Gpt.DiskId = table->diskGuid;
          else info.Mbr.Signature = table->mbrSignature;
        }
        std::memcpy(bytes.data() + 32, &info, sizeof info);
        const DWORD detect = 32;
        std::memcpy(bytes.data() + 32 + sizeof info, &detect, 4);
        // The record is built first and then cut to the buffer: 32 bytes are needed for geometry
        // and size, and a 40-byte buffer gets those plus the first 8 bytes of the partition
        // record, with *returned 40.
        if (!out || outSize < 32) {
          result = fail(ERROR_INSUFFICIENT_BUFFER);
          return true;
        }
        const DWORD n = std::min<DWORD>(outSize, static_cast<DWORD>(bytes.size()));
        std::memcpy(out, bytes.data(), n);
        *returned = n;
        result = TRUE;
        return true;
      }
      case IOCTL_STORAGE_QUERY_PROPERTY: {
        STORAGE_PROPERTY_QUERY query{};
        // Only PropertyId and QueryType, the first two 4-byte fields, are read; only the standard
        // device-property query is answered, anything else is ERROR_NOT_SUPPORTED.
        if (!in || inSize < 8) {
          result = fail(ERROR_INVALID_PARAMETER);
          return true;
        }
        std::memcpy(&query, in, 8);
        if (query.PropertyId != StorageDeviceProperty || query.QueryType != PropertyStandardQuery) {
          result = fail(ERROR_NOT_SUPPORTED);
          return true;
        }
        result = descriptor(out, outSize, returned);
        return true;
      }
      case IOCTL_STORAGE_GET_HOTPLUG_INFO: {
        // A removable disk reports its medium removable and both kinds of hotplug; a fixed disk
        // reports none, and the write-cache override is 0.
        const BYTE r = device_.identity.removable ? 1 : 0;
        STORAGE_HOTPLUG_INFO info{sizeof(STORAGE_HOTPLUG_INFO), r, r, r, 0};
        result = answer(info, out, outSize, returned);
        return true;
      }
      case FSCTL_LOCK_VOLUME: {
        // Raw access follows: what the letters wrote goes into the volume, and its files are
        // let go until the lock ends.
        letGoOfFiles();
        // A second lock through the same handle is refused rather than nested; one unlock ends the
        // lock.
        if (locked_) {
          result = fail(ERROR_ACCESS_DENIED);
          return true;
        }
        if (othersOpen()) {
          result = fail(ERROR_ACCESS_DENIED);
          return true;
        }
        // Locks the handle's whole range on the backend, so a handle of another process, or a disk
        // handle overlapping the volume, makes this fail with EBUSY, answered as access denied.
        if (const int err = backend_->Lock(base_, length_)) {
          result = fail(errnoToWin32(err));
          return true;
        }
        locked_ = true;
        *returned = 0;
        result = TRUE;
        return true;
      }
      // Only a handle that took the lock may end it; the backend lock itself is released here.
      case FSCTL_UNLOCK_VOLUME:
        if (!locked_) {
          result = fail(ERROR_NOT_LOCKED);
          return true;
        }
        backend_->Unlock();
        locked_ = false;
        *returned = 0;
        result = TRUE;
        return true;
      case FSCTL_DISMOUNT_VOLUME:
        // Dismount only lets go of the files; the handle keeps working and nothing changes on the
        // host.
        letGoOfFiles();
        *returned = 0;
        result = TRUE;
        return true;
      case FSCTL_ALLOW_EXTENDED_DASD_IO:
        *returned = 0;
        result = TRUE;
        return true;
      default:
        return false;
    }
  }

  // Whether another handle of this process names the same volume (a volume's lock needs it
  // alone, as on Windows); disks do not ask.
  virtual bool othersOpen() const { return false; }

  // Flushes and detaches the files of the volumes the handle covers (VolumeFiles.h).
  virtual void letGoOfFiles() {
    // A disk handle lets go of every volume listed with this disk's number.
    for (const Volume& v : ListVolumes())
      if (v.diskNumber == device_.number) DetachVolumeFiles(v);
  }

  // Builds the descriptor followed by the identity strings, each ending in a NUL; a present
  // string's offset is where it starts, an empty one leaves its offset 0. With vendor "ABC",
  // VendorIdOffset is sizeof the descriptor and the bytes grow by 4. The header is copied in last,
  // once Size and the offsets are known.
  BOOL descriptor(void* out, DWORD outSize, DWORD* returned) const {
    const Identity& id = device_.identity;
    std::vector<unsigned char> bytes(sizeof(STORAGE_DEVICE_DESCRIPTOR), 0);
    STORAGE_DEVICE_DESCRIPTOR d{};
    d.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
    d.RemovableMedia = id.removable ? 1 : 0;
    d.BusType = id.busType;
    auto addText = [&](const std::string& text, DWORD& offset) {
      if (text.empty()) return;
      offset = static_cast<DWORD>(bytes.size());
      bytes.insert(bytes.end(), text.begin(), text.end());
      bytes.push_back(0);
    };
    addText(id.vendor, d.VendorIdOffset);
    addText(id.product, d.ProductIdOffset);
    addText(id.revision, d.ProductRevisionOffset);
    addText(id.serial, d.SerialNumberOffset);
    d.Size = static_cast<DWORD>(bytes.size());
    std::memcpy(bytes.data(), &d, sizeof d);
    // 8 bytes hold Version and Size, enough for a caller to learn how large a buffer the whole
    // answer needs.
    if (!out || outSize < 8) return fail(ERROR_INSUFFICIENT_BUFFER);
    // A short buffer gets what fits (its Size field says how much there is), as on Windows.
    const DWORD n = std::min<DWORD>(outSize, static_cast<DWORD>(bytes.size()));
    std::memcpy(out, bytes.data(), n);
    *returned = n;
    return TRUE;
  }

  // A copy of the device as it was at the open; geometry and writability do not change for the
  // handle afterwards.
  Device device_;
  std::unique_ptr<IDiskBackend> backend_;
  std::string key_;
  // The byte range the handle covers within the backend: offsets of reads, writes, seeks and the
  // lock count from base_ and stop at length_.
  ULONGLONG base_, length_;
  // As the open asked; sharingAllows compares them with later opens of the same key.
  DWORD access_, share_;
  // Whether this handle holds the backend's lock; set by FSCTL_LOCK_VOLUME, cleared by the unlock
  // or the last close.
  bool locked_ = false;
  std::mutex positionMutex_;
  // The position Read, Write and Seek share, guarded by positionMutex_.
  ULONGLONG position_ = 0;
};

// A whole-disk handle: adds the partition-table codes to the shared ones.
class DiskObject final : public BlockObject {
 public:
  using BlockObject::BlockObject;

  // *returned is reset first, so every failing code reports 0 bytes; the presence check comes
  // before any code is looked at.
  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    if (!IsDiskPresent(device_.number)) return fail(ERROR_DEVICE_NOT_CONNECTED);
    BOOL result = FALSE;
    if (Common(code, in, inSize, out, outSize, returned, result)) return result;
    const Geometry& g = device_.geometry;
    switch (code) {
      case IOCTL_DISK_GET_DRIVE_LAYOUT_EX: {
        const auto table = ReadTable(device_);
        if (!table) return fail(ERROR_NOT_READY);
        const auto entries = LayoutEntries(*table, g);
        // The answer is the header up to PartitionEntry followed by every entry: with 4 entries,
        // offsetof(..., PartitionEntry) + 4 * sizeof(PARTITION_INFORMATION_EX) bytes. A disk whose
        // table cannot be read answers ERROR_NOT_READY.
        const std::size_t need = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) + entries.size() * sizeof(PARTITION_INFORMATION_EX);
        if (!out || outSize < need || outSize < offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry))
          return fail(ERROR_INSUFFICIENT_BUFFER);
        DRIVE_LAYOUT_INFORMATION_EX header;
        LayoutHeader(*table, g, header);
        auto* bytes = static_cast<unsigned char*>(out);
        std::memcpy(bytes, &header, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry));
        if (!entries.empty())
          std::memcpy(bytes + offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry), entries.data(),
                      entries.size() * sizeof(PARTITION_INFORMATION_EX));
        *returned = static_cast<DWORD>(need);
        return TRUE;
      }
      case IOCTL_DISK_GET_PARTITION_INFO_EX:
      case IOCTL_DISK_GET_PARTITION_INFO: {
        // The whole disk is partition 0.
        const auto table = ReadTable(device_);
        // The older record has no GPT fields, so GPT disks refuse it; a disk whose table cannot be
        // read still answers with its whole size.
        if (code == IOCTL_DISK_GET_PARTITION_INFO) {
          if (table && table->style == TableStyle::Gpt) return fail(ERROR_INVALID_FUNCTION);
          PARTITION_INFORMATION p{};
          p.PartitionLength = static_cast<LONGLONG>(g.sizeBytes);
          return answer(p, out, outSize, returned);
        }
        PARTITION_INFORMATION_EX p{};
        // No readable table is answered as a raw disk.
        p.PartitionStyle = !table || table->style == TableStyle::Raw ? PARTITION_STYLE_RAW
                           : table->style == TableStyle::Gpt ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
        p.PartitionLength = static_cast<LONGLONG>(g.sizeBytes);
        return answer(p, out, outSize, returned);
      }
      case IOCTL_STORAGE_GET_DEVICE_NUMBER:
        // Partition number 0 stands for the disk itself; a volume handle gives its own number.
        return answer(STORAGE_DEVICE_NUMBER{FILE_DEVICE_DISK, static_cast<DWORD>(device_.number), 0}, out, outSize, returned);
      case IOCTL_DISK_UPDATE_PROPERTIES:
        // EINVAL from the reread counts as success; any other error fails the call.
        if (const int err = backend_->Reread(); err != 0 && err != EINVAL) return fail(errnoToWin32(err));
        return TRUE;
      case IOCTL_DISK_CREATE_DISK: {
        if (!in || inSize < sizeof(CREATE_DISK)) return fail(ERROR_INVALID_PARAMETER);
        CREATE_DISK create;
        std::memcpy(&create, in, sizeof create);
        PartitionTable table;
        // MBR takes the caller's signature, GPT its disk GUID, RAW writes the default-constructed
        // table as the delete below does; any other style is refused before anything is written.
        if (create.PartitionStyle == PARTITION_STYLE_MBR) {
          table.style = TableStyle::Mbr;
          table.mbrSignature = create.Mbr.Signature;
        } else if (create.PartitionStyle == PARTITION_STYLE_GPT) {
          table.style = TableStyle::Gpt;
          table.diskGuid = create.Gpt.DiskId;
        } else if (create.PartitionStyle != PARTITION_STYLE_RAW) {
          return fail(ERROR_INVALID_PARAMETER);
        }
        return writeTable(table);
      }
      case IOCTL_DISK_DELETE_DRIVE_LAYOUT:
        return writeTable(PartitionTable{});
      case IOCTL_DISK_SET_DRIVE_LAYOUT_EX: {
        constexpr std::size_t header = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
        // The header is read first to learn PartitionCount; then the input must hold that many
        // entries: with 4, header + 4 * sizeof(PARTITION_INFORMATION_EX) bytes.
        if (!in || inSize < header) return fail(ERROR_INVALID_PARAMETER);
        DRIVE_LAYOUT_INFORMATION_EX h;
        std::memcpy(&h, in, header);
        if (inSize < header + static_cast<std::size_t>(h.PartitionCount) * sizeof(PARTITION_INFORMATION_EX))
          return fail(ERROR_INVALID_PARAMETER);
        std::vector<PARTITION_INFORMATION_EX> entries(h.PartitionCount);
        if (h.PartitionCount)
          std::memcpy(entries.data(), static_cast<const unsigned char*>(in) + header,
                      entries.size() * sizeof(PARTITION_INFORMATION_EX));
        // Only MBR and GPT layouts can be written; the entries are already copied but nothing
        // reaches the disk for another style.
        if (h.PartitionStyle != PARTITION_STYLE_MBR && h.PartitionStyle != PARTITION_STYLE_GPT)
          return fail(ERROR_INVALID_PARAMETER);
        return writeTable(TableFromLayout(h, entries.data(), h.PartitionCount));
      }
      case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS:
      // Disk extents belong to volumes; a disk handle refuses the code.
      default:
        return fail(ERROR_INVALID_FUNCTION);
    }
  }

 private:
  // Needs write access and a disk enabled for writing; a medium the host holds read-only fails
  // later, when the backend answers EROFS, which becomes ERROR_WRITE_PROTECT. PlanTableWrites
  // reads the sectors it needs through the backend and returns the sector writes, which go to the
  // backend at absolute offsets in the order planned.
  BOOL writeTable(PartitionTable table) {
    if (!(access_ & kWriteBits)) return fail(ERROR_ACCESS_DENIED);
    if (!device_.writable) return fail(ERROR_WRITE_PROTECT);
    std::vector<SectorWrite> writes;
    const DWORD planned = PlanTableWrites(
        table, device_.geometry, [&](ULONGLONG o, void* b, std::size_t n) { return backend_->Read(o, b, n); }, writes);
    if (planned != ERROR_SUCCESS) return fail(planned);
    for (const SectorWrite& w : writes)
      if (const int err = backend_->WriteAt(w.offset, w.bytes.data(), w.bytes.size()))
        return fail(errnoToWin32(err));
    return TRUE;
  }
};

// A handle on one partition: base_ and length_ are its start and length, so offset 0 of the handle
// is the partition's first byte.
class VolumeObject final : public BlockObject {
 public:
  VolumeObject(Device device, std::unique_ptr<IDiskBackend> backend, std::string key, Volume volume, DWORD access,
               DWORD share)
      : BlockObject(std::move(device), std::move(backend), std::move(key), volume.partition.start,
                    volume.partition.length, access, share),
        volume_(std::move(volume)) {}

  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    if (!IsDiskPresent(device_.number)) return fail(ERROR_DEVICE_NOT_CONNECTED);
    BOOL result = FALSE;
    if (Common(code, in, inSize, out, outSize, returned, result)) return result;
    const Geometry& g = device_.geometry;
    switch (code) {
      // A single extent: the disk's number, the partition's start and its length.
      case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        VOLUME_DISK_EXTENTS e{};
        e.NumberOfDiskExtents = 1;
        e.Extents[0] = {static_cast<DWORD>(device_.number), static_cast<LONGLONG>(base_), static_cast<LONGLONG>(length_)};
        return answer(e, out, outSize, returned);
      }
      case IOCTL_STORAGE_GET_DEVICE_NUMBER:
        return answer(STORAGE_DEVICE_NUMBER{FILE_DEVICE_DISK, static_cast<DWORD>(device_.number), volume_.partitionNumber},
                      out, outSize, returned);
      case IOCTL_DISK_GET_PARTITION_INFO_EX: {
        // A table holding only the volume's style, so that PartitionRecord formats the entry in
        // the style of the disk it came from.
        PartitionTable t;
        t.style = volume_.style;
        return answer(PartitionRecord(t, volume_.partition, volume_.partitionNumber, g), out, outSize, returned);
      }
      case IOCTL_DISK_GET_PARTITION_INFO: {
        if (volume_.style == TableStyle::Gpt) return fail(ERROR_INVALID_FUNCTION);
        PARTITION_INFORMATION p{};
        p.StartingOffset = static_cast<LONGLONG>(base_);
        p.PartitionLength = static_cast<LONGLONG>(length_);
        // The partition's start in sectors: start 1048576 with 512-byte sectors gives 2048.
        p.HiddenSectors = static_cast<DWORD>(base_ / g.sectorSize);
        p.PartitionNumber = volume_.partitionNumber;
        p.PartitionType = volume_.partition.type;
        p.BootIndicator = volume_.partition.bootable ? 1 : 0;
        p.RecognizedPartition = 1;
        return answer(p, out, outSize, returned);
      }
      default:
        return fail(ERROR_INVALID_FUNCTION);
    }
  }

 private:
  // Any other live handle with the same key counts, whatever its access or sharing; expired
  // entries are skipped here, not erased.
  bool othersOpen() const override {
    auto& t = openTable();
    std::lock_guard lock(t.mutex);
    auto range = t.open.equal_range(key_);
    for (auto it = range.first; it != range.second; ++it) {
      auto other = it->second.lock();
      if (other && other.get() != this) return true;
    }
    return false;
  }

  // A volume handle lets go only of its own volume's files.
  void letGoOfFiles() override { DetachVolumeFiles(volume_); }

  BOOL Flush() override {
    if (!IsDiskPresent(device_.number)) return fail(ERROR_DEVICE_NOT_CONNECTED);
    // The volume's files are written through first; if that fails its Windows error is returned
    // and the backend is not flushed.
    if (const DWORD err = FlushVolumeFiles(volume_)) return fail(err);
    return BlockObject::Flush();
  }

  Volume volume_;
};

// Windows sharing: a new open must allow what every open handle does and be allowed by it.
bool sharingAllows(const std::string& key, DWORD access, DWORD share) {
  auto& t = openTable();
  std::lock_guard lock(t.mutex);
  for (auto it = t.open.begin(); it != t.open.end();) {
    auto other = it->second.lock();
    if (!other) {
      it = t.open.erase(it);
      continue;
    }
    if (it->first == key) {
      const bool r = access & kReadBits, w = access & kWriteBits;
      const bool otherR = other->Access() & kReadBits, otherW = other->Access() & kWriteBits;
      if ((r && !(other->Share() & FILE_SHARE_READ)) || (w && !(other->Share() & FILE_SHARE_WRITE)) ||
          (otherR && !(share & FILE_SHARE_READ)) || (otherW && !(share & FILE_SHARE_WRITE)))
        return false;
    }
    ++it;
  }
  return true;
}

std::shared_ptr<IoObject> openBlock(const Device& device, const std::optional<Volume>& volume,
                                    const fs::DeviceOpenRequest& r) {
  // Only existing devices can be opened; creating or truncating one is refused.
  if (r.disposition != OPEN_EXISTING) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Disk 1 gives "disk:1"; its partition starting at 1 MiB gives "volume:1:1048576".
  const std::string key = volume ? "volume:" + std::to_string(device.number) + ":" + std::to_string(volume->partition.start)
                                 : "disk:" + std::to_string(device.number);
  if (!sharingAllows(key, r.access, r.share)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return nullptr;
  }
  // Asking for write access on a disk not enabled for writing still opens, read-only; WriteAt then
  // answers ERROR_WRITE_PROTECT.
  const bool write = (r.access & kWriteBits) && device.writable;
  int err = 0;
  std::unique_ptr<IDiskBackend> backend;
  {
    fs::SynchronousIo io;  // a device that hangs in its open can be cancelled
    backend = OpenBackend(device, write, &err);
    // A read-only medium opens for writing as a write-protected disk does: its writes fail.
    if (!backend && write && !io.Cancelled() && (err == EPERM || err == EACCES || err == EROFS))
      backend = OpenBackend(device, false, &err);
    // A cancelled open reports EINTR, so the caller sees ERROR_OPERATION_ABORTED.
    if (!backend && io.Cancelled()) err = EINTR;
  }
  if (!backend) {
    SetLastError(errnoToWin32(err));
    return nullptr;
  }
  std::shared_ptr<BlockObject> object;
  if (volume)
    object = std::make_shared<VolumeObject>(device, std::move(backend), key, *volume, r.access, r.share);
  else
    object = std::make_shared<DiskObject>(device, std::move(backend), key, 0, device.geometry.sizeBytes, r.access, r.share);
  auto& t = openTable();
  std::lock_guard lock(t.mutex);
  // The new handle is recorded under its key, so later opens of that key are checked against it.
  t.open.emplace(key, object);
  return object;
}

// Accepts one to four decimal digits only, so the value stays below 10000: "12" gives 12; "",
// "+1", "12a" and "12345" are refused.
bool parseNumber(const std::wstring& text, int& value) {
  if (text.empty() || text.size() > 4) return false;
  value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + (c - L'0');
  }
  return true;
}

std::shared_ptr<IoObject> notFound() {
  // ERROR_FILE_NOT_FOUND is the one error Namespace::Open passes on to the previously registered
  // handler.
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

// No volume, or a volume whose disk is no longer found, is not found.
std::shared_ptr<IoObject> openVolume(const std::optional<Volume>& volume, const fs::DeviceOpenRequest& r) {
  if (!volume) return notFound();
  const auto device = FindDevice(volume->diskNumber);
  if (!device) return notFound();
  return openBlock(*device, volume, r);
}

// One per registered prefix; r.rest holds the text of the path after that prefix.
class Namespace final : public fs::IDeviceNamespace {
 public:
  enum class Kind { PhysicalDrive, VolumeGuid, VolumeDevice, HarddiskPartition, Letter };
  Namespace(Kind kind, wchar_t letter = 0) : kind_(kind), letter_(letter) {}
  // What RegisterDevices returned for this prefix: the handler asked when this one does not know
  // the name.
  std::shared_ptr<fs::IDeviceNamespace> previous;

  std::shared_ptr<IoObject> Open(const fs::DeviceOpenRequest& r) override {
    auto object = open(r);
    // Only a name this namespace does not know falls through; sharing violations, access denied
    // and the like reach the caller as they are.
    if (!object && GetLastError() == ERROR_FILE_NOT_FOUND && previous) return previous->Open(r);
    return object;
  }

 private:
  std::shared_ptr<IoObject> open(const fs::DeviceOpenRequest& r) {
    int n = 0;
    switch (kind_) {
      case Kind::PhysicalDrive: {
        if (!parseNumber(r.rest, n)) return notFound();
        const auto device = FindDevice(n);
        if (!device) return notFound();
        return openBlock(*device, std::nullopt, r);
      }
      case Kind::VolumeGuid: {
        // "\\?\Volume{GUID}": r.rest is "GUID}"; with a trailing backslash it names the root folder.
        std::wstring rest = r.rest;
        // A trailing backslash names the volume's root folder, which cannot be opened as a device;
        // access denied, without falling through.
        if (!rest.empty() && rest.back() == L'\\') {
          SetLastError(ERROR_ACCESS_DENIED);
          return nullptr;
        }
        if (rest.empty() || rest.back() != L'}') return notFound();
        // The prefix ends at "{", so the brace is put back: rest "GUID}" is looked up as "{GUID}".
        return openVolume(FindVolumeByGuid(L"{" + rest), r);
      }
      case Kind::VolumeDevice:
        if (!parseNumber(r.rest, n)) return notFound();
        // The digits are checked, then the full device path is rebuilt: rest "3" is looked up as
        // "\Device\HarddiskVolume3".
        return openVolume(FindVolumeByDevicePath(L"\\Device\\HarddiskVolume" + r.rest), r);
      case Kind::HarddiskPartition: {
        // "D\PartitionP"
        const auto slash = r.rest.find(L'\\');
        int p = 0;
        // "1\Partition2" gives disk 1, partition 2; the word "Partition" is matched without regard
        // to case, and a shorter part fails that match before substr(9) is reached.
        if (slash == std::wstring::npos || !parseNumber(r.rest.substr(0, slash), n)) return notFound();
        const std::wstring part = r.rest.substr(slash + 1);
        if (!fs::EqualNoCase(part.substr(0, std::min<std::size_t>(part.size(), 9)), L"Partition") ||
            !parseNumber(part.substr(9), p))
          return notFound();
        // Partition0 names the whole disk, as on Windows.
        if (p == 0) {
          const auto device = FindDevice(n);
          if (!device) return notFound();
          return openBlock(*device, std::nullopt, r);
        }
        return openVolume(FindPartitionDevice(n, static_cast<DWORD>(p)), r);
      }
      case Kind::Letter: {
        // Only "\\.\C:" itself; anything after the colon, a backslash included, falls through to
        // the previous handler.
        if (!r.rest.empty()) return notFound();
        // The letter's current definition names a device path; a letter with no target, or whose
        // target is no known volume, is not found.
        const auto definition = fs::CurrentDriveDefinition(letter_);
        if (!definition || definition->target.empty()) return notFound();
        return openVolume(FindVolumeByDevicePath(definition->target), r);
      }
    }
    return notFound();
  }

  Kind kind_;
  wchar_t letter_;
};

}  // namespace

// call_once makes any later call a no-op, so each prefix is registered only once.
void RegisterDiskDevices() {
  static std::once_flag once;
  std::call_once(once, [] {
    fs::SetVolumeDriveTypeResolver([](const wchar_t* root) -> UINT {
      // The GUID is taken from the first '{' to the first '}' after the fourth character, braces
      // included: "Volume{abc}\" gives "{abc}".
      std::wstring text = root + 4;  // "Volume{...}\"
      const auto open = text.find(L'{'), close = text.find(L'}');
      // A root without braces, an unknown volume or a volume whose disk is gone has no root
      // directory.
      if (open == std::wstring::npos || close == std::wstring::npos) return DRIVE_NO_ROOT_DIR;
      const auto volume = FindVolumeByGuid(text.substr(open, close - open + 1));
      const auto device = volume ? FindDevice(volume->diskNumber) : std::nullopt;
      if (!device) return DRIVE_NO_ROOT_DIR;
      return device->identity.removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
    });
    fs::SetVolumeFactsResolver(VolumeFactsOfRoot);
    // Lets go of the files staged for a volume that loses its letter; a failure is logged as a
    // warning and still returned to the caller.
    fs::SetVolumeReleaseHandler([](const std::wstring& devicePath) -> DWORD {
      const DWORD error = DetachVolumeFilesOf(devicePath);
      if (error != ERROR_SUCCESS) {
        // What was written under the letter is not (all) on the volume; the staged files are
        // kept for the volume's next letter.
        const std::wstring text = L"the files written under the letter of " + devicePath +
                                  L" did not all reach the volume: " + SystemErrorText(error);
        log::Write({__FILE__, __LINE__, __func__, log::Level::Warn, text});
      }
      return error;
    });
    fs::SetStagedVolumeFiles({IsStagedVolumeFile, WriteStagedVolumeThrough, OpenStagedFileOnVolume});
    // Attaches the volume's files and answers their folder; an unknown device path or a failed
    // attach gives an empty path.
    fs::SetVolumeFolderResolver([](const std::wstring& devicePath) -> std::filesystem::path {
      const auto volume = FindVolumeByDevicePath(devicePath);
      if (!volume) return {};
      const auto folder = AttachVolumeFiles(*volume);
      return folder ? *folder : std::filesystem::path();
    });
    // Paths beneath "\\?\Volume{GUID}\": the volume's files, as its letters show them.
    fs::SetVolumeGuidFolderResolver([](const std::wstring& guidText) -> std::filesystem::path {
      const auto volume = FindVolumeByGuid(guidText);
      if (!volume) return {};
      const auto folder = AttachVolumeFiles(*volume);
      return folder ? *folder : std::filesystem::path();
    });
    // Keeps what each registration returns as the namespace's previous handler, so names it does
    // not know still reach the handler registered before.
    auto add = [](const std::wstring& prefix, Namespace::Kind kind, wchar_t letter = 0) {
      auto ns = std::make_shared<Namespace>(kind, letter);
      ns->previous = fs::RegisterDevices(prefix, ns);
    };
    add(L"\\\\.\\PhysicalDrive", Namespace::Kind::PhysicalDrive);
    add(L"\\\\.\\Volume{", Namespace::Kind::VolumeGuid);
    add(L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume", Namespace::Kind::VolumeDevice);
    add(L"\\\\.\\GLOBALROOT\\Device\\Harddisk", Namespace::Kind::HarddiskPartition);
    // One namespace for each of the 26 prefixes "\\.\A:" to "\\.\Z:", each holding its own letter.
    for (wchar_t c = L'A'; c <= L'Z'; ++c) add(std::wstring(L"\\\\.\\") + c + L":", Namespace::Kind::Letter, c);
  });
}

}  // namespace platform::disk

// Referenced by the link options of platform_disk, so that every program that links the
// library registers the devices when it starts.
extern "C" int sandpiper_disk_devices;
// Registers the devices during static initialization; the value 1 only gives the variable
// something to hold.
int sandpiper_disk_devices = (platform::disk::RegisterDiskDevices(), 1);
