// Sixteen-byte scans for the table file reader and writer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace o2t::scan {

// Byte-scanning helpers of the table file reader and writer. The masks look
// at 16 readable bytes at a time; callers scan the last bytes of a buffer
// another way.
inline constexpr std::size_t kWidth = 16;

// The bytes that end a cell loaded from a file: a loaded cell holds none.
inline bool IsSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\x1A'; }

// Bit i is set when p[i] is a tab, line feed, carriage return or Ctrl-Z.
inline std::uint32_t SeparatorMask(const char* p) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')),
                                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                                   _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\x1A'))));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(any));
#else
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < kWidth; ++i) {
    if (IsSeparator(p[i])) mask |= 1u << i;
  }
  return mask;
#endif
}

// The number of line feeds in `size` bytes at `p`.
inline std::size_t CountLineFeeds(const char* p, std::size_t size) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each byte lane counts down by one per line feed (a match is -1) for at
  // most 255 blocks, then the lanes are summed.
  const __m128i lineFeed = _mm_set1_epi8('\n');
  while (i + kWidth <= size) {
    __m128i lanes = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>((size - i) / kWidth, 255);
    for (std::size_t b = 0; b < blocks; ++b, i += kWidth) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, lineFeed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < size; ++i) count += p[i] == '\n';
  return count;
}

// Bit i is set when p[i] is a separator, for the 32 readable bytes at p.
inline std::uint32_t SeparatorMask32(const char* p) {
  return SeparatorMask(p) | SeparatorMask(p + 16) << 16;
}

// Bit i is set when p[i] is a separator, for the 64 readable bytes at p.
inline std::uint64_t SeparatorMask64(const char* p) {
  return std::uint64_t{SeparatorMask(p)} | std::uint64_t{SeparatorMask(p + 16)} << 16 |
         std::uint64_t{SeparatorMask(p + 32)} << 32 | std::uint64_t{SeparatorMask(p + 48)} << 48;
}

// The number of bits set, without the library call that a plain build
// makes of it.
inline unsigned BitCount(std::uint64_t mask) {
  mask -= (mask >> 1) & 0x5555555555555555u;
  mask = (mask & 0x3333333333333333u) + ((mask >> 2) & 0x3333333333333333u);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((mask * 0x0101010101010101u) >> 56);
}

// Writes `offset` + the index of every bit set in `mask`, lowest first, to
// `out` and returns how many there are. The first sixteen are written
// whether set or not, without a branch that depends on the data, so `out`
// must have room for sixteen more than are set.
inline std::size_t PutBitOffsets(std::uint32_t* out, std::uint32_t offset, std::uint64_t mask) {
  const std::size_t count = BitCount(mask);
  for (int i = 0; i < 16; ++i) {
    out[i] = offset + static_cast<std::uint32_t>(std::countr_zero(mask));
    mask &= mask - 1;
  }
  for (std::size_t i = 16; mask != 0; ++i) {
    out[i] = offset + static_cast<std::uint32_t>(std::countr_zero(mask));
    mask &= mask - 1;
  }
  return count;
}

// The bytes scanned for separators at a time: small enough that they are
// still in the cache when their cells are put.
inline constexpr std::size_t kScanBatch = 16 * 1024;

// A list for the separators FindSeparators finds in up to kScanBatch bytes.
inline std::unique_ptr<std::uint32_t[]> MakeSeparatorList() {
  // Room for the sixteen offsets that PutBitOffsets may write past the end.
  return std::make_unique_for_overwrite<std::uint32_t[]>(kScanBatch + 16);
}

// Writes the offsets (from `batch`) of the separators in its `bytes` bytes
// to `found`, lowest first, and returns how many there are. `found` must
// have room for sixteen more offsets than there are bytes (as a list from
// MakeSeparatorList has, for a batch). Nothing is read past the last byte:
// the bytes of an incomplete 64-byte block are scanned from a copy.
inline std::size_t FindSeparators(const char* batch, std::size_t bytes, std::uint32_t* found) {
  constexpr std::size_t kBlock = 64;
  std::size_t count = 0;
  for (std::size_t i = 0; i < bytes; i += kBlock) {
    std::uint64_t mask = 0;
    if (bytes - i >= kBlock) {
      mask = SeparatorMask64(batch + i);
    } else {
      // Zero padding holds no separator.
      char tail[kBlock] = {};
      std::memcpy(tail, batch + i, bytes - i);
      mask = SeparatorMask64(tail);
    }
    count += PutBitOffsets(found + count, static_cast<std::uint32_t>(i), mask);
  }
  return count;
}

}  // namespace o2t::scan
