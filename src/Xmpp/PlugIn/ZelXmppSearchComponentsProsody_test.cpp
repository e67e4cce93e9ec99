// The service's search management, connectivity monitor and component management against a real
// Prosody on loopback, the service logged in as alice: the user directory (vjud) asked for its
// fields and searched for bob, whose vCard bob's own client published; pings to components with
// their periods on the virtual clock; component messages exchanged with a raw component, with
// bob's client and with the service's own listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "Os/ZelTimerLoop.h"
#include "Xmpp/PlugIn/ZelXmppConnectivityMonitor.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xsd/ZelXmppComponentMessageXsd.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "xmpp/ZelProsodyTest.h"
#include "xmpp/ZelRemoteDetached.h"
#include "signaling/ZelSignalingUserId.h"

namespace xmppsearchcomponents {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;
constexpr ZelTime kSecond = 1000000000;

// What the callbacks were given, waited on with a bound.
struct Calls {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> entries;
    int logins = 0;

    void Add(std::string text)
    {
        std::lock_guard<std::mutex> lock(m);
        entries.push_back(std::move(text));
        cv.notify_all();
    }
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, [&] { return entries.size() >= n; });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m);
        entries.clear();
    }
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> lock(m);
        return entries;
    }
};

// The connection listener of the login.
struct LoginListener {
    ZelSignalingConnectionListener table;
    Calls *calls;
    static void Login(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r)
    {
        reinterpret_cast<LoginListener *>(l)->calls->Add("login " + std::to_string(r));
    }
    static void Logout(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r)
    {
        reinterpret_cast<LoginListener *>(l)->calls->Add("logout " + std::to_string(r));
    }
    static constexpr ZelSignalingConnectionListenerOps kOps = {Login, Logout, nullptr, nullptr, nullptr};
};

std::string Str(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "(null)"; }

// The component-management listener: every call as a line; requests answered "pong <message>".
struct ComponentListener {
    ZelComponentManagementListener base{&kCallbacks};
    Calls calls;
    bool accept = true;
    static ComponentListener *Of(ZelComponentManagementListener *l) { return reinterpret_cast<ComponentListener *>(l); }
    static void Updated(ZelComponentManagementListener *l, const ZelRemoteComponent *c)
    {
        Of(l)->calls.Add("updated " + Str(&static_cast<const ZelRemoteComponentImpl *>(ZelSharedPtrGet(c))->name));
    }
    static void Reserved(ZelComponentManagementListener *) {}
    static void Connectivity(ZelComponentManagementListener *l, const ZelRemoteComponent *c, ZelBool unavailable)
    {
        Of(l)->calls.Add("connectivity " + Str(&static_cast<const ZelRemoteComponentImpl *>(ZelSharedPtrGet(c))->name) + " " +
                         std::to_string(unavailable));
    }
    static ZelBool Request(ZelComponentManagementListener *l, const ZelString *from, const ZelString *topic, const ZelString *message,
                           ZelString *reply)
    {
        Of(l)->calls.Add("request " + Str(from) + " " + Str(topic) + " " + Str(message));
        (void)ZelStringAssignCStr(reply, ("pong " + Str(message)).c_str());
        return Of(l)->accept;
    }
    static ZelBool Notify(ZelComponentManagementListener *l, const ZelString *from, const ZelString *topic, const ZelString *message)
    {
        Of(l)->calls.Add("notify " + Str(from) + " " + Str(topic) + " " + Str(message));
        return Of(l)->accept;
    }
    static void Reply(ZelComponentManagementListener *l, const ZelString *to, const ZelString *topic, ZelBool success, const ZelString *reply,
                      void *data)
    {
        Of(l)->calls.Add("reply " + Str(to) + " " + Str(topic) + " " + std::to_string(success) + " " + Str(reply) + " " +
                         std::to_string(reinterpret_cast<uintptr_t>(data)));
    }
    static void Ack(ZelComponentManagementListener *l, const ZelString *to, const ZelString *topic, ZelBool success, void *data)
    {
        Of(l)->calls.Add("ack " + Str(to) + " " + Str(topic) + " " + std::to_string(success) + " " +
                         std::to_string(reinterpret_cast<uintptr_t>(data)));
    }
    static constexpr ZelComponentManagementListenerCallbacks kCallbacks = {Updated, Reserved, Connectivity, Request, Notify, Reply, Ack};
};

class XmppSearchComponentsProsody : public zeltest::ProsodyTest {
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
        ASSERT_NE(ZelTimerLoopConstruct(&loop_, "XmppSearchTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
        loopUp_ = true;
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
        i_ = ZelXmppServiceGetInterface(service_);
        ASSERT_TRUE(ZelXmppServiceSetResource(service_, "search"));
        search_ = i_->ops->GetSearchManagement(i_);
        ASSERT_NE(search_, nullptr);
        components_ = static_cast<ZelComponentManagement *>(i_->ops->GetComponentManagement(i_));
        ASSERT_NE(components_, nullptr);
        ASSERT_TRUE(ZelComponentManagementSetListener(components_, &listener_.base));
        const ZelXmppServicesChangedCallback changed = ServicesChanged;
        i_->ops->AddServicesChangedCallback(i_, reinterpret_cast<void *>(changed), &walk_);
        ASSERT_TRUE(i_->ops->Start(i_));
        log_ = std::make_unique<ZelLogCapture>("all");
        ZelSignalingConnection *c = i_->ops->GetConnection(i_);
        login_.calls = &loginCalls_;
        c->ops->SetListener(c, &login_.table);
        ASSERT_EQ(c->ops->Login(c), 0);
        ASSERT_TRUE(loginCalls_.WaitFor(1)) << server->log();
        ASSERT_EQ(loginCalls_.Get().front(), "login 0");
        jid_ = zeltest::UserIdOf(c);
        // The walk's requests are all answered before a test moves the clock.
        ASSERT_TRUE(zeltest::WaitUntil([&] {
            ZelMutexLock(&service_->servicesMutex);
            const bool done = service_->discoveryComplete;
            ZelMutexUnlock(&service_->servicesMutex);
            return done;
        })) << Logged();
        // What the walk registered was heard; the tests start from here.
        listener_.calls.Clear();
    }
    void TearDown() override
    {
        if (service_ != nullptr) {
            ZelSignalingConnection *c = i_->ops->GetConnection(i_);
            if (c->ops->Logout(c) == 0) {
                EXPECT_TRUE(loginCalls_.WaitFor(2));
                EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(service_->connection.remote));
            }
            i_->ops->Stop(i_);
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

    // Every call of the walk: the names given, then "more" or "last".
    static void ServicesChanged(ZelSignalingService *, const ZelVector_ZelServiceInfo *added, const ZelVector_ZelServiceInfo *, ZelBool more,
                                void *data)
    {
        std::string text;
        for (ZelSizeT n = 0; added != nullptr && n < ZelVector_ZelServiceInfoSize(added); ++n)
            text += Str(&ZelVector_ZelServiceInfoAt(added, n)->name) + " ";
        static_cast<Calls *>(data)->Add(text + (more ? "more" : "last"));
    }

    std::string Logged() const
    {
        std::string text;
        ZelUint level;
        std::string message;
        for (std::size_t n = 0; log_ != nullptr && log_->Record(n, &level, &message); ++n) text += message + "\n";
        return text;
    }
    // The texts this side sent that hold every one of the marks.
    std::vector<std::string> Sent(const std::vector<std::string> &marks) const
    {
        std::vector<std::string> found;
        ZelUint level;
        std::string message;
        for (std::size_t n = 0; log_ != nullptr && log_->Record(n, &level, &message); ++n) {
            if (level != ZEL_LOGLEVEL_SENT) continue;
            if (std::all_of(marks.begin(), marks.end(), [&](const std::string &m) { return message.find(m) != std::string::npos; }))
                found.push_back(message);
        }
        return found;
    }
    ZelString *S(const char *text)
    {
        strings_.emplace_back();
        ZelStringConstructCStr(&strings_.back().s, text, ZelAllocatorGetDefault());
        return &strings_.back().s;
    }
    struct OwnedString {
        ZelString s;
        OwnedString() { ZelStringConstructDefault(&s, ZelAllocatorGetDefault()); }
        ~OwnedString() { ZelStringDestruct(&s); }
    };
    // Registers the entity as a remote component, as discovery does for what shows features.
    void Register(const char *jid)
    {
        ZelVector_ZelString features;
        ZelVector_ZelStringConstruct(&features, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelVector_ZelStringPushBack(&features, S("urn:xmpp:ping")));
        ZelRemoteComponent component;
        ASSERT_TRUE(ZelXmppRemoteComponentCreate(&component, S(jid), &features, &service_->componentManagement, &service_->connection,
                                                 ZelTimerLoopGetTimerManager(&loop_), ZelAllocatorGetDefault()));
        EXPECT_TRUE(ZelComponentManagementAddRemoteComponent(components_, &component));
        ZelSharedPtrDestruct(&component);
        ZelVector_ZelStringDestruct(&features);
    }

    zeltest::TlsBed bed_;
    bool registered_ = false, loopUp_ = false;
    std::unique_ptr<zeltest::VirtualClock> clock_;
    std::unique_ptr<ZelLogCapture> log_;
    ZelTimerLoop loop_{};
    ZelXmppService *service_ = nullptr;
    ZelSignalingService *i_ = nullptr;
    ZelSearchManagement *search_ = nullptr;
    ZelComponentManagement *components_ = nullptr;
    ComponentListener listener_;
    Calls loginCalls_;
    LoginListener login_{&LoginListener::kOps, nullptr};
    Calls walk_;
    std::string jid_;
    std::deque<OwnedString> strings_;
};

// ---- search ----

struct FieldsCalls {
    Calls calls;
    static void Callback(const ZelString *service, const ZelSearchFields *fields, void *data)
    {
        std::string text = Str(service) + " " + std::to_string(fields->result);
        for (ZelSizeT n = 0; n < ZelVector_ZelSearchFieldSize(&fields->searchFields); ++n) {
            const ZelSearchField *f = ZelVector_ZelSearchFieldAt(&fields->searchFields, n);
            text += " " + Str(&f->name) + "=" + Str(&f->label) + "/" + std::to_string(f->type);
        }
        static_cast<FieldsCalls *>(data)->calls.Add(text);
    }
};

// "status count: record; record" with each record "name=value,value name=value".
std::string Describe(const ZelSearchResult *result)
{
    std::string text = std::to_string(result->result) + " " + std::to_string(result->count) + ":";
    for (ZelSizeT r = 0; r < ZelVector_ZelSearchRecordSize(&result->records); ++r) {
        const ZelVector_ZelSearchRecordField *fields = ZelSearchRecordGetFields(ZelVector_ZelSearchRecordAt(&result->records, r));
        text += r == 0 ? " " : "; ";
        for (ZelSizeT f = 0; f < ZelVector_ZelSearchRecordFieldSize(fields); ++f) {
            const ZelSearchRecordField *field = ZelVector_ZelSearchRecordFieldAt(fields, f);
            const ZelSearchRecordFieldImpl *impl = static_cast<const ZelSearchRecordFieldImpl *>(ZelSharedPtrGet(&field->sp));
            text += (f == 0 ? "" : " ") + Str(&ZelSearchRecordFieldAttrsGetImpl_(&impl->attributes)->name) + "=";
            const ZelSearchRecordFieldValue *value = ZelSearchRecordFieldGetValue(field);
            if (value == nullptr || ZelSearchRecordFieldValueGetChoice(value) != ZEL_SEARCHRECORDFIELDVALUE_Value) continue;
            const ZelVector_ZelString *values = &ZelSearchRecordFieldS0C0GetImpl_(value)->value.value;
            for (ZelSizeT v = 0; v < ZelVector_ZelStringSize(values); ++v) text += (v == 0 ? "" : ",") + Str(ZelVector_ZelStringAt(values, v));
        }
    }
    return text;
}

struct SearchCalls {
    Calls calls;
    static void Callback(const ZelSearchQuery *query, const ZelSearchResult *result, void *data)
    {
        static_cast<SearchCalls *>(data)->calls.Add(Str(&query->service) + " " + Describe(result));
    }
};

// vjud answers its get-fields request with the four plain fields, labelled; a search for nick
// "bob" then goes with exactly that field and a result set of at most 100, and finds bob (no
// count comes back: the records themselves are the answer).
TEST_F(XmppSearchComponentsProsody, DirectorySearchFindsBob)
{
    // bob publishes his vCard from a client of his own.
    zeltest::XmppClient bob(*server, "bob", "builder");
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    ASSERT_TRUE(bob.Send("<iq type='set' id='v1'><vCard xmlns='vcard-temp'><NICKNAME>bob</NICKNAME><N><FAMILY>Builder</FAMILY>"
                         "<GIVEN>Bob</GIVEN></N></vCard></iq>"));
    const auto stored = bob.Receive("id='v1'");
    ASSERT_TRUE(stored.has_value()) << bob.failure();
    ASSERT_NE(stored->find("type='result'"), std::string::npos) << *stored;

    FieldsCalls fields;
    ASSERT_TRUE(search_->ops->GetFields(search_, S(zeltest::Prosody::kVjud), FieldsCalls::Callback, &fields));
    ASSERT_TRUE(fields.calls.WaitFor(1)) << Logged();
    EXPECT_EQ(fields.calls.Get()[0], "vjud.localhost 0 first=First Name/0 last=Last Name/0 nick=Nick Name/0 email=Email Id/0");

    ZelVector_ZelPair_ZelString__ZelString pairs;
    ZelVector_ZelPair_ZelString__ZelStringConstruct(&pairs, ZelAllocatorGetDefault());
    ZelPair_ZelString__ZelString pair;
    pair.first = *S("nick");
    pair.second = *S("bob");
    ASSERT_TRUE(ZelVector_ZelPair_ZelString__ZelStringPushBack(&pairs, &pair));
    ZelSearchQuery query;
    SearchCalls results;
    ASSERT_NE(ZelSearchQueryConstruct(&query, S(zeltest::Prosody::kVjud), &pairs, ZEL_SEARCHTYPE_User, SearchCalls::Callback, &results), nullptr);
    EXPECT_TRUE(search_->ops->SendRequest(search_, &query, 0, 100));
    const auto sent = Sent({"jabber:iq:search", "type=\"set\""});
    ASSERT_EQ(sent.size(), 1u) << Logged();
    EXPECT_NE(sent[0].find("<query xmlns=\"jabber:iq:search\"><nick>bob</nick><set xmlns=\"http://jabber.org/protocol/rsm\"><max>100</max></set>"
                           "</query>"),
              std::string::npos)
        << sent[0];
    // This server's directory fails on a search without an email (its script stops on the absent
    // field) and never answers: the search ends with the transaction, without a response.
    clock_->Advance(30 * kSecond, &loop_);
    ASSERT_TRUE(results.calls.WaitFor(1)) << Logged();
    EXPECT_EQ(results.calls.Get()[0], "vjud.localhost 4 0:");

    // With an email beside the nick it answers, with bob's record and no count.
    ZelPair_ZelString__ZelString email;
    email.first = *S("email");
    email.second = *S("nomatch");
    ASSERT_TRUE(ZelVector_ZelPair_ZelString__ZelStringPushBack(&pairs, &email));
    ZelSearchQuery both;
    ASSERT_NE(ZelSearchQueryConstruct(&both, S(zeltest::Prosody::kVjud), &pairs, ZEL_SEARCHTYPE_User, SearchCalls::Callback, &results), nullptr);
    EXPECT_TRUE(search_->ops->SendRequest(search_, &both, 10, 100));
    ASSERT_TRUE(results.calls.WaitFor(2)) << server->log();
    EXPECT_EQ(results.calls.Get()[1], "vjud.localhost 0 1: jid=bob@localhost first=Bob last=Builder nick=bob");
    EXPECT_EQ(Sent({"<nick>bob</nick><email>nomatch</email><set xmlns=\"http://jabber.org/protocol/rsm\"><index>10</index><max>100</max></set>"}).size(),
              1u)
        << Logged();
    ZelSearchQueryDestruct(&both);
    ZelSearchQueryDestruct(&query);
    ZelVector_ZelPair_ZelString__ZelStringDestruct(&pairs);
}

// The walk asks the user directory it finds for its form, and offers the directory only with it:
// vjud is notified once, after its answer, the walk ends with one last call, and vjud is then the
// user search service with its four fields, to which a search without a service goes.
TEST_F(XmppSearchComponentsProsody, DiscoveryLearnsTheDirectoryForm)
{
    EXPECT_EQ(Sent({"jabber:iq:search", "to=\"vjud.localhost\"", "type=\"get\""}).size(), 1u) << Logged();
    // vjud once (it may be the walk's last answer, and carry its end), one last call, at the end;
    // the walk's own last call comes right after it is complete, on the thread that answered.
    const auto last = [](const std::string &c) { return c.find("last") != std::string::npos; };
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        const std::vector<std::string> w = walk_.Get();
        return std::any_of(w.begin(), w.end(), last);
    }));
    const std::vector<std::string> walk = walk_.Get();
    EXPECT_EQ(std::count_if(walk.begin(), walk.end(), [](const std::string &c) { return c.rfind("vjud.localhost ", 0) == 0; }), 1) << Logged();
    EXPECT_EQ(std::count_if(walk.begin(), walk.end(), last), 1);
    ASSERT_FALSE(walk.empty());
    EXPECT_EQ(walk.back().find("last"), walk.back().size() - 4);

    ZelVector_ZelSearchServiceInfo users;
    ZelVector_ZelSearchServiceInfoConstruct(&users, ZelAllocatorGetDefault());
    ASSERT_TRUE(i_->ops->GetSearchServicesByType(i_, ZEL_SEARCHTYPE_User, &users));
    ASSERT_EQ(ZelVector_ZelSearchServiceInfoSize(&users), 1u);
    const ZelSearchServiceInfo *vjud = ZelVector_ZelSearchServiceInfoAt(&users, 0);
    EXPECT_EQ(Str(&vjud->name), "vjud.localhost");
    std::string names;
    for (ZelSizeT n = 0; n < ZelVector_ZelSearchFieldSize(&vjud->fields); ++n) names += Str(&ZelVector_ZelSearchFieldAt(&vjud->fields, n)->name) + " ";
    EXPECT_EQ(names, "first last nick email ");
    EXPECT_TRUE(ZelBitSetTest(&vjud->supported, ZEL_SEARCHSERVICE_Simple));
    EXPECT_FALSE(ZelBitSetTest(&vjud->supported, ZEL_SEARCHSERVICE_Advanced));
    ZelVector_ZelSearchServiceInfoDestruct(&users);
    for (ZelUint kind : {ZEL_SEARCHTYPE_Room, ZEL_SEARCHTYPE_Message}) {
        ZelVector_ZelSearchServiceInfo none;
        ZelVector_ZelSearchServiceInfoConstruct(&none, ZelAllocatorGetDefault());
        ASSERT_TRUE(i_->ops->GetSearchServicesByType(i_, kind, &none));
        EXPECT_TRUE(ZelVector_ZelSearchServiceInfoEmpty(&none)) << kind;
        ZelVector_ZelSearchServiceInfoDestruct(&none);
    }

    // No service named: the directory discovery found.
    ZelVector_ZelPair_ZelString__ZelString pairs;
    ZelVector_ZelPair_ZelString__ZelStringConstruct(&pairs, ZelAllocatorGetDefault());
    for (const char *name : {"nick", "email"}) {
        ZelPair_ZelString__ZelString pair;
        pair.first = *S(name);
        pair.second = *S("nobody");
        ASSERT_TRUE(ZelVector_ZelPair_ZelString__ZelStringPushBack(&pairs, &pair));
    }
    ZelSearchQuery query;
    SearchCalls results;
    ASSERT_NE(ZelSearchQueryConstruct(&query, S(""), &pairs, ZEL_SEARCHTYPE_User, SearchCalls::Callback, &results), nullptr);
    query.hasService = false;
    EXPECT_TRUE(search_->ops->SendRequest(search_, &query, 0, 100));
    ASSERT_TRUE(results.calls.WaitFor(1)) << Logged();
    EXPECT_EQ(results.calls.Get()[0].rfind("vjud.localhost ", 0), 0u) << results.calls.Get()[0];
    ZelSearchQueryDestruct(&query);
    ZelVector_ZelPair_ZelString__ZelStringDestruct(&pairs);
}

// Refusals: a service that never answered a get-fields request is unknown (nothing is sent); a
// service whose get-fields answer was an error is not remembered, so it stays unknown and its
// next get-fields request is sent again; a kind beyond the three has no default service.
TEST_F(XmppSearchComponentsProsody, SearchRefusals)
{
    ZelVector_ZelPair_ZelString__ZelString pairs;
    ZelVector_ZelPair_ZelString__ZelStringConstruct(&pairs, ZelAllocatorGetDefault());
    ZelPair_ZelString__ZelString pair;
    pair.first = *S("nick");
    pair.second = *S("bob");
    ASSERT_TRUE(ZelVector_ZelPair_ZelString__ZelStringPushBack(&pairs, &pair));
    SearchCalls results;
    ZelSearchQuery unknown;
    ASSERT_NE(ZelSearchQueryConstruct(&unknown, S("nothing.localhost"), &pairs, ZEL_SEARCHTYPE_User, SearchCalls::Callback, &results), nullptr);
    EXPECT_FALSE(search_->ops->SendRequest(search_, &unknown, 0, 10));
    EXPECT_EQ(log_->Count("Unknown search service: nothing.localhost"), 1u);

    FieldsCalls fields;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(search_->ops->GetFields(search_, S("nothing.localhost"), FieldsCalls::Callback, &fields));
        ASSERT_TRUE(fields.calls.WaitFor(round)) << Logged();
        EXPECT_EQ(fields.calls.Get().back(), "nothing.localhost 3");
        EXPECT_FALSE(search_->ops->SendRequest(search_, &unknown, 0, 10));
        EXPECT_EQ(log_->Count("Unknown search service: nothing.localhost"), 1u + round);
    }
    EXPECT_EQ(Sent({"jabber:iq:search", "nothing.localhost"}).size(), 2u);
    EXPECT_GE(log_->Count("Search field query failed for server: nothing.localhost"), 2u);

    ZelSearchQuery badKind;
    ASSERT_NE(ZelSearchQueryConstruct(&badKind, S(""), &pairs, static_cast<ZelSearchType>(3), SearchCalls::Callback, &results), nullptr);
    badKind.hasService = false;
    EXPECT_FALSE(search_->ops->SendRequest(search_, &badKind, 0, 10));
    EXPECT_EQ(log_->Count("Invalid type for search ID: " + std::to_string(badKind.id) + ", type: 3"), 1u);
    // A query without pairs is refused before anything else.
    ZelSearchQuery empty;
    ZelVector_ZelPair_ZelString__ZelStringClear(&pairs);
    ASSERT_NE(ZelSearchQueryConstruct(&empty, S(zeltest::Prosody::kVjud), &pairs, ZEL_SEARCHTYPE_User, SearchCalls::Callback, &results), nullptr);
    EXPECT_FALSE(search_->ops->SendRequest(search_, &empty, 0, 10));
    EXPECT_TRUE(results.calls.Get().empty());
    ZelSearchQueryDestruct(&empty);
    ZelSearchQueryDestruct(&badKind);
    ZelSearchQueryDestruct(&unknown);
    ZelVector_ZelPair_ZelString__ZelStringDestruct(&pairs);
}

// ---- connectivity monitor ----

struct MonitorCalls {
    Calls calls;
    static void Callback(ZelXmppConnectivityMonitor *, void *data, ZelBool unavailable)
    {
        static_cast<MonitorCalls *>(data)->calls.Add(unavailable ? "unavailable" : "available");
    }
};

class XmppConnectivityMonitorProsody : public XmppSearchComponentsProsody {
protected:
    std::size_t PingsTo(const char *jid) const { return Sent({"urn:xmpp:ping", std::string("to=\"") + jid + "\""}).size(); }
    bool Idle(ZelXmppConnectivityMonitor *m)
    {
        ZelMutexLock(&m->mutex);
        const bool idle = !m->pingOutstanding;
        ZelMutexUnlock(&m->mutex);
        return idle;
    }
    // Moves the clock by `step`; true when exactly `expected` pings to the entity stand then,
    // once every answer is in.
    bool StepTo(ZelXmppConnectivityMonitor *m, ZelTime step, std::size_t expected)
    {
        clock_->Advance(step, &loop_);
        if (!clock_->Settle(&loop_)) return false;
        const bool settled = zeltest::WaitUntil([&] { return PingsTo(ZelStringCStr(&m->name)) >= expected && Idle(m); });
        const std::size_t pings = PingsTo(ZelStringCStr(&m->name));
        EXPECT_TRUE(settled && pings == expected) << pings << " pings, outstanding " << !Idle(m);
        return settled && pings == expected;
    }
};

// An entity that does not exist: its first ping goes after the long interval (8 s), fails and
// marks it unavailable; the next pings come 2, 4, 8 and 8 s apart, failing without another
// report. Traffic reports: a success marks it available; one error changes nothing, a second in
// a row marks it unavailable; an unknown status is logged and ignored.
TEST_F(XmppConnectivityMonitorProsody, PeriodsAndReports)
{
    MonitorCalls calls;
    ZelXmppConnectivityMonitor monitor;
    ASSERT_NE(ZelXmppConnectivityMonitorConstruct(&monitor, S("nothing.localhost"), &service_->connection, ZelTimerLoopGetTimerManager(&loop_),
                                                  MonitorCalls::Callback, &calls, ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_FALSE(ZelXmppConnectivityMonitorStart(&monitor, kSecond, 30));
    ASSERT_TRUE(ZelXmppConnectivityMonitorStart(&monitor, kSecond, 8 * kSecond));
    EXPECT_EQ(log_->Count("Start monitoring nothing.localhost (1000000000 ns 8000000000 ns), already started=0"), 1u);
    EXPECT_TRUE(StepTo(&monitor, 8 * kSecond - 1, 0));
    EXPECT_TRUE(StepTo(&monitor, 1, 1)) << Logged();
    ASSERT_TRUE(calls.calls.WaitFor(1));
    EXPECT_EQ(log_->Count("Ping failed from component " + jid_ + " to component nothing.localhost (marking unavailable)"), 1u);
    std::size_t pings = 1;
    for (ZelTime gap : {2, 4, 8, 8}) {
        EXPECT_TRUE(StepTo(&monitor, gap * kSecond - 1, pings)) << gap;
        EXPECT_TRUE(StepTo(&monitor, 1, ++pings)) << gap;
    }
    EXPECT_EQ(calls.calls.Get(), std::vector<std::string>{"unavailable"});

    EXPECT_TRUE(ZelXmppConnectivityMonitorUpdate(&monitor, 2));
    EXPECT_EQ(log_->Count("Unknown connectivity status update: 2"), 1u);
    EXPECT_TRUE(ZelXmppConnectivityMonitorUpdate(&monitor, 0));
    EXPECT_EQ(log_->Count("Traffic success from component nothing.localhost (marking available)"), 1u);
    EXPECT_TRUE(ZelXmppConnectivityMonitorUpdate(&monitor, 1));
    EXPECT_EQ(calls.calls.Get(), (std::vector<std::string>{"unavailable", "available"}));
    EXPECT_TRUE(ZelXmppConnectivityMonitorUpdate(&monitor, 0)); // resets the count
    EXPECT_TRUE(ZelXmppConnectivityMonitorUpdate(&monitor, 1));
    EXPECT_EQ(calls.calls.Get().size(), 2u);
    EXPECT_TRUE(ZelXmppConnectivityMonitorUpdate(&monitor, 1));
    EXPECT_EQ(calls.calls.Get(), (std::vector<std::string>{"unavailable", "available", "unavailable"}));
    EXPECT_EQ(log_->Count("Too many errors from component nothing.localhost (marking unavailable)"), 1u);
    // The error re-armed the short interval: the next ping goes after 1 s.
    EXPECT_TRUE(StepTo(&monitor, kSecond, pings + 1));
    ZelXmppConnectivityMonitorDestruct(&monitor);
}

// A component that discovery registered (it shows the ping feature) and that answers its pings
// is never reported while available; its next ping comes after the long interval again. The
// table's monitoring knows only registered components.
TEST_F(XmppConnectivityMonitorProsody, AnsweredPingsThroughComponentManagement)
{
    const ZelXmppMonitoringIntervals intervals{kSecond, 8 * kSecond};
    EXPECT_FALSE(components_->plugIn->StartMonitoring(components_, S("never.localhost"), &intervals));
    EXPECT_EQ(log_->Count("Cannot find remote component never.localhost"), 1u);
    // Discovery registered the component that shows the ping feature.
    ASSERT_TRUE(components_->plugIn->StartMonitoring(components_, S(zeltest::Prosody::kPingOnly), &intervals));
    ZelRemoteComponent found;
    ASSERT_NE(ZelComponentManagementFindRemoteComponent(components_, S(zeltest::Prosody::kPingOnly), &found), nullptr);
    ZelXmppConnectivityMonitor *m = &static_cast<ZelXmppRemoteComponent *>(ZelSharedPtrGet(&found))->monitor;
    EXPECT_TRUE(StepTo(m, 8 * kSecond, 1)) << Logged();
    EXPECT_TRUE(StepTo(m, 8 * kSecond - 1, 1));
    EXPECT_TRUE(StepTo(m, 1, 2));
    // Traffic reports pass through; two errors in a row reach the listener as a change.
    EXPECT_TRUE(components_->plugIn->ConnectivityUpdate(components_, S(zeltest::Prosody::kPingOnly), 1));
    EXPECT_TRUE(components_->plugIn->ConnectivityUpdate(components_, S(zeltest::Prosody::kPingOnly), 1));
    ASSERT_TRUE(listener_.calls.WaitFor(1));
    EXPECT_EQ(listener_.calls.Get()[0], "connectivity ping.localhost 1");
    EXPECT_EQ(log_->Count("Connectivity change on ping.localhost: unavailable"), 1u);
    // The next ping (after the short interval) is answered: available again.
    EXPECT_TRUE(StepTo(m, kSecond, 3));
    ASSERT_TRUE(listener_.calls.WaitFor(2));
    EXPECT_EQ(listener_.calls.Get()[1], "connectivity ping.localhost 0");
    EXPECT_TRUE(components_->plugIn->StopMonitoring(components_, S(zeltest::Prosody::kPingOnly)));
    EXPECT_TRUE(StepTo(m, 16 * kSecond, 3));
    ZelSharedPtrDestruct(&found);
}

// ---- component messages ----

// The raw component (as component.localhost) and bob's client speak to the service: a request
// or a notify from an unregistered component is answered bad-request, "cancel" and "modify";
// once registered, the listener's reply goes back and its notifies pass; a notify from a user
// passes unregistered.
TEST_F(XmppSearchComponentsProsody, ReceivedComponentMessages)
{
    zeltest::ComponentPeer peer(*server);
    ASSERT_TRUE(peer.ready()) << peer.failure() << server->log();
    const std::string ns = ZELXMPPCOMPONENTMESSAGE_NAMESPACE;
    const auto request = [&](const char *id) {
        return std::string("<iq type='get' id='") + id + "' from='component.localhost' to='" + jid_ + "'><request xmlns='" + ns +
               "'><topic>weather</topic><message>today</message></request></iq>";
    };
    std::string answer = peer.Exchange(request("r1"));
    EXPECT_NE(answer.find("type='error'"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<bad-request"), std::string::npos) << answer;
    EXPECT_NE(answer.find("type='cancel'"), std::string::npos) << answer;
    EXPECT_EQ(log_->Count("Received a request message from a remote component which is not registered in the system. componentIdFrom = "
                          "component.localhost, topic = weather"),
              1u);

    answer = peer.Exchange("<iq type='set' id='n0' from='component.localhost' to='" + jid_ + "'><notify xmlns='" + ns +
                           "'><topic>t</topic><message>m</message></notify></iq>");
    EXPECT_NE(answer.find("<bad-request"), std::string::npos) << answer;
    EXPECT_NE(answer.find("type='modify'"), std::string::npos) << answer;
    EXPECT_EQ(log_->Count("Failed to receive a notify message from component component.localhost."), 1u);

    Register(zeltest::Prosody::kComponent);
    answer = peer.Exchange(request("r2"));
    EXPECT_NE(answer.find("type='result'"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<reply xmlns='" + ns + "'><topic>weather</topic><message>pong today</message></reply>"), std::string::npos) << answer;

    answer = peer.Exchange("<iq type='set' id='n1' from='component.localhost' to='" + jid_ + "'><notify xmlns='" + ns +
                           "'><topic>t</topic><message>m</message></notify></iq>");
    EXPECT_NE(answer.find("type='result'"), std::string::npos) << answer;

    zeltest::XmppClient bob(*server, "bob", "builder");
    ASSERT_TRUE(bob.ready()) << bob.failure();
    ASSERT_TRUE(bob.Send("<iq type='set' id='n3' to='" + jid_ + "'><notify xmlns='" + ns + "'><topic>news</topic><message>hi</message></notify></iq>"));
    const auto ack = bob.Receive("id='n3'");
    ASSERT_TRUE(ack.has_value()) << bob.failure();
    EXPECT_NE(ack->find("type='result'"), std::string::npos) << *ack;
    const auto calls = listener_.calls.Get();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "notify " + bob.jid() + " news hi"), calls.end()) << Logged();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "request component.localhost weather today"), calls.end());
}

// Requests and notifies sent to the raw component: its reply reaches the listener with its
// message; a result holding a notify instead of a reply is a failure ("empty reply"), so is an
// error answer; a notify's result acknowledges it.
TEST_F(XmppSearchComponentsProsody, SentComponentMessages)
{
    zeltest::ComponentPeer peer(*server);
    ASSERT_TRUE(peer.ready()) << peer.failure() << server->log();
    const std::string ns = ZELXMPPCOMPONENTMESSAGE_NAMESPACE;
    // The id of the element the component received.
    const auto idOf = [](const std::string &element) {
        const std::size_t at = element.find(" id='");
        return at == std::string::npos ? std::string() : element.substr(at + 5, element.find('\'', at + 5) - at - 5);
    };
    struct Case {
        const char *what;
        std::string content; // of the component's answer
        const char *type;
        const char *expected;
    } cases[] = {
        {"reply", "<reply xmlns='" + ns + "'><topic>q</topic><message>answer</message></reply>", "result", " q 1 answer 7"},
        {"notify in a result", "<notify xmlns='" + ns + "'><topic>q</topic><message>answer</message></notify>", "result", " q 0 (null) 7"},
        {"error", "<error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", "error", " q 0 (null) 7"},
    };
    std::size_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(components_->plugIn->SendRequest(components_, S(zeltest::Prosody::kComponent), S("q"), S("question"),
                                                     reinterpret_cast<void *>(uintptr_t{7})));
        const std::string received = peer.Next();
        ASSERT_NE(received.find("<request xmlns='" + ns + "'><topic>q</topic><message>question</message></request>"), std::string::npos)
            << received;
        ASSERT_TRUE(peer.Send("<iq type='" + std::string(c.type) + "' id='" + idOf(received) + "' from='component.localhost' to='" + jid_ +
                              "'>" + c.content + "</iq>"));
        ASSERT_TRUE(listener_.calls.WaitFor(++n)) << Logged();
        EXPECT_EQ(listener_.calls.Get().back(), std::string("reply component.localhost") + c.expected);
    }
    EXPECT_EQ(log_->Count("Component management failed to parse the reply message: empty reply. componentIdFrom = component.localhost, topic = q"), 1u);
    EXPECT_EQ(log_->Count("Component management SendRequest failed. error code: 7, componentIdFrom = component.localhost, topic = q"), 1u);

    ASSERT_TRUE(components_->plugIn->SendNotify(components_, S(zeltest::Prosody::kComponent), S("n"), S("note"), nullptr));
    const std::string received = peer.Next();
    ASSERT_NE(received.find("type='set'"), std::string::npos) << received;
    ASSERT_TRUE(peer.Send("<iq type='result' id='" + idOf(received) + "' from='component.localhost' to='" + jid_ + "'/>"));
    ASSERT_TRUE(listener_.calls.WaitFor(++n)) << Logged();
    EXPECT_EQ(listener_.calls.Get().back(), "ack component.localhost n 1 0");
}

} // namespace xmppsearchcomponents
