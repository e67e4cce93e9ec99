// The library-wide transport set: the socket engine threads ("Sockets-%u"), the timer loop
// ("Timer") and the TCP, UDP, TLS (over TCP) and websocket (over TLS) transports, registered with
// the process-wide transport manager. Every public object takes its sockets and timers from this
// one set, and the addresses it logs in with from its builders. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_TRANSPORT_SET_H
#define TESMO_CLIENT_INTERNAL_TESMO_TRANSPORT_SET_H

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Os/ZelTimerLoop.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "Transport/ZelSocketTimerLoop.h"
#include "Transport/ZelIpAddress.h"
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

/* Applied to every TLS address the builders make: (set, address, settings or NULL, host name to
   verify or NULL, the caller's flag, the callback's data word). */
typedef ZelBool (*TesmoTransportTlsCallback)(const ZelSharedPtr *handle, ZelTransportAddress *address,
                                             const TesmoTlsSettings *settings, const char *hostName, ZelBool flag,
                                             void *data);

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
    ZelCsTlsTransport tls; /* over TCP, "TLS" */
    ZelWsTransport ws;     /* over TLS, sub-protocol "xmpp" */
    TesmoTransportTlsCallback tlsCallback;
    void *tlsCallbackData;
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
ZelTransport *TesmoTransportGetTlsTransport(const ZelSharedPtr *handle);
/* Assigns the three texts; the user name and password are only handed to proxies that ask. */
ZelBool TesmoTransportSetWebProxyAddressCredentials(const ZelSharedPtr *handle, const ZelString *address,
                                                    const ZelString *userName, const ZelString *password);


/* Makes the websocket entry of the URI's host:port once, sub-protocol "xmpp": over the TLS
   transport of a discovered web proxy, else over TCP for "ws" and over TLS otherwise. No entry
   when a proxy asks for credentials the set does not have. */
void TesmoTransportCreateWsTransport(const ZelSharedPtr *handle, ZelUri *uri);
/* The entry of the URI's host:port, or NULL. */
const TesmoTransportEntry *TesmoTransportFindWsTransport(const ZelSharedPtr *handle, ZelUri *uri);
ZelTransport *TesmoTransportEntryGetTransport(const TesmoTransportEntry *entry);
ZelTransport *TesmoTransportEntryGetSecureTransport(const TesmoTransportEntry *entry);

/* Makes the TURN entry of the URI text once ("turn:host:port?transport=udp|tcp"): over TLS for
   "turns:", else TCP for transport=tcp, else UDP. A URI whose transport cannot be made is kept
   with no transport and is not tried again. */
void TesmoTransportCreateTurnTransport(const ZelSharedPtr *handle, const ZelString *uri);
/* The TURN transport made for the URI text, or NULL (also when none could be made). */
ZelTransport *TesmoTransportFindTurnTransport(const ZelSharedPtr *handle, const ZelString *uri);


/* Fills the entry with the transports of a web proxy that serves the URL (NULL: none asked).
   True also when no proxy is found (the entry then holds no proxy transports); false when the
   proxy asks for credentials the set does not have. Blocks until discovery has answered. */
ZelBool TesmoTransportWebProxyConstruct(TesmoTransportEntry *entry, const ZelSharedPtr *handle, const ZelUri *url,
                                        ZelAllocator *allocator);

/* A "WEBPROXY" tunnel transport to the proxy host:port over the inner transport, optionally
   with TLS to the proxy (checked against the system's trust store); authorization is
   "user:password" (NULL or empty: none). NULL, nothing held, when it cannot be made. */
ZelTransport *TesmoTransportCreateWebProxyTransport(const ZelString *host, ZelUint16 port, const ZelString *authorization,
                                                    ZelBool tlsToProxy, ZelBool tls12Only, ZelTransport *inner,
                                                    ZelAllocator *allocator);
/* NULL is ignored. */
void TesmoTransportDestroyWebProxyTransport(ZelTransport *transport, ZelAllocator *allocator);
/* A "PROXY" transport: UDP sockets on the conference proxy server host:port, reached over the
   inner transport (TLS on it when asked), on the set's timers. NULL, nothing held, when it
   cannot be made or the handle is NULL or empty. */
ZelTransport *TesmoTransportCreateTesmoProxyTransport(const ZelSharedPtr *handle, const ZelString *host, ZelUint16 port,
                                                      ZelBool tls, ZelBool tls12Only, ZelTransport *inner, ZelAllocator *allocator);
/* NULL is ignored. */
void TesmoTransportDestroyTesmoProxyTransport(ZelTransport *transport, ZelAllocator *allocator);

/* The set's TLS callback: the settings' certificate, key, its password, authority list and
   authority text on the address, the server's certificate chain checked, and the host name (the
   one given, else the host of the address text) sent as the server name and checked against
   the certificate. False when the address is no TLS address or a text cannot be kept. */
ZelBool TesmoTransportApplyTlsSettings_(const ZelSharedPtr *handle, ZelTransportAddress *address,
                                        const TesmoTlsSettings *settings, const char *hostName, ZelBool flag, void *data);

/* Address builders. Each fills the caller's address and returns it, or returns NULL with
   nothing held. */
/* Secure: a TLS address from the "host:port" text with the TLS callback applied; otherwise a
   TCP address from the text. */
ZelTransportAddress *TesmoTransportBuildTransportAddress(const ZelSharedPtr *handle, ZelTransportAddress *address,
                                                         const char *hostName, const char *text, ZelBool secure,
                                                         const TesmoTlsSettings *settings, ZelBool flag);
/* The local (any) address of the transport given, else of TLS with settings, else of TCP, of
   candidate type host; with settings the TLS callback is applied (its failure is logged). */
ZelTransportAddress *TesmoTransportBuildLocalTransportAddress(const ZelSharedPtr *handle, ZelTransportAddress *address,
                                                              ZelTransport *transport, const TesmoTlsSettings *settings,
                                                              ZelBool flag);
/* Secure: a TLS address, of the IP address and port when the settings hold a certificate (a
   server's own address), else the local (any) address of type host; then the TLS callback.
   Otherwise a TCP address of the IP address and port. */
ZelTransportAddress *TesmoTransportBuildTransportAddressFromIpAddress(const ZelSharedPtr *handle, ZelTransportAddress *address,
                                                                      const ZelIpAddress *ip, ZelUint16 port, ZelBool secure,
                                                                      const TesmoTlsSettings *settings, ZelBool flag);
/* Sets the inner (local) address of a websocket address; the address, or NULL (address
   unchanged) when it carries no websocket data or the copy fails. */
ZelTransportAddress *TesmoTransportAddressSetWsInnerAddress(ZelTransportAddress *address, const ZelTransportAddress *inner);

#endif
