// Byte builders of the drive's card information structure (CIS, 1,024 bytes):
// the INQUIRY data, the USB 2 and USB 3 descriptor areas, the product
// information area (PIA) with the LUN layout and the secure-LUN texts, and the
// MP record (`SecretData`) that is stored scrambled at the end of the CIS.
//
// Everything here is pure: no I/O, no clock, no settings record. The device
// object (device/k641a.h) gathers the inputs and calls these builders. Each
// builder writes only the bytes of its own area and never past the span it is
// given; texts longer than their slots are cut to fit. All functions are
// stateless and may run on any thread; none throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

namespace qv::device {

// --- Places in the CIS ------------------------------------------------------------

inline constexpr std::size_t kCisImageBytes = 1024;
inline constexpr std::size_t kCisInquiryOffset = 64;
inline constexpr std::size_t kCisInquiryBytes = 64;
inline constexpr std::size_t kCisUsb2Offset = 128;  // USB 2 descriptors, 128-383
inline constexpr std::size_t kCisUsb2Bytes = 256;
inline constexpr std::size_t kCisUsb3Offset = 384;  // USB 3 descriptors, 384-479
inline constexpr std::size_t kCisUsb3Bytes = 96;
inline constexpr std::size_t kCisPiaOffset = 512;  // PIA, 512-671
inline constexpr std::size_t kCisPiaBytes = 160;
inline constexpr std::size_t kCisMPRecordOffset = 672;  // MP record, 672-1023
inline constexpr std::size_t kCisMPRecordBytes = 352;
inline constexpr std::size_t kCisDQSDelayU2 = 15;  // DQSDelayAccess_U2
inline constexpr std::size_t kCisDQSDelayU3 = 29;  // DQSDelayAccess_U3

using CisSpan = std::span<std::uint8_t, kCisImageBytes>;

// --- INQUIRY data (CIS 64-127) ------------------------------------------------------

// The finished drive's 64 bytes of INQUIRY data: 00 80 00 00 3B 00 00 00, the
// vendor (8 bytes) and product (16 bytes) in the ANSI code page padded with
// spaces and without terminator (cut at a whole character when longer), "0009",
// 6E 2B 64 1A, "VXNT1", zeros.
void BuildInquiryData(std::u16string_view scsi_vendor, std::u16string_view scsi_product,
                      std::span<std::uint8_t, kCisInquiryBytes> out);

// --- USB descriptors (CIS 128-479) --------------------------------------------------

// What the two descriptor areas are built from.
struct UsbIdentity {
  std::uint16_t vid = 0;        // VID of section ProductInfo
  std::uint16_t pid = 0;        // PID
  std::u16string_view vendor;   // USBVendor; empty: the default manufacturer string
  std::u16string_view product;  // USBProduct; empty: the default product string
  std::u16string_view serial;   // the drive's serial text; empty: no serial string
  int power_ma = 0;             // Power (USB 2 max power = Power / 2)
  int power_u3_ma = 0;          // Power_U3 (USB 3 max power = Power_U3 / 8)
  std::uint16_t superspeed_speeds = 0x000E;  // BOS "speeds supported" (SuperSpeedSpeeds)
};

// String slots of the USB 2 area (offsets within the CIS) and their sizes.
inline constexpr std::size_t kCisProductString = 192, kCisProductStringBytes = 64;
inline constexpr std::size_t kCisVendorString = 256, kCisVendorStringBytes = 32;
inline constexpr std::size_t kCisSerialString = 288, kCisSerialStringBytes = 96;

// "Speeds supported" of the SuperSpeed capability: 0x0006 when the first or the
// second flagged byte (bit 7 set) among ID-page bytes 194, 193, 192 has bit 0
// set, else 0x000E. `id_page` is the 512-byte flash ID page.
std::uint16_t SuperSpeedSpeeds(std::span<const std::uint8_t> id_page);

// A string descriptor of `text` in `slot`: length byte 2 x (characters + 1),
// type 3, the UTF-16LE text and its 16-bit terminator. The text is cut to the
// characters the slot holds ((slot - 2) / 2, never splitting a surrogate pair);
// the terminator is written only when it fits. The rest of the slot is left as
// it is. Returns the length byte (0 for a slot under 2 bytes: nothing written).
std::uint8_t BuildStringDescriptor(std::u16string_view text, std::span<std::uint8_t> slot);

// Clears CIS 128-479 and writes both descriptor areas: USB 2 device,
// configuration (interface, two bulk endpoints of 512), device qualifier,
// string 0, product, manufacturer and serial strings; USB 3 device,
// configuration (two bulk endpoints of 1,024 with SuperSpeed companions) and
// BOS. Max power is limited to 255 units.
void BuildUsbDescriptorAreas(const UsbIdentity& identity, CisSpan cis);

// --- PIA (CIS 512-671) ----------------------------------------------------------------

// A 32-bit big-endian field.
#pragma pack(push, 1)
struct BigEndian32 {
  std::uint8_t bytes[4];
  std::uint32_t Get() const;
  void Set(std::uint32_t value);
};

// The product information area as the drive's firmware reads it.
struct PIARecord {
  BigEndian32 dwTotalCapacity;    // 0: user area plus hidden area, sectors
  BigEndian32 dwLunCapacity[4];   // 4: dwLun0Capacity .. dwLun3Capacity
  BigEndian32 dwHiddenCapacity;   // 20
  BigEndian32 dwLunLBAOffset[4];  // 24: dwLun0LBAOffset .. dwLun3LBAOffset
  BigEndian32 dwHiddenLBAOffset;  // 40: end of the user area
  std::uint8_t PwdRetryTimes;     // 44
  std::uint8_t SecurityFlags;     // 45: bit 0 no password, bit 1 always 1
  std::uint8_t Reserved46[2];
  std::uint8_t Password[16];  // 48: ANSI code page; zero-ended when shorter than 16
  std::uint8_t Username[16];  // 64
  std::uint8_t PwdHint[16];   // 80
  std::uint8_t Reserved96[64];
};
#pragma pack(pop)

static_assert(sizeof(PIARecord) == kCisPiaBytes);
static_assert(offsetof(PIARecord, dwLunCapacity) == 4);
static_assert(offsetof(PIARecord, dwHiddenCapacity) == 20);
static_assert(offsetof(PIARecord, dwLunLBAOffset) == 24);
static_assert(offsetof(PIARecord, dwHiddenLBAOffset) == 40);
static_assert(offsetof(PIARecord, PwdRetryTimes) == 44);
static_assert(offsetof(PIARecord, SecurityFlags) == 45);
static_assert(offsetof(PIARecord, Password) == 48);
static_assert(offsetof(PIARecord, Username) == 64);
static_assert(offsetof(PIARecord, PwdHint) == 80);
static_assert(offsetof(PIARecord, Reserved96) == 96);

// The PIA of a CIS image.
inline PIARecord PiaOf(std::span<const std::uint8_t, kCisImageBytes> cis) {
  PIARecord pia;
  std::memcpy(&pia, cis.data() + kCisPiaOffset, sizeof(pia));
  return pia;
}

// The sectors of the user area and the alignment unit R that the boot
// information gives (1,024 bytes; 16-bit fields big-endian). `capacity_type` is
// `Type` of section Capacity; `capacity_blocks` the device's capacity block count.
std::uint64_t PiaUserSectors(std::span<const std::uint8_t> boot, int capacity_type,
                             std::int32_t capacity_blocks);
std::uint32_t PiaAlignmentUnit(std::span<const std::uint8_t> boot);

// Inputs of the LUN layout; sizes in sectors unless the name says MiB.
struct PiaPlanInput {
  std::uint64_t user_sectors = 0;  // PiaUserSectors
  std::uint32_t alignment = 0;     // PiaAlignmentUnit
  int capacity_type = 0;           // Type of section Capacity
  std::int32_t capacity_max_mib = 0;             // Max
  std::uint32_t bin_fix_mask = 0;                // BinFixCapacity
  std::span<const std::int32_t> bin_capacities;  // the device's bin list (MiB), bin count entries
  bool hidden_area = false;                      // EnableHiddenArea
  std::int32_t hidden_mib = 0;                   // HiddenAreaSize
  int partition_type = 0;                        // PartitionType
  std::int32_t lun0_ratio = 0, lun1_ratio = 0;   // percent
  std::uint64_t cdrom_sectors = 0;               // Lun0CDROMPath size / 512, rounded up
};

struct PiaLayout {
  std::uint64_t total = 0;
  std::array<std::uint64_t, 4> lun_capacity{};
  std::array<std::uint64_t, 4> lun_offset{};
  std::uint64_t hidden = 0;
  std::uint64_t hidden_offset = 0;
  bool lun_fields = true;  // false for a partition type above 7: no LUN field written
  bool bin_found = false;  // a bin fitted the user area (type 2)
  int bin_index = 0;       // 1-based bin of the drive (type 2); 0: unchanged
};

enum class PiaPlanResult {
  kOk,
  kHiddenAreaInvalid,  // hidden area of size 0, or larger than the user area
  kExceedsDrive,       // user area plus hidden area larger than the drive
  kBadAlignment,       // alignment unit 0 where LUNs must be aligned
  kLunOutsideArea,     // a ratio or the CD-ROM image puts a LUN boundary past the user area
  kTooLarge,           // a value does not fit its 32-bit field
};

PiaPlanResult PlanPiaLayout(const PiaPlanInput& input, PiaLayout& out);

// Writes the capacities and offsets of `layout` into `pia` (the LUN fields
// only when layout.lun_fields; the hidden offset only with a hidden area).
void WritePiaLayout(const PiaLayout& layout, PIARecord& pia);

// The secure-LUN settings of section Partition. Held only as long as the call.
struct PiaSecurityTexts {
  std::u16string_view password;
  std::u16string_view username;
  std::u16string_view hint;
  std::u16string_view retry_times;  // PwdRetryTimes
};

// Byte 44 (retry count: the decimal text, 6 when empty or not a number, at most
// 255), byte 45 (bit 0 = no password, bit 1 = 1) and the three texts in the ANSI
// code page into their 16-byte fields (zero-ended when shorter). A user name or
// hint that does not fit stays 0. Returns false, writing no text, when the
// password does not fit: a password cut or dropped would lock the user out.
bool WritePiaSecurity(const PiaSecurityTexts& texts, PIARecord& pia);

// --- MP record (CIS 672-1023) ---------------------------------------------------------

#pragma pack(push, 1)
struct SecretData {
  std::uint8_t ProgramVersion[20];  // 0: byte form of the program's file version
  std::uint8_t MPTime[19];          // 20: "%Y/%m/%d_%H:%M:%S", local time
  std::uint8_t OptimizeType;        // 39
  std::uint8_t ScanMode;            // 40: low byte
  std::uint8_t LLFCheck;            // 41
  std::uint8_t ScanLevel;           // 42
  std::uint8_t ECCLevel;            // 43 (MPRecordEccLevel)
  std::uint8_t CapacityType;        // 44: Type of section Capacity
  std::uint8_t TotalCapacityMB[4];  // 45: sum of the four LUN capacities / 2,048, little-endian
  std::uint8_t CardModeText[100];   // 49: "%s_%s_%s_%s"
  std::uint8_t MPBinFileName[50];   // 149: file name without folder
  std::uint8_t ToolTag[50];         // 199: kMPRecordToolTag
  std::uint8_t Flags;               // 249: bit 0 self-test device, bits 1-2 DQS calibration
  std::uint8_t DQSDelayAccess_U2;   // 250: CIS byte 15
  std::uint8_t DQSDelayAccess_U3;   // 251: CIS byte 29
  std::uint8_t Reserved[100];
};
#pragma pack(pop)

static_assert(sizeof(SecretData) == kCisMPRecordBytes);
static_assert(offsetof(SecretData, MPTime) == 20);
static_assert(offsetof(SecretData, OptimizeType) == 39);
static_assert(offsetof(SecretData, ECCLevel) == 43);
static_assert(offsetof(SecretData, TotalCapacityMB) == 45);
static_assert(offsetof(SecretData, CardModeText) == 49);
static_assert(offsetof(SecretData, MPBinFileName) == 149);
static_assert(offsetof(SecretData, ToolTag) == 199);
static_assert(offsetof(SecretData, Flags) == 249);
static_assert(offsetof(SecretData, DQSDelayAccess_U3) == 251);

inline constexpr std::u16string_view kMPRecordToolTag = u"QV520DIDero_201012D";

struct MPRecordInput {
  std::u16string_view program_version;
  std::u16string_view mp_time;         // FormatMPTime
  std::u16string_view card_mode_text;  // the device's card-mode text
  std::u16string_view bin_file_path;   // MPBinFileName or MPBinFileName_BA; the folder is dropped
  std::uint8_t optimize_type = 0;
  std::int32_t scan_mode = 0;
  std::uint8_t llf_check = 0;
  std::uint8_t scan_level = 0;
  std::uint8_t ecc_level = 0;  // MPRecordEccLevel
  std::uint8_t capacity_type = 0;
  std::uint64_t lun_sectors_total = 0;  // sum of the four LUN capacities
  bool self_test_device = false;        // CheckSelfTestDevice is 1
  int dqs_calibration = 0;              // 0..2, the result of the CIS data build
  std::uint8_t dqs_u2 = 0, dqs_u3 = 0;  // CIS bytes 15 and 29
};

// ECC level of the record: `ecc_setting` - 1 when not 0; else by the high
// nibble of boot byte 32: 12 for 4 or 5, 8 for 2, else 4.
std::uint8_t MPRecordEccLevel(std::uint8_t ecc_setting, std::uint8_t boot_byte32);

// "%Y/%m/%d_%H:%M:%S" of a broken-down local time.
std::u16string FormatMPTime(const std::tm& local_time);

// Clears `out` and fills the record in clear. Texts take the byte form of the
// scrambler's text helper, without terminator, cut to their fields.
void BuildMPRecordBytes(const MPRecordInput& input, std::span<std::uint8_t, kCisMPRecordBytes> out);

// Scrambles the 352 bytes in place with the built-in key (returns the key
// index, which callers ignore), and the exact inverse.
std::uint32_t ScrambleMPRecord(std::span<std::uint8_t, kCisMPRecordBytes> record);
void UnscrambleMPRecord(std::span<std::uint8_t, kCisMPRecordBytes> record);

}  // namespace qv::device
