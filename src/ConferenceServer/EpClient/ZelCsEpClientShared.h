// What the two halves of the endpoint client share. Internal (C++ only).
#ifndef ZEL_CONFERENCESERVER_EPCLIENT_ZELCSEPCLIENTSHARED_H
#define ZEL_CONFERENCESERVER_EPCLIENT_ZELCSEPCLIENTSHARED_H

#include "ConferenceServer/EpClient/ZelCsEpClient.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"

namespace zel::csepclient {

inline constexpr const char *kFile = "ConferenceServer/EpClient/ZelCsEpClient";
extern ZelInt gLogCategory;
// The client whose handler or timer runs on this thread, if any.
extern thread_local const ZelCsEpClient *tInside;
extern const ZelCsEpmpClientCallbacks kEpmpCallbacks;
// The allocator of the client's strings and timer loop (the test seam's, or the default).
ZelAllocator *Allocator();

inline const char *EpId(const ZelCsEpClient *client) { return ZelStringCStr(ZelCsEpmpClientGetEpId(&client->epmpClient)); }
const char *Text(const ZelString *s);
// Both with the mutex held.
void ChangeStatus(ZelCsEpClient *client, ZelCsEpClientStatus status);
void Restart(ZelCsEpClient *client, bool reset);
void JoinStart(ZelCsEpClient *client, bool reset);
ZelBool HeartbeatTimer(ZelTimer *timer, void *data);
// True, with an ERROR, when called from the client's own timer or socket-engine thread.
bool OnOwnThread(const ZelCsEpClient *client, const char *operation);

} // namespace zel::csepclient

#define ZEL_CSEPCLIENT_LOG(level, ...)                                                                        \
    do {                                                                                                      \
        const ZelInt category_ = zel::csepclient::gLogCategory;                                               \
        if (ZelLogQuickTest_((level), category_))                                                             \
            ZelLogPrintf((level), category_, zel::csepclient::kFile, __LINE__, __func__, __VA_ARGS__);        \
    } while (0)

#endif
