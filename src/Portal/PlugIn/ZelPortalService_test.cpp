// The portal's signalling plug-in against the fake portal (tests/portal/fake_portal.py): the
// URL's scheme split, creation under refused allocations, the connection's log-in and log-out
// with the client's listener, rooms by key and their creation on the portal, user and room
// searches, the contacts with their refresh on the virtual clock, and the media router connector
// against the fake router (tests/mrsp/fake_router.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Cncp/PlugIn/ZelCncpClientMember.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Mrsp/Engine/ZelMrspServerSignalingConnector.h"
#include "Mrsp/Engine/ZelMrspSession.h"
#include "Os/ZelOs.h"
#include "Portal/PlugIn/ZelPortalMembership.h"
#include "Utils/ZelStringVector.h"
#include "Portal/PlugIn/ZelPortalService.h"
#include "Portal/ZelPortalHttpClient.h"
#include "Portal/ZelPortalSessionEntryPoints.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Transport/ZelTransport.h"
#include "Web/ZelWeb.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTcpTestBed.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "common/ZelTempDir.h"
#include "cstls/ZelCsTlsPeers.h"
#include "mrsp/ZelMrspRouterBed.h"
#include "portal/ZelFakePortal.h"
#include "signaling/ZelSignalingUserId.h"

namespace portalservice {

using namespace zeltest::portal;

// Copies by pointer and length, so a zero byte inside the text would show up in a comparison
// instead of cutting it short. The result no longer depends on the ZelString, which a caller may
// destroy right afterwards.
std::string Str(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

// The use count, read as the other threads change it (atomically).
ZelInt32 RefCount(ZelPortalMembership *m) { return __atomic_load_n(&m->header.refCount, __ATOMIC_ACQUIRE); }

// A directory entry with the member and room elements the plug-in reads, in schema order.
struct EntityXml {
    std::string id, type, name, email, description, language, status, mode, inContacts, owner;
    // The arguments are positional, so a test that wants a later one must write "" for those it
    // leaves out. For example {"r3", "Room", "Mine", "", "", "es"} skips the e-mail address and
    // the description to reach the language.
    EntityXml(std::string i, std::string t = "Member", std::string n = "Ann", std::string e = "", std::string d = "",
              std::string l = "", std::string s = "", std::string m = "", std::string c = "", std::string o = "")
        : id(std::move(i)), type(std::move(t)), name(std::move(n)), email(std::move(e)), description(std::move(d)),
          language(std::move(l)), status(std::move(s)), mode(std::move(m)), inContacts(std::move(c)), owner(std::move(o))
    {
    }
    // The id, type, display name and extension are written for every entity, even when they are
    // empty. The others appear only when they have a value. The extension is fixed at 77, which is
    // where the "TEL" value 77 in the expected search records comes from. Values go in without XML
    // escaping, so test data must not contain markup characters.
    std::string Text() const
    {
        // An empty value yields no element at all, not an empty one. This is how a test gives the
        // plug-in an entity without an e-mail address or language, and checks what is left out or
        // put in its place.
        auto e = [](const char *tag, const std::string &v) {
            return v.empty() ? std::string() : "<u:" + std::string(tag) + ">" + v + "</u:" + tag + ">";
        };
        return "<u:Entity><u:entityID>" + id + "</u:entityID><u:EntityType>" + type + "</u:EntityType>" + e("ownerID", owner) +
               "<u:displayName>" + name + "</u:displayName><u:extension>77</u:extension>" + e("emailAddress", email) +
               e("description", description) + e("Language", language) + e("MemberStatus", status) + e("MemberMode", mode) +
               e("isInMyContacts", inContacts) + "</u:Entity>";
    }
};

// A negative total means "as many as are listed". A given total stands for more matches than this
// page holds: two entries with total 42 make the search report a count of 42 with two records. A
// total of 0 is kept as 0.
std::string Entities(const std::string &response, const std::vector<EntityXml> &list, int total = -1)
{
    std::string body = "<u:" + response + "><u:total>" + std::to_string(total < 0 ? int(list.size()) : total) + "</u:total>";
    for (const EntityXml &x : list) body += x.Text();
    return Envelope(body + "</u:" + response + ">");
}

// A search record as name -> value pairs in order.
using Fields = std::vector<std::pair<std::string, std::string>>;
// Turns a record into plain pairs and keeps the order of its fields, so comparing with an expected
// list checks the names, the values and their order at once.
Fields FieldsOf(const ZelSearchRecord *record)
{
    Fields out;
    const ZelVector_ZelSearchRecordField *fields = ZelSearchRecordGetFields(record);
    for (ZelSizeT i = 0; i < ZelVector_ZelSearchRecordFieldSize(fields); ++i) {
        const ZelSearchRecordField *f = ZelVector_ZelSearchRecordFieldAt(fields, i);
        const std::string name = Str(&ZelSearchRecordFieldAttrsGetImpl_(&ZelSearchRecordFieldGetImpl_(f)->attributes)->name);
        const ZelSearchRecordFieldValue *v = ZelSearchRecordFieldGetValue(f);
        const ZelVector_ZelString *values = &ZelSearchRecordFieldS0C0GetImpl_(v)->value.value;
        // An ASSERT cannot stand here, because it needs a function that returns nothing. The check
        // therefore lets the loop go on, and the next line tests the size again before it reads
        // element 0 of a list that may be empty.
        EXPECT_EQ(ZelVector_ZelStringSize(values), 1u) << name;
        out.emplace_back(name, ZelVector_ZelStringSize(values) != 0 ? Str(ZelVector_ZelStringAt(values, 0)) : "");
    }
    return out;
}

// What the client's listeners heard, in order, from any thread.
struct Heard {
    // Guards the events only. The counter is changed outside this lock, so it has to do its own
    // synchronising.
    std::mutex mutex;
    std::vector<std::string> events;
    zeltest::Counter count;
    // The event goes into the list before the count rises. A test woken by WaitFor therefore finds
    // the event in Get(). With the order reversed it could wake up and read a list that still
    // lacks the last entry.
    void Add(const std::string &e)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(e);
        }
        count.Add();
    }
    // Returns a copy, so a test can index or compare it while another thread adds to the original.
    // The list may still be empty, so wait for the count, or know that the report came
    // synchronously, before calling back() on the result.
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

struct ConnectionListener {
    // The listener type is itself a pointer to a table of functions, and Of() turns the address of
    // this member into the address of the whole struct. That works only while this member stays
    // first.
    ZelSignalingConnectionListener ops = &kOps;
    // Not owned. The service outlives the test body, where this object usually lives, so a test
    // takes its listener off again with SetListener(nullptr) before the object goes out of scope.
    Heard *heard;
    static Heard *Of(ZelSignalingConnectionListener *l) { return reinterpret_cast<ConnectionListener *>(l)->heard; }
    // The slots are filled by position, so the order must follow the declaration of the table.
    // Each handler writes a short word and its code, such as "login 7", and the tests compare
    // these texts literally.
    static inline const ZelSignalingConnectionListenerOps kOps = {
        [](ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r) { Of(l)->Add("login " + std::to_string(r)); },
        [](ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r) { Of(l)->Add("logout " + std::to_string(r)); },
        nullptr,
        nullptr,
        [](ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt c) { Of(l)->Add("status " + std::to_string(c)); },
    };
};

std::string Describe(const ZelContact *c)
{
    std::string s = Str(&c->id) + " " + Str(&c->name) + "/" + Str(&c->handle) + "/" + Str(&c->nickname) + " sub " +
                    std::to_string(c->publicationState) + "," + std::to_string(c->subscriptionState) +
                    (c->hasPublicationState && c->hasSubscriptionState && !c->publicationStateInferred ? " roster" : "");
    for (const ZelContactProperty *p = c->emails.begin; p != c->emails.end; ++p) s += " mail " + Str(&p->name);
    // The presence is written only when the contact has a resource name. A contact just added by
    // the client has none, so its line ends after "roster" until a refresh brings the portal's
    // entry.
    if (ZelContactGetResourceName(c) != nullptr)
        s += " presence " + std::to_string(ZelContactGetPresence(c, nullptr)) + " @" + Str(ZelContactGetResourceName(c));
    return s;
}

struct ContactListener {
    // First member for the same reason as in the connection's listener: Of() casts the address of
    // this member straight back to the struct.
    ZelContactManagementListener ops = &kOps;
    Heard *heard;
    static Heard *Of(ZelContactManagementListener *l) { return reinterpret_cast<ContactListener *>(l)->heard; }
    static inline const ZelContactManagementListenerOps kOps = {
        nullptr,
        [](ZelContactManagementListener *l, ZelContactManagement *, const ZelContact *c) { Of(l)->Add("updated " + Describe(c)); },
        [](ZelContactManagementListener *l, ZelContactManagement *, const ZelString *id) { Of(l)->Add("removed " + Str(id)); },
        nullptr,
        nullptr,
    };
};

struct RoomListener {
    // Each listener has a table of its own instead of a shared constant one, so a test can fill
    // one more slot, as the moderation test does with PropertiesChanged. The braces leave the
    // slots that are not filled null.
    ZelRoomMembershipListenerOps table{};
    // Points into this very object. A copied or moved RoomListener would still refer to the table
    // of the first one, so it is passed by address and must stay where it is.
    ZelRoomMembershipListener ops = &table;
    Heard *heard;
    explicit RoomListener(Heard *h) : heard(h)
    {
        table.RoomCreated = [](ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) {
            // The table comes before this member, so a plain cast would give a wrong address.
            // Subtracting the offset of ops gets from the member back to the start of the struct.
            reinterpret_cast<RoomListener *>(reinterpret_cast<char *>(l) - offsetof(RoomListener, ops))->heard->Add("created " + std::to_string(r));
        };
    }
};

// Setting up prepares the transport and the timers but no service. A test calls Build() for the
// usual service, or creates one itself when it needs another allocator, TLS or no portal at all.
// Both ways store the service in handle_, and TearDown releases whatever is still there.
class ThreadsPortalService : public ::testing::Test {
protected:
    // Runs once per suite. The contacts fixture inherits it and the media router test repeats the
    // same calls, so these modules may be initialised several times in one process and must report
    // success each time.
    static void SetUpTestSuite()
    {
        zeltest::InitializeNetworkInterfaceModules();
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelWebInitialize());
        ASSERT_TRUE(ZelCsTlsInitialize());
        ASSERT_TRUE(ZelPortalSessionInitialize());
    }
    void SetUp() override
    {
        ZEL_REQUIRE_PEER(zeltest::PythonHasModule("http.server"), "/usr/bin/python3 (Debian package python3)");
        ASSERT_TRUE(bed_.Start());
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), bed_.transport()));
        // An ASSERT leaves SetUp early, yet TearDown still runs. The two flags record how far the
        // setup got, so that TearDown undoes only what was really done.
        registered_ = true;
        ASSERT_NE(ZelTimerManagerConstruct(&tm_, 4, 1, ZelAllocatorGetDefault()), nullptr);
        tmUp_ = true;
        // Nobody runs the timers but the test (on the virtual clock).
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    }
    void TearDown() override
    {
        // The service goes first, because it was created with this timer manager and talks over
        // this transport. The timers and the transport follow. A test that has released its
        // service itself sets handle_ to null, so that it is not released twice.
        if (handle_ != nullptr) ZelSignalingServiceRelease(handle_);
        if (tmUp_) ZelTimerManagerDestruct(&tm_);
        if (registered_) ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), bed_.transport());
    }
    // The portal process starts at its first use, so a test that sends nothing to it pays nothing
    // for it. It also lets the TLS test put a portal with a certificate into portal_ before
    // anything asks for one.
    FakePortal &Peer()
    {
        if (!portal_) portal_ = std::make_unique<FakePortal>();
        return *portal_;
    }
    // Answers are handed out in the order in which they are queued here. They may be queued before
    // the request, and must be when the call under test waits for its answer. A failed ASSERT
    // returns from this helper only, not from the test.
    void Answer(int status, const std::string &body) { ASSERT_TRUE(Peer().Answer(status, body)); }
    // Takes one request off the portal's record, so successive calls must follow the order in
    // which the requests arrived. A request nobody expected would show up here and shift the
    // following ones, which is how several tests prove that nothing was posted earlier.
    std::string Action() { return RecordedHeader(Peer().Record(), "SOAPAction"); }

    // A service for the fake portal whose session is active, with the log-in request replaced
    // by one that only counts (its result is given by the test through the session's slot).
    void Build(ZelInt gatewayMode = 0)
    {
        // Kept apart from the text passed to the creation, because that one is changed in place.
        // This one still has its scheme and port when Activate() needs the full URL.
        const std::string url = "http://127.0.0.1:" + std::to_string(Peer().port());
        std::string written = "http://127.0.0.1"; // the port comes on its own; the creation cuts the scheme off
        ZelSignalingCredentials credentials;
        ASSERT_NE(ZelSignalingCredentialsConstructForPassword(&credentials, "ann@portal", "pw", "app", ZelAllocatorGetDefault()),
                  nullptr);
        // The creation takes a writable buffer and edits it, hence data() on a string of our own.
        // The endpoint id is given only in a gateway mode and is null otherwise.
        handle_ = ZelPortalServiceCreate(written.data(), Peer().port(), &credentials, nullptr, nullptr, nullptr, nullptr, &tm_, nullptr,
                                         gatewayMode, nullptr, gatewayMode != 0 ? "endpointId:ep1" : nullptr,
                                         ZelAllocatorGetDefault());
        // Destroyed as soon as the creation returns, and before the ASSERT below, so a failed
        // creation does not leak them. The service must have its own copy by now.
        ZelSignalingCredentialsDestruct(&credentials);
        ASSERT_NE(handle_, nullptr);
        service_ = ZelPortalServiceFromHandle(handle_);
        Activate(url);
        ZelPortalSession *s = ZelPortalServiceGetSession_(service_);
        // Copies the session's whole request table, replaces two entries and stores it back. The
        // remaining requests stay real and go over HTTP to the fake portal. Starting from an empty
        // table would lose them.
        ZelPortalSessionRequests requests = (*s)->requests;
        // Being a plain function pointer, the replacement cannot capture the fixture, so the
        // counters it uses are static. It only counts and returns 0; the outcome comes later, when
        // the test calls LogInResult().
        requests.logIn = [](ZelPortalSession *, ZelString *, void *) -> ZelInt {
            logIns_.Add();
            return 0;
        };
        // Answers 200 at once, so a log-out needs no queued portal answer. The client's listener
        // hears this as "logout 0".
        requests.logOut = [](ZelPortalSession *, void *) -> ZelInt {
            logOuts_.Add();
            return 200;
        };
        ZelPortalSessionSetRequests_(s, &requests);
        // These three belong to the service and end with it. The fixture keeps the pointers for
        // convenience and never releases them.
        connection_ = handle_->ops->GetConnection(handle_);
        contacts_ = handle_->ops->GetContactManagement(handle_);
        search_ = handle_->ops->GetSearchManagement(handle_);
    }
    // The session as a log-in leaves it: active, its requests going to the fake portal.
    void Activate(const std::string &url)
    {
        ZelPortalSession *s = ZelPortalServiceGetSession_(service_);
        // The machine's interface monitor reports once after construction, on its own thread,
        // and that report sets the state and the interface flag: it comes first.
        reports_.push_back(std::make_unique<zeltest::Counter>());
        zeltest::Counter *reports = reports_.back().get();
        // Installing the observer returns false while the report is still to come, and only then
        // is there something to wait for. Without the wait, a late report could overwrite the
        // state and the flag that the lines below set by hand.
        if (!ZelPortalSessionSetInterfaceReportObserver_(
                s, [](ZelPortalSession *, void *d) { static_cast<zeltest::Counter *>(d)->Add(); }, reports)) {
            ASSERT_TRUE(reports->WaitFor(1));
        }
        ZelPortalSessionSetPlainCredentialsOnLoopback_(s, true);
        ZelPortalSessionSetHasValidInterface_(s, true);
        // The monitor and the session's own threads can read these fields, so they are written
        // under the lock that guards them. The state turns to active only afterwards, once the
        // host, the port and the user name are in place.
        ZelMutexLock(&(*s)->stateMutex);
        ZelStringAssignCStr(&(*s)->portalHost, "127.0.0.1");
        (*s)->portalPort = Peer().port();
        ZelStringAssignCStr(&(*s)->userName, "ann");
        ZelMutexUnlock(&(*s)->stateMutex);
        ZelPortalSessionSetStateDirect_(*s, ZEL_PORTALSESSION_STATE_Active);
        ASSERT_TRUE(ZelPortalSessionSetServiceUrl_(s, (url + "/services/v1_1/TesmoPortalUserService").c_str()));
    }
    // Calls the service's slot directly on the test's thread. The listener has been told when this
    // returns, so tests read the events without waiting. After a success outside a gateway mode,
    // the own entity is read within this call, so its answer must be queued beforehand.
    void LogInResult(ZelInt result) { ZelPortalServiceLogInResult_(ZelPortalServiceGetSession_(service_), result, service_); }
    // Reads under the connection's lock, since other threads change the state too. The value may
    // be out of date on return unless the test knows that nothing is running.
    ZelInt ConnectionState()
    {
        ZelMutexLock(&service_->connection.stateMutex);
        const ZelInt s = service_->connection.state;
        ZelMutexUnlock(&service_->connection.stateMutex);
        return s;
    }

    // Shared by the tests of this process and not reset between them. A test therefore notes the
    // value first and waits for that value plus what it expects, not for a fixed number.
    static inline zeltest::Counter logIns_, logOuts_;
    // Members are destroyed from the last to the first, so the ledger is still there when those
    // declared below it go.
    ZelLedgerAllocator ledger_;
    std::vector<std::unique_ptr<zeltest::Counter>> reports_; // outlive every service's monitor
    zeltest::TcpTestBed bed_;
    bool registered_ = false, tmUp_ = false;
    ZelTimerManager tm_{};
    std::unique_ptr<FakePortal> portal_;
    ZelSignalingService *handle_ = nullptr;
    ZelPortalService *service_ = nullptr;
    ZelSignalingConnection *connection_ = nullptr;
    ZelContactManagement *contacts_ = nullptr;
    // Like the two pointers above it, valid only while the service exists. A test that creates its
    // service without Build() has to fetch this one itself.
    ZelSearchManagement *search_ = nullptr;
};

TEST(PortalServiceUrl, TheSchemeIsTakenOnlyBeforeItsSeparator)
{
    // The port passed beside the URL is 443; one written after the host wins over it.
    const struct Case {
        const char *url;
        ZelInt scheme;
        const char *address;
        ZelInt port;
    } cases[] = {
        {"HTTPS://portal.example", ZEL_PORTALURL_SCHEME_Https, "portal.example", 443},
        {"https://h:8443/x", ZEL_PORTALURL_SCHEME_Https, "h/x", 8443},
        {"https://h:8443", ZEL_PORTALURL_SCHEME_Https, "h", 8443},
        {"http://[::1]:8080/", ZEL_PORTALURL_SCHEME_Http, "[::1]/", 8080},
        {"https://[2001:db8::7]", ZEL_PORTALURL_SCHEME_Https, "[2001:db8::7]", 443},
        {"Http://portal.example", ZEL_PORTALURL_SCHEME_Http, "portal.example", 443},
        {"h:8080", ZEL_PORTALURL_SCHEME_None, "h", 8080},
        {"[::1]:9000", ZEL_PORTALURL_SCHEME_None, "[::1]", 9000},
        {"[fe80::2]/v", ZEL_PORTALURL_SCHEME_None, "[fe80::2]", 443},
        {"portal.example/v", ZEL_PORTALURL_SCHEME_None, "portal.example", 443},
        // No port after the colon: the text stays as it was written.
        {"https://h:/x", ZEL_PORTALURL_SCHEME_Https, "h:/x", 443},
        {"https://h:0", ZEL_PORTALURL_SCHEME_Https, "h:0", 443},
        {"https://h:65536", ZEL_PORTALURL_SCHEME_Https, "h:65536", 443},
        {"https://h:80x", ZEL_PORTALURL_SCHEME_Https, "h:80x", 443},
        {"h:65535", ZEL_PORTALURL_SCHEME_None, "h", 65535},
        {"h:http", ZEL_PORTALURL_SCHEME_None, "h", 443},
        {"https", ZEL_PORTALURL_SCHEME_None, "https", 443},
        {"https:x", ZEL_PORTALURL_SCHEME_None, "https", 443},
        {"https:/", ZEL_PORTALURL_SCHEME_None, "https", 443},
        {"httpss://h", ZEL_PORTALURL_SCHEME_None, "httpss", 443},
        {"ftp://h", ZEL_PORTALURL_SCHEME_None, "ftp", 443},
        {"[::1", ZEL_PORTALURL_SCHEME_None, "[", 443},
        {"", ZEL_PORTALURL_SCHEME_None, "", 443},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.url);
        // Exactly the URL's bytes: a read past the terminator is AddressSanitizer's to report.
        std::vector<char> url(k.url, k.url + std::strlen(k.url) + 1);
        char *address = nullptr;
        // Goes in as the port passed beside the URL and is overwritten only if the URL carries a
        // valid one. It must be set anew for each row, or one row's port would leak into the next.
        ZelInt port = 443;
        // The address is nothing to free: the split works on the caller's writable buffer, so the
        // buffer has to live until the comparisons below are done.
        EXPECT_EQ(ZelPortalServiceSplitUrl_(url.data(), &address, &port), k.scheme);
        EXPECT_STREQ(address, k.address);
        EXPECT_EQ(port, k.port);
    }
}

TEST_F(ThreadsPortalService, CreationSplitsTheUrlSwitchesTlsAndKeepsTheCreatorsValues)
{
    const struct Case {
        const char *url;
        bool tls;
        const char *scheme, *address;
        ZelInt port; // the port the log-in goes to (8080 passed)
    } cases[] = {{"HTTPS://portal.example", true, "https", "portal.example", 8080},
                 {"http://portal.example", false, "http", "portal.example", 8080},
                 {"https://portal.example:8443/", true, "https", "portal.example/", 8443},
                 {"https://[::1]:9443", true, "https", "[::1]", 9443},
                 {"h:8081", false, "", "h", 8081}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.url);
        std::string url = k.url;
        // No credentials are given, which must make the connection a guest. Port 8080 is passed
        // for each row, so the rows expecting 8443, 9443 and 8081 prove that a port written in the
        // URL wins.
        ZelSignalingService *h = ZelPortalServiceCreate(url.data(), 8080, nullptr, nullptr, nullptr, nullptr, "ca.pem", &tm_,
                                                        nullptr, 0, nullptr, nullptr, ZelAllocatorGetDefault());
        ASSERT_NE(h, nullptr);
        ZelPortalService *s = ZelPortalServiceFromHandle(h);
        ZelSignalingConnection *c = h->ops->GetConnection(h);
        EXPECT_EQ(c->ops->IsSecure(c), k.tls);
        EXPECT_EQ(Str(&s->connection.portalAddress), k.address);
        EXPECT_EQ(s->connection.portalPort, k.port);
        // The session gets the scheme in lower case even when the URL says "HTTPS". Without a
        // scheme in the URL it stays empty, and the connection counts as not secure.
        EXPECT_EQ(Str(&(*ZelPortalServiceGetSession_(s))->urlScheme), k.scheme);
        EXPECT_EQ(Str(&s->connection.caList), "ca.pem");
        EXPECT_EQ(s->connection.credentials.type, ZEL_SIGNALINGCREDENTIALSTYPE_Guest);
        ZelString id;
        ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
        // The user's id comes from the entity read at log-in. Nobody has logged in here, so there
        // is no id to give and the call must say so.
        EXPECT_FALSE(c->ops->GetUserId(c, &id));
        ZelStringDestruct(&id);
        EXPECT_EQ(h->ops->Start(h), false);
        EXPECT_EQ(h->ops->Reserved23(h), true);
        EXPECT_EQ(h->ops->CreateSession(h, "x", nullptr, nullptr), nullptr); // no media router connector yet
        // Each row releases its own service and leaves handle_ null, so TearDown has nothing more
        // to release.
        ZelSignalingServiceRelease(h);
    }
}

TEST_F(ThreadsPortalService, CreationUnderRefusedAllocationsLeavesNothing)
{
    ZelTransportAddress extra;
    ASSERT_NE(ZelTransportAddressConstructFromString(&extra, bed_.transport(), "127.0.0.1:0", 11), nullptr);
    ZelSignalingCredentials credentials;
    ASSERT_NE(ZelSignalingCredentialsConstructForPassword(&credentials, "ann", "pw", "app", ZelAllocatorGetDefault()), nullptr);
    // The body runs again and again, with a ledger that refuses an allocation. A creation that
    // returns null is a normal outcome here: the body just leaves, and what counts is that nothing
    // stays allocated. Only the service gets the ledger; the strings of the test do not.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        std::string url = "https://portal.example";
        ZelSignalingService *h = ZelPortalServiceCreate(url.data(), 443, &credentials, nullptr, &extra, &extra, nullptr, &tm_,
                                                        nullptr, 0, nullptr, nullptr, ledger);
        if (h == nullptr) return;
        // Rooms too: a created and a found membership, both given back.
        ZelString name;
        ZelStringConstructCStr(&name, "Blue", ZelAllocatorGetDefault());
        // The created room is held under its name until the portal has answered, so the GetRoom
        // call for the same name can find that very membership. Each result carries a reference of
        // its own. Either may be null when an allocation was refused, so each is tested before its
        // release.
        ZelRoomMembership *a = h->ops->CreateRoom(h, &name, nullptr, nullptr, nullptr, nullptr);
        ZelRoomMembership *b = h->ops->GetRoom(h, &name, nullptr, nullptr);
        if (a != nullptr) ZelRoomMembershipRelease(a);
        if (b != nullptr) ZelRoomMembershipRelease(b);
        ZelStringDestruct(&name);
        ZelSignalingServiceRelease(h);
    });
    // Guards the test itself. If the creation did not use the ledger, there would be hardly any
    // rounds and the body would pass without having tested anything.
    EXPECT_GT(rounds, 10u);
    ZelSignalingCredentialsDestruct(&credentials);
    ZelTransportAddressDestruct(&extra);
}

TEST_F(ThreadsPortalService, LogInReportsTheSessionsResultsAndRefusesWhatIsNotIdle)
{
    Build();
    Heard heard;
    ConnectionListener listener{&ConnectionListener::kOps, &heard};
    connection_->ops->SetListener(connection_, &listener.ops);
    // The counter already holds the log-ins of earlier tests, so the waits below count upwards
    // from this value.
    const int before = logIns_.Get();

    // A failure of each kind leaves the connection idle: the next log-in is taken.
    const struct Case {
        // The session's code on the left becomes the listener's code on the right: 1002 and 1005
        // are told as 1, 1006 as 7, and both 1011 and 1003 as 10. All five must bring the
        // connection back to idle, or the next row's log-in would be refused.
        ZelInt session;
        const char *reported;
    } cases[] = {{1002, "login 1"}, {1005, "login 1"}, {1006, "login 7"}, {1011, "login 10"}, {1003, "login 10"}};
    int posted = before;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.session);
        ASSERT_EQ(connection_->ops->Login(connection_), 0);
        // The request is posted on another thread, so the test waits for it. Giving the result
        // before the request has run would mix up the order that this test checks.
        ASSERT_TRUE(logIns_.WaitFor(++posted));
        EXPECT_EQ(connection_->ops->Login(connection_), 1); // a second one while logging in
        LogInResult(k.session);
        EXPECT_EQ(heard.Get().back(), k.reported);
        EXPECT_EQ(ConnectionState(), ZEL_PORTALCONNECTION_STATE_Idle);
    }
    // One report for each row. The second log-in of each row was refused through its return value
    // alone and told the listener nothing.
    EXPECT_EQ(heard.Get().size(), std::size(cases));
    EXPECT_EQ(logIns_.Get(), posted); // the refused ones posted nothing

    // A log-out while logging in abandons it (1); the log-in's success still counts.
    ASSERT_EQ(connection_->ops->Login(connection_), 0);
    ASSERT_TRUE(logIns_.WaitFor(++posted));
    const int abandoned = logOuts_.Get();
    EXPECT_EQ(connection_->ops->Logout(connection_), 1);
    EXPECT_EQ(ConnectionState(), ZEL_PORTALCONNECTION_STATE_LogOutWhileLoggingIn);
    ASSERT_TRUE(logOuts_.WaitFor(abandoned + 1)); // the portal is told; the client awaits nothing
    // 200: the own entity is read, the contacts' refresh asks for the list, success is reported.
    Answer(200, Envelope("<u:MyAccountResponse>" + EntityXml{"me", "Member", "Myself"}.Text() + "</u:MyAccountResponse>"));
    // Both answers are queued in the order of the requests that a success sets off: first the own
    // entity, then the contact list. Swapped, each request would get the other one's answer.
    Answer(200, Entities("SearchMyContactsResponse", {}));
    LogInResult(200);
    EXPECT_EQ(Action(), "myAccount");
    EXPECT_EQ(Action(), "searchMyContacts");
    EXPECT_EQ(heard.Get().back(), "login 0");
    EXPECT_EQ(Str(&service_->myEntity.id), "me");
    // The connection names the user by that entity's id.
    EXPECT_EQ(zeltest::UserIdOf(connection_), "me");
    EXPECT_EQ(ConnectionState(), ZEL_PORTALCONNECTION_STATE_LoggedIn);
    EXPECT_EQ(connection_->ops->Login(connection_), 1);

    // A result while no log-in runs changes nothing.
    LogInResult(1006);
    EXPECT_EQ(ConnectionState(), ZEL_PORTALCONNECTION_STATE_LoggedIn);

    // Logged in: the log-out is under way (0) and its completion is reported; then nothing to do.
    const int heardBefore = heard.count.Get(), logOuts = logOuts_.Get();
    // The report comes from another thread, possibly before this call returns. That is why both
    // counters were read before the call and not after it.
    EXPECT_EQ(connection_->ops->Logout(connection_), 0);
    ASSERT_TRUE(heard.count.WaitFor(heardBefore + 1));
    EXPECT_EQ(heard.Get().back(), "logout 0");
    EXPECT_EQ(logOuts_.Get(), logOuts + 1);
    // The log-out has already been reported, yet the state stays at LoggingOut, and a further
    // log-out answers 2 instead of posting a second request.
    EXPECT_EQ(connection_->ops->Logout(connection_), 2);
    EXPECT_EQ(ConnectionState(), ZEL_PORTALCONNECTION_STATE_LoggingOut);

    // The session's logged-out and status slots reach the listener only when it applies.
    ZelPortalServiceLoggedOut_(ZelPortalServiceGetSession_(service_), 3, service_);
    ZelPortalServiceConnectionStatus_(ZelPortalServiceGetSession_(service_), 4, service_);
    EXPECT_EQ(heard.Get().back(), "status 4");
    // The entry before the last is still the old "logout 0". So the call with code 3 added
    // nothing, since the log-out had already been reported, and the status was the only new event.
    EXPECT_EQ(heard.Get()[heard.Get().size() - 2], "logout 0");
    connection_->ops->SetListener(connection_, nullptr);
}

TEST_F(ThreadsPortalService, GatewayLogInReadsNoOwnEntity)
{
    Build(1);
    Heard heard;
    ConnectionListener listener{&ConnectionListener::kOps, &heard};
    connection_->ops->SetListener(connection_, &listener.ops);
    const int before = logIns_.Get();
    ASSERT_EQ(connection_->ops->Login(connection_), 0);
    ASSERT_TRUE(logIns_.WaitFor(before + 1));
    // No answer is queued for this result. If the service asked for the account or the contacts in
    // a gateway mode, that request would come first in the portal's record and the check for
    // "search" further down would fail.
    LogInResult(200);
    EXPECT_EQ(heard.Get(), std::vector<std::string>{"login 0"});
    EXPECT_EQ(Str(&service_->myEntity.id), "");
    // Neither the account nor the gateway's contacts went to the portal: the first request it
    // sees is the next search.
    ZelVector_ZelPair_ZelString__ZelString fields;
    ZelVector_ZelPair_ZelString__ZelStringConstruct(&fields, ZelAllocatorGetDefault());
    ZelPair_ZelString__ZelString pair;
    ZelStringConstructCStr(&pair.first, "nameHint", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&pair.second, "x", ZelAllocatorGetDefault());
    ZelVector_ZelPair_ZelString__ZelStringPushBack(&fields, &pair);
    ZelString name;
    ZelStringConstructCStr(&name, "Portal", ZelAllocatorGetDefault());
    ZelSearchQuery query;
    zeltest::Counter answered;
    // The callback only counts. The counter lives on the test's stack, so the test has to wait for
    // the answer before it leaves, and it destroys the query after that.
    ASSERT_NE(ZelSearchQueryConstruct(&query, &name, &fields, ZEL_SEARCHTYPE_User,
                                      [](const ZelSearchQuery *, const ZelSearchResult *, void *d) {
                                          static_cast<zeltest::Counter *>(d)->Add();
                                      },
                                      &answered),
              nullptr);
    Answer(200, Entities("SearchResponse", {}));
    ASSERT_TRUE(search_->ops->SendRequest(search_, &query, 0, 10));
    EXPECT_EQ(Action(), "search");
    ASSERT_TRUE(answered.WaitFor(1));
    ZelSearchQueryDestruct(&query);
    ZelStringDestruct(&name);
    ZelStringDestruct(&pair.first);
    ZelStringDestruct(&pair.second);
    ZelVector_ZelPair_ZelString__ZelStringDestruct(&fields);
    connection_->ops->SetListener(connection_, nullptr);
}

TEST_F(ThreadsPortalService, LogInThatCannotBePostedLeavesTheConnectionIdle)
{
    Build();
    Heard heard;
    ConnectionListener listener{&ConnectionListener::kOps, &heard};
    connection_->ops->SetListener(connection_, &listener.ops);
    // With the session stopped nothing can be posted any more. The log-in must then return 4 and
    // take back its change to the logging-in state. Otherwise the second attempt would answer 1,
    // as if a log-in were still running.
    ZelPortalSessionStop(ZelPortalServiceGetSession_(service_));
    EXPECT_EQ(connection_->ops->Login(connection_), 4);
    EXPECT_EQ(ConnectionState(), ZEL_PORTALCONNECTION_STATE_Idle);
    EXPECT_EQ(connection_->ops->Login(connection_), 4); // not 1: nothing is running
    EXPECT_EQ(connection_->ops->Logout(connection_), 2);
    EXPECT_TRUE(heard.Get().empty());
    connection_->ops->SetListener(connection_, nullptr);
}

TEST_F(ThreadsPortalService, RoomsAreFoundByKeyAndCreatedOnThePortal)
{
    ZelLedgerAllocator &ledger = ledger_; // outlives the service even when the test stops early
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(Peer().port());
        std::string written = "http://127.0.0.1"; // the port comes on its own; the creation cuts the scheme off
        // Created by hand instead of through Build(), so that the service allocates from the
        // ledger and the end of the test can check that everything came back.
        handle_ = ZelPortalServiceCreate(written.data(), Peer().port(), nullptr, nullptr, nullptr, nullptr, nullptr, &tm_, nullptr, 0,
                                         nullptr, nullptr, ledger);
        ASSERT_NE(handle_, nullptr);
        service_ = ZelPortalServiceFromHandle(handle_);
        Activate(url);
    }
    ZelString id;
    ZelStringConstructCStr(&id, "room-1", ZelAllocatorGetDefault());
    ZelRoomMembership *first = handle_->ops->GetRoom(handle_, &id, nullptr, nullptr);
    ZelRoomMembership *second = handle_->ops->GetRoom(handle_, &id, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second); // one membership; each caller holds a reference
    ZelPortalMembership *pm = ZelPortalMembershipFromHandle(first);
    EXPECT_EQ(RefCount(pm), 3); // the map's and the two callers'
    EXPECT_EQ(Str(first->ops->GetId(first)), "room-1");
    // A room fetched by its key starts with a blank entity of type room and an empty extension. A
    // room made by CreateRoom carries the extension "0" instead, as the loop below checks.
    EXPECT_EQ(pm->entity.peType, ZEL_PORTALENTITY_TYPE_Room);
    EXPECT_EQ(Str(&pm->entity.extension), "");
    EXPECT_TRUE(pm->ownsEntity);
    // Brings the count from 3 to 2. The reference in first is kept to the very end, to see how a
    // membership behaves once its service is gone.
    ZelRoomMembershipRelease(second);

    // Named rooms get extension "0"; the portal's answer maps to the room's Created result.
    ZelLogCapture log("warning");
    // Collects the captured warnings into one text, printed only when the result check below
    // fails. The loop ends when Record() finds no further entry.
    auto logged = [&log] {
        std::string all;
        ZelUint level;
        std::string message;
        for (std::size_t i = 0; log.Record(i, &level, &message); ++i) all += message + "\n";
        return all;
    };
    Heard heard;
    RoomListener listener(&heard);
    // One row per outcome: 200 is told as 0, 401 as 2, the fault that says the room exists as 5,
    // and the locked conference as 4. Only the successful row has a key under which the membership
    // can be found afterwards.
    const struct Case {
        const char *name;
        int status;
        std::string body;
        const char *created;
        const char *key; // the key the membership is found under afterwards, or "" when gone
    } cases[] = {
        {"Blue", 200, Envelope("<u:CreateRoomResponse>" + EntityXml{"r-9", "Room", "Blue"}.Text() + "</u:CreateRoomResponse>"),
         "created 0", "r-9"},
        {"Green", 401, "", "created 2", ""},
        {"Red", 500, Fault("Room exist for name = Red", Detail("InvalidArgumentFault")), "created 5", ""},
        {"Grey", 500, Fault("x", Detail("ConferenceLockedFault")), "created 4", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ZelString name;
        ZelStringConstructCStr(&name, k.name, ZelAllocatorGetDefault());
        ZelRoomMembership *room = handle_->ops->CreateRoom(handle_, &name, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(room, nullptr);
        ZelPortalMembership *created = ZelPortalMembershipFromHandle(room);
        EXPECT_EQ(Str(&created->entity.extension), "0");
        EXPECT_EQ(Str(&created->entity.displayName), k.name);
        // A find hands out a reference. Each hit must be released, or the exact counts checked
        // further down would be one too high.
        ZelPortalMembership *found = ZelPortalServiceFindMembership(service_, &name);
        EXPECT_EQ(found, created);
        if (found != nullptr) ZelPortalMembershipRelease(found);
        Answer(k.status, k.body);
        // Read before Create(), because the listener can be called from another thread before
        // Create() returns.
        const int n = heard.count.Get();
        ASSERT_TRUE(room->ops->Create(room, &listener.ops));
        ASSERT_TRUE(heard.count.WaitFor(n + 1));
        EXPECT_EQ(heard.Get().back(), k.created) << logged();
        const std::string record = Peer().Record();
        EXPECT_EQ(RecordedHeader(record, "SOAPAction"), "createRoom");
        EXPECT_NE(record.find("<name>" + std::string(k.name) + "</name><extension>0</extension>"), std::string::npos) << record;
        // Out of the map under its name; a created room is found under its entity id.
        found = ZelPortalServiceFindMembership(service_, &name);
        EXPECT_EQ(found, nullptr);
        if (found != nullptr) ZelPortalMembershipRelease(found);
        // The completion lets its references go after the room heard it.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return RefCount(created) == (*k.key != 0 ? 2 : 1); }));
        // Two references are left for the created room, the map's and the test's, and one for a
        // failed room, which the map has dropped. The release happens just after the listener was
        // called, so the check above polls instead of comparing once.
        if (*k.key != 0) {
            ZelString key;
            ZelStringConstructCStr(&key, k.key, ZelAllocatorGetDefault());
            found = ZelPortalServiceFindMembership(service_, &key);
            EXPECT_EQ(found, created);
            EXPECT_TRUE(created->entityValid);
            // Once the portal has created the room, GetName gives the entity id "r-9" and not the
            // display name "Blue". The same id is its key in the map.
            EXPECT_EQ(Str(room->ops->GetName(room)), k.key);
            if (found != nullptr) ZelPortalMembershipRelease(found);
            ZelStringDestruct(&key);
        }
        // The room's stop leaves the map (and its reference) behind.
        room->ops->Shutdown(room);
        // For the created room the count drops from 2 to 1, because the map has let go. A failed
        // room was at 1 already and stays there, so Shutdown must not drop a reference that the
        // map no longer holds.
        EXPECT_EQ(RefCount(created), 1);
        // Gives back the last reference, so the pointer in created must not be used after this
        // line.
        ZelRoomMembershipRelease(room);
        ZelStringDestruct(&name);
    }
    // The service's stop stops what the map holds; the release gives everything back.
    ZelPortalServiceStop(service_);
    // Reading pm is still allowed here, since first keeps the membership alive. Once stopped, the
    // membership refuses Create() even though the caller holds a valid reference.
    EXPECT_EQ(pm->state, ZEL_PORTALMEMBERSHIPSTATE_STOPPED);
    EXPECT_FALSE(first->ops->Create(first, &listener.ops));
    ZelSignalingServiceRelease(handle_);
    handle_ = nullptr;
    // The map's reference went with the service, and what remains is the test's own. The
    // membership may outlive the service, so calls on it must work without one.
    EXPECT_EQ(RefCount(pm), 1);
    EXPECT_FALSE(first->ops->Invite(first, &id, nullptr)); // the service is gone: refused
    ZelRoomMembershipRelease(first);
    ZelStringDestruct(&id);
    // Has to come after the release of first: the membership was allocated from the ledger as well
    // and would still be counted before that.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(ThreadsPortalService, SearchServicesAndFieldsNameTheNameHint)
{
    Build();
    ZelVector_ZelSearchServiceInfo out;
    ZelVector_ZelSearchServiceInfoConstruct(&out, ZelAllocatorGetDefault());
    ZelLogCapture log("error");
    // Types 0, 1 and 2 are accepted, and the rest are refused with a logged error. Type 2 succeeds
    // but adds no service, which is why only two entries are expected below. The two refused
    // values, 3 and the largest one, give the two log lines counted further down.
    for (ZelUint type : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) EXPECT_EQ(handle_->ops->GetSearchServicesByType(handle_, type, &out), type <= 2);
    ASSERT_EQ(ZelVector_ZelSearchServiceInfoSize(&out), 2u); // types 0 and 1
    const ZelSearchServiceInfo *info = ZelVector_ZelSearchServiceInfoAt(&out, 0);
    EXPECT_EQ(Str(&info->name), "Portal");
    ASSERT_EQ(ZelVector_ZelSearchFieldSize(&info->fields), 1u);
    EXPECT_EQ(Str(&ZelVector_ZelSearchFieldAt(&info->fields, 0)->name), "nameHint");
    EXPECT_EQ(Str(&ZelVector_ZelSearchFieldAt(&info->fields, 0)->label), "Name Hint");
    EXPECT_TRUE(ZelBitSetTest(&info->supported, ZEL_SEARCHSERVICE_Simple));
    EXPECT_EQ(ZelVector_ZelSearchFieldSize(&info->advancedFields), 0u);
    EXPECT_EQ(log.Count("no search service of type"), 2u);
    ZelVector_ZelSearchServiceInfoDestruct(&out);

    int calls = 0;
    // The callback runs inside this call and on this thread, so a plain int is enough to count it.
    // The check after the call relies on that.
    ASSERT_TRUE(search_->ops->GetFields(
        search_, nullptr,
        [](const ZelString *, const ZelSearchFields *f, void *d) {
            ++*static_cast<int *>(d);
            ASSERT_EQ(ZelVector_ZelSearchFieldSize(&f->searchFields), 1u);
            EXPECT_EQ(Str(&ZelVector_ZelSearchFieldAt(&f->searchFields, 0)->name), "nameHint");
        },
        &calls));
    EXPECT_EQ(calls, 1); // before the return
    EXPECT_FALSE(search_->ops->GetFieldsAdvanced(search_, nullptr, 0, nullptr, nullptr));
}

// Answers of searches as the query's callback sees them.
struct Answers {
    // Guards the two lists. Entry i of both belongs to the same answer, so they are extended
    // together under one lock.
    std::mutex mutex;
    std::vector<std::vector<Fields>> records;
    std::vector<std::pair<ZelUint32, ZelUint32>> counts; // (count, result)
    zeltest::Counter n;
    // The records are turned into texts within the callback, so nothing refers to the search
    // result after it returns. This is done before the lock is taken, so the lock covers just the
    // two insertions.
    void Take(const ZelSearchResult *r)
    {
        std::vector<Fields> list;
        for (ZelSizeT i = 0; i < ZelVector_ZelSearchRecordSize(&r->records); ++i)
            list.push_back(FieldsOf(ZelVector_ZelSearchRecordAt(&r->records, i)));
        {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(list);
            counts.emplace_back(r->count, r->result);
        }
        // Comes last, so that after WaitFor(k) both lists hold entry k - 1.
        n.Add();
    }
};

TEST_F(ThreadsPortalService, UserSearchRecordsAreBuiltFieldByField)
{
    Build();
    Answers answers;
    ZelVector_ZelPair_ZelString__ZelString fields;
    ZelVector_ZelPair_ZelString__ZelStringConstruct(&fields, ZelAllocatorGetDefault());
    // Two fields with the same name. Only the first may become the query text, so the request must
    // ask for "ann" and the word "ignored" must not reach the portal.
    for (const char *v : {"ann", "ignored"}) {
        ZelPair_ZelString__ZelString p;
        ZelStringConstructCStr(&p.first, "nameHint", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&p.second, v, ZelAllocatorGetDefault());
        ZelVector_ZelPair_ZelString__ZelStringPushBack(&fields, &p);
        ZelStringDestruct(&p.first);
        ZelStringDestruct(&p.second);
    }
    ZelSearchQuery query;
    ZelString service;
    ZelStringConstructCStr(&service, "Portal", ZelAllocatorGetDefault());
    ASSERT_NE(ZelSearchQueryConstruct(&query, &service, &fields, ZEL_SEARCHTYPE_User,
                                      [](const ZelSearchQuery *, const ZelSearchResult *r, void *d) { static_cast<Answers *>(d)->Take(r); },
                                      &answers),
              nullptr);
    // The first is still waiting for its answer when the second comes: the second is refused.
    ASSERT_TRUE(search_->ops->SendRequest(search_, &query, 5, 10));
    EXPECT_FALSE(search_->ops->SendRequest(search_, &query, 5, 10));
    // This time and the one taken after the answer enclose the moment at which the records are
    // built. The time stamp in a record can then be checked although its exact value is not known.
    const ZelTime before = ZelTimeGetCurrentWallTime();
    // Sent only now, so that the first search was certainly still open when the second was tried.
    // The list holds two users while the total says 42, and the count given to the callback must
    // be the total.
    Answer(200, Entities("SearchResponse",
                         {{"u1", "Member", "Ann", "ann@example.org", "", "", "Online", "Away"},
                          {"u2", "Member", "Bob", "", "", "", "Busy", "Available"}},
                         42));
    ASSERT_TRUE(answers.n.WaitFor(1));
    const std::string record = Peer().Record();
    EXPECT_EQ(RecordedHeader(record, "SOAPAction"), "search");
    EXPECT_NE(record.find("<Filter><start>5</start><limit>10</limit><EntityType>Member</EntityType><query>ann</query></Filter>"),
              std::string::npos)
        << record;
    const ZelTime after = ZelTimeGetCurrentWallTime();
    ASSERT_EQ(answers.records.size(), 1u);
    ASSERT_EQ(answers.records[0].size(), 2u) << answers.counts[0].first << " " << answers.counts[0].second;
    EXPECT_EQ(answers.counts[0], std::make_pair(42u, 0u));
    // Seven fields: the six compared below and the time stamp at the end. The stamp is checked
    // against the two clock readings and then removed, so the rest can be compared exactly.
    Fields ann = answers.records[0][0];
    ASSERT_EQ(ann.size(), 7u);
    const ZelTime stamp = std::stoll(ann.back().second);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    ann.pop_back();
    // Online with the mode Away gives presence 3. Bob, who is Busy, gets 1 although his mode is
    // Available. The jid is the entity id with "User_" in front.
    EXPECT_EQ(ann, (Fields{{"jid", "User_u1"}, {"FN", "Ann"}, {"NICKNAME", "Ann"}, {"EMAIL", "ann@example.org"}, {"TEL", "77"},
                           {"PRESENCE", "3"}}));
    Fields bob = answers.records[0][1];
    ASSERT_EQ(bob.size(), 6u); // no e-mail address, no field
    bob.pop_back();
    EXPECT_EQ(bob, (Fields{{"jid", "User_u2"}, {"FN", "Bob"}, {"NICKNAME", "Bob"}, {"TEL", "77"}, {"PRESENCE", "1"}}));

    // The text is free again: an empty answer reports 1, a failed one its code; other search
    // types ask for every entity type; type 2 and a query without fields are refused.
    Answer(200, Entities("SearchResponse", {}));
    ASSERT_TRUE(search_->ops->SendRequest(search_, &query, 0, 20));
    ASSERT_TRUE(answers.n.WaitFor(2));
    // Nothing found counts as an outcome of its own: the count is 0 and the result is 1, not 0.
    EXPECT_EQ(answers.counts[1], std::make_pair(0u, 1u));
    // Throws away the request of the empty search. Without this, the record read further down
    // would be that request and not the room search.
    Peer().Record();
    query.type = ZEL_SEARCHTYPE_Room;
    Answer(500, Fault("x", Detail("ConferenceLockedFault")));
    ASSERT_TRUE(search_->ops->SendRequest(search_, &query, 0, 20));
    ASSERT_TRUE(answers.n.WaitFor(3));
    // The portal's failure reaches the callback as the session's own code 1017. It is not mapped
    // to a small number as the log-in results are.
    EXPECT_EQ(answers.counts[2].second, 1017u);
    const std::string all = Peer().Record();
    EXPECT_EQ(all.find("<EntityType>"), std::string::npos) << all;
    query.type = ZEL_SEARCHTYPE_Message;
    EXPECT_FALSE(search_->ops->SendRequest(search_, &query, 0, 20));
    query.type = ZEL_SEARCHTYPE_User;
    ZelSearchQuery none;
    ZelVector_ZelPair_ZelString__ZelStringClear(&fields);
    // The missing callback does no harm, because a query without fields is refused before anything
    // is sent and nothing is ever reported for it.
    ASSERT_NE(ZelSearchQueryConstruct(&none, &service, &fields, ZEL_SEARCHTYPE_User, nullptr, nullptr), nullptr);
    EXPECT_FALSE(search_->ops->SendRequest(search_, &none, 0, 20));
    ZelSearchQueryDestruct(&none);
    // A search that cannot be posted leaves nothing waiting.
    ZelPortalSessionStop(ZelPortalServiceGetSession_(service_));
    EXPECT_FALSE(search_->ops->SendRequest(search_, &query, 0, 20));
    // An entry left in this map would count as a search still waiting, and a later search with the
    // same text would be refused.
    EXPECT_EQ(ZelUnordered_ZelString__ZelSearchQuerySize(&service_->search.queries), 0u);
    ZelSearchQueryDestruct(&query);
    ZelVector_ZelPair_ZelString__ZelStringDestruct(&fields);
    ZelStringDestruct(&service);
}

// Over HTTPS: an "https" URL makes the session's client speak TLS to the TLS-only fake portal,
// whose certificate is checked against the authority of the HTTP transport address given.
TEST_F(ThreadsPortalService, SearchesGoOverTlsToAVerifiedPortal)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "openssl (Debian package openssl)");
    ZelTempDir dir;
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    // This transport is layered over the test bed's TCP transport and must therefore go before it.
    // It is unregistered and destroyed at the end of the test, while TearDown takes off the TCP
    // transport later.
    ZelCsTlsTransport tls{};
    ASSERT_NE(ZelCsTlsTransportConstruct(&tls, nullptr, bed_.transport(), nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelTransportManager *m = ZelTransportManagerGetDefault();
    ASSERT_TRUE(ZelTransportManagerRegisterTransport(m, ZelCsTlsTransportGetTransport(&tls)));
    // The first row's certificate fits the address. The second row's was made for another name, so
    // the search must end with 1002 and no records.
    const struct Case {
        const char *name;
        std::string cert, key;
        ZelUint32 result; // what the query's callback hears
        ZelSizeT records;
    } cases[] = {{"trusted, name matches", pki.leafPem, pki.leafKey, 0, 1},
                 {"certificate for another name", pki.wrongPem, pki.wrongKey, 1002, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Each row needs a portal with its own certificate. Storing it in portal_ first makes
        // Peer() return this one instead of starting one without TLS.
        portal_ = std::make_unique<FakePortal>(std::initializer_list<std::string>{"--cert", k.cert, "--key", k.key});
        ASSERT_GT(Peer().port(), 0);
        ZelTransportAddress parameter;
        ASSERT_NE(ZelTransportAddressConstruct(&parameter, ZelCsTlsTransportGetTransport(&tls)), nullptr);
        ZelString ca;
        ZelStringConstructCStr(&ca, pki.caPem.c_str(), ZelAllocatorGetDefault());
        // The certificate authority travels inside the transport address. Both the string and the
        // address are destroyed before the search runs, so their contents must have been taken
        // over by then.
        ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&parameter, nullptr, nullptr, nullptr, &ca, nullptr, false, true));
        ZelStringDestruct(&ca);
        std::string written = "HTTPS://127.0.0.1";
        handle_ = ZelPortalServiceCreate(written.data(), Peer().port(), nullptr, &parameter, nullptr, nullptr, nullptr, &tm_,
                                         nullptr, 0, nullptr, nullptr, ZelAllocatorGetDefault());
        ZelTransportAddressDestruct(&parameter);
        ASSERT_NE(handle_, nullptr);
        service_ = ZelPortalServiceFromHandle(handle_);
        ZelSignalingConnection *c = handle_->ops->GetConnection(handle_);
        EXPECT_TRUE(c->ops->IsSecure(c));
        Activate("https://127.0.0.1:" + std::to_string(Peer().port()));
        search_ = handle_->ops->GetSearchManagement(handle_);

        struct Heard {
            zeltest::Counter n;
            std::mutex mutex;
            // Starts at 99, a value that neither row expects, so a callback that never ran cannot
            // be mistaken for a result of 0.
            ZelUint32 result = 99;
            ZelSizeT records = 99;
        } heard;
        ZelVector_ZelPair_ZelString__ZelString fields;
        ZelVector_ZelPair_ZelString__ZelStringConstruct(&fields, ZelAllocatorGetDefault());
        ZelPair_ZelString__ZelString pair;
        ZelStringConstructCStr(&pair.first, "nameHint", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&pair.second, "ann", ZelAllocatorGetDefault());
        ZelVector_ZelPair_ZelString__ZelStringPushBack(&fields, &pair);
        ZelStringDestruct(&pair.first);
        ZelStringDestruct(&pair.second);
        ZelString name;
        ZelStringConstructCStr(&name, "Portal", ZelAllocatorGetDefault());
        ZelSearchQuery query;
        ASSERT_NE(ZelSearchQueryConstruct(&query, &name, &fields, ZEL_SEARCHTYPE_User,
                                          [](const ZelSearchQuery *, const ZelSearchResult *r, void *d) {
                                              auto *h = static_cast<Heard *>(d);
                                              {
                                                  std::lock_guard<std::mutex> lock(h->mutex);
                                                  h->result = r->result;
                                                  h->records = ZelVector_ZelSearchRecordSize(&r->records);
                                              }
                                              h->n.Add();
                                          },
                                          &heard),
                  nullptr);
        // Only the matching certificate lets a request get through. With the wrong one the
        // connection fails before the portal has a request to answer, so no answer is queued.
        if (k.result == 0) Answer(200, Entities("SearchResponse", {{"u1", "Member", "Ann", "", "", "", "Online", "Available"}}));
        ASSERT_TRUE(search_->ops->SendRequest(search_, &query, 0, 10));
        ASSERT_TRUE(heard.n.WaitFor(1));
        {
            std::lock_guard<std::mutex> lock(heard.mutex);
            EXPECT_EQ(heard.result, k.result);
            EXPECT_EQ(heard.records, k.records);
        }
        if (k.result == 0) {
            EXPECT_EQ(Action(), "search"); // the request arrived, decrypted, at the portal
        }
        ZelSearchQueryDestruct(&query);
        ZelStringDestruct(&name);
        ZelVector_ZelPair_ZelString__ZelStringDestruct(&fields);
        // Released within the loop, before the portal is shut down and before the TLS transport is
        // destroyed, because the service uses both.
        ZelSignalingServiceRelease(handle_);
        handle_ = nullptr;
        portal_.reset();
    }
    // Taken out of the manager before it is destroyed, so that the manager does not keep a
    // transport that no longer exists.
    ZelTransportManagerUnregisterTransport(m, ZelCsTlsTransportGetTransport(&tls));
    ZelCsTlsTransportDestruct(&tls);
}

// What a room's moderation completions heard, in order.
struct Completions {
    std::mutex mutex;
    std::vector<ZelInt> results;
    zeltest::Counter n;
    // Static and with the data pointer last, so it can be passed directly as a completion. As in
    // the other collectors, the result is stored before the count rises.
    static void Add(ZelInt result, void *data)
    {
        auto *c = static_cast<Completions *>(data);
        {
            std::lock_guard<std::mutex> lock(c->mutex);
            c->results.push_back(result);
        }
        c->n.Add();
    }
    std::vector<ZelInt> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results;
    }
};

// Only the room's owner moderates: a profile whose audio default turns off sends one mute of
// everyone, then unmutes the participants the profile keeps on, each answer mapped for the
// completion; without the profile bit, or with nothing to send, the completion hears 0 at once.
// The conference manager's media control of the local user changes only what it must, and the
// room hears of it either way.
TEST_F(ThreadsPortalService, TheOwnersProfileChangesBecomeModerationCommands)
{
    // The log-in that follows is not the subject here, but it gives the service the own entity
    // "me". Ownership is decided by comparing a room's owner id with it.
    Build();
    const int before = logIns_.Get();
    ASSERT_EQ(connection_->ops->Login(connection_), 0);
    ASSERT_TRUE(logIns_.WaitFor(before + 1));
    Answer(200, Envelope("<u:MyAccountResponse>" + EntityXml{"me", "Member", "Myself"}.Text() + "</u:MyAccountResponse>"));
    Answer(200, Entities("SearchMyContactsResponse", {}));
    LogInResult(200);
    EXPECT_EQ(Action(), "myAccount");
    EXPECT_EQ(Action(), "searchMyContacts");

    ZelString id;
    ZelStringConstructCStr(&id, "r1", ZelAllocatorGetDefault());
    ZelRoomMembership *room = handle_->ops->GetRoom(handle_, &id, nullptr, nullptr);
    ZelStringDestruct(&id);
    ASSERT_NE(room, nullptr);
    ZelPortalMembership *pm = ZelPortalMembershipFromHandle(room);
    Heard heard;
    RoomListener listener(&heard);
    // The room hears the configuration as it stands: how many users have their audio on.
    listener.table.PropertiesChanged = [](ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelRoomProperties *p) {
        ZelVector_ZelString on;
        ZelStringVectorConstruct(&on, ZelAllocatorGetDefault());
        // Counts the participants whose audio the room's profile keeps on. The number goes into
        // the event text, so the test can tell one change from the next.
        ZelRoomPropertiesGetProfileParticipantsByMode(p, ZEL_SOURCETYPE_InteractiveAudio, ZEL_PROFILECONTROLMODE_AlwaysOn, &on);
        reinterpret_cast<RoomListener *>(reinterpret_cast<char *>(l) - offsetof(RoomListener, ops))
            ->heard->Add("properties changed " + std::to_string(on.end - on.begin));
        ZelStringVectorDestruct(&on);
    };
    // The membership is changed from outside here, and other threads may use it at the same time.
    // The listener, the owner and the members are therefore all set under its lock.
    ZelMutexLock(&pm->mutex);
    pm->roomListener = &listener.ops;
    ZelStringAssignCStr(&pm->entity.ownerId, "someone-else");
    ZelPortalRoomMember seven{};
    ZelStringConstructCStr(&seven.id, "User_7", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&seven.name, "Seven", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&seven.uri, "mrsp:7@r", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&seven.participantId, "p-7", ZelAllocatorGetDefault());
    ZelVector_ZelSourceConstruct(&seven.sources, ZelAllocatorGetDefault());
    // The pair holds a plain member-by-member copy of seven, so both refer to the same contents
    // and only one of them may be destroyed. The insertion must make its own copy, because the
    // originals are destroyed a few lines below.
    ZelPair_ZelString__ZelPortalRoomMember pair{seven.id, seven};
    EXPECT_TRUE(ZelUnordered_ZelString__ZelPortalRoomMemberInsert(&pm->members, &pair).inserted);
    for (ZelString *t : {&seven.participantId, &seven.uri, &seven.name, &seven.id}) ZelStringDestruct(t);
    ZelVector_ZelSourceDestruct(&seven.sources);
    ZelMutexUnlock(&pm->mutex);

    ZelRoomProperties profile;
    ASSERT_NE(ZelRoomPropertiesConstruct(&profile, ZelAllocatorGetDefault()), nullptr);
    // The profile says "everyone off, except User_7". Neither setting has an effect on
    // SetProperties unless the profile bit is also marked as present, which the line after the
    // participant's entry does. The second object, bare, leaves that bit out.
    ZelProfileSourceRestrictionsSetMode(&profile.defaultProfile.sourceRestrictions, ZEL_SOURCETYPE_InteractiveAudio,
                                        ZEL_PROFILECONTROLMODE_AlwaysOff);
    ZelString seventh;
    ZelStringConstructCStr(&seventh, "User_7", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRoomPropertiesSetProfileParticipantMode(&profile, &seventh, ZEL_SOURCETYPE_InteractiveAudio,
                                                           ZEL_PROFILECONTROLMODE_AlwaysOn));
    ZelStringDestruct(&seventh);
    ASSERT_TRUE(ZelBitSetSet(&profile.present, ZEL_ROOMPROPERTY_Profile));
    ZelRoomProperties bare;
    ASSERT_NE(ZelRoomPropertiesConstruct(&bare, ZelAllocatorGetDefault()), nullptr);

    Completions done;
    // Not the owner: 3 at once, nothing sent.
    EXPECT_FALSE(room->ops->SetProperties(room, &profile, &Completions::Add, &done));
    // The completion has already run when the call returns, so the list is read without waiting.
    // The refusal shows twice: in the return value false and in the result 3.
    EXPECT_EQ(done.Get(), std::vector<ZelInt>{3});
    ZelMutexLock(&pm->mutex);
    ZelStringAssignCStr(&pm->entity.ownerId, "me");
    ZelMutexUnlock(&pm->mutex);
    // No profile bit: 0 at once, nothing sent.
    EXPECT_TRUE(room->ops->SetProperties(room, &bare, &Completions::Add, &done));
    EXPECT_EQ(done.Get(), (std::vector<ZelInt>{3, 0}));

    // The audio default turns off: everyone muted, then User_7 unmuted; the portal refuses the
    // unmute ("not an owner": 1045 -> 3).
    Answer(200, Envelope("<u:muteAudioServerAllResponse><u:OK>OK</u:OK></u:muteAudioServerAllResponse>"));
    Answer(500, Fault("You are not an owner of room", Detail("GeneralFault")));
    // Both answers are queued, since one call leads to two requests. It returns true because the
    // commands were posted; how the portal judged them arrives later through the completion, once
    // for each command.
    EXPECT_TRUE(room->ops->SetProperties(room, &profile, &Completions::Add, &done));
    // The two records are read from left to right, in the order of arrival. This proves that
    // everyone is muted before the exception is unmuted. The other way round, User_7 would end up
    // muted.
    const std::string all = Peer().Record(), one = Peer().Record();
    EXPECT_EQ(RecordedHeader(all, "SOAPAction"), "muteAudioServerAll");
    EXPECT_NE(all.find("r1"), std::string::npos) << all;
    EXPECT_EQ(RecordedHeader(one, "SOAPAction"), "unmuteAudio");
    // The request names the participant id "p-7" from the member entry, not the "User_7" under
    // which the profile and the map know the same person.
    EXPECT_NE(one.find("<participantID>p-7</participantID>"), std::string::npos) << one;
    ASSERT_TRUE(done.n.WaitFor(4));
    // The first two entries come from the calls above. The 0 that follows belongs to the mute of
    // everyone and the last 3 to the refused unmute.
    EXPECT_EQ(done.Get(), (std::vector<ZelInt>{3, 0, 0, 3}));
    // The mute of everyone marked the participant muted.
    ZelMutexLock(&pm->mutex);
    // The first entry of the map is taken as User_7, the one inserted above. The refused unmute
    // must leave the mark that the mute of everyone set.
    auto it = ZelUnordered_ZelString__ZelPortalRoomMemberBegin(&pm->members);
    EXPECT_TRUE(ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second.audioMuted);
    ZelMutexUnlock(&pm->mutex);
    // The same profile again with User_7 not marked muted: nothing to send, 0 at once.
    ZelMutexLock(&pm->mutex);
    ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second.audioMuted = false;
    ZelMutexUnlock(&pm->mutex);
    // The default is already off, so there is no change that would call for muting everyone, and
    // User_7 is no longer marked muted. No answer is queued, because no request may go out.
    EXPECT_TRUE(room->ops->SetProperties(room, &profile, &Completions::Add, &done));
    EXPECT_EQ(done.Get().back(), 0);
    EXPECT_EQ(done.Get().size(), 5u);

    // Media control of the local user's audio: a restriction while the default is off already
    // changes nothing; a release puts the user's own entry on. The room hears of both.
    ZelPortalSession *session = ZelPortalServiceGetSession_(service_);
    // The first number is the action, 1 to restrict and 2 to release. User_7 stays the only one
    // with audio on, so the listener hears a count of 1 here, and a count of 2 after the release
    // further down.
    ZelPortalMembershipMediaControl_(session, 1, 1, service_);
    auto onNames = [&] {
        ZelVector_ZelString names;
        ZelStringVectorConstruct(&names, ZelAllocatorGetDefault());
        ZelMutexLock(&pm->mutex);
        ZelRoomPropertiesGetProfileParticipantsByMode(&pm->properties, ZEL_SOURCETYPE_InteractiveAudio, ZEL_PROFILECONTROLMODE_AlwaysOn,
                                                      &names);
        ZelMutexUnlock(&pm->mutex);
        std::vector<std::string> out;
        for (const ZelString *n = names.begin; n != names.end; ++n) out.push_back(ZelStringCStr(n));
        ZelStringVectorDestruct(&names);
        // Sorted, so that the expected lists do not depend on the order in which the profile
        // stores its participants.
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(onNames(), std::vector<std::string>{"User_7"});
    ZelPortalMembershipMediaControl_(session, 2, 1, service_);
    EXPECT_EQ(onNames(), (std::vector<std::string>{"User_7", "User_me"}));
    EXPECT_EQ(heard.Get(), (std::vector<std::string>{"properties changed 1", "properties changed 2"}));

    // The room's properties: its entity read from the portal (not the user's room: the user is
    // entered as a member), the texts, the owner's clearance and the marked members' profile.
    ZelMutexLock(&pm->mutex);
    // Set back to muted by hand, so that the properties read below have a muted member to name.
    ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->second.audioMuted = true;
    ZelMutexUnlock(&pm->mutex);
    struct Props {
        zeltest::Counter n;
        std::mutex mutex;
        std::string text;
    } props;
    // The owner is "boss" and not the logged-in user, so the lecture-mode list is not asked for
    // and one answer is enough.
    Answer(200, Envelope("<u:GetEntityByEntityIDResponse><u:total>1</u:total>" +
                         EntityXml{"r1", "Room", "Blue", "", "Weekly", "fr", "", "", "", "boss"}.Text() +
                         "</u:GetEntityByEntityIDResponse>"));
    ASSERT_TRUE(room->ops->GetProperties(
        room,
        [](const ZelRoomProperties *p, ZelInt result, void *d) {
            auto *r = static_cast<Props *>(d);
            ZelVector_ZelString owners, off;
            ZelStringVectorConstruct(&owners, ZelAllocatorGetDefault());
            ZelStringVectorConstruct(&off, ZelAllocatorGetDefault());
            ZelRoomPropertiesGetUsersWithClearance(p, ZEL_ROOMCLEARANCE_OWNER, &owners);
            ZelRoomPropertiesGetProfileParticipantsByMode(p, ZEL_SOURCETYPE_InteractiveAudio, ZEL_PROFILECONTROLMODE_AlwaysOff, &off);
            {
                std::lock_guard<std::mutex> lock(r->mutex);
                // Puts everything of interest into one text while the properties are still valid,
                // that is, within the callback. A "-" stands for an empty list and keeps the code
                // from reading a first element that is not there.
                r->text = std::to_string(result) + " " + ZelStringCStr(&p->name) + "/" + ZelStringCStr(&p->description) + "/" +
                          ZelStringCStr(&p->language) + " owner " + (owners.begin != owners.end ? ZelStringCStr(owners.begin) : "-") +
                          " off " + (off.begin != off.end ? ZelStringCStr(off.begin) : "-") +
                          (ZelBitSetTest(&p->present, ZEL_ROOMPROPERTY_Profile) ? " profile" : "");
            }
            ZelStringVectorDestruct(&off);
            ZelStringVectorDestruct(&owners);
            r->n.Add();
        },
        &props));
    EXPECT_EQ(Action(), "getEntityByEntityId");
    ASSERT_TRUE(props.n.WaitFor(1));
    {
        std::lock_guard<std::mutex> lock(props.mutex);
        // The name, description and language come from the entity just read and the owner is its
        // owner id with "User_" in front. User_7 is listed as off because of the mark set by hand
        // above.
        EXPECT_EQ(props.text, "0 Blue/Weekly/fr owner User_boss off User_7 profile");
    }
    ZelString me;
    ZelStringConstructCStr(&me, "User_me", ZelAllocatorGetDefault());
    ZelMutexLock(&pm->mutex);
    // The map's end marks "not found", so the nodes are compared. The user's own entry must be
    // there now, although the test never inserted it.
    EXPECT_NE(ZelUnordered_ZelString__ZelPortalRoomMemberFind(&pm->members, &me).node,
              ZelUnordered_ZelString__ZelPortalRoomMemberEnd(&pm->members).node);
    EXPECT_TRUE(pm->entityValid);
    ZelMutexUnlock(&pm->mutex);
    ZelStringDestruct(&me);

    // The user's own room: the lecture-mode list, page by page, names who is muted (a guest,
    // entity id "0", under its participant id), then the properties follow.
    auto lecturer = [](const std::string &id, const std::string &participant, const std::string &name, bool audio, bool video) {
        // The last two flags say what the participant may send, so false means muted. The entity
        // id "0" stands for a guest, who can be told apart only by the participant id.
        return "<u:LectureModeParticipant><u:entityID>" + id + "</u:entityID><u:participantID>" + participant +
               "</u:participantID><u:EntityType>Member</u:EntityType><u:displayName>" + name +
               "</u:displayName><u:extension>1</u:extension><u:audio>" + (audio ? "true" : "false") + "</u:audio><u:video>" +
               (video ? "true" : "false") + "</u:video></u:LectureModeParticipant>";
    };
    Answer(200, Envelope("<u:GetEntityByEntityIDResponse><u:total>1</u:total>" +
                         EntityXml{"r1", "Room", "Blue", "", "Weekly", "de", "", "", "", "me"}.Text() +
                         "</u:GetEntityByEntityIDResponse>"));
    // The page holds one entry while the total says 2, so the plug-in must ask again, starting at
    // 1. The answer below completes the list.
    Answer(200, Envelope("<u:GetLectureModeParticipantsResponse><u:total>2</u:total>" + lecturer("0", "g1", "Guest One", false, true) +
                         "</u:GetLectureModeParticipantsResponse>"));
    Answer(200, Envelope("<u:GetLectureModeParticipantsResponse><u:total>2</u:total>" + lecturer("u9", "p9", "Nine", true, false) +
                         "</u:GetLectureModeParticipantsResponse>"));
    ASSERT_TRUE(room->ops->GetProperties(
        room,
        [](const ZelRoomProperties *p, ZelInt result, void *d) {
            auto *r = static_cast<Props *>(d);
            ZelVector_ZelString audioOff, videoOff;
            ZelStringVectorConstruct(&audioOff, ZelAllocatorGetDefault());
            ZelStringVectorConstruct(&videoOff, ZelAllocatorGetDefault());
            ZelRoomPropertiesGetProfileParticipantsByMode(p, ZEL_SOURCETYPE_InteractiveAudio, ZEL_PROFILECONTROLMODE_AlwaysOff, &audioOff);
            ZelRoomPropertiesGetProfileParticipantsByMode(p, ZEL_SOURCETYPE_InteractiveVideo, ZEL_PROFILECONTROLMODE_AlwaysOff, &videoOff);
            std::vector<std::string> a, v;
            for (const ZelString *n = audioOff.begin; n != audioOff.end; ++n) a.push_back(ZelStringCStr(n));
            for (const ZelString *n = videoOff.begin; n != videoOff.end; ++n) v.push_back(ZelStringCStr(n));
            std::sort(a.begin(), a.end());
            std::sort(v.begin(), v.end());
            std::string text = std::to_string(result) + " " + ZelStringCStr(&p->language) + " audio off";
            for (const std::string &x : a) text += " " + x;
            text += "; video off";
            for (const std::string &x : v) text += " " + x;
            {
                std::lock_guard<std::mutex> lock(r->mutex);
                r->text = text;
            }
            ZelStringVectorDestruct(&videoOff);
            ZelStringVectorDestruct(&audioOff);
            r->n.Add();
        },
        &props));
    EXPECT_EQ(Action(), "getEntityByEntityId");
    const std::string firstPage = Peer().Record(), secondPage = Peer().Record();
    EXPECT_EQ(RecordedHeader(firstPage, "SOAPAction"), "getLectureModeParticipants");
    EXPECT_NE(firstPage.find("<start>0</start>"), std::string::npos) << firstPage;
    EXPECT_NE(secondPage.find("<start>1</start>"), std::string::npos) << secondPage;
    // The counter is shared with the first GetProperties call, so the second completion is number
    // 2.
    ASSERT_TRUE(props.n.WaitFor(2));
    {
        std::lock_guard<std::mutex> lock(props.mutex);
        // The guest has audio false and is named by participant id as Guest_g1. User_7 is still
        // marked from before. Nine has audio but no video, so User_u9 appears only in the video
        // list.
        EXPECT_EQ(props.text, "0 de audio off Guest_g1 User_7; video off User_u9");
    }

    // A participant who joins the user's own room is probed in the lecture-mode list by its
    // participant id: its marks follow its entry.
    ZelMutexLock(&pm->mutex);
    // The state is set by hand, since no conference runs in this test. It stands in for a join, so
    // that the participant change below is handled as in a joined room.
    pm->state = ZEL_PORTALMEMBERSHIPSTATE_JOINED;
    ZelMutexUnlock(&pm->mutex);
    Answer(200, Envelope("<u:GetLectureModeParticipantsResponse><u:total>1</u:total>" + lecturer("7", "p-7", "Seven", true, false) +
                         "</u:GetLectureModeParticipantsResponse>"));
    {
        ZelVector_ZelMemberInfo joined;
        ZelVector_ZelMemberInfoConstruct(&joined, ZelAllocatorGetDefault());
        ZelMemberInfo entry;
        ZelMemberInfoConstruct(&entry, "mrsp:7@r", ZelAllocatorGetDefault());
        ZelVector_ZelMemberInfoPushBack(&joined, &entry);
        ZelMemberInfoDestruct(&entry);
        // The three lists are joined, changed or left entries; only the first is given. The
        // entry's address "mrsp:7@r" is the one stored for User_7, and this is how the participant
        // id for the probe is found.
        ZelPortalMembershipParticipantChanges_(pm, &joined, nullptr, nullptr);
        ZelVector_ZelMemberInfoDestruct(&joined);
    }
    const std::string probe = Peer().Record();
    EXPECT_EQ(RecordedHeader(probe, "SOAPAction"), "getLectureModeParticipants");
    EXPECT_NE(probe.find("<query>p-7</query>"), std::string::npos) << probe;
    ZelString sevenKey;
    ZelStringConstructCStr(&sevenKey, "User_7", ZelAllocatorGetDefault());
    // The answer is handled on another thread and nothing reports its end to the test, so the
    // marks are polled. The lock is taken anew for each look, or the other thread could not write
    // them.
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        ZelMutexLock(&pm->mutex);
        auto seven = ZelUnordered_ZelString__ZelPortalRoomMemberFind(&pm->members, &sevenKey);
        const ZelPortalRoomMember &m = ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&seven)->second;
        // The answer says audio true and video false. So the audio mark, which was set, must be
        // cleared, and the video mark must be set: both values change.
        const bool marked = !m.audioMuted && m.videoMuted;
        ZelMutexUnlock(&pm->mutex);
        return marked;
    }));
    ZelStringDestruct(&sevenKey);

    // The moderation answers' table.
    const ZelInt table[][2] = {{200, 0}, {1014, 0}, {1006, 3}, {1045, 3}, {1002, 6}, {1004, 6}, {500, 7}, {1017, 7}};
    // Code 1045 is the one met above, where the portal refused the unmute. The table covers the
    // others without a request for each.
    for (const auto &t : table) EXPECT_EQ(ZelPortalMembershipMapModerationResult_(t[0]), t[1]) << t[0];

    // The listener lives on this stack while the service goes on until TearDown, so it is taken
    // out, under the lock, before the test ends.
    ZelMutexLock(&pm->mutex);
    pm->roomListener = nullptr;
    ZelMutexUnlock(&pm->mutex);
    ZelRoomPropertiesDestruct(&bare);
    ZelRoomPropertiesDestruct(&profile);
    room->ops->Shutdown(room);
    ZelRoomMembershipRelease(room);
}

// In a gateway mode the room's properties are what the room knows, given at once.
TEST_F(ThreadsPortalService, GatewayRoomPropertiesCompleteAtOnce)
{
    Build(1);
    ZelString id;
    ZelStringConstructCStr(&id, "r1", ZelAllocatorGetDefault());
    ZelRoomMembership *room = handle_->ops->GetRoom(handle_, &id, nullptr, nullptr);
    ZelStringDestruct(&id);
    ASSERT_NE(room, nullptr);
    // The callback runs within the call, so plain fields will do. The value -1 means "not called"
    // and -2 "called without properties", which keeps both apart from the expected 0.
    struct Got {
        int calls = 0;
        ZelInt result = -1;
    } got;
    EXPECT_TRUE(room->ops->GetProperties(
        room,
        [](const ZelRoomProperties *p, ZelInt result, void *d) {
            auto *g = static_cast<Got *>(d);
            ++g->calls;
            g->result = p != nullptr ? result : -2;
        },
        &got));
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.result, 0);
    room->ops->Shutdown(room);
    ZelRoomMembershipRelease(room);
}

// The status decides first: 0 gives 0, while 2 and 3 give 1, whatever the mode. For the others,
// even an unknown status such as 9, the mode decides: 0 gives 4, 1 gives 3 and 2 gives 1. For
// example status 9 with mode 1 gives 3.
TEST(PortalSearchPresence, MembersStatusAndModeGiveThePresenceCode)
{
    const struct Case {
        ZelInt status, mode, code;
    } cases[] = {{0, 0, 0}, {0, 1, 0}, {2, 0, 1}, {3, 1, 1}, {1, 0, 4}, {1, 1, 3}, {1, 2, 1}, {4, 0, 4}, {9, 1, 3}};
    for (const Case &k : cases) {
        ZelPortalEntity e;
        ASSERT_NE(ZelPortalEntityConstruct(&e, "m", ZEL_PORTALENTITY_TYPE_Member, "", "", ZelAllocatorGetDefault()), nullptr);
        e.memberStatus = k.status;
        e.memberMode = k.mode;
        EXPECT_EQ(ZelPortalSearchPresenceCode_(&e), k.code) << k.status << "/" << k.mode;
        ZelPortalEntityDestruct(&e);
    }
    // Values outside 0 to 8 fall back to "en", a negative one included, so the value must be
    // checked at both ends before it selects a text.
    const std::pair<ZelInt, const char *> languages[] = {{0, "en"}, {1, "de"}, {2, "es"}, {3, "fr"}, {4, "it"}, {5, "ja"},
                                                         {6, "ko"}, {7, "pt"}, {8, "zh_CN"}, {9, "en"}, {11, "en"}, {-1, "en"}};
    for (const auto &[value, text] : languages) EXPECT_STREQ(ZelPortalSearchLanguageText_(value), text) << value;
}

// An advanced query of kind 1 (one field) or 3 (an OR group of one field and an AND group).
ZelAdvancedSearchQuery *MakeAdvanced(ZelAdvancedSearchQuery *q, bool orGroup, const char *name, const char *value, Answers *answers,
                                     ZelSearchType type = ZEL_SEARCHTYPE_Room)
{
    // Builds the query from the inside out and destroys each part once the next layer has taken it
    // over, so the finished query must not depend on the parts. The caller destroys the query, and
    // the answers object must live until the last callback has run.
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelAdvancedSearchField field;
    ZelAdvancedSearchFieldConstruct(&field, name, value, a);
    ZelAdvancedSearchFind find;
    if (orGroup) {
        ZelVector_ZelAdvancedSearchOrOperand operands;
        ZelVector_ZelAdvancedSearchOrOperandConstruct(&operands, a);
        ZelAdvancedSearchOrOperand operand;
        ZelAdvancedSearchOrOperandConstructFromField(&operand, &field, a);
        ZelVector_ZelAdvancedSearchOrOperandPushBack(&operands, &operand);
        ZelAdvancedSearchOrOperandDestruct(&operand);
        ZelAdvancedSearchOr group;
        ZelAdvancedSearchOrConstruct(&group, &operands, a);
        ZelAdvancedSearchFindConstructFromOr(&find, &group, a);
        ZelAdvancedSearchOrDestruct(&group);
        ZelVector_ZelAdvancedSearchOrOperandDestruct(&operands);
    } else {
        ZelAdvancedSearchFindConstructFromField(&find, &field, a);
    }
    ZelAdvancedSearchFieldDestruct(&field);
    ZelAdvancedSearchQuery *made = ZelAdvancedSearchQueryConstruct(
        q, nullptr, &find, nullptr, nullptr, type,
        [](const ZelAdvancedSearchQuery *, const ZelSearchResult *r, void *d) { static_cast<Answers *>(d)->Take(r); }, answers, a);
    ZelAdvancedSearchFindDestruct(&find);
    return made;
}

TEST_F(ThreadsPortalService, RoomSearchesGiveRoomRecords)
{
    Build();
    Answers answers;
    ZelAdvancedSearchQuery byName;
    // A search by name has to come as an OR group, even with a single operand. The same field on
    // its own is refused, as the end of this test shows.
    ASSERT_NE(MakeAdvanced(&byName, true, "name", "blu", &answers), nullptr);
    Answer(200, Entities("SearchResponse", {{"r1", "Room", "Blue", "", "The blue room", "it", "", "", "true", "own"},
                                            {"r2", "Room", "Navy", "", "", "", "", "", "", ""}}));
    ASSERT_TRUE(search_->ops->SendRequestAdvanced(search_, &byName, 3, 4));
    ASSERT_TRUE(answers.n.WaitFor(1));
    const std::string record = Peer().Record();
    EXPECT_NE(record.find("<start>3</start><limit>4</limit><EntityType>Room</EntityType><query>blu</query>"), std::string::npos)
        << record;
    ASSERT_EQ(answers.records[0].size(), 2u) << answers.counts[0].first << " " << answers.counts[0].second;
    // Shows how missing values are filled: without a language the second room gets "en", without
    // the contacts mark its favorite is "0", and without an owner the field is just "User_". The
    // first room is a favorite because its entity says it is in the contacts.
    EXPECT_EQ(answers.records[0][0], (Fields{{"id", "r1"}, {"name", "Blue"}, {"language", "it"}, {"subject", "The blue room"},
                                            {"public", "1"}, {"favorite", "1"}, {"type", "SCHEDULED"}, {"owner", "User_own"}}));
    EXPECT_EQ(answers.records[0][1], (Fields{{"id", "r2"}, {"name", "Navy"}, {"language", "en"}, {"subject", ""}, {"public", "1"},
                                            {"favorite", "0"}, {"type", "SCHEDULED"}, {"owner", "User_"}}));

    // Joined rooms: only once the own entity is known; 200 at most, the query's paging unused.
    ZelAdvancedSearchQuery joined;
    ASSERT_NE(MakeAdvanced(&joined, false, "joined", "1", &answers), nullptr);
    // Nobody has logged in, so the service does not know whose rooms to ask for. The refusal must
    // leave nothing waiting, because the same query is sent again a few lines below.
    EXPECT_FALSE(search_->ops->SendRequestAdvanced(search_, &joined, 0, 5));
    Answer(200, Envelope("<u:MyAccountResponse>" + EntityXml{"me"}.Text() + "</u:MyAccountResponse>"));
    // Reads the own entity straight into the service, in place of a whole log-in. The record of
    // this request is dropped on the next line, so that the next record is the search itself.
    ASSERT_NE(ZelPortalSessionGetMyEntity(ZelPortalServiceGetSession_(service_), &service_->myEntity), nullptr);
    Peer().Record();
    Answer(200, Entities("SearchMyContactsResponse", {{"r3", "Room", "Mine", "", "", "es"}}, 9));
    ASSERT_TRUE(search_->ops->SendRequestAdvanced(search_, &joined, 0, 5));
    ASSERT_TRUE(answers.n.WaitFor(2));
    const std::string mine = Peer().Record();
    EXPECT_EQ(RecordedHeader(mine, "SOAPAction"), "searchMyContacts");
    // The call asked for start 0 and limit 5, yet the request says 200: the paging of the query
    // does not apply to joined rooms.
    EXPECT_NE(mine.find("<start>0</start><limit>200</limit><EntityType>Room</EntityType>"), std::string::npos) << mine;
    // One room is listed but the portal's total is 9, and the callback gets the total.
    EXPECT_EQ(answers.counts[1], std::make_pair(9u, 0u));
    ASSERT_EQ(answers.records[1].size(), 1u);
    EXPECT_EQ(answers.records[1][0][2], (std::pair<std::string, std::string>{"language", "es"}));

    // Refused: another field name, a mode other than rooms, an AND group.
    ZelAdvancedSearchQuery other, users, both;
    ASSERT_NE(MakeAdvanced(&other, false, "name", "x", &answers), nullptr);
    ASSERT_NE(MakeAdvanced(&users, true, "name", "x", &answers, ZEL_SEARCHTYPE_User), nullptr);
    EXPECT_FALSE(search_->ops->SendRequestAdvanced(search_, &other, 0, 5));
    EXPECT_FALSE(search_->ops->SendRequestAdvanced(search_, &users, 0, 5));
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelVector_ZelAdvancedSearchAndOperand operands;
        // The operand list stays empty. The query is refused for its kind, not for what it
        // contains.
        ZelVector_ZelAdvancedSearchAndOperandConstruct(&operands, a);
        ZelAdvancedSearchAnd group;
        ZelAdvancedSearchAndConstruct(&group, &operands, a);
        ZelAdvancedSearchFind find;
        ZelAdvancedSearchFindConstructFromAnd(&find, &group, a);
        ASSERT_NE(ZelAdvancedSearchQueryConstruct(&both, nullptr, &find, nullptr, nullptr, ZEL_SEARCHTYPE_Room, nullptr, nullptr, a),
                  nullptr);
        ZelAdvancedSearchFindDestruct(&find);
        ZelAdvancedSearchAndDestruct(&group);
        ZelVector_ZelAdvancedSearchAndOperandDestruct(&operands);
    }
    EXPECT_FALSE(search_->ops->SendRequestAdvanced(search_, &both, 0, 5));
    // The refused queries must not be kept as waiting, and the answered ones must have been taken
    // out. The queries are destroyed right after this, so nothing may still refer to them.
    EXPECT_EQ(ZelUnordered_ZelString__ZelAdvancedSearchQuerySize(&service_->search.advancedQueries), 0u);
    for (ZelAdvancedSearchQuery *q : {&byName, &joined, &other, &users, &both}) ZelAdvancedSearchQueryDestruct(q);
}

TEST(PortalSearchRecords, ConversionsUnderRefusedAllocationsFailCleanly)
{
    ZelPortalEntity member, room;
    // Both entities come from the default allocator and are made once, so the refusals hit only
    // the conversions.
    ASSERT_NE(ZelPortalEntityConstruct(&member, "u1", ZEL_PORTALENTITY_TYPE_Member, "12", "Ann", ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&member.emailAddress, "ann@example.org");
    ASSERT_NE(ZelPortalEntityConstruct(&room, "r1", ZEL_PORTALENTITY_TYPE_Room, "", "Blue", ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&room.ownerId, "o");
    for (bool asRoom : {false, true}) {
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelSearchRecord record;
            // A failed conversion has cleaned up after itself and leaves no record to destroy, so
            // the body simply returns. Only a finished record is checked and destroyed.
            if (ZelPortalSearchRecordFromEntity_(&record, asRoom ? &room : &member, asRoom, 5, ledger) == nullptr) return;
            // A room gives 8 fields. The member gives 7, because it has an e-mail address; without
            // one there would be 6.
            EXPECT_EQ(FieldsOf(&record).size(), asRoom ? 8u : 7u);
            ZelSearchRecordDestruct(&record);
        });
        EXPECT_GT(rounds, 8u) << asRoom;
    }
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelContact contact;
        if (ZelPortalContactFromEntity_(&contact, &member, ledger) == nullptr) return;
        // The bare conversion sets no subscription and no presence. The "3,3", the word "roster"
        // and the presence seen in the listener's reports are added later, when the contact enters
        // the list.
        EXPECT_EQ(Describe(&contact), "User_u1 Ann/Ann/Ann sub 0,0 mail ann@example.org");
        ZelContactDestruct(&contact);
    });
    EXPECT_GT(rounds, 4u);
    ZelPortalEntityDestruct(&member);
    ZelPortalEntityDestruct(&room);
}

// Contacts: the refresh runs on the virtual clock, the portal's answers come from the fake.
class ThreadsPortalContacts : public ThreadsPortalService {
protected:
    void SetUp() override
    {
        ThreadsPortalService::SetUp();
        // A failed ASSERT in the base class ends only that function. Without this check Build()
        // would go on with a fixture that is half set up, and the check after Build() protects the
        // use of contacts_ in the same way.
        if (HasFatalFailure()) return;
        Build();
        if (HasFatalFailure()) return;
        contacts_->ops->SetListener(contacts_, &listener_.ops);
    }
    void TearDown() override
    {
        // The pointer is null when Build() never got that far. The listener must come off while
        // the service still exists, so this has to run before the base class releases it.
        if (contacts_ != nullptr) contacts_->ops->SetListener(contacts_, nullptr);
        ThreadsPortalService::TearDown();
    }
    // Runs the refresh timer once and waits for the list request it posts.
    void Refresh()
    {
        // 10000000000 nanoseconds are the ten seconds between two refreshes. The timer fires on
        // this thread, so the test decides exactly when the portal is asked. The answer must be
        // queued before.
        clock_.RunFor(&tm_, 10000000000);
        EXPECT_EQ(Action(), "searchMyContacts");
    }
    // Returns the struct by value, so the caller owns what it holds and has to destroy it.
    ZelContact Contact(const char *id, const char *name)
    {
        ZelString s;
        ZelStringConstructCStr(&s, id, ZelAllocatorGetDefault());
        ZelContact c;
        EXPECT_NE(ZelContactConstruct(&c, &s, ZelAllocatorGetDefault()), nullptr);
        ZelStringAssignCStr(&c.name, name);
        ZelStringDestruct(&s);
        return c;
    }

    // As a member it is constructed before SetUp() runs, so the timers that Build() starts already
    // use the virtual time.
    zeltest::VirtualClock clock_; // before any timer starts
    Heard heard_;
    ContactListener listener_{&ContactListener::kOps, &heard_};
};

TEST_F(ThreadsPortalContacts, UnchangedContactsAreReportedOnceAndChangesAgain)
{
    const EntityXml ann{"u1", "Member", "Ann", "ann@example.org", "", "", "Online", "Available"};
    EntityXml away = ann;
    away.mode = "Away";
    ZelLogCapture log("warning");
    // The room in the list must be skipped with a warning and not reported as a contact. The
    // expected events below contain only Ann.
    Answer(200, Entities("SearchMyContactsResponse", {ann, {"r1", "Room", "A room"}}));
    ASSERT_TRUE(ZelPortalContactManagementStartRefresh(&service_->contacts));
    const std::string first = Peer().Record();
    EXPECT_NE(first.find("<start>0</start><limit>200</limit><EntityType>Member</EntityType>"), std::string::npos) << first;
    ASSERT_TRUE(heard_.count.WaitFor(1));
    Answer(200, Entities("SearchMyContactsResponse", {ann}));
    // The same entry again must not reach the listener. Nothing can be waited for here, so the
    // proof comes with the exact list of two events after the third answer.
    Refresh();
    Answer(200, Entities("SearchMyContactsResponse", {away}));
    Refresh();
    ASSERT_TRUE(heard_.count.WaitFor(2));
    // The two reports differ in the presence alone: 4 while Ann is available and 3 once her mode
    // is Away.
    EXPECT_EQ(heard_.Get(), (std::vector<std::string>{"updated User_u1 Ann/Ann/Ann sub 3,3 roster mail ann@example.org presence 4 @User_u1",
                                                      "updated User_u1 Ann/Ann/Ann sub 3,3 roster mail ann@example.org presence 3 @User_u1"}));
    EXPECT_GE(log.Count("Contact r1 skipped: not a member"), 1u);

    // Known now: the contact, and the entity a call or an invitation is made with.
    ZelString jid, id;
    ZelStringConstructCStr(&jid, "User_u1", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&id, "u1", ZelAllocatorGetDefault());
    ZelContact out;
    ASSERT_EQ(contacts_->ops->GetContact(contacts_, &jid, &out), &out);
    EXPECT_EQ(Str(&out.name), "Ann");
    ZelContactDestruct(&out);
    // Contacts are looked up by the prefixed id "User_u1", the portal's entities by the bare "u1".
    // Mixing them up finds nothing, as here.
    EXPECT_EQ(contacts_->ops->GetContact(contacts_, &id, &out), nullptr);
    ZelPortalEntity entity;
    ZelPortalEntityConstructDefault(&entity, ZelAllocatorGetDefault());
    ASSERT_NE(ZelPortalContactManagementFindEntity(&service_->contacts, &id, &entity), nullptr);
    EXPECT_EQ(entity.memberMode, 1);
    ZelPortalEntityDestruct(&entity);
    EXPECT_FALSE(contacts_->ops->GetContactFromServer(contacts_, &jid, nullptr, nullptr));

    // A call goes only to a known user; the next request the portal sees is the known one's.
    EXPECT_EQ(handle_->ops->CreateCallSession(handle_, "User_nobody"), nullptr);
    Answer(200, Envelope("<u:DirectCallResponse><u:OK>OK</u:OK></u:DirectCallResponse>"));
    // Returns null for the known user as well: the portal sets up the call and there is no session
    // to hand back. The difference from the unknown user shows only in the request that goes out.
    EXPECT_EQ(handle_->ops->CreateCallSession(handle_, "User_u1"), nullptr);
    const std::string call = Peer().Record();
    EXPECT_EQ(RecordedHeader(call, "SOAPAction"), "directCall");
    EXPECT_NE(call.find("u1"), std::string::npos) << call;

    // Invitations into a room go only to known users; a list invites its first user.
    ZelString roomId, nobody;
    ZelStringConstructCStr(&roomId, "room-1", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&nobody, "User_nobody", ZelAllocatorGetDefault());
    ZelRoomMembership *room = handle_->ops->GetRoom(handle_, &roomId, nullptr, nullptr);
    ASSERT_NE(room, nullptr);
    EXPECT_TRUE(room->ops->Invite(room, &jid, nullptr));
    EXPECT_FALSE(room->ops->Invite(room, &nobody, nullptr));
    ZelVector_ZelString users;
    ZelVector_ZelStringConstruct(&users, ZelAllocatorGetDefault());
    EXPECT_TRUE(room->ops->InviteN(room, &users, nullptr)); // none: nothing to do
    ZelVector_ZelStringPushBack(&users, &nobody);
    ZelVector_ZelStringPushBack(&users, &jid);
    // The unknown user stands first, so the call fails although the second one is known. The rest
    // of the list is not tried.
    EXPECT_FALSE(room->ops->InviteN(room, &users, nullptr)); // the first only
    ZelVector_ZelStringDestruct(&users);
    ZelRoomMembershipRelease(room);
    ZelStringDestruct(&nobody);
    ZelStringDestruct(&roomId);

    // Stopped: the timer does not ask again, answers change nothing.
    ZelPortalContactManagementStopRefresh(&service_->contacts);
    clock_.RunFor(&tm_, 15000000000);
    ZelStringDestruct(&jid);
    ZelStringDestruct(&id);
}

TEST_F(ThreadsPortalContacts, AddedContactsAreReportedAndRefreshedAtOnceRemovedOnesForgotten)
{
    ZelLogCapture log("all");
    Answer(200, Entities("SearchMyContactsResponse", {}));
    ASSERT_TRUE(ZelPortalContactManagementStartRefresh(&service_->contacts));
    EXPECT_EQ(Action(), "searchMyContacts");

    ZelContact bea = Contact("User_b7", "Bea");
    Answer(200, Envelope("<u:AddToMyContactsResponse><u:OK>OK</u:OK></u:AddToMyContactsResponse>"));
    // True means that the request was posted. The contact is reported once the portal has agreed,
    // which is why the test waits for the listener before it checks the text.
    ASSERT_TRUE(contacts_->ops->AddRosterContact(contacts_, &bea));
    ASSERT_TRUE(heard_.count.WaitFor(1));
    const std::string add = Peer().Record();
    EXPECT_EQ(RecordedHeader(add, "SOAPAction"), "addToMyContacts");
    EXPECT_NE(add.find("<entityID>b7</entityID>"), std::string::npos) << add; // sent without "User_"
    // No presence yet: the contact was made from what the client passed, and the portal has not
    // listed it. The refresh that follows adds the presence and so leads to a second report.
    EXPECT_EQ(heard_.Get().back(), "updated User_b7 Bea/Bea/Bea sub 3,3 roster");
    // Known: a second add is refused and posts nothing.
    EXPECT_FALSE(contacts_->ops->AddRosterContact(contacts_, &bea));
    // The refresh follows at once (1 ns), not after ten seconds.
    const EntityXml b7{"b7", "Member", "Bea", "", "", "", "Online", "Available"};
    Answer(200, Entities("SearchMyContactsResponse", {b7}));
    // A single nanosecond is enough, so the successful add must have brought the timer forward.
    // Left at its usual period, it would not fire here and no request would arrive.
    clock_.RunFor(&tm_, 1);
    EXPECT_EQ(Action(), "searchMyContacts");
    ASSERT_TRUE(heard_.count.WaitFor(2));
    EXPECT_EQ(heard_.Get().back(), "updated User_b7 Bea/Bea/Bea sub 3,3 roster presence 4 @User_b7");

    // Removed: reported as updated with 0,0, then removed; its entity is forgotten.
    Answer(200, Envelope("<u:RemoveFromMyContactsResponse><u:OK>OK</u:OK></u:RemoveFromMyContactsResponse>"));
    ASSERT_TRUE(contacts_->ops->RemoveRosterContact(contacts_, &bea));
    // Two reports came before and the removal adds two, so the count goes to 4. Waiting for 3
    // could read the list before "removed" is in it.
    ASSERT_TRUE(heard_.count.WaitFor(4));
    const std::string removal = Peer().Record();
    EXPECT_EQ(RecordedHeader(removal, "SOAPAction"), "removeFromMyContacts");
    EXPECT_NE(removal.find("<entityID>b7</entityID>"), std::string::npos) << removal;
    const std::vector<std::string> all = heard_.Get();
    // Still carries the name and the last presence; just the two subscription states have dropped
    // to 0. The client thus hears of the change before the contact disappears.
    EXPECT_EQ(all[2], "updated User_b7 Bea/Bea/Bea sub 0,0 roster presence 4 @User_b7");
    EXPECT_EQ(all[3], "removed User_b7");
    EXPECT_FALSE(contacts_->ops->RemoveRosterContact(contacts_, &bea)); // unknown: nothing posted
    // Listed again: reported anew.
    Answer(200, Entities("SearchMyContactsResponse", {b7}));
    Refresh();
    ASSERT_TRUE(heard_.count.WaitFor(5));
    // The text equals that of the second report. It comes again only because the removal also
    // forgot the stored entity; otherwise the entry would count as unchanged.
    EXPECT_EQ(heard_.Get().back(), "updated User_b7 Bea/Bea/Bea sub 3,3 roster presence 4 @User_b7");

    // A refused add reports nothing and restarts nothing; a contact id without "User_" is sent as it is.
    ZelContact raw = Contact("plain", "P");
    Answer(500, Fault("x", Detail("ConferenceLockedFault")));
    // Returns true although the portal will refuse: the answer arrives later, and the refusal
    // shows only in the missing report. The count at the end must still be 5.
    ASSERT_TRUE(contacts_->ops->AddRosterContact(contacts_, &raw));
    const std::string plain = Peer().Record();
    EXPECT_NE(plain.find("<entityID>plain</entityID>"), std::string::npos) << plain;
    ZelContactDestruct(&raw);
    ZelContactDestruct(&bea);
    ZelPortalContactManagementStopRefresh(&service_->contacts);
    EXPECT_EQ(heard_.count.Get(), 5);
}

} // namespace portalservice

namespace portalservice {

// What the media router session and the conference member made through the service report.
struct MediaHeard {
    // Must stay first, because OfSession() and session() cast between this struct and the session
    // listener directly. The member listener below is reached by its offset instead, so one object
    // can serve both interfaces.
    const ZelSignalingSessionListenerOps *ops = &kOps;
    // Filled by position: the first slot hears the result of the join and the fourth the list of
    // members. The others stay null.
    ZelCncpClientMemberListener member{Joined, nullptr, nullptr, Roster, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    Heard heard;

    static MediaHeard *OfSession(ZelSignalingSessionListener *l) { return reinterpret_cast<MediaHeard *>(l); }
    static MediaHeard *OfMember(ZelCncpClientMemberListener *l)
    {
        return reinterpret_cast<MediaHeard *>(reinterpret_cast<char *>(l) - offsetof(MediaHeard, member));
    }
    ZelSignalingSessionListener *session() { return reinterpret_cast<ZelSignalingSessionListener *>(this); }
    // Looks through a copy of the events, so it can be polled while the router's thread adds to
    // the list. It does not depend on the order, which is not fixed between the session and the
    // member.
    bool Has(const std::string &e)
    {
        for (const std::string &x : heard.Get())
            if (x == e) return true;
        return false;
    }

    static void Accepted(ZelSignalingSessionListener *l, ZelSignalingSession *) { OfSession(l)->heard.Add("accepted"); }
    // The tests need nothing from this and the following empty handlers. They are there so that
    // those slots hold a callable function.
    static void Ended(ZelSignalingSessionListener *, ZelSignalingSession *, ZelInt) {}
    static void Completed(ZelSignalingSessionListener *, ZelSignalingSession *) {}
    static void Updated(ZelSignalingSessionListener *, ZelSignalingSession *, ZelBool) {}
    static void Show(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *, const ZelSourceShowParameters *) {}
    static void Hide(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *) {}
    static void Generic(ZelSignalingSessionListener *, ZelSignalingSession *, const char *, const char *, ZelSizeT) {}
    static ZelInt64 Period(ZelSignalingSessionListener *, ZelSignalingSession *) { return 60000000000LL; }
    static constexpr ZelSignalingSessionListenerOps kOps = {Accepted, Ended, Completed, Updated, Updated,
                                                           Show,     Hide,  Generic,   nullptr, Period};
    static void Joined(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32 r)
    {
        OfMember(l)->heard.Add("joined " + std::to_string(r));
    }
    static void Roster(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *)
    {
        OfMember(l)->heard.Add("roster");
    }
};

// Before a conference needs it the service has no connector: sessions and members are refused.
// Once started on the local URI, the connector listens on every address of both families, is
// logged in, and the service's session and member slots go through it to the router: the
// session is accepted and the member's join reaches the router and is accepted. A second start
// replaces the connector.
TEST(ThreadsPortalMediaRouter, TheStartedConnectorCarriesSessionsAndMembersToTheRouter)
{
    zeltest::VirtualClock clock;
    // The interface modules first, as every suite of this program brings them up.
    zeltest::InitializeNetworkInterfaceModules();
    ASSERT_TRUE(ZelOsInitialize());
    ASSERT_TRUE(ZelWebInitialize());
    ASSERT_TRUE(ZelCsTlsInitialize());
    ASSERT_TRUE(ZelPortalSessionInitialize());
    zeltest::mrsp::RouterBed bed(false, {"--scenario", "session"});
    // The timers belong to the router bed's loop, unlike in the fixture above, where nobody runs
    // them but the test. The bed is declared before everything that uses its timers and is
    // therefore destroyed after it.
    ZelTimerManager *tm = ZelTimerLoopGetTimerManager(bed.loop());
    std::string written = "http://127.0.0.1";
    // No fake portal runs in this test and nothing is sent to port 9. The service is needed only
    // for its connector slots.
    ZelSignalingService *handle = ZelPortalServiceCreate(written.data(), 9, nullptr, nullptr, nullptr, nullptr, nullptr, tm, nullptr, 0,
                                                         nullptr, nullptr, ZelAllocatorGetDefault());
    ASSERT_NE(handle, nullptr);
    ZelPortalService *service = ZelPortalServiceFromHandle(handle);
    ZelUri router;
    ASSERT_NE(ZelUriConstructFromString(&router, bed.routerUri().c_str(), ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(handle->ops->CreateSession(handle, "mrsp:router-user@media", &router, nullptr), nullptr);
    EXPECT_EQ(handle->ops->CreateConferenceMember(handle, nullptr, nullptr, nullptr, const_cast<char *>("room"), nullptr), nullptr);

    ZelUri local;
    ASSERT_NE(ZelUriConstructFromString(&local, "mrsp:participant-7@127.0.0.1;transport=TCP", ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelPortalServiceStartMrspConnector(service, &local));
    ZelMrspServerSignalingConnector *first = service->mrspConnector;
    ASSERT_NE(first, nullptr);
    ZelRefCountedRetain(&first->refCount); // kept, so that its address cannot come back
    ASSERT_TRUE(ZelPortalServiceStartMrspConnector(service, &local));
    // Comparing addresses is meaningful because the extra reference still holds the first
    // connector. Once the comparison is made, that reference is given back.
    EXPECT_NE(service->mrspConnector, first);
    ZelMrspServerSignalingConnectorRelease(first);

    ZelSignalingSession *s = handle->ops->CreateSession(handle, "mrsp:router-user@media", &router, nullptr);
    ASSERT_NE(s, nullptr);
    MediaHeard heard;
    ASSERT_TRUE(s->ops->Initiate(s, heard.session()));
    // The events come from the router's loop, so they are polled. The member is created only after
    // the session has been accepted, since it talks through that session.
    ASSERT_TRUE(zeltest::WaitUntil([&] { return heard.Has("accepted"); }));
    auto *member = static_cast<ZelCncpClientMember *>(
        handle->ops->CreateConferenceMember(handle, s, nullptr, nullptr, const_cast<char *>("room"), nullptr));
    ASSERT_NE(member, nullptr);
    ASSERT_TRUE(ZelCncpClientMemberJoin(member, &heard.member));
    std::string join;
    // The router records other messages too, so the lines are read until the join turns up. An
    // empty line ends the loop, so a join that never arrives becomes a failed check and not an
    // endless wait.
    do {
        join = bed.Read("RECV");
    } while (!join.empty() && join.find("\"kind\": \"cJoin\"") == std::string::npos);
    EXPECT_FALSE(join.empty());
    EXPECT_TRUE(zeltest::WaitUntil([&] { return heard.Has("joined 0"); }));
    // The member is ended before the session it was created on. Both were given listeners inside
    // the local object heard, so both must be finished before the test leaves.
    ZelCncpClientMemberTerminate(member);
    ZelCncpClientMemberRelease(member);
    s->ops->Stop(s);
    ZelSignalingSessionRelease(s);

    // The session's logging out stops and forgets the connector.
    ZelPortalServiceLoggedOut_(ZelPortalServiceGetSession_(service), 0, service);
    // The service drops its connector here, so the next request for a session is refused just as
    // it was before the first start.
    EXPECT_EQ(service->mrspConnector, nullptr);
    EXPECT_EQ(handle->ops->CreateSession(handle, "mrsp:router-user@media", &router, nullptr), nullptr);
    ZelUriDestruct(&local);
    ZelUriDestruct(&router);
    ZelPortalServiceStop(service);
    ZelSignalingServiceRelease(handle);
}

} // namespace portalservice
