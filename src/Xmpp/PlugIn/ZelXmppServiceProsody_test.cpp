// The XMPP service against a real Prosody on loopback, started, logged in and stopped through its
// signalling-service table: a chat message read by slixmpp, delivery receipts both ways with
// slixmpp's own receipt plug-in (an eleven-digit id kept whole), the service's disco#info as
// slixmpp's discovery plug-in reads it, and what a second client's raw stanzas get: stanza errors
// for what is not served, the Jingle unknown-session, a stranger's roster push refused, exactly
// one receipt unless the listener declines it, camera control and hellos at their listeners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Signaling/ZelChatMessage.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "xmpp/ZelProsodyTest.h"
#include "xmpp/ZelRemoteDetached.h"
#include "signaling/ZelSignalingUserId.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kServicePatience = 20s;
constexpr const char *kResource = "EP_0123456789ABCDEF";

// A listener object: its table first, then the recorder it reports to.
template <typename T> struct Slot {
    T table;
    struct Events *self;
};

// Everything the service reported, waited on with a bound.
struct Events {
    Slot<ZelSignalingConnectionListener> connection{&kConnectionOps, this};
    Slot<ZelSignalingAuxiliaryListener> chat{&kChatOps, this};
    Slot<ZelSignalingFeccListener> camera{&kFeccOps, this};
    Slot<ZelContactManagementListener> contacts{&kContactOps, this};
    Slot<const ZelXmppHelloListenerOps *> hello{&kHelloOps, this};
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> logins, logouts;
    std::vector<std::string> chats, fecc, hellos;
    std::vector<ZelInt64> receipts;
    // Services-changed calls: "name identity-bits/feature-bits ... more" or "- more".
    std::vector<std::string> services;
    // Contact listener calls: "roster: <contact>; <contact>", "updated: <contact>", "removed: jid".
    std::vector<std::string> contactCalls;

    template <typename P> bool WaitFor(P predicate)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kServicePatience, predicate);
    }
    template <typename F> void Record(F f)
    {
        std::lock_guard<std::mutex> lock(m);
        f();
        cv.notify_all();
    }
    template <typename L> static Events *Of(L *listener) { return reinterpret_cast<Slot<const void *> *>(listener)->self; }
    static void Login(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r)
    {
        Events *e = Of(l);
        e->Record([&] { e->logins.push_back(r); });
    }
    static void Logout(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r)
    {
        Events *e = Of(l);
        e->Record([&] { e->logouts.push_back(r); });
    }
    static void Chat(ZelSignalingAuxiliaryListener *l, uintptr_t message, uintptr_t flag)
    {
        Events *e = Of(l);
        const std::string body = ZelStringCStr(ZelChatMessageGetBody(reinterpret_cast<const ZelChatMessage *>(message)));
        *reinterpret_cast<ZelBool *>(flag) = body != "no receipt";
        e->Record([&] { e->chats.push_back(body); });
    }
    static void Receipt(ZelSignalingAuxiliaryListener *l, uintptr_t, uintptr_t id, uintptr_t)
    {
        Events *e = Of(l);
        e->Record([&] { e->receipts.push_back(static_cast<ZelInt64>(id)); });
    }
    static void Fecc(ZelSignalingFeccListener *l, const void *message)
    {
        Events *e = Of(l);
        const auto *m = static_cast<const ZelFeccMessage *>(message);
        const std::string text =
            std::string(ZelStringCStr(ZelFeccMessageGetTarget(m))) + " " + std::to_string(ZelVector_ZelFeccCommandSize(ZelFeccMessageGetCommands(m)));
        e->Record([&] { e->fecc.push_back(text); });
    }
    static void Hello(ZelXmppHelloListener *l, const ZelString *sender, const ZelXmppHelloHello *)
    {
        Events *e = Of(l);
        const std::string from = ZelStringCStr(sender);
        e->Record([&] { e->hellos.push_back(from); });
    }
    static std::string Bits(const ZelBitSet *set)
    {
        std::string bits;
        for (ZelUint b = 0; b < 8; ++b)
            if (ZelBitSetTest(set, b)) bits += std::to_string(b);
        return bits.empty() ? "-" : bits;
    }
    static void ServicesChanged(ZelSignalingService *, const ZelVector_ZelServiceInfo *added, const ZelVector_ZelServiceInfo *,
                                ZelBool more, void *data)
    {
        auto *e = static_cast<Events *>(data);
        std::string text;
        for (ZelSizeT n = 0; added != nullptr && n < ZelVector_ZelServiceInfoSize(added); ++n) {
            const ZelServiceInfo *info = ZelVector_ZelServiceInfoAt(added, n);
            text += std::string(ZelStringCStr(&info->name)) + " " + Bits(&info->identities) + "/" + Bits(&info->features) + " ";
        }
        if (added == nullptr) text = "- ";
        text += more ? "more" : "done";
        e->Record([&] { e->services.push_back(text); });
    }
    static constexpr ZelSignalingConnectionListenerOps kConnectionOps = {Login, Logout, nullptr, nullptr, nullptr};
    static constexpr ZelSignalingAuxiliaryListenerOps kChatOps = {Chat, Receipt};
    static constexpr ZelSignalingFeccListenerOps kFeccOps = {Fecc};
    // "jid name [groups] subscription/publication" and, with a resource, " resource state status".
    static std::string Describe(const ZelContact *c)
    {
        std::string text = std::string(ZelStringCStr(&c->id)) + " " + ZelStringCStr(&c->name) + " [";
        for (ZelSizeT n = 0; n < ZelVector_ZelStringSize(&c->groups); ++n)
            text += std::string(n != 0 ? "," : "") + ZelStringCStr(ZelVector_ZelStringAt(&c->groups, n));
        text += "] " + std::to_string(c->subscriptionState) + "/" + std::to_string(c->publicationState);
        if (const ZelString *resource = ZelContactGetResourceName(c)) {
            const ZelString *status = nullptr;
            const ZelContactPresenceState state = ZelContactGetPresence(c, &status);
            text += std::string(" ") + ZelStringCStr(resource) + " " + std::to_string(state) + " " + (status != nullptr ? ZelStringCStr(status) : "");
        }
        return text;
    }
    static void ContactsReceived(ZelContactManagementListener *l, ZelContactManagement *, const ZelVector_ZelContact *received,
                                 const ZelVector_ZelString *)
    {
        Events *e = Of(l);
        std::string text = "roster:";
        for (ZelSizeT n = 0; received != nullptr && n < ZelVector_ZelContactSize(received); ++n)
            text += (n != 0 ? "; " : " ") + Describe(ZelVector_ZelContactAt(received, n));
        e->Record([&] { e->contactCalls.push_back(text); });
    }
    static void ContactUpdated(ZelContactManagementListener *l, ZelContactManagement *, const ZelContact *contact)
    {
        Events *e = Of(l);
        const std::string text = "updated: " + Describe(contact);
        e->Record([&] { e->contactCalls.push_back(text); });
    }
    static void ContactRemoved(ZelContactManagementListener *l, ZelContactManagement *, const ZelString *id)
    {
        Events *e = Of(l);
        const std::string text = std::string("removed: ") + ZelStringCStr(id);
        e->Record([&] { e->contactCalls.push_back(text); });
    }
    static constexpr ZelXmppHelloListenerOps kHelloOps = {Hello};
    static void Added(ZelContactManagementListener *l, ZelContactManagement *, const ZelContact *contact, ZelBool success)
    {
        Events *e = Of(l);
        const std::string text = std::string("added: ") + ZelStringCStr(&contact->id) + (success ? " ok" : " failed");
        e->Record([&] { e->contactCalls.push_back(text); });
    }
    static void Dropped(ZelContactManagementListener *l, ZelContactManagement *, const ZelContact *contact, ZelBool success)
    {
        Events *e = Of(l);
        const std::string text = std::string("dropped: ") + ZelStringCStr(&contact->id) + (success ? " ok" : " failed");
        e->Record([&] { e->contactCalls.push_back(text); });
    }
    static constexpr ZelContactManagementListenerOps kContactOps = {ContactsReceived, ContactUpdated, ContactRemoved, Added, Dropped};
};

class XmppServiceProsody : public zeltest::ProsodyTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmppInitialize());
        zeltest::ProsodyTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(bed_.up());
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), bed_.T()));
        registered_ = true;
        clock_ = std::make_unique<zeltest::VirtualClock>();
        ASSERT_NE(ZelTimerLoopConstruct(&loop_, "XmppServiceTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
        loopUp_ = true;

        // The socket the stack dials from trusts the server's throwaway certificate only.
        ZelTransportAddress local;
        ASSERT_TRUE(bed_.Address(&local, "127.0.0.1:0"));
        zeltest::TlsText none(""), authorities(server->certPath());
        EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, nullptr, none.get(), none.get(), authorities.get(), none.get(), false, true));
        ZelVector_ZelTransportAddress sockets;
        ZelVector_ZelTransportAddressConstruct(&sockets, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&sockets, &local));
        ZelTransportAddressDestruct(&local);
        ZelUri uri;
        const std::string text = "xmpp://127.0.0.1:" + std::to_string(server->c2sPort());
        ASSERT_NE(ZelUriConstructFromString(&uri, text.c_str(), ZelAllocatorGetDefault()), nullptr);
        ZelSignalingCredentials credentials;
        ASSERT_NE(ZelSignalingCredentialsConstruct(&credentials, "alice@localhost", "wonderland", ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr,
                                                   ZelAllocatorGetDefault()),
                  nullptr);
        service_ = ZelXmppServiceConstructWithSockets(&uri, nullptr, &credentials, nullptr, &sockets, "TesmoUser", ZEL_XMPPSERVICEROLE_Client,
                                                      ZelTimerLoopGetTimerManager(&loop_), ZelAllocatorGetDefault());
        ZelSignalingCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ZelVector_ZelTransportAddressDestruct(&sockets);
        ASSERT_NE(service_, nullptr);

        // As the user object drives it: resource, listeners, start and login through the table.
        i_ = ZelXmppServiceGetInterface(service_);
        ASSERT_TRUE(ZelXmppServiceSetResource(service_, kResource));
        i_->ops->SetAuxiliaryListener(i_, &events_.chat.table);
        i_->ops->SetFeccListener(i_, &events_.camera.table);
        i_->ops->SetHelloListener(i_, &events_.hello);
        contacts_ = i_->ops->GetContactManagement(i_);
        ASSERT_NE(contacts_, nullptr);
        contacts_->ops->SetListener(contacts_, &events_.contacts.table);
        const ZelXmppServicesChangedCallback changed = Events::ServicesChanged;
        i_->ops->AddServicesChangedCallback(i_, reinterpret_cast<void *>(changed), &events_);
        i_->ops->AddServicesChangedCallback(i_, reinterpret_cast<void *>(changed), &events_); // kept once
        ASSERT_TRUE(i_->ops->Start(i_));
        log_ = std::make_unique<ZelLogCapture>("all");
        ZelSignalingConnection *c = i_->ops->GetConnection(i_);
        c->ops->SetListener(c, &events_.connection.table);
        ASSERT_EQ(c->ops->Login(c), 0);
        ASSERT_TRUE(events_.WaitFor([&] { return !events_.logins.empty(); })) << server->log();
        ASSERT_EQ(events_.logins.front(), 0);
        jid_ = zeltest::UserIdOf(c);
        ASSERT_FALSE(jid_.empty());
    }
    void TearDown() override
    {
        if (service_ != nullptr) {
            ZelSignalingConnection *c = i_ != nullptr ? i_->ops->GetConnection(i_) : nullptr;
            if (c != nullptr && c->ops->Logout(c) == 0) {
                EXPECT_TRUE(events_.WaitFor([&] { return !events_.logouts.empty(); }));
                // The server's close reaches the transport after the stream's: the stack goes only
                // once its connection is detached and the close's own reference is back.
                ZelRemoteEntity *r = service_->connection.remote;
                EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(r));
            }
            // Stopped through its table; no call of the connection is running once only ours is left.
            if (i_ != nullptr) i_->ops->Stop(i_);
            EXPECT_TRUE(zeltest::WaitUntil([&] { return __atomic_load_n(&service_->header.refCount, __ATOMIC_ACQUIRE) == 1; }));
            ZelXmppServiceRemoveReference(service_);
        }
        log_.reset();
        if (loopUp_) ZelTimerLoopDestruct(&loop_);
        clock_.reset();
        if (registered_) ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), bed_.T());
        zeltest::ProsodyTest::TearDown();
        ZelXmppUninitialize();
    }

    bool SendChat(const char *to, ZelInt64 id, const char *text)
    {
        ZelString t, b;
        ZelStringConstructCStr(&t, to, ZelAllocatorGetDefault());
        ZelStringConstructCStr(&b, text, ZelAllocatorGetDefault());
        const bool sent = i_->ops->SendChatMessage(i_, &t, id, &b);
        ZelStringDestruct(&b);
        ZelStringDestruct(&t);
        return sent;
    }
    // What the service logged, for failure messages.
    std::string Logged() const
    {
        std::string text;
        ZelUint level;
        std::string message;
        for (std::size_t n = 0; log_ != nullptr && log_->Record(n, &level, &message); ++n) text += message + "\n";
        return text;
    }
    // Prosody writes attributes in single quotes; ours may be in double quotes.
    static std::string Quoted(std::string s)
    {
        std::replace(s.begin(), s.end(), '"', '\'');
        return s;
    }

    zeltest::TlsBed bed_;
    bool registered_ = false, loopUp_ = false;
    std::unique_ptr<zeltest::VirtualClock> clock_;
    std::unique_ptr<ZelLogCapture> log_;
    ZelTimerLoop loop_{};
    ZelXmppService *service_ = nullptr;
    ZelSignalingService *i_ = nullptr;
    ZelContactManagement *contacts_ = nullptr;
    Events events_;
    std::string jid_;
};

// The walk at login: the domain's items lead to the conference service (multimedia identity, unique
// room names) and the user directory, each given once with "more" until one final call; the
// domain itself, the external component nobody connected and the component that shows only ping
// are no services. A callback registered after completion hears every known service at once.
TEST_F(XmppServiceProsody, DiscoveryWalksToConferenceAndDirectory)
{
    const auto ended = [](const std::string &call) { return call.size() >= 4 && call.compare(call.size() - 4, 4, "done") == 0; };
    ASSERT_TRUE(events_.WaitFor([&] { return !events_.services.empty() && ended(events_.services.back()); })) << Logged() << server->log();
    // The final call comes just before the walk's last count-down, on the thread that answers.
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        ZelMutexLock(&service_->servicesMutex);
        const bool complete = service_->discoveryComplete;
        ZelMutexUnlock(&service_->servicesMutex);
        return complete;
    }));
    std::vector<std::string> calls;
    {
        std::lock_guard<std::mutex> lock(events_.m);
        calls = events_.services;
    }
    // The last service found may carry the end of the walk itself.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), ended), 1);
    if (calls.back() == "- done") calls.pop_back();
    else calls.back().replace(calls.back().size() - 4, 4, "more");
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"conference.localhost 01/1 more", "vjud.localhost 2/- more"}));
    EXPECT_TRUE(ZelXmppServiceHasFeature(service_, zeltest::Prosody::kMuc, ZEL_XMPPSERVICE_FEATURE_UniqueRoomNames));
    ZelMutexLock(&service_->servicesMutex);
    EXPECT_EQ(ZelXmppServiceFindServiceInfo(service_, zeltest::Prosody::kPingOnly), nullptr);
    EXPECT_EQ(ZelXmppServiceFindServiceInfo(service_, zeltest::Prosody::kHost), nullptr);
    EXPECT_TRUE(service_->discoveryComplete);
    EXPECT_EQ(service_->outstandingDiscovery, 0u);
    ZelMutexUnlock(&service_->servicesMutex);
    ZelString muc;
    ZelStringConstructCStr(&muc, "", ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelXmppServiceGetMucService(service_, &muc));
    EXPECT_STREQ(ZelStringCStr(&muc), zeltest::Prosody::kMuc);
    ZelStringDestruct(&muc);
    // The room service is filed in front of the directory, whatever order the answers came in.
    Events late;
    const ZelXmppServicesChangedCallback changed = Events::ServicesChanged;
    i_->ops->AddServicesChangedCallback(i_, reinterpret_cast<void *>(changed), &late);
    EXPECT_EQ(late.services, (std::vector<std::string>{"conference.localhost 01/1 vjud.localhost 2/- done"}));
    i_->ops->RemoveServicesChangedCallback(i_, reinterpret_cast<void *>(changed), &late);
}

// With a room service named by the environment, the discovered conference service is filed right
// behind it; the named entry, which the walk never reaches, has no identity and is passed over as
// the room service.
class XmppServiceProsodyNamedRooms : public XmppServiceProsody {
protected:
    XmppServiceProsodyNamedRooms() { setenv(ZEL_XMPP_MUCSERVICE_VARIABLE, "rooms.example", 1); }
    ~XmppServiceProsodyNamedRooms() override { unsetenv(ZEL_XMPP_MUCSERVICE_VARIABLE); }
};
TEST_F(XmppServiceProsodyNamedRooms, DiscoveredRoomServiceFiledSecond)
{
    const auto ended = [](const std::string &call) { return call.size() >= 4 && call.compare(call.size() - 4, 4, "done") == 0; };
    ASSERT_TRUE(events_.WaitFor([&] { return !events_.services.empty() && ended(events_.services.back()); })) << Logged();
    ZelMutexLock(&service_->servicesMutex);
    std::vector<std::string> names;
    for (ZelSizeT n = 0; n < ZelVector_ZelServiceInfoSize(&service_->services); ++n)
        names.push_back(ZelStringCStr(&ZelVector_ZelServiceInfoAt(&service_->services, n)->name));
    ZelMutexUnlock(&service_->servicesMutex);
    EXPECT_EQ(names, (std::vector<std::string>{"rooms.example", "conference.localhost", "vjud.localhost"}));
    ZelString muc;
    ZelStringConstructCStr(&muc, "", ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelXmppServiceGetMucService(service_, &muc));
    EXPECT_STREQ(ZelStringCStr(&muc), zeltest::Prosody::kMuc);
    ZelStringDestruct(&muc);
}

// Logged in with the resource asked for; a chat message to bob reaches slixmpp as a chat.
TEST_F(XmppServiceProsody, ChatMessageReadBySlixmpp)
{
    EXPECT_EQ(jid_, std::string("alice@localhost/") + kResource);
    zeltest::SlixmppClient bob(*server, "bob", "builder", {"receive", "1"});
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    ASSERT_TRUE(SendChat("Bob@Localhost", 42, "hello & welcome"));
    const auto line = bob.ReadUntil("MESSAGE ");
    ASSERT_TRUE(line.has_value()) << server->log();
    EXPECT_EQ(*line, "MESSAGE \"chat\" \"\" \"hello & welcome\"");
}

// slixmpp's receipt plug-in both ways: its request answered with its id, and the receipt of our
// message, whose id has eleven digits, reported with the whole 64-bit value.
TEST_F(XmppServiceProsody, ReceiptsBothWaysWithSlixmpp)
{
    zeltest::SlixmppClient bob(*server, "bob", "builder", {"receipts", jid_});
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    ASSERT_TRUE(bob.ReadUntil("SENT slix-1").has_value());
    ASSERT_TRUE(bob.ReadUntil("RECEIPT slix-1").has_value()) << server->log();
    ASSERT_TRUE(SendChat("bob@localhost", 12345678901LL, "ask"));
    EXPECT_TRUE(bob.ReadUntil("ACKED 12345678901").has_value()) << server->log();
    ASSERT_TRUE(events_.WaitFor([&] { return !events_.receipts.empty(); }));
    EXPECT_EQ(events_.receipts.front(), 12345678901LL);
}

// The client's disco#info as slixmpp's discovery plug-in reads it.
TEST_F(XmppServiceProsody, DiscoInfoReadBySlixmpp)
{
    const auto result = zeltest::RunSlixmpp(*server, {"bob@localhost", "builder", "disco-info", jid_});
    const std::vector<std::string> expected = {"IDENTITY \"client\" \"pc\" \"TesmoUser\"",
                                               "FEATURE \"http://jabber.org/protocol/disco#info\"",
                                               "FEATURE \"vcard-temp\"",
                                               "FEATURE \"urn:xmpp:jingle:apps:rtp:audio\"",
                                               "FEATURE \"urn:xmpp:jingle:apps:rtp:video\"",
                                               "FEATURE \"http://jabber.org/protocol/muc\"",
                                               "FEATURE \"urn:xmpp:ping\"",
                                               "FEATURE \"http://tesmo.invalid/ns/ZelCncp.xsd\"",
                                               "FEATURE \"urn:xmpp:receipts\"",
                                               "FEATURE \"http://jabber.org/protocol/chatstates\"",
                                               "FEATURE \"http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd\"",
                                               "FEATURE \"http://tesmo.invalid/ns/ZelXmppHello.xsd\"",
                                               "DONE"};
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("IDENTITY ", 0) == 0 || l.rfind("FEATURE ", 0) == 0 || l == "DONE") lines.push_back(l);
    // slixmpp lists features as a set: compare them in our order only after the identity.
    ASSERT_EQ(lines.size(), expected.size()) << result.out;
    EXPECT_EQ(lines.front(), expected.front());
    std::vector<std::string> got(lines.begin() + 1, lines.end() - 1), want(expected.begin() + 1, expected.end() - 1);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

// A second client's raw stanzas: each request gets its answer, receipts come exactly once and
// only where the listener kept them, camera control and hellos reach their listeners. Each
// step's answer arrives after everything sent before it, so it is the gate for what they did.
TEST_F(XmppServiceProsody, RawStanzasFromASecondClient)
{
    zeltest::XmppClient bob(*server, "bob", "builder");
    ASSERT_TRUE(bob.ready()) << bob.failure();
    const std::string iq = "<iq type='%t' to='" + jid_ + "' id='%i'>";
    auto Iq = [&](const char *type, const char *id, const std::string &payload) {
        std::string text = iq;
        text.replace(text.find("%t"), 2, type);
        text.replace(text.find("%i"), 2, id);
        return text + payload + "</iq>";
    };
    const struct {
        const char *id;
        std::string request;
        std::vector<std::string> answer; // texts the answer holds
    } cases[] = {
        {"u1", Iq("get", "u1", "<unknown xmlns='urn:example:nothing'/>"), {"type='error'", "type='cancel'", "<feature-not-implemented"}},
        {"p1", Iq("get", "p1", "<ping xmlns='urn:xmpp:ping'/>"), {"type='result'"}},
        {"j1", Iq("set", "j1", "<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='nope'/>"),
         {"type='error'", "type='cancel'", "<item-not-found", "<unknown-session", "urn:xmpp:jingle:errors:1"}},
        {"r1", Iq("set", "r1", "<query xmlns='jabber:iq:roster'><item jid='eve@localhost' name='Eve'/></query>"),
         {"type='error'", "<service-unavailable"}},
        {"h1", Iq("set", "h1", "<hello xmlns='http://tesmo.invalid/ns/ZelXmppHello.xsd' type='svcs'><props xmlns='http://tesmo.invalid/ns/ZelProps.xsd'/></hello>"),
         {"type='result'"}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(bob.Send(c.request));
        const auto answer = bob.Receive(std::string("id='") + c.id + "'");
        ASSERT_TRUE(answer.has_value()) << c.request << "\n" << bob.failure();
        for (const auto &text : c.answer) EXPECT_NE(Quoted(*answer).find(text), std::string::npos) << text << " in " << *answer;
    }
    {
        std::lock_guard<std::mutex> lock(events_.m);
        EXPECT_EQ(events_.hellos, std::vector<std::string>{bob.jid()});
    }

    // Two messages asking for receipts, the second declined by the listener, and camera control.
    const std::string message = "<message to='" + jid_ + "' type='chat' id='%i'><body>%b</body><request xmlns='urn:xmpp:receipts'/></message>";
    for (const auto &[id, body] : {std::pair{"m1", "keep"}, std::pair{"m2", "no receipt"}}) {
        std::string text = message;
        text.replace(text.find("%i"), 2, id);
        text.replace(text.find("%b"), 2, body);
        ASSERT_TRUE(bob.Send(text));
    }
    ASSERT_TRUE(bob.Send("<message to='" + jid_ + "'><fecc xmlns='http://tesmo.invalid/ns/ZelXmppFecc.xsd'><cmds source='main'>"
                         "<go param='pan' vel='1'/><set param='zoom' val='2.5'/></cmds></fecc></message>"));
    ASSERT_TRUE(bob.Send(Iq("get", "p2", "<ping xmlns='urn:xmpp:ping'/>")));
    ASSERT_TRUE(bob.Receive("id='p2'").has_value());
    const auto receipt = bob.Receive("<received");
    ASSERT_TRUE(receipt.has_value());
    EXPECT_NE(Quoted(*receipt).find("id='m1'"), std::string::npos) << *receipt;
    EXPECT_FALSE(bob.Receive("<received", 0ms).has_value()); // no second one, none for m2
    std::lock_guard<std::mutex> lock(events_.m);
    EXPECT_EQ(events_.chats, (std::vector<std::string>{"keep", "no receipt"}));
    EXPECT_EQ(events_.fecc, std::vector<std::string>{"main 2"});
}

// A subscription request from bob (no shared group here) reaches the listener as bob asking;
// allowing it answers "subscribed" to bob and reports him subscribed to the user.
TEST_F(XmppServiceProsody, SubscriptionRequestAllowed)
{
    ASSERT_TRUE(contacts_->ops->UpdatePresence(contacts_, nullptr));
    zeltest::XmppClient bob(*server, "bob", "builder");
    ASSERT_TRUE(bob.ready()) << bob.failure();
    // An interested resource (roster asked, available): subscription answers reach him.
    ASSERT_TRUE(bob.Send("<iq type='get' id='ro'><query xmlns='jabber:iq:roster'/></iq>"));
    ASSERT_TRUE(bob.Receive("id='ro'").has_value()) << bob.failure();
    ASSERT_TRUE(bob.Send("<presence/>"));
    ASSERT_TRUE(bob.Send("<presence to='alice@localhost' type='subscribe'/>"));
    const auto asked = [&](const std::string &call) {
        return events_.WaitFor([&] { return std::find(events_.contactCalls.begin(), events_.contactCalls.end(), call) != events_.contactCalls.end(); });
    };
    ASSERT_TRUE(asked("updated: bob@localhost  [] 0/2")) << Logged();
    ZelString who;
    ZelStringConstructCStr(&who, "bob@localhost/anything", ZelAllocatorGetDefault());
    contacts_->ops->AllowSubscriber(contacts_, &who);
    ZelStringDestruct(&who);
    const auto answer = bob.Receive("type='subscribed'");
    ASSERT_TRUE(answer.has_value()) << bob.failure();
    EXPECT_NE(Quoted(*answer).find("from='alice@localhost"), std::string::npos) << *answer;
    EXPECT_TRUE(asked("updated: bob@localhost  [] 0/3"));
}

// Contacts: alice's roster comes from the server's shared group listing bob (subscribed both
// ways, his name and group), bob's presences fill his resource (available with status, then
// unavailable with another), and the pushes her other resource causes reach the listener: an
// added contact as an update, its removal as "removed" with the bare JID.
class XmppServiceProsodyContacts : public XmppServiceProsody {
protected:
    XmppServiceProsodyContacts() { groupsFile = "prosody-groups.txt"; }

    bool WaitForCall(const std::string &call)
    {
        return events_.WaitFor([&] { return std::find(events_.contactCalls.begin(), events_.contactCalls.end(), call) != events_.contactCalls.end(); });
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(events_.m);
        return events_.contactCalls;
    }
};

TEST_F(XmppServiceProsodyContacts, RosterPresenceAndPushes)
{
    ASSERT_TRUE(WaitForCall("roster: bob@localhost Bob [Team] 3/3")) << ::testing::PrintToString(Calls()) << Logged();
    ASSERT_EQ(Calls().size(), 1u);

    // Available, so that the server hands on bob's presences.
    ASSERT_TRUE(contacts_->ops->UpdatePresence(contacts_, nullptr));
    zeltest::XmppClient bob(*server, "bob", "builder", "phone");
    ASSERT_TRUE(bob.ready()) << bob.failure();
    const struct {
        std::string stanza;
        std::string call;
    } presences[] = {
        {"<presence><status>here</status></presence>", "updated: bob@localhost Bob [Team] 3/3 bob@localhost/phone 4 here"},
        {"<presence><show>dnd</show><status>busy</status></presence>", "updated: bob@localhost Bob [Team] 3/3 bob@localhost/phone 1 busy"},
        {"<presence type='unavailable'><status>gone</status></presence>", "updated: bob@localhost Bob [Team] 3/3 bob@localhost/phone 0 gone"},
    };
    for (const auto &p : presences) {
        ASSERT_TRUE(bob.Send(p.stanza));
        EXPECT_TRUE(WaitForCall(p.call)) << p.stanza << "\n" << ::testing::PrintToString(Calls());
    }
    ZelString id;
    ZelStringConstructCStr(&id, "Bob@LocalHost/any", ZelAllocatorGetDefault());
    ZelContact known;
    ASSERT_NE(contacts_->ops->GetContact(contacts_, &id, &known), nullptr);
    EXPECT_EQ(Events::Describe(&known), "bob@localhost Bob [Team] 3/3 bob@localhost/phone 0 gone");
    ZelContactDestruct(&known);
    ZelStringDestruct(&id);

    // alice's other resource edits the roster: the pushes reach this one.
    zeltest::XmppClient other(*server, "alice", "wonderland", "desk");
    ASSERT_TRUE(other.ready()) << other.failure();
    ASSERT_TRUE(other.Send("<iq type='set' id='a1'><query xmlns='jabber:iq:roster'><item jid='carol@localhost' name='Carol'>"
                           "<group>Work</group></item></query></iq>"));
    ASSERT_TRUE(other.Receive("id='a1'").has_value()) << other.failure();
    EXPECT_TRUE(WaitForCall("updated: carol@localhost Carol [Work] 0/0")) << ::testing::PrintToString(Calls());
    ASSERT_TRUE(other.Send("<iq type='set' id='r1'><query xmlns='jabber:iq:roster'><item jid='carol@localhost' subscription='remove'/></query></iq>"));
    ASSERT_TRUE(other.Receive("id='r1'").has_value()) << other.failure();
    EXPECT_TRUE(WaitForCall("removed: carol@localhost")) << ::testing::PrintToString(Calls());
    ZelStringConstructCStr(&id, "carol@localhost", ZelAllocatorGetDefault());
    EXPECT_EQ(contacts_->ops->GetContact(contacts_, &id, &known), nullptr);
    ZelStringDestruct(&id);
}

// Adding a contact through the table: stored and reported at once, the server's answer and its
// push follow; removing it: the answer, then the push that removes it.
TEST_F(XmppServiceProsodyContacts, ContactsAddedAndRemovedThroughTheRoster)
{
    ASSERT_TRUE(WaitForCall("roster: bob@localhost Bob [Team] 3/3")) << Logged();
    ZelString id;
    ZelStringConstructCStr(&id, "Carol@LocalHost", ZelAllocatorGetDefault());
    ZelContact carol;
    ASSERT_NE(ZelContactConstruct(&carol, &id, ZelAllocatorGetDefault()), nullptr);
    ZelStringDestruct(&id);
    ZelStringAssignCStr(&carol.name, "Carol");
    ASSERT_TRUE(contacts_->ops->AddRosterContact(contacts_, &carol));
    EXPECT_TRUE(WaitForCall("added: carol@localhost ok")) << ::testing::PrintToString(Calls());
    EXPECT_TRUE(WaitForCall("updated: carol@localhost Carol [] 0/0")) << ::testing::PrintToString(Calls());
    ASSERT_TRUE(contacts_->ops->RemoveRosterContact(contacts_, &carol));
    EXPECT_TRUE(WaitForCall("dropped: carol@localhost ok")) << ::testing::PrintToString(Calls());
    EXPECT_TRUE(WaitForCall("removed: carol@localhost")) << ::testing::PrintToString(Calls());
    ZelContactDestruct(&carol);
}

// vCard look-ups of the application: bob's published names reach the callback with code 0 and
// are not stored; a user without a vCard gives code 4 and no contact; each callback runs once.
TEST_F(XmppServiceProsodyContacts, VCardLookUpsAnswerTheirOwnRequest)
{
    ASSERT_TRUE(WaitForCall("roster: bob@localhost Bob [Team] 3/3")) << Logged();
    zeltest::XmppClient bob(*server, "bob", "builder", "phone");
    ASSERT_TRUE(bob.ready()) << bob.failure();
    ASSERT_TRUE(bob.Send("<iq type='set' id='v1'><vCard xmlns='vcard-temp'><FN>Bob Builder</FN><NICKNAME>bobby</NICKNAME></vCard></iq>"));
    const auto published = bob.Receive("id='v1'");
    ASSERT_TRUE(published.has_value()) << bob.failure();
    ASSERT_NE(Quoted(*published).find("type='result'"), std::string::npos) << *published;

    struct Answer {
        std::mutex m;
        std::vector<std::string> calls;
    };
    const auto callback = [](const ZelContact *contact, ZelInt result, void *data) {
        auto *answer = static_cast<Answer *>(data);
        std::lock_guard<std::mutex> lock(answer->m);
        answer->calls.push_back(std::to_string(result) + (contact != nullptr ? std::string(" ") + ZelStringCStr(&contact->id) + " " +
                                                                                  ZelStringCStr(&contact->handle) + " " + ZelStringCStr(&contact->nickname)
                                                                            : std::string(" -")));
    };
    const struct {
        const char *jid;
        const char *answer;
    } cases[] = {
        {"Bob@localhost", "0 bob@localhost Bob Builder bobby"},
        {"nobody@localhost", "4 -"},
    };
    for (const auto &c : cases) {
        Answer answer;
        ZelString id;
        ZelStringConstructCStr(&id, c.jid, ZelAllocatorGetDefault());
        ASSERT_TRUE(contacts_->ops->GetContactFromServer(contacts_, &id, callback, &answer));
        ZelStringDestruct(&id);
        ASSERT_TRUE(zeltest::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(answer.m);
            return !answer.calls.empty();
        })) << c.jid;
        // A ping's round trip: anything still to come for the look-up would have come by now.
        ASSERT_TRUE(bob.Send("<iq type='get' id='p-" + std::string(c.jid) + "' to='" + jid_ + "'><ping xmlns='urn:xmpp:ping'/></iq>"));
        ASSERT_TRUE(bob.Receive("id='p-" + std::string(c.jid) + "'").has_value());
        std::lock_guard<std::mutex> lock(answer.m);
        EXPECT_EQ(answer.calls, std::vector<std::string>{c.answer}) << c.jid;
    }
    ZelString id;
    ZelStringConstructCStr(&id, "bob@localhost", ZelAllocatorGetDefault());
    ZelContact known;
    ASSERT_NE(contacts_->ops->GetContact(contacts_, &id, &known), nullptr);
    EXPECT_STREQ(ZelStringCStr(&known.handle), ""); // the look-up's answer is not stored
    ZelContactDestruct(&known);
    ZelStringDestruct(&id);
}

// What a vCard answer gives a contact, as one text: the photo, then each telephone number and
// e-mail address with its flags.
std::string ContactCard(const ZelContact *c)
{
    if (c == nullptr) return "-";
    std::string out = "photo " + std::string(ZelStringCStr(&c->photo));
    const auto list = [&](const char *what, const ZelVector_ZelContactProperty *v) {
        for (const ZelContactProperty *p = v->begin; p != v->end; ++p) {
            out += std::string(" ") + what + " " + ZelStringCStr(&p->name) + " [";
            for (const ZelString *t = p->values.begin; t != p->values.end; ++t) out += (t != p->values.begin ? "," : "") + std::string(ZelStringCStr(t));
            out += "]";
        }
    };
    list("tel", &c->telephones);
    list("mail", &c->emails);
    return out;
}

// Photos, telephone numbers and e-mail addresses of vCards that bob publishes: an inline photo
// becomes a data URI whose type is the declared JPEG or PNG type as written, else what the
// picture's first bytes are; Base64 folded over lines is read; data that is not Base64 leaves
// no photo; an external photo is taken as it is. Inline data without a TYPE is read all the same,
// its type told by its first bytes (unknown ones give "application/octet-stream"), instead of the
// answer failing to parse and the request waiting for its time-out. The vCard slixmpp's writer
// publishes is read the same way.
TEST_F(XmppServiceProsodyContacts, VCardPhotosNumbersAndAddresses)
{
    ASSERT_TRUE(WaitForCall("roster: bob@localhost Bob [Team] 3/3")) << Logged();
    const struct {
        std::string card;
        std::string read;
    } cases[] = {
        {"<FN>Bob</FN><PHOTO><TYPE>IMAGE/PNG</TYPE><BINVAL>AAAA</BINVAL></PHOTO>"
         "<TEL><HOME/><CELL/><PREF/><NUMBER>+47 99</NUMBER></TEL><TEL><WORK/><VOICE/><NUMBER>+47 22</NUMBER></TEL>"
         "<EMAIL><INTERNET/><PREF/><USERID>bob@localhost</USERID></EMAIL><EMAIL><WORK/><X400/><USERID>b@example.org</USERID></EMAIL>",
         "photo data:IMAGE/PNG;base64,AAAA tel +47 99 [HOME,CELL,PREF] tel +47 22 [WORK,VOICE] mail bob@localhost [INTERNET,PREF] "
         "mail b@example.org [WORK,X400]"},
        {"<PHOTO><TYPE>image/gif</TYPE><BINVAL>iVBORw0KGgoAAAANSUhEUg==</BINVAL></PHOTO>", "photo data:image/png;base64,iVBORw0KGgoAAAANSUhEUg=="},
        {"<PHOTO><TYPE>image/pjpeg</TYPE><BINVAL>/9j/4AAQSkZJRgABAQ==</BINVAL></PHOTO>", "photo data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ=="},
        {"<PHOTO><TYPE>image/gif</TYPE><BINVAL>R0lGODlhAQABAA==</BINVAL></PHOTO>", "photo data:application/octet-stream;base64,R0lGODlhAQABAA=="},
        {"<PHOTO><TYPE>image/png-ish</TYPE><BINVAL>AAEC</BINVAL></PHOTO>", "photo data:application/octet-stream;base64,AAEC"},
        {"<PHOTO><TYPE>image/x-png</TYPE><BINVAL>iVBO\n Rw0K\nGgoA</BINVAL></PHOTO>", "photo data:image/png;base64,iVBO\n Rw0K\nGgoA"},
        {"<FN>Bob</FN><PHOTO><TYPE>image/gif</TYPE><BINVAL>!!!!not-base64</BINVAL></PHOTO>", "photo "},
        {"<PHOTO><EXTVAL>http://example.org/bob.png</EXTVAL></PHOTO>", "photo http://example.org/bob.png"},
        {"<FN>Bob</FN><PHOTO><BINVAL>R0lGODlhAQABAA==</BINVAL></PHOTO>", "photo data:application/octet-stream;base64,R0lGODlhAQABAA=="},
        {"<PHOTO><BINVAL>iVBORw0KGgoAAAANSUhEUg==</BINVAL></PHOTO>", "photo data:image/png;base64,iVBORw0KGgoAAAANSUhEUg=="},
    };
    struct Answer {
        std::mutex m;
        std::vector<std::string> calls;
    };
    // An answer that came too late for its wait still finds its record.
    static std::deque<Answer> answers;
    const auto lookUp = [&](const char *jid) {
        Answer &answer = answers.emplace_back();
        ZelString id;
        ZelStringConstructCStr(&id, jid, ZelAllocatorGetDefault());
        EXPECT_TRUE(contacts_->ops->GetContactFromServer(
            contacts_, &id,
            [](const ZelContact *contact, ZelInt result, void *data) {
                auto *a = static_cast<Answer *>(data);
                std::lock_guard<std::mutex> lock(a->m);
                a->calls.push_back(std::to_string(result) + " " + ContactCard(contact));
            },
            &answer));
        ZelStringDestruct(&id);
        EXPECT_TRUE(zeltest::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(answer.m);
            return !answer.calls.empty();
        }));
        std::lock_guard<std::mutex> lock(answer.m);
        return answer.calls.empty() ? std::string("none") : answer.calls.front();
    };
    {
        zeltest::XmppClient bob(*server, "bob", "builder", "phone");
        ASSERT_TRUE(bob.ready()) << bob.failure();
        int n = 0;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.card);
            const std::string id = "c" + std::to_string(++n);
            ASSERT_TRUE(bob.Send("<iq type='set' id='" + id + "'><vCard xmlns='vcard-temp'>" + c.card + "</vCard></iq>"));
            const auto published = bob.Receive("id='" + id + "'");
            ASSERT_TRUE(published.has_value()) << bob.failure();
            ASSERT_NE(Quoted(*published).find("type='result'"), std::string::npos) << *published;
            EXPECT_EQ(lookUp("bob@localhost"), "0 " + c.read);
        }
    }
    const zeltest::ProgramResult published = zeltest::RunSlixmpp(*server, {"bob@localhost", "builder", "publish-vcard"});
    ASSERT_NE(published.out.find("PUBLISHED"), std::string::npos) << published.out << server->log();
    EXPECT_EQ(lookUp("bob@localhost"), "0 photo data:image/png;base64,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJw== "
                                       "tel +47 22 00 00 00 [WORK,VOICE] mail sli@localhost [INTERNET]");
}

} // namespace
