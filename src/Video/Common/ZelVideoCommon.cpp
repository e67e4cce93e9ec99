/*
 * Brings the video-common layer up and down through a table of initialise and uninitialise pairs,
 * with small helpers beside it: version and build texts, quality levels and look-ups of DQ ids.
 * Both directions walk the same table with the same count, so calls must come in pairs. The
 * module's own step registers the two log categories and then picks the kernels. The DQ look-ups
 * share one bounds check, which turns a bad table or layer into a null pointer that each maps to
 * its own answer.
 */
#include "Video/Common/ZelVideoCommon.h"

#include "Crypto/ZelRandomSource.h"
#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Os/ZelProcessor.h"
#include "Utils/ZelUtils.h"
#include "Xml/ZelXmlNamespace.h"
#include "Video/Common/ZelVideoDsp.h"

namespace {

// The module's own step stands last because it registers categories with the log, which an earlier
// entry brings up. It has no undo function.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelMediaCommonInitialize, ZelMediaCommonUninitialize},
    // The random generator gives the dithering conversions their noise offsets.
    {ZelRandomInitialize, ZelRandomUninitialize},
    {ZelVideoCommonInitializeModule_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelInt zelVideoCommonLogCategory = -1;
ZelInt zelVideoBufferLogCategory = -1;

// Both registration results are dropped, so a category that cannot be registered does not fail the
// initialisation.
ZelBool ZelVideoCommonInitializeModule_(void)
{
    (void)ZelLogRegisterCategoryInto(&zelVideoCommonLogCategory, "ZelVideoCommon", "VideoCommon related log");
    (void)ZelLogRegisterCategoryInto(&zelVideoBufferLogCategory, "ZelVideoBuffer", "Video buffer related log");
    ZelVideoCommonSetSimdFunctions_(ZelProcessorGetInfo());
    return true;
}

ZelBool ZelVideoCommonInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelVideoCommonUninitialize(void)
{
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelVideoCommonAppendVersion(ZelString *text)
{
    const ZelVersion v = ZelVersionGet();
    ZelStringInsertFormatted(text, ZelStringLength(text), "%d.%d.%d.%d", int(v >> 24 & 0xFF), int(v >> 16 & 0xFF),
                             int(v >> 8 & 0xFF), int(v & 0xFF));
}

void ZelVideoCommonAppendBuildInfo(ZelString *text)
{
    ZelStringAppendCStr(text, "[");
    ZelVideoCommonAppendVersion(text);
    ZelStringInsertFormatted(text, ZelStringLength(text), "][Linux][GCC %d.%d.%d][%d bit][Optimized][%s %s]", __GNUC__,
                             __GNUC_MINOR__, __GNUC_PATCHLEVEL__, int(sizeof(void *) * 8), __DATE__, __TIME__);
}

ZelUint ZelVideoQualityFromQp(ZelUint qp)
{
    // Tested in ascending order, so each step needs just its upper bound: 22 fails the first test
    // and gives 3, 23 gives 2.
    return qp < 18 ? 4 : qp <= 22 ? 3 : qp <= 32 ? 2 : 1;
}

ZelUint ZelVideoQualityVp8(void) { return 0; }
ZelUint ZelVideoQualityVp9(void) { return 0; }

ZelVideoDqTable *ZelVideoDqTableConstruct(ZelVideoDqTable *table)
{
    if (table == nullptr) return nullptr;
    table->numTemporalLayers = 8;
    for (ZelVideoDqLayer &l : table->layers) {
        l.numDq = 1;
        for (ZelInt8 &d : l.dq) d = 0;
        l.reserved[0] = l.reserved[1] = 1;
    }
    return table;
}

void ZelVideoDqTableDestruct(ZelVideoDqTable *) {}

} // extern "C"

namespace {
const ZelVideoDqLayer *DqLayer(const ZelVideoDqTable *table, ZelInt8 layer)
{
    // The count is a field that callers may write, so the fixed bound of 8 keeps the index inside
    // the array whatever the count says.
    if (table == nullptr || layer < 0 || layer >= table->numTemporalLayers || layer >= 8) return nullptr;
    return &table->layers[layer];
}
} // namespace

extern "C" {

ZelInt ZelVideoDqTableGetNumDq(const ZelVideoDqTable *table, ZelInt8 layer)
{
    const ZelVideoDqLayer *l = DqLayer(table, layer);
    return l != nullptr ? l->numDq : 0;
}

ZelInt ZelVideoDqTableFindDq(const ZelVideoDqTable *table, ZelInt8 layer, ZelInt8 dq)
{
    const ZelVideoDqLayer *l = DqLayer(table, layer);
    if (l == nullptr) return -1;
    // A zero or negative count skips the loop and gives -1.
    for (int i = 0; i < l->numDq && i < 128; ++i)
        if (l->dq[i] == dq) return i;
    return -1;
}

ZelInt ZelVideoDqTableGetDq(const ZelVideoDqTable *table, ZelInt8 layer, ZelInt8 position)
{
    const ZelVideoDqLayer *l = DqLayer(table, layer);
    if (l == nullptr || position < 0 || position >= l->numDq) return -1;
    return l->dq[position];
}

} // extern "C"
