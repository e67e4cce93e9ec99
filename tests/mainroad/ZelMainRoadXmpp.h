// What the main-road calls over XMPP share: a user's client service on the test's Prosody, and
// the full JID it is bound to.
#ifndef ZEL_TESTS_MAINROAD_XMPP_H
#define ZEL_TESTS_MAINROAD_XMPP_H

#include <string>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "Xmpp/Jingle/PlugIn/ZelJingleSession.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "xmpp/ZelProsody.h"
#include "signaling/ZelSignalingUserId.h"

namespace mainroad_test {

// A client service of the user on the server, dialling with a socket that trusts the server's
// certificate only; the Jingle session maker installed, started, not logged in.
inline ZelXmppService *MakeService(zeltest::TlsBed &bed, const zeltest::Prosody &server, const char *user, const char *password,
                                   const char *resource, ZelTimerManager *timers)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelTransportAddress local;
    if (!bed.Address(&local, "127.0.0.1:0")) return nullptr;
    zeltest::TlsText none(""), authorities(server.certPath());
    (void)ZelCsTlsTransportAddressSetTlsInfo(&local, nullptr, none.get(), none.get(), authorities.get(), none.get(), false, true);
    ZelVector_ZelTransportAddress sockets;
    ZelVector_ZelTransportAddressConstruct(&sockets, heap);
    const bool listed = ZelVector_ZelTransportAddressPushBack(&sockets, &local);
    ZelTransportAddressDestruct(&local);
    ZelUri uri;
    const std::string text = "xmpp://127.0.0.1:" + std::to_string(server.c2sPort());
    ZelSignalingCredentials credentials;
    ZelXmppService *s = nullptr;
    if (listed && ZelUriConstructFromString(&uri, text.c_str(), heap) != nullptr) {
        if (ZelSignalingCredentialsConstruct(&credentials, user, password, ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr, heap) != nullptr) {
            s = ZelXmppServiceConstructWithSockets(&uri, nullptr, &credentials, nullptr, &sockets, "TesmoUser", ZEL_XMPPSERVICEROLE_Client,
                                                   timers, heap);
            ZelSignalingCredentialsDestruct(&credentials);
        }
        ZelUriDestruct(&uri);
    }
    ZelVector_ZelTransportAddressDestruct(&sockets);
    if (s == nullptr) return nullptr;
    ZelJingleSessionInstall(s);
    ZelSignalingService *i = ZelXmppServiceGetInterface(s);
    if (!ZelXmppServiceSetResource(s, resource) || !i->ops->Start(i)) {
        ZelXmppServiceRemoveReference(s);
        return nullptr;
    }
    return s;
}

inline std::string Jid(ZelXmppService *s)
{
    ZelSignalingService *i = ZelXmppServiceGetInterface(s);
    ZelSignalingConnection *c = i->ops->GetConnection(i);
    return zeltest::UserIdOf(c);
}

} // namespace mainroad_test

#endif
