#include "Utils/ZelMisc.h"

#include "Os/ZelAssert.h"

namespace {
constexpr const char *kFile = "Utils/ZelMisc";
}

ZelBool ZelInitTableInitializeEx(const ZelInitTableEntry *table, ZelUint count, ZelInt *initCount)
{
    if (count != 0 && *initCount <= 0) {
        for (ZelUint i = 0; i < count; ++i) {
            if (table[i].initialize == nullptr || table[i].initialize()) continue;
            // Undo what came up, newest first; the failing entry did not come up.
            for (ZelUint j = i; j-- > 0;)
                if (table[j].uninitialize != nullptr) table[j].uninitialize();
            return false;
        }
    }
    ++*initCount;
    return true;
}

void ZelInitTableUninitializeEx(const ZelInitTableEntry *table, ZelUint count, ZelInt *initCount)
{
    const ZelInt before = (*initCount)--;
    ZEL_ASSERT_TEXT(before > 0, "*initCount >= 0", "ZelInitTableUninitializeEx", kFile);
    if (*initCount != 0) return;
    for (ZelUint j = count; j-- > 0;)
        if (table[j].uninitialize != nullptr) table[j].uninitialize();
}

ZelUint ZelLcm(ZelUint a, ZelUint b)
{
    if (a == 0 || b == 0) return 0;
    ZelUint x = a, y = b;
    while (y != 0) {
        const ZelUint r = x % y;
        x = y;
        y = r;
    }
    // Divide before multiplying so that no intermediate exceeds the result.
    return static_cast<ZelUint>(static_cast<ZelUint64>(a / x) * b);
}
