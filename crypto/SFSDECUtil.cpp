// Protection base and the CRC-16/ARC table.
#include "crypto/SFSDECUtil.h"

#include <utility>

namespace {

constexpr std::array<uint16_t, 256> MakeCRC16Table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    table[i] = crc;
  }
  return table;
}

// Tables for eight bytes at a time ("slicing by 8"): Slices[k][i] is the CRC
// state after byte value i followed by k zero bytes, so a byte that k more
// bytes follow in the group contributes Slices[k][byte].
constexpr std::array<std::array<uint16_t, 256>, 8> MakeSlices() {
  std::array<std::array<uint16_t, 256>, 8> slices{};
  slices[0] = MakeCRC16Table();
  for (size_t k = 1; k < 8; ++k) {
    for (size_t i = 0; i < 256; ++i) {
      const uint16_t prev = slices[k - 1][i];
      slices[k][i] = static_cast<uint16_t>((prev >> 8) ^ slices[0][prev & 0xFF]);
    }
  }
  return slices;
}

constexpr std::array<std::array<uint16_t, 256>, 8> kSlices = MakeSlices();

}  // namespace

const std::array<uint16_t, 256> CRC16Table = MakeCRC16Table();

uint16_t CRC16(uint16_t crc, const void* buffer, size_t size) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  // Eight bytes per step: the state enters through the first two of them.
  while (size >= 8) {
    const uint32_t first = (crc ^ (uint32_t{p[0]} | (uint32_t{p[1]} << 8)));
    crc = static_cast<uint16_t>(kSlices[7][first & 0xFF] ^ kSlices[6][first >> 8] ^ kSlices[5][p[2]] ^
                                kSlices[4][p[3]] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^
                                kSlices[0][p[7]]);
    p += 8;
    size -= 8;
  }
  for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ CRC16Table[(crc ^ p[i]) & 0xFF]);
  return crc;
}

TProtection::TProtection(std::shared_ptr<TProtection> protection) { SetProtection(std::move(protection)); }

TProtection::~TProtection() = default;

void TProtection::SetProtection(std::shared_ptr<TProtection> protection) {
  for (const TProtection* p = protection.get(); p != nullptr; p = p->Protection_.get()) {
    if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
  }
  Protection_ = std::move(protection);
}
