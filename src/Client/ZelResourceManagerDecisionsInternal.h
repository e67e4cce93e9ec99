// Helpers that the resource manager's decision files share: locking, logging, the comparisons of
// configurations and the notifications raised with no lock of the resource manager held.
#ifndef ZEL_CLIENT_RESOURCE_MANAGER_DECISIONS_INTERNAL_H
#define ZEL_CLIENT_RESOURCE_MANAGER_DECISIONS_INTERNAL_H

#include "Client/ZelResourceManager.h"
#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"

#define RM_LOG(level, category, function, ...)                                                               \
    do {                                                                                                     \
        if (ZelLogIsEnabled((level), (category)))                                                            \
            ZelLogPrintf((level), (category), "Client/ZelResourceManager", __LINE__, (function), __VA_ARGS__); \
    } while (0)

namespace zel::rm {

using Locked = zel::MutexLock;
constexpr ZelInt64 kLargestInterval = 0x7FFFFFFFFFFFFFFFLL;

// A fresh result of one solve, freed with the scope.
struct Result {
    ZelResourceConfiguration r;
    explicit Result(ZelAllocator *allocator) { ZelResourceConfigurationConstruct(&r, allocator); }
    ~Result() { ZelResourceConfigurationDestruct(&r); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
};

// A private copy of the constraints, freed with the scope; ok false when it could not be made.
struct Copy {
    ZelResourceConstraints c;
    bool ok;
    explicit Copy(const ZelResourceConstraints &source) : ok(ZelResourceConstraintsConstructCopy(&c, &source) != nullptr) {}
    ~Copy()
    {
        if (ok) ZelResourceConstraintsDestruct(&c);
    }
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;
};

ZelUint64 Saturate(unsigned __int128 v);
ZelUint64 FloatToU64(float f);
// False for the configuration of a source without an operating point.
bool HasPoint(const ZelVideoSourceConfig &c);
bool SameMode(const ZelResourceManagerOperatingMode &a, const ZelResourceManagerOperatingMode &b);
bool SameConfig(const ZelVideoSourceConfig &a, const ZelVideoSourceConfig &b);
ZelUint32 FpsOf(ZelInt64 interval);
const ZelVideoSourceConfig *FindConfig(const ZelVector_ZelVideoSourceConfig &v, const ZelString *id);
ZelVideoSourceConstraints *FindSourceConstraints(ZelResourceConstraints &c, const ZelString *id);
// Smaller of the present slots, 0 when neither is.
float EffectiveDistributionOrZero(const ZelResourceConstraints &c);
void SetDynamicDistribution(ZelResourceConstraints &c, float v);
void SetDynamicSendBitRate(ZelResourceConstraints &c, ZelUint32 v);
void SetDynamicReceiveBitRate(ZelResourceConstraints &c, ZelUint32 v);
bool HasEither(const ZelResourceConstraints &c, ZelUint bit);
ZelSourceType SourceTypeLocked(ZelResourceManager *rm, const ZelString *id);
ZelVideoSourceConfigChange ChangeOf(const ZelVideoSourceConfig &c, ZelUint32 bits);
void NotifyEncoder(ZelResourceManager *rm, const ZelVideoSourceConfig &config, const ZelVideoSourceConfigChange &change);
void Notify(ZelResourceManager *rm, const ZelVideoSourceConfig &c, ZelUint32 bits);
void SourcesChanged(ZelResourceManager *rm);
void StoreSinkCount(ZelResourceManager *rm, ZelInt32 count);
bool CopyConfigs(ZelResourceManager *rm, ZelVector_ZelVideoSourceConfig *out);
void WriteConfigs(ZelResourceManager *rm, const ZelVector_ZelVideoSourceConfig &merged);
// The points a source's encoder may choose from: its candidates within its present limits.
void AllowedPoints(ZelResourceManager *rm, const ZelString *sourceId, ZelVector_ZelVideoInputConfig *allowed);

} // namespace zel::rm

#endif
