// The library-wide transport set: the socket engine threads ("Sockets-%u"), the timer loop
// ("Timer") and the TCP and UDP transports, registered with the process-wide transport manager.
// Every public object takes its sockets and timers from this one set. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_TRANSPORT_SET_H
#define TESMO_CLIENT_INTERNAL_TESMO_TRANSPORT_SET_H

#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Os/ZelTimerLoop.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "Transport/ZelSocketTimerLoop.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelUdpTransport.h"
#include "Turn/ZelTurnTransport.h"
#include "Utils/ZelUri.h"
#include "Web/ZelWsTransport.h"

/* The transports made for one websocket host:port or one TURN URI: the websocket or TURN
   transport (null when it could not be made) and the two of a web proxy (null: none was found).
   The set owns all three. */
typedef struct TesmoTransportEntry {
    ZelTransport *transport;
    ZelTransport *secureTransport;
    ZelTransport *webProxyTransport;
    ZelAllocator *allocator;
} TesmoTransportEntry;

/* A node of the set's maps, ordered by key (a height-balanced tree). */
struct TesmoTransportNode {
    ZelString key;
    TesmoTransportEntry value;
    TesmoTransportNode *left, *right, *parent;
    TesmoTransportNode **link;
    ZelInt height;
};

struct TesmoTransportImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    ZelTransportManager *transportManager;
    ZelUint engineCount;
    ZelSocketTimerLoop *socketTimerLoops; /* engineCount, "Sockets-0" ... */
    ZelSocketEngine **socketEngines;      /* engineCount */
    ZelTimerLoop timerLoop;               /* "Timer" */
    ZelTimerManager *timerManager;
    ZelTcpTransport tcp; /* address reuse on */
    ZelUdpTransport udp;
    ZelString webProxyAddress, webProxyUserName, webProxyPassword; /* empty until set */
    TesmoTransportNode *wsEntries;   /* by host:port */
    ZelMutex wsMutex;                /* recursive; held for the look-up and the insertion only */
    TesmoTransportNode *turnEntries; /* by the URI text as given */
    ZelMutex turnMutex;              /* recursive; held over a whole creation */
};

/* One socket engine per engine count and a timer loop of timerThreadCount threads (the library
   builds 1 and 1). NULL, with nothing left behind and the handle empty, on any failure. */
ZelSharedPtr *TesmoTransportConstruct(ZelSharedPtr *handle, ZelUint engineCount, ZelUint timerThreadCount,
                                      ZelAllocator *allocator);
ZelTimerManager *TesmoTransportGetTimerManager(const ZelSharedPtr *handle);
ZelTransport *TesmoTransportGetTcpTransport(const ZelSharedPtr *handle);
ZelTransport *TesmoTransportGetUdpTransport(const ZelSharedPtr *handle);
/* Assigns the three texts; the user name and password are only handed to proxies that ask. */
ZelBool TesmoTransportSetWebProxyAddressCredentials(const ZelSharedPtr *handle, const ZelString *address,
                                                    const ZelString *userName, const ZelString *password);

/* The TLS settings a user applies to its TLS addresses. The password of the private key is a
   secret: nothing logs it. An empty authority text means the system's trust store. */
typedef struct TesmoTlsSettings {
    ZelAllocator *allocator;
    ZelBool firstOption;
    ZelBool secondOption;
    ZelString certificate;
    ZelString privateKey;
    ZelString privateKeyPassword;
    ZelString authorityList; /* a file of authority certificates */
    ZelString furtherText;
    ZelString authorityText; /* PEM */
} TesmoTlsSettings;

/* Both option flags true, every text empty. NULL only without an allocator. */
TesmoTlsSettings *TesmoTlsSettingsConstruct(TesmoTlsSettings *s, ZelAllocator *allocator);
void TesmoTlsSettingsDestruct(TesmoTlsSettings *s);
void TesmoTlsSettingsSetFirstOption(TesmoTlsSettings *s, ZelBool on);
void TesmoTlsSettingsSetSecondOption(TesmoTlsSettings *s, ZelBool on);
/* Each assigns a zero-terminated text (NULL: empty); false when memory runs out (the old text
   stays). */
ZelBool TesmoTlsSettingsSetAuthorityText(TesmoTlsSettings *s, const char *text);
ZelBool TesmoTlsSettingsSetAuthorityList(TesmoTlsSettings *s, const char *text);
ZelBool TesmoTlsSettingsSetFurtherText(TesmoTlsSettings *s, const char *text);
const ZelString *TesmoTlsSettingsGetAuthorityText(const TesmoTlsSettings *s);
const ZelString *TesmoTlsSettingsGetAuthorityList(const TesmoTlsSettings *s);
const char *TesmoTlsSettingsGetAuthorityListCStr(const TesmoTlsSettings *s);

/* Makes the websocket entry of the URI's host:port once: sub-protocol "xmpp" over TCP for "ws";
   "wss" needs the TLS transport, which the set does not hold yet, and makes no entry. */
void TesmoTransportCreateWsTransport(const ZelSharedPtr *handle, ZelUri *uri);
/* The entry of the URI's host:port, or NULL. */
const TesmoTransportEntry *TesmoTransportFindWsTransport(const ZelSharedPtr *handle, ZelUri *uri);
ZelTransport *TesmoTransportEntryGetTransport(const TesmoTransportEntry *entry);
ZelTransport *TesmoTransportEntryGetSecureTransport(const TesmoTransportEntry *entry);

/* Makes the TURN entry of the URI text once ("turn:host:port?transport=udp|tcp"; "turns:" asks
   for TLS): over UDP, or TCP for transport=tcp. A URI whose transport cannot be made is kept
   with no transport and is not tried again. */
void TesmoTransportCreateTurnTransport(const ZelSharedPtr *handle, const ZelString *uri);
/* The TURN transport made for the URI text, or NULL (also when none could be made). */
ZelTransport *TesmoTransportFindTurnTransport(const ZelSharedPtr *handle, const ZelString *uri);

#endif
