// The user object: construction on an endpoint and what a failure gives back, its settings, the
// registry of its rooms and calls, and the media connections it builds from the interfaces and
// the endpoint's codec lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "MediaTransport/ZelMedia.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "common/ZelTempDir.h"
#include "cstls/ZelCsTlsPeers.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Runs a user object against a real endpoint and checks the results through public getters, the
// implementation records and captured log text. The fixture makes one endpoint per test, and the
// test bodies construct users on it and destruct them again before that endpoint is let go. Small
// helpers turn the library's vectors and handles into plain counts, addresses and tuples, so that
// a whole list, order included, can be compared in one expectation. Two tests repeat construction
// under an allocator that refuses memory and look for leftovers after each round. The last test
// needs no endpoint, because the ordering it checks works on a bare interface list.
TesmoUserImpl *Impl(const TesmoUser *u) { return static_cast<TesmoUserImpl *>(ZelSharedPtrGet(u)); }

// Counts through the endpoint's own getter, which fills a vector of handles. The vector is
// destructed before the count is returned, so no handle it holds can prolong a user's life past
// this call.
std::size_t LiveUsers(const TesmoEndpoint *e)
{
    ZelVector_TesmoObjectHandle users;
    ZelVector_TesmoObjectHandleConstruct(&users, ZelAllocatorGetDefault());
    TesmoEndpointGetUsers_(e, &users);
    const std::size_t n = ZelVector_TesmoObjectHandleSize(&users);
    ZelVector_TesmoObjectHandleDestruct(&users);
    return n;
}

// A stand-in public object (a room or a call): a shared handle of one int.
void DeleteInt(void *object, ZelAllocator *allocator) { ZelAllocatorDeallocate(allocator, object, sizeof(int)); }
// The returned handle belongs to the caller, who has to destruct it once. The int is never written
// or read: the tests compare its address, which serves as the identity of the room or call.
// DeleteInt has to give back the same size that is allocated here.
ZelSharedPtr MakeObject()
{
    ZelSharedPtr h;
    void *p = ZelAllocatorAllocate(ZelAllocatorGetDefault(), sizeof(int));
    ZelSharedPtrConstruct(&h, p, ZelAllocatorGetDefault(), DeleteInt);
    return h;
}

// Gives each test its own endpoint, so the user counts start from zero and no test sees another's
// users.
class TesmoUserObject : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so no body runs against an
    // endpoint that failed to construct.
    void SetUp() override { ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr); }
    void TearDown() override { ZelSharedPtrDestruct(&endpoint_); }
    TesmoEndpoint endpoint_;
};

TEST_F(TesmoUserObject, AUserIsListedByItsEndpointWithItsClientUserUntilItGoes)
{
    // Has to exist before the user does, or the construction line checked below would be missed.
    // The searched texts stop at 0x, so the checks do not depend on the address digits.
    ZelLogCapture log;
    TesmoUser user;
    ASSERT_NE(TesmoUserConstruct(&user, &endpoint_, nullptr), nullptr);
    EXPECT_TRUE(log.Count("TesmoUserConstruct 0x"));
    EXPECT_EQ(LiveUsers(&endpoint_), 1u);
    // Compares the objects behind the two handles, not the handles, since two handles may share
    // one object.
    EXPECT_EQ(ZelSharedPtrGet(TesmoUserGetEndpoint(&user)), ZelSharedPtrGet(&endpoint_));
    EXPECT_EQ(ZelStringLength(TesmoUserGetId(&user)), 0u);
    EXPECT_TRUE(ZelUserGetLoginFlag(TesmoUserGetClientUser(&user)));
    EXPECT_STREQ(ZelStringCStr(&Impl(&user)->applicationName), "Default App Name v1");
    // Media TLS has both option flags clear, signalling both set.
    EXPECT_TRUE(Impl(&user)->signalingTlsSettings.firstOption && Impl(&user)->signalingTlsSettings.secondOption);
    EXPECT_FALSE(Impl(&user)->mediaTlsSettings.firstOption || Impl(&user)->mediaTlsSettings.secondOption);
    TesmoUserSetUserData(&user, &user);
    EXPECT_EQ(TesmoUserGetUserData(&user), &user);

    // Terminate destroys the client user once; the user itself still goes cleanly afterwards.
    TesmoUserTerminate(&user);
    TesmoUserTerminate(&user);
    EXPECT_FALSE(Impl(&user)->clientUserPresent);
    ZelSharedPtrDestruct(&user);
    EXPECT_TRUE(log.Count("TesmoUserDestruct 0x"));
    EXPECT_EQ(LiveUsers(&endpoint_), 0u);
    // An empty list has its begin and end on the same node. This reads the endpoint's stored list
    // directly, so an entry left behind for a dead user would show here even if the getter behind
    // LiveUsers passed over it.
    EXPECT_EQ(ZelList_TesmoUserHandleBegin(&static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(&endpoint_))->users).node,
              ZelList_TesmoUserHandleEnd(&static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(&endpoint_))->users).node);
}

TEST_F(TesmoUserObject, ConstructionThatFailsAnywhereGivesEverythingBackAndListsNoUser)
{
    // The lambda has to cope with both outcomes: a refused construction returns nullptr and leaves
    // an empty handle, with nothing to destruct, while a successful one hands over a user that
    // must be destructed here. The endpoint is shared by all rounds, so a user left listed by one
    // round would also spoil the count in the next.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoUser user;
        if (TesmoUserConstruct(&user, &endpoint_, ledger) == nullptr) {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&user));
        } else {
            ZelSharedPtrDestruct(&user);
        }
        EXPECT_EQ(LiveUsers(&endpoint_), 0u);
    });
    // Every allocation of the record, the client user, the guards, the maps and the names.
    EXPECT_GT(rounds, 10u);
}

TEST_F(TesmoUserObject, WithoutAnEndpointThereIsNoUser)
{
    TesmoEndpoint none;
    // An empty but constructed handle tests the case of a valid argument with no endpoint in it,
    // which is different from passing a null pointer.
    ZelSharedPtrConstructEmpty(&none);
    TesmoUser user;
    EXPECT_EQ(TesmoUserConstruct(&user, &none, nullptr), nullptr);
    // The output handle is written on failure too, so a caller may test it for emptiness instead
    // of keeping the return value.
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&user));
}

TEST_F(TesmoUserObject, CertificateAuthoritiesReachBothTlsSettingsAndANullTextKeepsWhatWasThere)
{
    TesmoUser user;
    ASSERT_NE(TesmoUserConstruct(&user, &endpoint_, nullptr), nullptr);
    // The lists are files the TLS transport can load (one it cannot is refused where it is given).
    const ZelTempDir dir;
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    ASSERT_TRUE(TesmoUserSetCA(&user, "PEM-1", pki.caPem.c_str(), "further"));
    // The second call passes null for the first and third texts and a new list path. So \"PEM-1\"
    // and \"further\" stay from the first call while the list changes from caPem to wrongPem,
    // which shows that each argument is kept or replaced on its own.
    ASSERT_TRUE(TesmoUserSetCA(&user, nullptr, pki.wrongPem.c_str(), nullptr));
    // One TesmoUserSetCA call has to update both records, so the same three values are expected in
    // the signalling and the media settings.
    for (const TesmoTlsSettings *s : {&Impl(&user)->signalingTlsSettings, &Impl(&user)->mediaTlsSettings}) {
        EXPECT_STREQ(ZelStringCStr(TesmoTlsSettingsGetAuthorityText(s)), "PEM-1");
        EXPECT_STREQ(ZelStringCStr(TesmoTlsSettingsGetAuthorityList(s)), pki.wrongPem.c_str());
        EXPECT_STREQ(ZelStringCStr(&s->furtherText), "further");
    }
    ASSERT_TRUE(TesmoUserSetWebProxyAddressCredentials(&user, "proxy:3128", "alice", nullptr));
    EXPECT_STREQ(ZelStringCStr(&Impl(&user)->webProxyAddress), "proxy:3128");
    EXPECT_STREQ(ZelStringCStr(&Impl(&user)->webProxyUserName), "alice");
    EXPECT_STREQ(ZelStringCStr(&Impl(&user)->webProxyPassword), "");
    ZelSharedPtrDestruct(&user);
}

TEST_F(TesmoUserObject, TheRegistryListsOnlyLiveObjectsAndReplacesARoomOfTheSameId)
{
    TesmoUser user;
    ASSERT_NE(TesmoUserConstruct(&user, &endpoint_, nullptr), nullptr);
    ZelString id1, id2;
    ZelStringConstructCStr(&id1, "room-1", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&id2, "room-2", ZelAllocatorGetDefault());
    ZelSharedPtr a = MakeObject(), b = MakeObject(), c = MakeObject(), call = MakeObject();

    // Returns the addresses of the listed rooms. The handle vector is destructed before the lambda
    // returns; a handle left in it could keep a room alive and defeat the later check that a room
    // which is gone is skipped.
    auto rooms = [&] {
        ZelVector_TesmoObjectHandle v;
        ZelVector_TesmoObjectHandleConstruct(&v, ZelAllocatorGetDefault());
        TesmoUserGetRooms(&user, &v);
        std::vector<void *> got;
        for (std::size_t i = 0; i < ZelVector_TesmoObjectHandleSize(&v); ++i) got.push_back(ZelVector_TesmoObjectHandleAt(&v, i)->object);
        ZelVector_TesmoObjectHandleDestruct(&v);
        return got;
    };
    TesmoUserAddRoom_(&user, &a, &id1);
    TesmoUserAddRoom_(&user, &b, &id1); // replaces a
    TesmoUserAddRoom_(&user, &c, &id2);
    auto got = rooms();
    // Both sides are sorted because the test makes no demand on the order in which the registry
    // lists its rooms.
    std::sort(got.begin(), got.end());
    std::vector<void *> want{b.object, c.object};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // Removal needs the id and the object to match. The entry for \"room-1\" now holds b, so
    // removing a under that id leaves two rooms; a replaced room that is taken out late therefore
    // cannot remove its successor.
    TesmoUserRemoveRoom_(&user, &a, &id1); // a different room than the entry's: nothing
    EXPECT_EQ(rooms().size(), 2u);
    TesmoUserRemoveRoom_(&user, &b, &id1);
    EXPECT_EQ(rooms(), std::vector<void *>{c.object});
    // c is destructed without a call to TesmoUserRemoveRoom_. The empty result shows that the
    // registry entry does not keep the room alive.
    ZelSharedPtrDestruct(&c); // gone: skipped
    EXPECT_TRUE(rooms().empty());

    TesmoUserOnCallAdded(&user, &call, &id1);
    ZelVector_TesmoObjectHandle calls;
    ZelVector_TesmoObjectHandleConstruct(&calls, ZelAllocatorGetDefault());
    TesmoUserGetCalls(&user, &calls);
    ASSERT_EQ(ZelVector_TesmoObjectHandleSize(&calls), 1u);
    EXPECT_EQ(ZelVector_TesmoObjectHandleAt(&calls, 0)->object, call.object);
    // Emptied first, so the size read after the removal can come only from the second
    // TesmoUserGetCalls.
    ZelVector_TesmoObjectHandleClear(&calls);
    // Calls are removed by id alone, with no object to match as there is for rooms. The test still
    // holds the call, so the zero below comes from the removal and not from the call having ended.
    TesmoUserRemoveCall_(&user, &id1);
    TesmoUserGetCalls(&user, &calls);
    EXPECT_EQ(ZelVector_TesmoObjectHandleSize(&calls), 0u);
    ZelVector_TesmoObjectHandleDestruct(&calls);

    // c is left out because it was already destructed above; a second destruct would release it
    // twice.
    for (ZelSharedPtr *h : {&a, &b, &call}) ZelSharedPtrDestruct(h);
    ZelStringDestruct(&id1);
    ZelStringDestruct(&id2);
    ZelSharedPtrDestruct(&user);
}

// Interfaces of the given kinds in list order, 10.0.0.<n> for the n-th.
struct Iface {
    ZelNetworkInterfaceType type;
    bool up;
};
ZelVector_ZelNetworkInterface MakeInterfaces(const std::vector<Iface> &rows)
{
    ZelVector_ZelNetworkInterface v;
    ZelVector_ZelNetworkInterfaceConstruct(&v, ZelAllocatorGetDefault());
    int n = 0;
    for (const Iface &row : rows) {
        ++n;
        ZelString name;
        ZelStringConstructCStr(&name, ("if" + std::to_string(n)).c_str(), ZelAllocatorGetDefault());
        ZelSocketAddress sa;
        ZelSocketAddressConstructFromString(&sa, ("10.0.0." + std::to_string(n) + ":0").c_str());
        ZelNetworkInterface x;
        ZelNetworkInterfaceConstruct(&x, &name, row.up, row.type, &sa, nullptr, 0);
        ZelVector_ZelNetworkInterfacePushBack(&v, &x);
        // The local interface and its name end with each round while the vector is read much
        // later, so the vector must hold its own copy of both.
        ZelNetworkInterfaceDestruct(&x);
        ZelStringDestruct(&name);
    }
    return v;
}

std::vector<std::string> Addresses(const ZelComponent *component)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ZelVector_ZelTransportAddressSize(&component->addresses); ++i) {
        const ZelTransportAddress *a = ZelVector_ZelTransportAddressAt(&component->addresses, i);
        ZelString text;
        ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
        ZelSocketAddressAppendToString(ZelTransportAddressGetAddress(a), &text);
        // The transport is recognised by comparing pointers with the default UDP transport.
        // Whatever is not that object is labelled \"tcp\".
        const bool udp = ZelTransportAddressGetTransport(a) == TesmoTransportGetUdpTransport(TesmoTransportGetDefault());
        out.push_back(std::string(udp ? "udp " : "tcp ") + ZelStringCStr(&text));
        ZelStringDestruct(&text);
    }
    return out;
}

using MediaRow = std::tuple<std::string, ZelUint32, ZelUint32, std::size_t>; // name, clock, channels, carried
// Gives one row per payload in offer order. The last column counts the media carried inside the
// payload: {\"RED\", 32000, 1, 2} is a RED payload at 32000 with two media in it, while a plain
// codec has 0.
std::vector<MediaRow> Medias(const ZelConnection *c)
{
    std::vector<MediaRow> out;
    for (std::size_t i = 0; i < ZelVector_ZelPayloadSize(&c->payloads); ++i) {
        const ZelMediaImpl *m = ZelMediaGetImpl(&ZelVector_ZelPayloadAt(&c->payloads, i)->media);
        out.emplace_back(ZelStringCStr(&m->name), m->clockRate, m->channels, ZelVector_ZelMediaSize(&m->associatedMedia));
    }
    return out;
}

TEST_F(TesmoUserObject, MediaConnectionsOfferTheInterfacesByKindOnUdpThenTcpAndTheCodecsInPreferenceOrder)
{
    TesmoUser user;
    ASSERT_NE(TesmoUserConstruct(&user, &endpoint_, nullptr), nullptr);
    // The wired one is down; the loopback and the down one carry no host address.
    ZelVector_ZelNetworkInterface ifs = MakeInterfaces({{ZEL_NETWORKINTERFACETYPE_Unknown, true},
                                                         {ZEL_NETWORKINTERFACETYPE_WiredEthernet, false},
                                                         {ZEL_NETWORKINTERFACETYPE_Cellular, true},
                                                         {ZEL_NETWORKINTERFACETYPE_WiFi, true},
                                                         {ZEL_NETWORKINTERFACETYPE_WiredEthernet, true}});
    // Both settings run on the same user, secure first, so the plain round also shows that no
    // encryption or authentication is carried over from the round before.
    for (bool secure : {true, false}) {
        SCOPED_TRACE(secure ? "secure" : "plain");
        TesmoUserSetSecure_(&user, secure);
        ZelVector_ZelConnection connections;
        ZelVector_ZelConnectionConstruct(&connections, ZelAllocatorGetDefault());
        ASSERT_TRUE(TesmoUserCreateRoomMediaConnections(&user, &ifs, &connections));
        ASSERT_EQ(ZelVector_ZelConnectionSize(&connections), 2u);
        const ZelConnection *video = ZelVector_ZelConnectionAt(&connections, 0);
        const ZelConnection *audio = ZelVector_ZelConnectionAt(&connections, 1);
        EXPECT_EQ(video->id, 1u);
        EXPECT_EQ(video->mediaType, ZEL_MEDIATYPE_Video);
        EXPECT_EQ(audio->id, 2u);
        EXPECT_EQ(audio->mediaType, ZEL_MEDIATYPE_Audio);
        const std::vector<std::string> order{"udp 10.0.0.5:0", "udp 10.0.0.4:0", "udp 10.0.0.3:0", "udp 10.0.0.1:0",
                                             "tcp 10.0.0.5:0", "tcp 10.0.0.4:0", "tcp 10.0.0.3:0", "tcp 10.0.0.1:0"};
        for (const ZelConnection *c : {video, audio}) {
            ASSERT_EQ(ZelVector_ZelComponentSize(&c->components), 2u);
            for (ZelUint32 k = 0; k < 2; ++k) {
                const ZelComponent *component = ZelVector_ZelComponentAt(&c->components, k);
                EXPECT_EQ(component->id, k);
                EXPECT_EQ(Addresses(component), order);
                // These two are fatal assertions because the lines below dereference both
                // pointers. In the plain round both must be null, and the loop moves on before it
                // reads them.
                ASSERT_EQ(component->encryption != nullptr, secure);
                ASSERT_EQ(component->authentication != nullptr, secure);
                if (!secure) continue;
                EXPECT_STREQ(ZelStringCStr(&component->encryption->method), "AES");
                EXPECT_STREQ(ZelStringCStr(&component->encryption->mode), "CM");
                // The lengths are in bits: a 256-bit AES key is 32 bytes, the 160-bit
                // authentication key 20 bytes and the 80-bit tag 10 bytes.
                EXPECT_EQ(component->encryption->keyLength, 256u);
                EXPECT_STREQ(ZelStringCStr(&component->authentication->method), "SHA-1");
                EXPECT_STREQ(ZelStringCStr(&component->authentication->mode), "HMAC");
                EXPECT_EQ(component->authentication->keyLength, 160u);
                EXPECT_EQ(component->authentication->tagLength, 80u);
            }
            EXPECT_TRUE(c->hasExtensionHeaders || ZelVector_ZelExtensionHeaderSize(&c->extensionHeaders) > 0);
        }
        // The comparison is exact, so an added, missing or reordered codec fails it. The video
        // rows all use the 90000 clock and carry no other media.
        EXPECT_EQ(Medias(video), (std::vector<MediaRow>{{"H264-SVC", 90000, 1, 0},
                                                        {"preVP9", 90000, 1, 0},
                                                        {"VP8", 90000, 1, 0},
                                                        {"H264", 90000, 1, 0},
                                                        {"ulpfec", 90000, 1, 0}}));
        // A codec with a redundancy partner is offered once, inside the partner, as primary
        // and redundant copy.
        EXPECT_EQ(Medias(audio), (std::vector<MediaRow>{{"OPUS", 48000, 2, 0},
                                                        {"OPUS", 48000, 1, 0},
                                                        {"RED", 32000, 1, 2},
                                                        {"SPEEX", 32000, 1, 0},
                                                        {"RED", 16000, 1, 2},
                                                        {"SPEEX", 16000, 1, 0},
                                                        {"PCMU", 8000, 1, 0}}));
        ZelVector_ZelConnectionDestruct(&connections);
    }
    // The same two go to the client user, and every codec is in its registry.
    ASSERT_TRUE(TesmoUserSetMediaConnections(&user, &ifs));
    // The registry count checked next goes by codec name and not by offered row: OPUS with two and
    // with one channel is one entry, as are RED and SPEEX at their two clock rates. Four video and
    // four audio names make eight; the ulpfec row offered with video is not among them.
    EXPECT_EQ(ZelVector_ZelConnectionSize(&TesmoUserGetClientUser(&user)->mediaConnections), 2u);
    // H264-SVC, preVP9, VP8, H264, OPUS, SPEEX, RED and PCMU.
    EXPECT_EQ(ZelCodecRegistryGetCount(&TesmoUserGetClientUser(&user)->codecRegistry), 8u);
    ZelVector_ZelNetworkInterfaceDestruct(&ifs);
    ZelSharedPtrDestruct(&user);
}

TEST_F(TesmoUserObject, MediaConnectionsThatRunOutOfMemoryLeaveNothingBehind)
{
    ZelVector_ZelNetworkInterface ifs = MakeInterfaces({{ZEL_NETWORKINTERFACETYPE_WiFi, true}});
    // Records that at least one round got as far as building both connections. Without it the test
    // would also pass if each round failed early.
    bool built = false;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoUser user;
        // A refusal during construction leaves an empty handle, so there is nothing to destruct,
        // and the round ends before the part under test.
        if (TesmoUserConstruct(&user, &endpoint_, ledger) == nullptr) return;
        ZelVector_ZelConnection connections;
        // The vector draws on the same ledger as the user, so its own growth can be refused too.
        ZelVector_ZelConnectionConstruct(&connections, ledger);
        const bool ok = TesmoUserCreateRoomMediaConnections(&user, &ifs, &connections);
        // The result is all or nothing. If memory runs out after the first connection is built,
        // that one has to be taken out again, so a size of 1 is a failure.
        EXPECT_EQ(ZelVector_ZelConnectionSize(&connections), ok ? 2u : 0u);
        built = built || ok;
        ZelVector_ZelConnectionDestruct(&connections);
        ZelSharedPtrDestruct(&user);
    });
    EXPECT_TRUE(built);
    ZelVector_ZelNetworkInterfaceDestruct(&ifs);
}

TEST(TesmoUserMediaInterfaces, UpInterfacesOfTheWiredWifiAndCellularKindsComeFirstAndNoneIsDropped)
{
    ZelVector_ZelNetworkInterface ifs = MakeInterfaces({{ZEL_NETWORKINTERFACETYPE_WiredEthernet, false},
                                                         {ZEL_NETWORKINTERFACETYPE_WiFi, true},
                                                         {ZEL_NETWORKINTERFACETYPE_Cellular, true},
                                                         {ZEL_NETWORKINTERFACETYPE_Loopback, true}});
    // Reorders the vector in place, so the names are read back from the same list.
    ASSERT_TRUE(TesmoUserOrderMediaInterfaces_(&ifs));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ZelVector_ZelNetworkInterfaceSize(&ifs); ++i)
        names.push_back(ZelStringCStr(&ZelVector_ZelNetworkInterfaceAt(&ifs, i)->name));
    // if2 (WiFi) and if3 (cellular) are up and of a preferred kind, so they move to the front. if1
    // is wired but down and if4 is up but loopback, so both go behind, in their input order. The
    // down interface stays in the list here, whereas the media connections give it no address.
    EXPECT_EQ(names, (std::vector<std::string>{"if2", "if3", "if1", "if4"}));
    ZelVector_ZelNetworkInterfaceDestruct(&ifs);
}

} // namespace
