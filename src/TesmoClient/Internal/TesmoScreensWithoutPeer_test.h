// This machine has no platform peer for the screen manager, so its real start fails: tests that
// detect monitors (registering the monitor listener starts that detection) run the manager's own
// half without one, and the test reports the displays.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_SCREENS_WITHOUT_PEER_TEST_H
#define TESMO_CLIENT_INTERNAL_TESMO_SCREENS_WITHOUT_PEER_TEST_H

#include "DeviceManager/ZelAudioCapturerManager.h"
#include "DeviceManager/ZelAudioPlaybackManager.h"
#include "DeviceManager/ZelVideoCapturerManager.h"
#include "TesmoClient/Internal/TesmoEndpointDetection.h"
#include "Ui/ZelScreen.h"

namespace tesmo_screens_without_peer {

inline ZelBool StartScreensWithoutPeer(ZelScreenManager *m, ZelScreenManagerScreenListener added, ZelScreenManagerScreenListener removed,
                                       void *data, ZelAllocator *allocator)
{
    if (ZelScreenManagerConstructBase_(m, data, allocator) == nullptr) return false;
    m->addedListener = added;
    m->removedListener = removed;
    m->state = ZEL_SCREENMANAGER_STATE_Running;
    return true;
}

// The real managers for every kind, the screens' without a peer.
inline const TesmoEndpointDetectionCalls_ kDetection = {ZelVideoCapturerManagerStart, ZelVideoCapturerManagerStop, ZelAudioCapturerManagerStart,
                                                        ZelAudioCapturerManagerStop,  ZelAudioPlaybackManagerStart, ZelAudioPlaybackManagerStop,
                                                        nullptr,                      nullptr,                     StartScreensWithoutPeer,
                                                        nullptr};

} // namespace tesmo_screens_without_peer

#endif
