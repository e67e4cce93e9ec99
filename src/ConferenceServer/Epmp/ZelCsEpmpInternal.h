// The message layer's allocator seam and the logging its two halves share. Internal (C++ only).
#ifndef ZEL_CONFERENCESERVER_EPMP_ZELCSEPMPINTERNAL_H
#define ZEL_CONFERENCESERVER_EPMP_ZELCSEPMPINTERNAL_H

#include "ConferenceServer/Epmp/ZelCsEpmp.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelLog.h"

/* The allocator of every value, output string and parsed document the layer makes on the calling
   thread: the process-wide default unless a test set another for this thread (NULL restores the
   default). What it makes keeps its allocator, so it may be freed on any thread. */
extern "C" void ZelCsEpmpSetAllocator_(ZelAllocator *allocator);

namespace zel::csepmp {

inline constexpr const char *kFile = "ConferenceServer/Epmp/ZelCsEpmp";

ZelAllocator *Allocator();

} // namespace zel::csepmp

// A record of the module's category under the name of the function the text speaks for (a
// builder's shared steps log under the builder's name).
#define ZEL_CSEPMP_LOG(level, function, ...)                                                              \
    do {                                                                                                  \
        const ZelInt category_ = ZelCsEpmpGetLogCategory();                                               \
        if (ZelLogQuickTest_((level), category_))                                                         \
            ZelLogPrintf((level), category_, zel::csepmp::kFile, __LINE__, (function), __VA_ARGS__);      \
    } while (0)

#endif
