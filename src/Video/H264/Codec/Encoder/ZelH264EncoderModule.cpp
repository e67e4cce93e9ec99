#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Os/ZelProcessor.h"
#include "Utils/ZelUtils.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/H264/Codec/Common/ZelH264CodecCommon.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"

namespace {

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelH264CodecCommonInitialize, ZelH264CodecCommonUninitialize},
    // The categories are counted by the configuration's module and the random source by its own,
    // so the own entry gives both counts back: a later initialisation after the log went down
    // registers the categories again.
    {ZelH264EncoderInitializeModule_, ZelH264EncoderUninitializeModule_},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelBool ZelH264EncoderInitializeModule_(void)
{
    if (!ZelH264EncoderConfigInitialize()) return false;
    // A rebuilt encoder draws its first idr_pic_id from the random source.
    if (!ZelRandomInitialize()) {
        ZelH264EncoderConfigUninitialize();
        return false;
    }
    ZelH264EncoderSelectKernels_(ZelProcessorGetInfo());
    return true;
}

void ZelH264EncoderUninitializeModule_(void)
{
    ZelRandomUninitialize();
    ZelH264EncoderConfigUninitialize();
}

ZelBool ZelH264EncoderInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelH264EncoderUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

} // extern "C"
