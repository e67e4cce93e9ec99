// The portal session's record, for the session's own source files (the log-in, the SOAP
// requests); everybody else holds the opaque handle.
#ifndef ZEL_PORTAL_ZELPORTALSESSIONIMPL_H
#define ZEL_PORTAL_ZELPORTALSESSIONIMPL_H

#include <atomic>
#include <mutex>

#include "ConferenceServer/EpClient/ZelCsEpClient.h"
#include "Os/ZelMutex.h"
#include "Portal/ZelPortalHttpClient.h"
#include "Portal/ZelPortalSession.h"
#include "Portal/ZelPortalSessionInterfaces.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSessionWorker.h"
#include "Transport/ZelNetworkInterfaceManager.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"

struct ZelPortalSessionImpl {
    std::atomic<ZelInt> state;
    std::atomic<ZelInt> referenceCount;
    ZelString portalHost, tmAddress, tmId, endpointId, displayName, sourceIp, endpointModel, userName, password,
        tlsParameter, portalVersion;
    ZelInt portalPort;
    ZelInt gatewayMode;
    ZelBool noTmId;
    ZelBool tmTls;
    ZelTimerManager *timerManager;
    ZelTransportAddress *httpTransportAddress;
    ZelPortalHttpClient httpClient; /* one exchange with the portal at a time */
    bool httpClientConstructed;
    ZelPortalSessionInterfaceState interfaces; /* written on the monitor's thread only */
    std::atomic<bool> hasValidInterface;
    ZelNetworkInterfaceManager networkInterfaceManager;
    bool monitoring;
    void (*interfaceReportObserver)(ZelPortalSession *session, void *data);
    void *interfaceReportObserverData;
    std::mutex reportMutex; /* one report at a time, and the observer's registration */
    ZelMutex stateMutex;
    ZelPortalSessionWorker eventsWorker;
    ZelPortalSessionWorker cmdsWorker;
    bool workersJoined;
    ZelPortalSessionConnectionStatusCallback connectionStatusCallback;
    ZelPortalSessionLogInResultCallback logInResultCallback;
    ZelPortalSessionLoggedOutCallback loggedOutCallback;
    ZelPortalSessionRingCallback ringCallback;
    ZelPortalSessionStartAlertCallback startAlertCallback;
    ZelPortalSessionStopAlertCallback stopAlertCallback;
    ZelPortalSessionMediaControlCallback mediaControlCallback;
    ZelPortalSessionJoinRequestCallback joinCallback;
    ZelCsEpClient *epClient; /* replaced under stateMutex, by the events thread, the log-in and the owner */
    ZelString locationTag;
    ZelString serviceUrl; /* of every SOAP request */
    ZelString urlScheme;  /* of the portal address given: "https", "http" or empty */
    ZelString pak;        /* a credential: never logged */
    ZelString routerAddress;
    ZelVector_ZelPortalUserProtocolPortalFeature portalFeatures;
    ZelInt tlsRetryPort;  /* where a log-in goes when it moves to TLS (443) */
    std::atomic<bool> logInPending;
    std::atomic<bool> plainCredentialsOnLoopback; /* a test setting */
    std::atomic<bool> ringing;
    std::atomic<bool> awaitingFirstConnection; /* no OK status seen since the client was built */
    std::atomic<bool> epClientEstablished;     /* the log-in saw the client running */
    std::mutex epClientUseMutex; /* held while a plug-in thread sends through epClient, and while it is dropped */
    ZelPortalEntity *myEntity;   /* the user's account as last read; replaced under stateMutex */
    ZelString authToken;         /* from the bind check; a credential: never logged */
    ZelString conferenceEntityId; /* the room the conference manager's joins are for; under stateMutex */
    ZelTimer bindCheckTimer;     /* fires SendGenerateAuthTokenRequest */
    bool bindCheckTimerConstructed;
    std::atomic<ZelInt> bindCheckRetries;
    ZelPortalSessionRequests requests;
    void *callbackData;
    ZelAllocator *allocator;
    ZelPortalSessionImpl *handle; /* the address listener slots and requests receive */
};

namespace zelportal {

// What the session's files share: the category of its log records, the state behind a handle,
// and a string's text ("" for none).
inline ZelInt Cat() { return ZelPortalSessionGetLogCategory(); }
inline ZelPortalSessionImpl *X(ZelPortalSession *s) { return *s; }
inline const char *Str(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : ""; }

// Whether a portal host is this machine: "localhost" or a loopback address literal, decided by
// the parsed address ("127.x.example" is a name, not an address). Plain HTTP may carry
// credentials only there, and only under the test setting.
bool IsLoopbackHost(const char *host);

// Runs fn(client) with the session's endpoint client (NULL when there is none), which is not
// stopped or freed meanwhile. The state mutex is not held during fn: the endpoint client's
// threads take it inside their callbacks while they hold the client's own mutex.
template <class F> void WithEpClient(ZelPortalSessionImpl *x, F fn)
{
    std::lock_guard<std::mutex> use(x->epClientUseMutex);
    ZelMutexLock(&x->stateMutex);
    ZelCsEpClient *client = x->epClient;
    ZelMutexUnlock(&x->stateMutex);
    fn(client);
}

} // namespace zelportal

#endif
