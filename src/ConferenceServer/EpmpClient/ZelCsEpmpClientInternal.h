// The EPMP client's allocator seam and what its two halves share. Internal (C++ only).
#ifndef ZEL_CONFERENCESERVER_EPMPCLIENT_ZELCSEPMPCLIENTINTERNAL_H
#define ZEL_CONFERENCESERVER_EPMPCLIENT_ZELCSEPMPCLIENTINTERNAL_H

#include "ConferenceServer/EpmpClient/ZelCsEpmpClient.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMemory.h"
#include "Os/ZelLog.h"

/* The allocator of the client's own strings made on the calling thread (NULL restores the
   default). */
extern "C" void ZelCsEpmpClientSetAllocator_(ZelAllocator *allocator);

namespace zel::csepmpclient {

inline constexpr const char *kFile = "ConferenceServer/EpmpClient/ZelCsEpmpClient";

ZelAllocator *Allocator();
// "NULL" for an absent string.
const char *Text(const ZelString *s);
void Wipe(ZelString *s);
// A MessageError with the message's id on the connection it came on; a failure is not reported.
ZelBool SendError(ZelCsEpmpClient *client, ZelCsConnMgrConn *connection, ZelUint32 messageId,
                  ZelCsEpmpParserMessageErrorType code);

} // namespace zel::csepmpclient

#define ZEL_CSEPMPCLIENT_LOG(level, ...)                                                                      \
    do {                                                                                                      \
        const ZelInt category_ = ZelCsEpmpGetLogCategory();                                                   \
        if (ZelLogQuickTest_((level), category_))                                                             \
            ZelLogPrintf((level), category_, zel::csepmpclient::kFile, __LINE__, __func__, __VA_ARGS__);      \
    } while (0)

#endif
