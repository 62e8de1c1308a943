// Loading the stored-table libraries by name and decoding one share-table read.
#include "device/stored_table_codec.h"

#include <algorithm>
#include <vector>

namespace qv::device {

std::unique_ptr<StoredTableCodec> StoredTableCodec::Load(std::u16string_view ecc_library,
                                                         std::u16string_view cipher_library) {
  // The constructor is private, so std::make_unique could not reach it. On an early return the
  // pointer releases whichever library did load.
  std::unique_ptr<StoredTableCodec> codec(new StoredTableCodec);
  codec->ecc_ = platform::SharedLibrary::Load(ecc_library);
  codec->cipher_ = platform::SharedLibrary::Load(cipher_library);
  if (!codec->ecc_ || !codec->cipher_) return nullptr;
  codec->decode_ = codec->ecc_->Function<qvecc::DecodeFn>(qvecc::kDeDecodeEccNoHeader);
  codec->code_length_ = codec->ecc_->Function<qvecc::LengthFn>(qvecc::kEnCalcCodeLenNoHeader);
  codec->data_length_ = codec->ecc_->Function<qvecc::LengthFn>(qvecc::kDeCalcDataLenNoHeader);
  codec->encipher_ =
      codec->cipher_->Function<encryption::EncryptionFn>(encryption::kEncryptionExport);
  // With all four checked here, the decode methods call the pointers without testing them.
  if (!codec->decode_ || !codec->code_length_ || !codec->data_length_ || !codec->encipher_)
    return nullptr;
  return codec;
}

bool StoredTableCodec::DecodeShareTable(std::span<std::uint8_t> raw,
                                        std::span<std::uint8_t, kShareTableBytes> out) const {
  std::vector<std::uint8_t> work(raw.begin(), raw.end());
  // The long form goes first; the short one gets its turn when the long one does not fit the read
  // or does not decode.
  for (std::uint32_t length : {std::uint32_t{kShareTableBytes}, std::uint32_t{kShareTableShortBytes}}) {
    const std::uint32_t code = code_length_(length);
    const std::uint32_t data = data_length_(code);
    // `data` may exceed `length`, and the second test keeps the copy of `length` bytes below
    // inside `result`.
    if (code > work.size() || data < length) continue;  // the read cannot hold this form
    // The cipher changes `work` in place, so each form must start again from the bytes as read.
    std::copy(raw.begin(), raw.end(), work.begin());
    encipher_(work.data(), encryption::kStoredTableSeed, code);
    std::vector<std::uint8_t> result(data, 0);
    if (decode_(work.data(), code, result.data(), data) != qvecc::kEccOk) continue;
    if (!HasShareTableTag(result)) return false;
    // `out` is written from here on, so a failed attempt leaves it as it was.
    std::fill(out.begin(), out.end(), 0);
    std::copy_n(result.begin(), length, out.begin());
    return true;
  }
  return false;
}

bool StoredTableCodec::DecodeChunk(std::span<const std::uint8_t> raw, std::uint32_t data_size,
                                   std::vector<std::uint8_t>& out) const {
  const std::uint32_t code = code_length_(data_size);
  // Must come before the copy below, which would otherwise run past the end of `raw`.
  if (code == 0 || code > raw.size()) return false;
  const std::uint32_t data = data_length_(code);
  if (data < data_size) return false;
  std::vector<std::uint8_t> work(raw.begin(), raw.begin() + code);
  encipher_(work.data(), encryption::kStoredTableSeed, code);
  // `out` may end up longer than `data_size`. A failed decode has already replaced its old
  // contents, while the earlier returns leave them alone.
  out.assign(data, 0);
  // A refused argument (-1) is no decode.
  return decode_(work.data(), code, out.data(), data) == qvecc::kEccOk;
}

}  // namespace qv::device
