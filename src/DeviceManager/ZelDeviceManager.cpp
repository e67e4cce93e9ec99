/*
 * Runs the device subsystem's start and stop from one ordered table; the two public entry points
 * only pass that table and a shared count to the table runner. The log functions below are table
 * entries too: they register a category and answer false when registration gives -1, which is how
 * their failure reaches the runner.
 */
#include "DeviceManager/ZelDeviceManager.h"

#include "DeviceManager/ZelAudioCapturerManager.h"
#include "DeviceManager/ZelAudioPlaybackManager.h"
#include "DeviceManager/ZelLocationManager.h"
#include "DeviceManager/ZelVideoCapturerManager.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"

ZelInt zelDeviceManagerLogCategory = -1;
ZelInt zelVideoFileCapturerLogCategory = -1;

namespace {

// Rows are in dependency order and go down in reverse, so a new row belongs after whatever it
// uses. The row with a null second half has nothing to undo: its category number stays until the
// next initialise overwrites it.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelDeviceManagerInitializeLog_, nullptr},
    {ZelAudioPlaybackManagerInternalConstruct, ZelAudioPlaybackManagerInternalDestruct},
    {ZelAudioCapturerManagerInternalConstruct, ZelAudioCapturerManagerInternalDestruct},
    {ZelVideoCapturerManagerInternalConstruct, ZelVideoCapturerManagerInternalDestruct},
    {ZelVideoFileCapturerInitialize, ZelVideoFileCapturerUninitialize},
    {ZelAudioFileCapturerInitialize, ZelAudioFileCapturerUninitialize},
    {ZelLocationManagerInitialize, ZelLocationManagerUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

// Both entry points must share this count: two initialises and one uninitialise leave it at 1,
// with the managers still standing.
ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelBool ZelDeviceManagerInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelDeviceManagerUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

ZelBool ZelDeviceManagerInitializeLog_(void)
{
    zelDeviceManagerLogCategory = ZelLogRegisterCategory("ZelDeviceManager", "Manages audio & video devices");
    return zelDeviceManagerLogCategory != -1;
}

ZelBool ZelVideoFileCapturerInitialize(void)
{
    zelVideoFileCapturerLogCategory = ZelLogRegisterCategory("ZelVideoFileCapturer", "Reads video frames from a file.");
    return zelVideoFileCapturerLogCategory != -1;
}

void ZelVideoFileCapturerUninitialize(void) { zelVideoFileCapturerLogCategory = -1; }

} // extern "C"
