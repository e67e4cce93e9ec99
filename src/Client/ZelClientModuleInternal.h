// What the client's two modules (the client module and the resource manager's) share: a
// counted module pair over a probed table of what the module stands on, followed by the
// registration of its log categories, each kept in an index that is -1 while the module is down.
#ifndef ZEL_CLIENT_CLIENT_MODULE_INTERNAL_H
#define ZEL_CLIENT_CLIENT_MODULE_INTERNAL_H

#include <span>

#include "Os/ZelLog.h"
#include "Utils/ZelMisc.h"

namespace zel::client {

struct LogCategory {
    ZelInt *index;
    const char *name;
    const char *description;
};

// Registers each category whose index is still unset; false when the log refuses one.
inline bool RegisterCategories(std::span<const LogCategory> categories)
{
    for (const LogCategory &c : categories) {
        if (*c.index == -1) *c.index = ZelLogRegisterCategory(c.name, c.description);
        if (*c.index == -1) return false;
    }
    return true;
}

inline void ForgetCategories(std::span<const LogCategory> categories)
{
    for (const LogCategory &c : categories) *c.index = -1;
}

// The first Initialize runs the table (the categories' own entry last in it) and counts 1; later
// ones only count. A failing entry undoes the ones before it; the categories are then unset.
struct CountedModule {
    const ZelInitTableEntry *table;
    ZelUint size;
    std::span<const LogCategory> categories;
    ZelInt count = 0;

    bool Initialize()
    {
        if (count > 0) {
            ++count;
            return true;
        }
        ZelInt tableCount = 0;
        if (!ZelInitTableInitializeEx(table, size, &tableCount)) {
            ForgetCategories(categories);
            return false;
        }
        count = 1;
        return true;
    }

    void Uninitialize()
    {
        if (count <= 0 || --count > 0) return;
        ZelInt tableCount = 1;
        ZelInitTableUninitializeEx(table, size, &tableCount);
        ForgetCategories(categories);
    }
};

} // namespace zel::client

#endif
