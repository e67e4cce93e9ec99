// The library's initialisation: one walk over the table of the library's eighteen modules,
// counted, and the library-wide texts and options that the API module keeps.
#include "TesmoClient/TesmoEndpoint.h"

#include <signal.h>

#include "DeviceManager/ZelDeviceManager.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Utils/ZelText.h"
#include "Os/ZelOs.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/ZelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexPlugIn.h"
#include "Samples/AudioPluginSamples/ZelL16PlugIn.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"
#include "TesmoClient/Stubs/TesmoModuleStubs.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "Ui/ZelUi.h"
#include "Utils/ZelUtils.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInRules.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"

namespace {

constexpr ZelInitTableEntry kTable[] = {
    {ZelOsInitialize, ZelOsUninitialize},
    {TesmoEndpointPlatformInitialize_, TesmoEndpointPlatformUninitialize_},
    {ZelUiInitialize, ZelUiUninitialize},
    {ZelDeviceManagerInitialize, ZelDeviceManagerUninitialize},
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {TesmoConnectorInitializeLog_, TesmoConnectorUninitializeLog_},
    {TesmoUserInitializeModule_, TesmoUserUninitializeModule_},
    {TesmoLocalRendererInitialize, TesmoLocalRendererUninitialize},
    {ZelVp9SvcPlugInInitialize, ZelVp9SvcPlugInUninitialize},
    {ZelVp8PlugInInitialize, ZelVp8PlugInUninitialize},
    {ZelH264SvcPlugInInitialize, ZelH264SvcPlugInUninitialize},
    {ZelOpusPlugInInitialize, ZelOpusPlugInUninitialize},
    {ZelSpeexPlugInInitialize, ZelSpeexPlugInUninitialize},
    {ZelRedPlugInInitialize, ZelRedPlugInUninitialize},
    {ZelL16PlugInInitialize, ZelL16PlugInUninitialize},
    {TesmoTransportInitializeModule_, TesmoTransportUninitializeModule_},
    {TesmoClientInitializeModule_, TesmoClientUninitializeModule_},
};
static_assert(std::size(kTable) == 18);
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;


// Form decoding: "%XY" is the byte 0xXY, "+" a blank. A percent sign that two hexadecimal
// digits do not follow is kept as it stands, so that nothing of the text is lost.
bool FormDecode(const char *text, ZelString *out)
{
    for (const char *p = text; *p != '\0'; ++p) {
        char c = *p;
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && p[1] != '\0' && p[2] != '\0' && zel::text::HexValue(p[1]) >= 0 && zel::text::HexValue(p[2]) >= 0) {
            c = char(zel::text::HexValue(p[1]) * 16 + zel::text::HexValue(p[2]));
            p += 2;
        }
        if (ZelStringAppendChar(out, c) == nullptr) return false;
    }
    return true;
}

} // namespace

extern "C" {

ZelBool TesmoEndpointPlatformInitialize_(void) { return true; }

void TesmoEndpointPlatformUninitialize_(void) {}

ZelBool TesmoEndpointInitialize(void)
{
    // A peer that closes its socket must not end the application's process.
    signal(SIGPIPE, SIG_IGN);
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void TesmoEndpointUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

ZelBool TesmoEndpointSetExperimentalOptions(const char *options)
{
    ZelJson *current = TesmoClientGetExperimentalOptions_();
    if (options == nullptr || current == nullptr) return false;
    ZelAllocator *allocator = TesmoClientGetAllocator_();
    ZelString text;
    ZelStringConstructDefault(&text, allocator);
    ZelJson parsed;
    bool ok = FormDecode(options, &text) && ZelJsonConstruct(&parsed, ZelStringCStr(&text), allocator) != nullptr;
    if (ok) {
        ok = ZelJsonAssign(current, &parsed) != nullptr;
        ZelJsonDestruct(&parsed);
    }
    if (!ok) ZEL_LOG_WARNING(tesmoClientLogCategory, "TesmoClient/TesmoEndpoint", "TesmoEndpointSetExperimentalOptions invalid options, kept the previous ones");
    ZelStringDestruct(&text);
    return ok;
}

const ZelString *TesmoEndpointGetVersion(void) { return TesmoClientGetVersion_(); }

const ZelString *TesmoEndpointGetBuildTag(void) { return TesmoClientGetBuildTag_(); }

} // extern "C"
