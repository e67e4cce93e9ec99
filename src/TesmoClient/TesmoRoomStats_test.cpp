// A room's statistics beyond its own figures: one transport record per media connection in use,
// its addresses hashed when the log hides them, and the "client_stats" report every 10 s while
// media is enabled, as JSON that a real parser reads, carrying the room's own user only.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "TesmoClient/Internal/TesmoRoomEntered_test.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVirtualClock.h"

namespace tesmo_room_stats_test {

// One entry of the client room's media connection statistics.
struct Entry {
    ZelUint32 id;
    ZelUint32 component;
    ZelMediaType media;
    bool valid;
    const char *internalLocal, *internalRemote, *externalLocal, *externalRemote;
    ZelNetworkInterfaceType interfaceType;
    const char *interfaceName;
};

class Entries {
public:
    explicit Entries(std::initializer_list<Entry> entries)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelVector_ZelMediaConnectionTransportInfoConstruct(&list_, a);
        for (const Entry &e : entries) {
            ZelMediaConnectionTransportInfo info;
            EXPECT_NE(ZelMediaConnectionTransportInfoConstructEmpty(&info, e.id, e.component, e.media, false, a), nullptr);
            info.valid = e.valid;
            ZelStringAssignCStr(&info.internalLocalAddressText, e.internalLocal);
            ZelStringAssignCStr(&info.internalRemoteAddressText, e.internalRemote);
            ZelStringAssignCStr(&info.externalLocalAddressText, e.externalLocal);
            ZelStringAssignCStr(&info.externalRemoteAddressText, e.externalRemote);
            info.interfaceType = e.interfaceType;
            ZelStringAssignCStr(&info.interfaceName, e.interfaceName);
            ZelStringAssignCStr(&info.transportName, "UDP");
            ZelStringAssignCStr(&info.transportProtocolName, "Udp");
            EXPECT_TRUE(ZelVector_ZelMediaConnectionTransportInfoPushBack(&list_, &info));
            ZelMediaConnectionTransportInfoDestruct(&info);
        }
    }
    ~Entries() { ZelVector_ZelMediaConnectionTransportInfoDestruct(&list_); }
    const ZelVector_ZelMediaConnectionTransportInfo *get() const { return &list_; }

private:
    ZelVector_ZelMediaConnectionTransportInfo list_;
};

std::string S(const ZelString &s) { return ZelStringCStr(&s); }

// Valid entries only, RTP and RTCP named, the media's text, the addresses in their order (an
// empty one stays empty), the interface as its type's text.
TEST(TesmoRoomTransportStats, EachValidConnectionEntryBecomesOneRecord)
{
    // The library up: the log and its hashing key; the clear texts first (hashing off), then as
    // the library runs by default (hashing on).
    ASSERT_TRUE(TesmoEndpointInitialize());
    ZelLogSetHashStrings(0);
    const Entries entries{
        {1, ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_Rtp, ZEL_MEDIATYPE_Audio, true, "10.0.0.2:5000", "192.0.2.7:6000", "203.0.113.4:5000",
         "198.51.100.9:6000", ZEL_NETWORKINTERFACETYPE_WiredEthernet, "eth0"},
        {1, ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_Rtcp, ZEL_MEDIATYPE_Audio, false, "", "", "", "", ZEL_NETWORKINTERFACETYPE_NotApplicable, ""},
        {2, ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_Rtcp, ZEL_MEDIATYPE_Video, true, "10.0.0.2:5001", "", "", "198.51.100.9:6001",
         ZEL_NETWORKINTERFACETYPE_NotApplicable, ""},
    };
    ZelVector_TesmoMediaConnectionTransportInfo out;
    ZelVector_TesmoMediaConnectionTransportInfoConstruct(&out, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoRoomAppendTransportInfo_(entries.get(), &out));
    ASSERT_EQ(ZelVector_TesmoMediaConnectionTransportInfoSize(&out), 2u);
    const TesmoMediaConnectionTransportInfo &rtp = out.begin[0], &rtcp = out.begin[1];
    EXPECT_EQ(rtp.connectionId, 1u);
    EXPECT_EQ(S(rtp.componentType), "RTP");
    EXPECT_EQ(S(rtp.connectionType), "audio");
    EXPECT_EQ(S(rtp.internalLocalAddr), "10.0.0.2:5000");
    EXPECT_EQ(S(rtp.internalRemoteAddr), "192.0.2.7:6000");
    EXPECT_EQ(S(rtp.externalLocalAddr), "203.0.113.4:5000");
    EXPECT_EQ(S(rtp.externalRemoteAddr), "198.51.100.9:6000");
    EXPECT_EQ(S(rtp.interfaceName), "eth0");
    EXPECT_EQ(S(rtp.interfaceType), ZelNetworkInterfaceTypeGetString(ZEL_NETWORKINTERFACETYPE_WiredEthernet));
    EXPECT_EQ(S(rtp.addressType), "UDP");
    EXPECT_EQ(S(rtp.transportPlugIn), "Udp");
    EXPECT_EQ(rtcp.connectionId, 2u);
    EXPECT_EQ(S(rtcp.componentType), "RTCP");
    EXPECT_EQ(S(rtcp.connectionType), "video");
    EXPECT_EQ(S(rtcp.internalRemoteAddr), "");
    EXPECT_EQ(S(rtcp.externalLocalAddr), "");
    EXPECT_EQ(S(rtcp.interfaceName), "");
    ZelVector_TesmoMediaConnectionTransportInfoDestruct(&out);

    // With the log hiding names, every address that is there is its 40-digit keyed hash.
    ZelLogSetHashStrings(1);
    ZelVector_TesmoMediaConnectionTransportInfoConstruct(&out, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoRoomAppendTransportInfo_(entries.get(), &out));
    const std::regex hash("[0-9a-f]{40}");
    const TesmoMediaConnectionTransportInfo &hidden = out.begin[0];
    for (const ZelString *a : {&hidden.internalLocalAddr, &hidden.internalRemoteAddr, &hidden.externalLocalAddr, &hidden.externalRemoteAddr})
        EXPECT_TRUE(std::regex_match(S(*a), hash)) << S(*a);
    EXPECT_NE(S(hidden.internalLocalAddr), S(hidden.externalRemoteAddr));
    EXPECT_EQ(S(out.begin[1].internalRemoteAddr), "") << "an empty address stays empty";
    ZelVector_TesmoMediaConnectionTransportInfoDestruct(&out);

    // Out of memory at any step: the records before it are kept whole, nothing is left behind.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVector_TesmoMediaConnectionTransportInfo some;
        ZelVector_TesmoMediaConnectionTransportInfoConstruct(&some, ledger);
        if (TesmoRoomAppendTransportInfo_(entries.get(), &some)) EXPECT_EQ(ZelVector_TesmoMediaConnectionTransportInfoSize(&some), 2u);
        for (const TesmoMediaConnectionTransportInfo *t = some.begin; t != some.end; ++t) EXPECT_FALSE(S(t->externalRemoteAddr).empty());
        ZelVector_TesmoMediaConnectionTransportInfoDestruct(&some);
    });
    EXPECT_GT(rounds, 10u);
    TesmoEndpointUninitialize();
}

std::atomic<int> gDrained{0};
void MarkDrained(ZelProperties *) { gDrained.fetch_add(1); }
void OnMediaEnabled(TesmoRoom *) { tesmo_room_entered::Events().Add("media enabled"); }
void OnMediaDisabled(TesmoRoom *, TesmoRoomMediaDisableReason) { tesmo_room_entered::Events().Add("media disabled"); }

class TesmoRoomStatsReport : public tesmo_room_entered::EnteredRoom {
protected:
    void Raise(ZelUserRaisedCallback slot) { reinterpret_cast<void (*)(ZelUser *, ZelRoom *, uintptr_t)>(slot)(clientUser_, client_, clientUser_->userData); }
    void Raise(ZelUserRaisedCallback slot, ZelInt value)
    {
        reinterpret_cast<void (*)(ZelUser *, ZelRoom *, ZelInt, uintptr_t)>(slot)(clientUser_, client_, value, clientUser_->userData);
    }
    // Everything queued on the endpoint's work thread before this has run once it returns.
    void Drain()
    {
        const int before = gDrained.load();
        ZelProperties p;
        ZelPropertiesConstruct(&p, ZelAllocatorGetDefault());
        EXPECT_TRUE(TesmoEndpointExecuteAsync(&endpoint_, MarkDrained, &p));
        ZelPropertiesDestruct(&p);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return gDrained.load() > before; }));
    }
    // The JSON texts logged so far (the report's own record: a message that is one JSON object).
    static std::vector<std::string> Reports(const ZelLogCapture &log)
    {
        std::vector<std::string> out;
        ZelUint level;
        std::string message;
        for (std::size_t i = 0; log.Record(i, &level, &message); ++i)
            if (!message.empty() && message.front() == '{') out.push_back(message);
        return out;
    }
};

// Enabled media sends the report 10 s later and every 10 s after; the JSON parses, and it holds
// the room's own user only, not another user of the same endpoint; once media ends no report
// follows.
TEST_F(TesmoRoomStatsReport, EnabledMediaReportsItsOwnUsersStatisticsEveryTenSeconds)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("jq"), "the jq program (package jq)");
    zeltest::VirtualClock clock;
    auto *set = static_cast<TesmoTransportImpl *>(ZelSharedPtrGet(TesmoTransportGetDefault()));
    const auto step = [&](ZelTime duration) {
        clock.Advance(duration, &set->timerLoop);
        EXPECT_TRUE(clock.Settle(&set->timerLoop));
        Drain();
    };
    // Another user of the same endpoint.
    TesmoUser other;
    ASSERT_NE(TesmoUserConstruct(&other, &endpoint_, nullptr), nullptr);
    ZelLogCapture log;
    r_->state = TESMO_ROOMSTATE_MediaEnabling;
    r_->onMediaEnabled = OnMediaEnabled;
    r_->onMediaDisabled = OnMediaDisabled;
    Raise(clientUser_->callbacks.mediaEnabled);
    EXPECT_EQ(tesmo_room_entered::Events().Take(), std::vector<std::string>{"media enabled"});
    step(10000000000LL - 1);
    EXPECT_TRUE(Reports(log).empty());
    step(1);
    EXPECT_EQ(Reports(log).size(), 1u);
    EXPECT_EQ(log.Count("TesmoUserSendRoomStatistics 0x"), 1u);
    EXPECT_EQ(log.Count("client_stats: no data interface"), 1u);
    // What goes out: JSON a real parser reads, with the room's own user and its room only.
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoRoomBuildStatisticsReport_(r_, &endpoint_, &text));
    const std::string report = ZelStringCStr(&text);
    ZelStringDestruct(&text);
    const auto users = zeltest::RunProgram({"jq", "-r", "[.userStats[].id] | join(\",\")"}, report);
    EXPECT_EQ(users.exitCode, 0) << report;
    EXPECT_EQ(users.out, "alice@example.test\n");
    const auto rooms = zeltest::RunProgram({"jq", "-r", "[.userStats[0].roomStats[].id] | join(\",\")"}, report);
    EXPECT_EQ(rooms.out, "standup@conference.example.test\n");
    step(10000000000LL);
    EXPECT_EQ(Reports(log).size(), 2u);
    Raise(clientUser_->callbacks.mediaDisabled, 0);
    EXPECT_EQ(tesmo_room_entered::Events().Take(), std::vector<std::string>{"media disabled"});
    step(20000000000LL);
    EXPECT_EQ(Reports(log).size(), 2u);
    TesmoUserTerminate(&other);
    ZelSharedPtrDestruct(&other);
}

} // namespace tesmo_room_stats_test
