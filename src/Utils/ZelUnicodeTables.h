// The constant tables of the Unicode mapping and NFC normalisation (Unicode Character Database
// 7.0.0), written out by tools/gen_unicode_tables.py into ZelUnicodeTables.cpp. Internal header.
//
// Seven tables are two-stage: entry c lives in block c / 128 at index c % 128 of that block. Blocks
// without any entry share one block of empty entries. A code point at or beyond the end of the
// block array has no entry (no mapping, class 0, quick check Yes, not a space).
#ifndef ZEL_UTILS_UNICODE_TABLES_H
#define ZEL_UTILS_UNICODE_TABLES_H

#include "Utils/ZelTypes.h"

inline constexpr ZelUint kZelUnicodeBlockSize = 128;

inline constexpr ZelSizeT kZelUnicodeMappingBlocks = 562;         // below U+11900
inline constexpr ZelSizeT kZelUnicodeDecompositionBlocks = 1525;  // below U+2FA80
inline constexpr ZelSizeT kZelUnicodeCombiningClassBlocks = 978;  // below U+1E900
inline constexpr ZelSizeT kZelUnicodeNfcQuickCheckBlocks = 1525;  // below U+2FA80
inline constexpr ZelSizeT kZelUnicodeNfcPropertiesBlocks = 1525;  // below U+2FA80
inline constexpr ZelSizeT kZelUnicodeCompositionIndexBlocks = 556; // below U+11600
inline constexpr ZelSizeT kZelUnicodeSpaceBlocks = 97;            // below U+3080

// Case and width folding: a zero-terminated code point string, or null where c maps to itself.
extern const ZelUint *const *const zelUnicodeMappingTable_[kZelUnicodeMappingBlocks];

// Canonical decomposition mapping, one level, as a zero-terminated string; null where none.
// Hangul syllables are decomposed by arithmetic and have no entry.
extern const ZelUint *const *const zelUnicodeDecompositionMappingTable_[kZelUnicodeDecompositionBlocks];

// Canonical combining class.
extern const ZelUint8 *const zelUnicodeCombiningClassTable_[kZelUnicodeCombiningClassBlocks];

// NFC quick check, two bits per code point (0 Yes, 1 Maybe, 2 No), four to a byte with the lowest
// code point in the lowest bits: a block is 32 bytes.
enum { kZelUnicodeNfcYes = 0, kZelUnicodeNfcMaybe = 1, kZelUnicodeNfcNo = 2 };
extern const ZelUint8 *const zelUnicodeNfcQuickCheckTable_[kZelUnicodeNfcQuickCheckBlocks];

// The two above in one entry, for one lookup per code point: the combining class in the low
// byte, the quick-check value in the next two bits.
extern const ZelUint16 *const zelUnicodeNfcPropertiesTable_[kZelUnicodeNfcPropertiesBlocks];

// For the first code point of a primary composite pair its row + 1; for the second the one's
// complement of its column (negative); 0 otherwise. No code point is both.
extern const ZelInt16 *const zelUnicodeCompositionIndexTable_[kZelUnicodeCompositionIndexBlocks];

// One row per first code point in ascending order: the composites indexed by the column of the
// second code point, ending at the last column that composes; 0 marks a pair that does not.
typedef struct ZelUnicodeCompositionRow {
    const ZelUint *composites;
    ZelUint count;
} ZelUnicodeCompositionRow;
extern const ZelUnicodeCompositionRow zelUnicodeCompositionMappingTable_[];
extern const ZelSizeT zelUnicodeCompositionMappingTableSize_;

// One bit per code point, lowest code point in the lowest bit (a block is 16 bytes): the code
// points whose decomposition mapping is U+0020 alone.
extern const ZelUint8 *const zelUnicodeSpaceTable_[kZelUnicodeSpaceBlocks];

#endif
