// The media session over plain sockets on loopback: its shapers and defaults, construction and
// connection creation under refused allocations, a STUN server name the ICE session refuses, and
// what the far end's list of connections does to the session's connections.
#include "Client/ZelClientMediaSession.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelUser_test.h"
#include "Transport/ZelHostInternal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelMediaConnectionTestKit.h"
#include "common/ZelNetworkInterfaceTest.h"

namespace clientmediasession_test {

using zeltest::MediaSessionOwner;

// The session lives inline as plain storage, so made is what tells a constructed session from raw
// memory. A test that destructs the session itself must clear made, or TearDown would destruct it
// a second time.
class ClientMediaSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zeltest::InitializeClientOnce(); }
    void SetUp() override
    {
        bed = std::make_unique<zeltest::MediaConnectionBed>();
        ASSERT_TRUE(bed->ok());
    }
    void TearDown() override
    {
        // The session goes before the bed: it was constructed with the bed's timer manager, which
        // therefore has to outlive it.
        if (made) ZelClientMediaSessionDestruct(&session);
        bed.reset();
    }
    // Constructs the fixture's session in place. A refused construction returns null and leaves
    // made false, so TearDown does not touch the storage. The heap can be replaced, so that a test
    // can hand in an allocator of its own; calling this twice in one test needs a destruct in
    // between.
    ZelClientMediaSession *Make(ZelBool useIce, const char *stun = nullptr, ZelAllocator *heap = ZelAllocatorGetDefault())
    {
        ZelClientMediaSession *m = ZelClientMediaSessionConstruct(&session, "localParticipantId", "localDisplayName", useIce, stun, nullptr,
                                                                  nullptr, bed->timerManager(), true, nullptr, 0, heap, nullptr);
        made = m != nullptr;
        // The owner's callbacks go in before any connection exists, so that even a gathering which
        // ends inside the gather call is counted.
        if (made) owner.Install(&session);
        return m;
    }
    // Three connections on loopback sockets, gathered (at once).
    void MakeThreeGathered()
    {
        // Without ICE there is no server to wait for, which is why the gathering count can be
        // checked straight after the gather call, with no waiting.
        ASSERT_NE(Make(false), nullptr);
        ZelVector_ZelConnection lines;
        ASSERT_TRUE(zeltest::DescribeLines(&lines, *bed, zeltest::ThreeLines(), "127.0.0.1:0"));
        ASSERT_TRUE(ZelClientMediaSessionCreateConnections(&session, &lines));
        // The session works on after this list is gone, so the list is given back as soon as the
        // connections are created.
        ZelVector_ZelConnectionDestruct(&lines);
        ASSERT_TRUE(ZelClientMediaSessionGatherAddresses(&session));
        ASSERT_EQ(owner.gathered.Get(), 1); // before the return: nothing was pending
        EXPECT_FALSE(session.icePendingState.startupPending);
    }
    // The session's own descriptions, keeping those whose ids are listed.
    void Remote(ZelVector_ZelConnection *out, const std::vector<ZelUint32> &ids)
    {
        ZelVector_ZelConnection all;
        ZelVector_ZelConnectionConstruct(&all, bed->heap());
        ASSERT_TRUE(ZelClientMediaSessionGetConnections(&session, &all));
        ZelVector_ZelConnectionConstruct(out, bed->heap());
        // The ids drive the outer loop, so the list follows their order and not the session's: {2,
        // 1} yields connection 2 and then 1. An id the session does not have adds nothing.
        for (ZelUint32 id : ids)
            for (const ZelConnection *c = all.begin; c != all.end; ++c)
                if (c->id == id) ASSERT_TRUE(ZelVector_ZelConnectionPushBack(out, c));
        ZelVector_ZelConnectionDestruct(&all);
    }

    // A pointer, so that TearDown can end the bed at a chosen moment, after the session.
    std::unique_ptr<zeltest::MediaConnectionBed> bed;
    ZelClientMediaSession session;
    MediaSessionOwner owner;
    bool made = false;
};

TEST_F(ClientMediaSession, ConstructionNamesTheVideoShapersAndSetsTheOfferer)
{
    ASSERT_NE(Make(true), nullptr);
    EXPECT_STREQ(session.rateShapers.categories[ZEL_CLIENTMEDIASESSION_CategoryInteractiveVideo].shaper.name, "Int-Video");
    EXPECT_STREQ(session.rateShapers.categories[ZEL_CLIENTMEDIASESSION_CategoryNoninteractiveVideo].shaper.name, "Non-int Video");
    EXPECT_EQ(session.rateShaperParams[0].capacity, 0u); // audio is not shaped
    EXPECT_EQ(session.rateShaperParams[1].capacity, 2000u);
    EXPECT_EQ(session.rateShaperParams[2].thinDelay, 10000u);
    // The offerer role is read from the ICE implementation itself, as the session was made with
    // ICE and no gathering or connecting has happened yet that could have set it.
    const ZelIceMultimediaSessionImpl *ice = ZelIceMultimediaSessionGetImpl(&session.iceSession);
    EXPECT_TRUE(ice->offerer);
    EXPECT_TRUE(ice->offererSet);
    EXPECT_EQ(ZelClientMediaSessionGetMaxSendBandwidth(&session), 100000000u);
    EXPECT_EQ(ZelClientMediaSessionGetRemoteMaxBandwidth(&session), 100000000u);
    EXPECT_EQ(session.minRtpReceiveBufferSize, 65536u);
    EXPECT_STREQ(ZelStringCStr(&session.participantId), "localParticipantId");
    // Each session keeps its own shaper settings.
    ZelClientMediaSession other;
    ASSERT_NE(ZelClientMediaSessionConstruct(&other, "b", "b", false, nullptr, nullptr, nullptr, bed->timerManager(), true, nullptr, 0,
                                             ZelAllocatorGetDefault(), nullptr),
              nullptr);
    // Addresses are compared because the values cannot tell: both sessions hold a capacity of
    // 2000, so equal numbers would also come from one table shared by the two.
    EXPECT_NE(&other.rateShaperParams[1], &session.rateShaperParams[1]);
    EXPECT_EQ(other.rateShaperParams[1].capacity, 2000u);
    // TearDown knows the fixture's own session alone, so this one is destructed here.
    ZelClientMediaSessionDestruct(&other);
}

TEST_F(ClientMediaSession, RefusedAllocationsGiveEverythingBackAndLeaveNoConnection)
{
    for (const bool useIce : {false, true}) {
        SCOPED_TRACE(useIce ? "ICE" : "sockets");
        int created = 0;
        // The body runs once per round with the ledger as the session's allocator, and has to cope
        // with a refusal at whichever step it falls. It therefore uses plain ifs and early
        // returns: a failed step is an expected outcome here, not a test failure.
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelClientMediaSession m;
            // A construction that returned null has cleaned up after itself, so the round ends
            // without a destruct.
            if (ZelClientMediaSessionConstruct(&m, "p", "d", useIce, nullptr, nullptr, nullptr, bed->timerManager(), true, nullptr, 0,
                                               ledger, nullptr) == nullptr)
                return;
            ZelVector_ZelConnection lines;
            if (zeltest::DescribeLines(&lines, *bed, zeltest::ThreeLines(), "127.0.0.1:0")) {
                // Creation is all or nothing: success means all three connections, and a refusal
                // partway, say at the third, must also take back the first two.
                if (ZelClientMediaSessionCreateConnections(&m, &lines)) {
                    ++created;
                    EXPECT_EQ(ZelVector_ZelClientMediaConnectionDescriptionSize(&m.connections), 3u);
                } else {
                    EXPECT_TRUE(ZelVector_ZelClientMediaConnectionDescriptionEmpty(&m.connections));
                }
            }
            // Runs on both paths, also when describing the lines failed, and so does the session's
            // destruct after it; a session whose connections were refused is still a constructed
            // one.
            ZelVector_ZelConnectionDestruct(&lines);
            ZelClientMediaSessionDestruct(&m);
        });
        // Both bounds keep the test from passing emptily. Few rounds would mean that hardly any
        // allocation went through the ledger, and no created session would mean that the branch
        // expecting three connections was not reached.
        EXPECT_GE(rounds, 20u);
        EXPECT_GE(created, 1);
    }
}

// Has the signature of getaddrinfo and reports an unknown name without writing a result, so the
// matching free function has nothing to release.
int RefusingLookup(const char *, const char *, const struct addrinfo *, struct addrinfo **) { return EAI_NONAME; }
void NoFree(struct addrinfo *) {}

TEST_F(ClientMediaSession, AStunServerNameTheIceSessionRefusesFailsConstruction)
{
    // The lookup is set for the process and not for one session, so it is put back right after the
    // construction, ahead of the log check; left in place, it would refuse names in later tests
    // too.
    ZelHostSetLookup_(RefusingLookup, NoFree);
    zeltest::SafeLogCapture log("error@ZelClient");
    ZelLedgerAllocator ledger;
    // Make has left made false here, so TearDown leaves the storage alone.
    EXPECT_EQ(Make(true, "stun.unknown", ledger), nullptr);
    ZelHostSetLookup_(nullptr, nullptr);
    EXPECT_EQ(log.CountExact("Bad stun server name"), 1u);
}

// The STUN server texts a user may set: the host alone takes the STUN default port (0 here).
TEST(ClientMediaSessionStunServer, TextsSplitIntoHostAndPortOrAreRefused)
{
    // host and port are compared for accepted texts alone; in the refused rows they are fillers. A
    // port of 0 in an accepted row means that the text gave none, which stays unambiguous because
    // "host:0" is itself refused.
    struct Case {
        const char *text;
        bool ok;
        const char *host;
        ZelUint16 port;
    };
    // The rows sit on the edges of the rules: 65535 is the last port taken and 65536 the first
    // refused, a colon demands a number after it, and brackets must be closed, hold something and
    // be followed by nothing or by a port.
    const Case cases[] = {
        {"stun.example", true, "stun.example", 0},
        {"stun.example:3479", true, "stun.example", 3479},
        {"10.0.0.1:65535", true, "10.0.0.1", 65535},
        {"[::1]:19302", true, "::1", 19302},
        {"[fe80::1]", true, "fe80::1", 0},
        {"2001:db8::1", true, "2001:db8::1", 0}, // a bare IPv6 address is all host
        {"", false, "", 0},
        {":3478", false, "", 0},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:34x8", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},
        {"[]:3478", false, "", 0},
        {"host name", false, "", 0},
        {"host\r\n:3478", false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ZelString host;
        // A value that no row expects, so that a refused text which still wrote a port would show.
        ZelUint16 port = 77;
        ASSERT_EQ(ZelClientMediaSessionSplitStunServer(c.text, &host, &port, ZelAllocatorGetDefault()), c.ok);
        // A refused text leaves no host string to destruct, hence the continue before the
        // comparison and the destruct below.
        if (!c.ok) {
            EXPECT_EQ(port, 77); // untouched
            continue;
        }
        EXPECT_STREQ(ZelStringCStr(&host), c.host);
        EXPECT_EQ(port, c.port);
        ZelStringDestruct(&host);
    }
    // Null outputs are passed on purpose: a text of 256 characters, like a null text, has to be
    // refused before either output is written.
    EXPECT_FALSE(ZelClientMediaSessionSplitStunServer(std::string(256, 'a').c_str(), nullptr, nullptr, ZelAllocatorGetDefault()));
    EXPECT_FALSE(ZelClientMediaSessionSplitStunServer(nullptr, nullptr, nullptr, ZelAllocatorGetDefault()));
}

// The session's ICE asks the server at the port the text gives, or at 3478 without one.
TEST_F(ClientMediaSession, TheStunServersPortReachesTheIceSession)
{
    for (const auto &[text, port] : {std::pair<const char *, int>{"127.0.0.1:3479", 3479}, {"127.0.0.1", 3478}}) {
        SCOPED_TRACE(text);
        ASSERT_NE(Make(true, text), nullptr);
        const ZelIceMultimediaSessionImpl *ice = ZelIceMultimediaSessionGetImpl(&session.iceSession);
        // Must stop the test on null, as the next line reads the port through this pointer.
        ASSERT_NE(ice->stunServerV4, nullptr);
        EXPECT_EQ(ice->stunServerV4->port, port);
        // The next turn constructs into the same storage, so this session has to go first.
        // Clearing made then keeps TearDown from destructing it again; if an assertion above ends
        // the test early, made is still true and TearDown does the work.
        ZelClientMediaSessionDestruct(&session);
        made = false;
    }
}

// One answer of the far end and its effect: named lists the connection ids it sends, in its order,
// left the ids the session holds afterwards, and destinations how often the owner hears a
// set-destination. With named {2, 1}, left is {1, 2}: the session keeps its own order.
struct ConnectCase {
    const char *name;
    std::vector<ZelUint32> named;
    std::vector<ZelUint32> left;
    std::vector<std::string> survivorMedia; // of the first one left
    int destinations;
};

// By its name: GoogleTest would otherwise print the record's bytes, padding included.
void PrintTo(const ConnectCase &c, std::ostream *os) { *os << c.name; }

class ClientMediaSessionConnect : public ClientMediaSession, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ClientMediaSessionConnect, RejectedConnectionsAreDeletedAndALoneSurvivorTakesTheirMedia)
{
    const ConnectCase &c = GetParam();
    MakeThreeGathered();
    ZelVector_ZelConnection remote;
    Remote(&remote, c.named);
    // These handles are taken before the connect and destructed at the very end, because the loop
    // below reads the state of connections that the session no longer lists by then.
    ZelVector_ZelMediaConnection before;
    ZelVector_ZelMediaConnectionConstruct(&before, bed->heap());
    ASSERT_TRUE(ZelClientMediaSessionGetMediaConnections(&session, &before));
    // An empty list is accepted as well: the call returns true and rejects nothing.
    EXPECT_TRUE(ZelClientMediaSessionConnect(&session, &remote, false));
    ZelVector_ZelConnectionDestruct(&remote);
    EXPECT_EQ(zeltest::ConnectionIds(&session), c.left);
    ASSERT_FALSE(session.connections.begin == session.connections.end);
    EXPECT_EQ(zeltest::ReceiveMediaNames(&session.connections.begin->connection), c.survivorMedia);
    // Sockets are ready at once: the owner hears at once, or not at all when nothing connected.
    EXPECT_EQ(owner.destinations.Get(), c.destinations);
    EXPECT_EQ(owner.failures.load(), 0);
    // Expected in each row, the empty list included, although nothing connected there.
    EXPECT_TRUE(ZelTimerPending(&session.reallocationTimer));
    // Connections are matched by their implementation pointer, so a survivor must be the same
    // object as before and not a new one under the old id. A rejected one must have its RTP
    // session stopped: with named {1}, connections 2 and 3 are stopped and 1 still runs.
    for (const ZelMediaConnection *mc = before.begin; mc != before.end; ++mc) {
        bool kept = false;
        for (const ZelClientMediaConnectionDescription *e = session.connections.begin; e != session.connections.end; ++e)
            kept = kept || e->connection.impl == mc->impl;
        EXPECT_EQ(mc->impl->rtpSession.started, kept) << "connection " << mc->impl->connectionId;
    }
    // With an empty list all three connections stay but none gets a destination; otherwise each
    // one left was named and has its destination set.
    for (const ZelClientMediaConnectionDescription *e = session.connections.begin; e != session.connections.end; ++e)
        EXPECT_EQ(e->destinationSet, !c.named.empty()) << "connection " << e->connection.impl->connectionId;
    ZelVector_ZelMediaConnectionDestruct(&before);
}

// In the first row connection 1 is alone, so it adds VP8 and H264 to its own OPUS. In the second,
// connection 3 is rejected too, but two survive, so its H264 is taken by neither and connection 1
// keeps OPUS alone. In the third nothing is rejected and nothing moves.
INSTANTIATE_TEST_SUITE_P(
    RemoteLists, ClientMediaSessionConnect,
    ::testing::Values(ConnectCase{"OnlyAudio", {1}, {1}, {"OPUS", "VP8", "H264"}, 1},
                      ConnectCase{"AudioAndVideo", {2, 1}, {1, 2}, {"OPUS"}, 1},
                      ConnectCase{"Empty", {}, {1, 2, 3}, {"OPUS"}, 0}),
    [](const ::testing::TestParamInfo<ConnectCase> &info) { return std::string(info.param.name); });

// The far end names the audio connection alone and numbers its Opus with a payload type of its
// own choosing, as a standard peer's audio-only offer does: the survivor takes the rejected
// connections' codecs, and in its RTP session each payload type stays the far end's codec.
TEST_F(ClientMediaSession, ALoneSurvivorKeepsTheFarEndsPayloadTypesForTheMediaItFolds)
{
    MakeThreeGathered();
    ZelVector_ZelConnection remote;
    Remote(&remote, {1});
    // A failed assertion inside Remote returns from Remote alone, so the list is checked again
    // here before begin is read.
    ASSERT_FALSE(ZelVector_ZelConnectionEmpty(&remote));
    ZelConnection *far = remote.begin;
    ASSERT_FALSE(ZelVector_ZelPayloadEmpty(&far->payloads));
    // 98: a type the survivor's own numbering of the folded codecs gives to another one.
    ZelVector_ZelPayload payloads;
    ZelVector_ZelPayloadConstruct(&payloads, bed->heap());
    // Borrows the media of the far end's first payload, so it is not destructed itself; the new
    // list is complete before it replaces the one the media comes from.
    const ZelPayload opus = {98, far->payloads.begin->media};
    ASSERT_TRUE(ZelVector_ZelPayloadPushBack(&payloads, &opus));
    ASSERT_TRUE(ZelConnectionSetPayloads(far, &payloads));
    ZelVector_ZelPayloadDestruct(&payloads);
    EXPECT_TRUE(ZelClientMediaSessionConnect(&session, &remote, false));
    ZelVector_ZelConnectionDestruct(&remote);
    EXPECT_EQ(zeltest::ConnectionIds(&session), std::vector<ZelUint32>{1});
    EXPECT_EQ(zeltest::ReceiveMediaNames(&session.connections.begin->connection), (std::vector<std::string>{"OPUS", "VP8", "H264"}));
    ZelMediaConnectionImpl *survivor = session.connections.begin->connection.impl;
    // The map belongs to the connection and is read under its mutex. The name is copied to a
    // string while the lock is held, since the pointer found leads into the map and must not be
    // used after the unlock.
    ZelMutexLock(&survivor->mutex);
    const ZelMedia *at = ZelUnordered_ZelUint__ZelMediaGet(&survivor->localConnection.payloadTypeToMedia, 98);
    // A missing entry becomes a readable text, so the comparison below fails with a message
    // instead of reading through null.
    const std::string name = at != nullptr ? ZelStringCStr(&ZelMediaGetImpl(at)->name) : "(none)";
    ZelMutexUnlock(&survivor->mutex);
    EXPECT_EQ(name, "OPUS");
}

TEST_F(ClientMediaSession, AListTheSessionCannotUseIsRefusedAndChangesNothing)
{
    MakeThreeGathered();
    struct Case {
        const char *name;
        std::vector<ZelUint32> ids; // the session's descriptions under these ids
        bool dropRtcp;
    };
    // Each row has one thing wrong. The description is a valid one of connection 1 in all three:
    // the first relabels it 9, the second lists it twice, and the third takes away a component.
    const Case cases[] = {{"names no connection", {9}, false}, {"names one twice", {1, 1}, false}, {"no RTCP component", {1}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelVector_ZelConnection remote;
        Remote(&remote, {1});
        ZelConnection first;
        // A full copy, because clearing the list destructs the element it was taken from.
        ASSERT_NE(ZelConnectionConstructCopy(&first, remote.begin), nullptr);
        ZelVector_ZelConnectionClear(&remote);
        for (ZelUint32 id : c.ids) {
            // The list keeps copies, so this one can be relabelled for each push and destructed
            // once the list is built.
            first.id = id;
            ASSERT_TRUE(ZelVector_ZelConnectionPushBack(&remote, &first));
        }
        ZelConnectionDestruct(&first);
        if (c.dropRtcp) ZelVector_ZelComponentPopBack(&remote.begin->components);
        // A new capture for each row, so that the count of one refusal line starts from zero each
        // time.
        zeltest::SafeLogCapture log("error@ZelClient");
        EXPECT_FALSE(ZelClientMediaSessionConnect(&session, &remote, false));
        ZelVector_ZelConnectionDestruct(&remote);
        EXPECT_EQ(log.Count("Remote connection descriptions refused"), 1u);
        // The same session serves all rows, so this also sets up the next one: a refusal that
        // dropped or stopped a connection would spoil the rows that follow.
        EXPECT_EQ(zeltest::ConnectionIds(&session), (std::vector<ZelUint32>{1, 2, 3}));
        for (const ZelClientMediaConnectionDescription *e = session.connections.begin; e != session.connections.end; ++e) {
            EXPECT_TRUE(e->connection.impl->rtpSession.started);
            EXPECT_FALSE(e->destinationSet);
        }
    }
    // Checked after the loop, so it covers all the refusals together.
    EXPECT_EQ(owner.destinations.Get(), 0);
}

TEST_F(ClientMediaSession, SourcesFallBackToTheNearestKindOfConnection)
{
    ASSERT_NE(Make(false), nullptr);
    struct Case {
        std::vector<zeltest::MediaLine> lines;
        ZelSourceType type;
        ZelUint32 expected; // 0: none
    };
    // One session runs through all rows, and creating connections replaces the earlier ones: the
    // row without lines finds nothing although the row before it had two. Fallback example: with
    // audio 1 and application 3, interactive video goes to 1, while with video 2 and application
    // 3, interactive audio goes to 2.
    const Case cases[] = {
        {zeltest::ThreeLines(), ZEL_SOURCETYPE_NoninteractiveAudio, 1},
        {{{1, ZEL_MEDIATYPE_Audio, "OPUS"}, {3, ZEL_MEDIATYPE_Application, "H264"}}, ZEL_SOURCETYPE_InteractiveVideo, 1},
        {{{2, ZEL_MEDIATYPE_Video, "VP8"}, {3, ZEL_MEDIATYPE_Application, "H264"}}, ZEL_SOURCETYPE_InteractiveAudio, 2},
        {{{1, ZEL_MEDIATYPE_Audio, "OPUS"}, {2, ZEL_MEDIATYPE_Video, "VP8"}}, ZEL_SOURCETYPE_NoninteractiveVideo, 2},
        {{{1, ZEL_MEDIATYPE_Audio, "OPUS"}, {4, ZEL_MEDIATYPE_Audio, "PCMU"}}, ZEL_SOURCETYPE_InteractiveOther, 4}, // the last audio
        {{}, ZEL_SOURCETYPE_InteractiveAudio, 0},
        {{{3, ZEL_MEDIATYPE_Application, "H264"}}, ZEL_SOURCETYPE_InteractiveAudio, 3}, // the only one
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.type)) + " among " + std::to_string(c.lines.size()));
        ZelVector_ZelConnection lines;
        ASSERT_TRUE(zeltest::DescribeLines(&lines, *bed, c.lines, "127.0.0.1:0"));
        ASSERT_TRUE(ZelClientMediaSessionCreateConnections(&session, &lines));
        ZelVector_ZelConnectionDestruct(&lines);
        // Zeroed because the destruct at the end of the loop also runs for the row in which no
        // connection is found.
        ZelMediaConnection out{};
        // The result comes back twice, as a returned pointer and as a handle in out; both must
        // lead to the same implementation, and the handle is the caller's to destruct.
        ZelMediaConnection *found = ZelClientMediaSessionFindConnectionForSourceType(&session, c.type, &out);
        if (c.expected == 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(out.impl->connectionId, c.expected);
            EXPECT_EQ(found->impl, out.impl);
        }
        ZelMediaConnectionDestruct(&out);
    }
}

} // namespace clientmediasession_test

namespace clientmediasession_test {

// What the owner's resource-manager slots heard, one line per call.
struct RmRecorder {
    std::vector<std::string> lines;
    // The callbacks are lambdas without captures, as plain function pointers demand, so the
    // recorder reaches them through the slot's data pointer.
    static RmRecorder *Of(void *d) { return static_cast<RmRecorder *>(d); }
};

TEST_F(ClientMediaSession, TheResourceManagersFourNotificationsReachTheOwnersSlotsUnchanged)
{
    ASSERT_NE(Make(false), nullptr);
    ZelResourceManager *rm = &session.resourceManager;
    EXPECT_EQ(rm->session, &session);
    EXPECT_EQ(rm->state, ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped);
    EXPECT_TRUE(rm->enabled);
    EXPECT_EQ(rm->parameters.pixelsPerBit, 17u); // the defaults without a block
    EXPECT_EQ(rm->cpuUsage, -1);
    // Empty slots take nothing.
    ZelVideoSourceConfigChange one{}, seven{};
    one.changes = 1;
    seven.changes = 7;
    seven.width = 1280;
    seven.height = 720;
    // These four calls come before any slot is filled, so each relay has to notice an empty slot
    // and return; the null encoder and record must not be read on the way.
    rm->onSourceConfigured(rm, rm->onSourceConfiguredData, 0, &one, nullptr);
    rm->onSourcesChanged(rm, rm->onSourcesChangedData);
    rm->onSinkConfigured(rm, rm->onSinkConfiguredData, nullptr);
    rm->onVideoSinkCountChanged(rm, rm->onVideoSinkCountChangedData, 3);

    // One recorder per slot, so that a relay passing another slot's data would leave its line in
    // the wrong recorder.
    RmRecorder a, b, c, d;
    session.rmEncoderChangeCallback = [](ZelClientMediaSession *m, void *data, void *source, const ZelVideoSourceConfigChange *change,
                                        void *encoder) {
        RmRecorder::Of(data)->lines.push_back("encoder " + std::to_string(m != nullptr) + " " + static_cast<const char *>(source) + " " +
                                              std::to_string(change->width) + "x" + std::to_string(change->height) + " " +
                                              std::to_string(change->changes) + " " + static_cast<const char *>(encoder));
    };
    session.rmEncoderChangeData = &a;
    session.rmUpdateCallback = [](ZelClientMediaSession *m, void *data) { RmRecorder::Of(data)->lines.push_back("update " + std::to_string(m != nullptr)); };
    session.rmUpdateData = &b;
    session.rmSourceConfigCallback = [](ZelClientMediaSession *, void *data, const void *record) {
        RmRecorder::Of(data)->lines.push_back(std::string("config ") + static_cast<const char *>(record));
    };
    session.rmSourceConfigData = &c;
    session.rmValueChangeCallback = [](ZelClientMediaSession *, void *data, ZelInt32 value) {
        RmRecorder::Of(data)->lines.push_back("value " + std::to_string(value));
    };
    session.rmValueChangeData = &d;
    char source[] = "src", encoder[] = "enc", record[] = "sink";
    // The source travels as an integer and arrives as a pointer. The callback reads the text
    // behind it, so the recorded "src" shows that the value came through whole.
    rm->onSourceConfigured(rm, rm->onSourceConfiguredData, reinterpret_cast<uintptr_t>(source), &seven, encoder);
    rm->onSourcesChanged(rm, rm->onSourcesChangedData);
    rm->onSinkConfigured(rm, rm->onSinkConfiguredData, record);
    rm->onVideoSinkCountChanged(rm, rm->onVideoSinkCountChangedData, -1);
    // Exactly one line each: a notification reaches its own slot once and no other. The 1 after
    // the word "encoder" says that the session pointer was not null, and the 7 is the change mask
    // as given.
    EXPECT_EQ(a.lines, (std::vector<std::string>{"encoder 1 src 1280x720 7 enc"}));
    EXPECT_EQ(b.lines, (std::vector<std::string>{"update 1"}));
    EXPECT_EQ(c.lines, (std::vector<std::string>{"config sink"}));
    EXPECT_EQ(d.lines, (std::vector<std::string>{"value -1"}));
}

} // namespace clientmediasession_test

namespace clientmediasession_test {

// The progress reports as the connections' RTP sessions raise them, on three socket connections
// whose gathering and checks the test marks pending: only a completion of a pending gathering
// counts, the owner hears after the last one. The checks' end is heard once, after the last
// check: a failure only when no connection connected (one that connected at once counts), so
// that a call whose video fails goes on over its audio; a later report is not heard again.
TEST_F(ClientMediaSession, ProgressReportsReachTheOwnerOnceAtTheLastCompletionAndAFailureOnlyWhenNoneConnected)
{
    MakeThreeGathered();
    ZelClientMediaSessionIcePendingState *s = &session.icePendingState;
    std::vector<ZelRtpSession *> rtp;
    for (ZelClientMediaConnectionDescription *e = session.connections.begin; e != session.connections.end; ++e) {
        // The gathering already ended in MakeThreeGathered, so each connection is marked pending
        // again by hand; without the mark its completion would not be counted.
        e->connection.impl->gatherPending = true;
        rtp.push_back(&e->connection.impl->rtpSession);
    }
    s->startupPending = true;
    s->numPendingAddrGathering = 3;
    // The owner has already heard the real gathering, so the checks below compare against this
    // count and not against zero.
    const int before = owner.gathered.Get();
    // The third argument says whether the gathering is complete. These reports are progress alone,
    // and must leave the count at 0 even with all connections pending.
    for (ZelRtpSession *r : rtp) ZelClientMediaSessionOnStartupProgress(r, nullptr, false, true);
    EXPECT_EQ(s->numStartupComplete, 0);
    ZelClientMediaSessionOnStartupProgress(rtp[0], nullptr, true, true);
    ZelClientMediaSessionOnStartupProgress(rtp[0], nullptr, true, true); // no longer pending: not counted again
    // Completed without success, and still counted: the session waits for gatherings to end, not
    // to succeed, so the count goes from 1 to 2.
    ZelClientMediaSessionOnStartupProgress(rtp[1], nullptr, true, false);
    EXPECT_EQ(s->numStartupComplete, 2);
    EXPECT_EQ(owner.gathered.Get(), before);
    // The third of three completions. The owner is told during this call, and the counters are
    // back at zero when it returns, ready for another gathering.
    ZelClientMediaSessionOnStartupProgress(rtp[2], nullptr, true, true);
    EXPECT_EQ(owner.gathered.Get(), before + 1);
    EXPECT_FALSE(s->startupPending);
    EXPECT_EQ(s->numStartupComplete, 0);
    EXPECT_EQ(s->numPendingAddrGathering, 0);

    // The owner hears a failure when the number connected is still 0 after the last check. For
    // {false, true} it ends at 1, so no failure; for {false, false} it stays 0. The last row
    // starts at 1 because of the connection that connected at once, so its one failed check is not
    // reported as a failure.
    const struct {
        const char *what;
        int connectedAtOnce;
        std::vector<bool> checks; // of connections 0 and 1, in the order they end
        bool failure;             // what the owner hears after the last
    } kCases[] = {
        {"video fails first, audio connects", 0, {false, true}, false},
        {"audio connects, video fails", 0, {true, false}, false},
        {"both fail", 0, {false, false}, true},
        {"both connect", 0, {true, true}, false},
        {"the one checked fails, another connected at once", 1, {false}, false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        // The row before may have set these flags, and the check on destinationSet below needs
        // them to start out false.
        for (ZelClientMediaConnectionDescription *e = session.connections.begin; e != session.connections.end; ++e) e->destinationSet = false;
        // The RTP session's user data is its connection's implementation, which is where the
        // pending mark sits that lets a report count.
        for (std::size_t n = 0; n < c.checks.size(); ++n) static_cast<ZelMediaConnectionImpl *>(rtp[n]->userData)->connectPending = true;
        s->connectivityPending = true;
        s->numConnectivityConnections = static_cast<ZelInt32>(c.checks.size());
        s->numConnectivityConnected = c.connectedAtOnce;
        // Taken anew in each row, because the owner's counts run on through all of them.
        const int heard = owner.destinations.Get(), failures = owner.failures.load();
        for (std::size_t n = 0; n < c.checks.size(); ++n) {
            EXPECT_EQ(owner.destinations.Get(), heard) << "heard before check " << n << " ended";
            // rtp was filled in the order of the session's connections, so the same index names
            // the report's connection in the check that follows.
            ZelClientMediaSessionOnSetDestinationComplete(rtp[n], 0, c.checks[n]);
            EXPECT_EQ(session.connections.begin[n].destinationSet, c.checks[n]) << "a success finishes its connection";
        }
        EXPECT_EQ(owner.destinations.Get(), heard + 1);
        EXPECT_EQ(owner.failures.load(), failures + (c.failure ? 1 : 0));
        EXPECT_FALSE(s->connectivityPending);
        EXPECT_EQ(s->numConnectivityConnected, 0);
        // A late report of a connection no longer pending is not heard.
        ZelClientMediaSessionOnSetDestinationComplete(rtp[0], 0, false);
        EXPECT_EQ(owner.destinations.Get(), heard + 1);
    }
}

} // namespace clientmediasession_test
