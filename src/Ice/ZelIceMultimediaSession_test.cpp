// The multimedia session: credentials from the base64 alphabet, the STUN server's addresses, the
// stream table with its null slots, and timer A serving the streams that want it in turn, one
// step per 20 ms, on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace {

constexpr ZelTime kSessionMs = 1000000;
constexpr char kSessionAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool FromAlphabet(const ZelString *s)
{
    for (ZelUint i = 0; i < ZelStringLength(s); ++i) {
        if (std::strchr(kSessionAlphabet, ZelStringCStr(s)[i]) == nullptr) return false;
    }
    return true;
}

class IceSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelIceInitialize());
        ASSERT_NE(ZelTimerManagerConstruct(&tm, 8, 1, ledger), nullptr);
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ZelVector_ZelTransportAddressConstruct(&interfaces, ledger);
        ZelTransportAddress a;
        const std::string text = "127.0.0.1:0";
        ASSERT_EQ(ZelTransportAddressConstructFromString(&a, fake.transport(), text.c_str(), text.size()), &a);
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&interfaces, &a));
        ZelTransportAddressDestruct(&a);
    }
    void TearDown() override
    {
        ZelVector_ZelTransportAddressDestruct(&interfaces);
        ZelTimerManagerDestruct(&tm);
        ZelIceUninitialize();
    }
    ZelLedgerAllocator ledger;
    zeltest::VirtualClock clock;
    ZelTimerManager tm{};
    ZelFakeTransport fake;
    ZelVector_ZelTransportAddress interfaces{};
};

TEST_F(IceSessionTest, CredentialsAreBase64TextsAndRenewOnlyWhenCurrent)
{
    ZelIceMultimediaSession s;
    ASSERT_EQ(ZelIceMultimediaSessionConstruct(&s, &tm, ledger), &s);
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(&s);
    EXPECT_EQ(impl->timerAInterval, 20 * kSessionMs);
    EXPECT_EQ(impl->keepaliveInterval, 15000 * kSessionMs);
    EXPECT_EQ(impl->lingerInterval, 1000 * kSessionMs);
    EXPECT_TRUE(impl->nat64Discovery);
    EXPECT_FALSE(impl->addressIndexFirst);
    EXPECT_FALSE(impl->nominateAfterAllChecks);

    // Bits to characters: floor((n - 1) / 6) + 1.
    const std::pair<ZelUint, ZelUint> sizes[] = {{24, 4}, {128, 22}, {1, 1}, {6, 1}, {7, 2}, {48, 8}};
    for (const auto &[bits, chars] : sizes) {
        for (int round = 0; round < 20; ++round) {
            ZelString x;
            ZelStringConstructDefault(&x, ledger);
            ASSERT_NE(ZelIceMultimediaSessionMakeRandomString_(&x, bits), nullptr);
            EXPECT_EQ(ZelStringLength(&x), chars) << bits;
            EXPECT_TRUE(FromAlphabet(&x)) << ZelStringCStr(&x);
            ZelStringDestruct(&x);
        }
    }
    EXPECT_EQ(ZelStringLength(&impl->localUfrag), 4u);
    EXPECT_EQ(ZelStringLength(&impl->localPassword), 22u);

    // GetOfferer before any side was set answers true with a warning.
    {
        ZelLogCapture log("warning@ZelIce");
        EXPECT_TRUE(ZelIceMultimediaSessionGetOfferer(&s));
        EXPECT_EQ(log.Count("GetOfferer called when offerer not set"), 1u);
        ZelIceMultimediaSessionSetOfferer(&s, false);
        EXPECT_FALSE(ZelIceMultimediaSessionGetOfferer(&s));
        EXPECT_EQ(log.Count("GetOfferer called when offerer not set"), 1u);
    }

    ZelString ufrag, password, other;
    ZelStringConstructCopy(&ufrag, &impl->localUfrag);
    ZelStringConstructCopy(&password, &impl->localPassword);
    ZelStringConstructCStr(&other, "abcd", ledger);
    const ZelUint64 tieBreaker = impl->tieBreaker;
    // Not the current credentials: nothing changes.
    EXPECT_TRUE(ZelIceMultimediaSessionRenewCredentialsIfCurrent(&s, &other, &password));
    EXPECT_TRUE(ZelStringEqual(&impl->localUfrag, &ufrag));
    EXPECT_TRUE(impl->offererSet);
    // The current ones: new texts, a new tie-breaker, and the offerer unset.
    EXPECT_TRUE(ZelIceMultimediaSessionRenewCredentialsIfCurrent(&s, &ufrag, &password));
    EXPECT_FALSE(ZelStringEqual(&impl->localPassword, &password));
    EXPECT_NE(impl->tieBreaker, tieBreaker);
    EXPECT_FALSE(impl->offererSet);
    EXPECT_EQ(ZelStringLength(&impl->localUfrag), 4u);
    EXPECT_TRUE(FromAlphabet(&impl->localUfrag) && FromAlphabet(&impl->localPassword));

    // A refused allocation leaves the credentials as they were.
    ZelStringAssign(&ufrag, &impl->localUfrag);
    ledger.refuseAll();
    EXPECT_FALSE(ZelIceMultimediaSessionRegenerateCredentials(&s));
    ledger.refuseNone();
    EXPECT_TRUE(ZelStringEqual(&impl->localUfrag, &ufrag));
    ZelStringDestruct(&other);
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
    ZelIceMultimediaSessionDestruct(&s);
}

TEST_F(IceSessionTest, StunServerAddressesByFamily)
{
    ZelIceMultimediaSession s;
    ASSERT_EQ(ZelIceMultimediaSessionConstruct(&s, &tm, ledger), &s);
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(&s);
    struct Row {
        const char *name;
        ZelUint16 port;
        const char *v4; // nullptr: none
        const char *v6;
    } rows[] = {
        {"127.0.0.1", 0, "127.0.0.1:3478", nullptr},
        {"::1", 3479, nullptr, "[::1]:3479"},
        {"127.0.0.2", 19302, "127.0.0.2:19302", nullptr},
    };
    for (const Row &r : rows) {
        ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&s, r.name, r.port)) << r.name;
        EXPECT_TRUE(impl->haveStunServer);
        char text[64];
        if (r.v4 == nullptr) {
            EXPECT_EQ(impl->stunServerV4, nullptr) << r.name;
        } else {
            ASSERT_NE(impl->stunServerV4, nullptr) << r.name;
            ZelSocketAddressAsStr(impl->stunServerV4, text, sizeof text);
            EXPECT_STREQ(text, r.v4);
        }
        if (r.v6 == nullptr) {
            EXPECT_EQ(impl->stunServerV6, nullptr) << r.name;
        } else {
            ASSERT_NE(impl->stunServerV6, nullptr) << r.name;
            ZelSocketAddressAsStr(impl->stunServerV6, text, sizeof text);
            EXPECT_STREQ(text, r.v6);
        }
    }

    // A stream instance copies the addresses of its time; an IPv6-only server gives no IPv4 one.
    ZelIceMediaStream stream;
    ASSERT_EQ(ZelIceMediaStreamConstruct(&stream, 2, &s, &interfaces, nullptr, nullptr, nullptr, nullptr, ledger), &stream);
    auto *instance = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&stream.activeInstance));
    EXPECT_TRUE(instance->haveV4StunServer);
    EXPECT_FALSE(instance->haveV6StunServer);
    ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&s, "::1", 0));
    ASSERT_TRUE(ZelIceMediaStreamReset(&stream));
    instance = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&stream.activeInstance));
    EXPECT_FALSE(instance->haveV4StunServer);
    EXPECT_TRUE(instance->haveV6StunServer);
    EXPECT_EQ(instance->stunServerV6.port, 3478);
    ZelIceMediaStreamDestruct(&stream);

    // A null name clears the server and succeeds.
    EXPECT_TRUE(ZelIceMultimediaSessionSetStunServer(&s, nullptr, 0));
    EXPECT_FALSE(impl->haveStunServer);
    EXPECT_EQ(impl->stunServerV4, nullptr);
    EXPECT_EQ(impl->stunServerV6, nullptr);
    ZelIceMultimediaSessionDestruct(&s);
}

struct Tick {
    ZelIceMediaStream *stream;
    bool gathering;
    ZelTime at;
};

struct Ticks {
    zeltest::VirtualClock *clock;
    std::vector<Tick> seen;
    // What the observer changes when a tick reaches a stream: it stops wanting after `left` ticks.
    std::vector<std::pair<ZelIceMediaStream *, int>> left;
    ZelIceMultimediaSession *session;
};

void Observe(void *data, ZelIceMediaStream *stream, ZelBool gathering)
{
    auto *t = static_cast<Ticks *>(data);
    t->seen.push_back({stream, gathering != 0, t->clock->Now()});
    for (auto &[s, n] : t->left) {
        if (s == stream && --n == 0) {
            if (gathering) {
                ZelIceMultimediaSessionSetWantAddressGatheringTimer(t->session, stream, false);
            } else {
                ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(t->session, stream, false);
            }
        }
    }
}

TEST_F(IceSessionTest, TimerAServesWantingStreamsInTurnOnePer20Ms)
{
    ZelIceMultimediaSession s;
    ASSERT_EQ(ZelIceMultimediaSessionConstruct(&s, &tm, ledger), &s);
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(&s);
    ZelIceMediaStream a, gone, b;
    for (ZelIceMediaStream *st : {&a, &gone, &b}) {
        ASSERT_EQ(ZelIceMediaStreamConstruct(st, 2, &s, &interfaces, nullptr, nullptr, nullptr, nullptr, ledger), st);
    }
    // A removed stream leaves a null slot; the others keep their indexes.
    ZelIceMediaStreamDestruct(&gone);
    EXPECT_EQ(a.streamIdx, 0u);
    EXPECT_EQ(b.streamIdx, 2u);
    EXPECT_EQ(impl->streamCount, 2u);
    ASSERT_EQ(ZelVector_ZelIceMediaStreamPtrSize(&impl->mediaStreams), 3u);
    EXPECT_EQ(*ZelVector_ZelIceMediaStreamPtrAt(&impl->mediaStreams, 1), nullptr);

    Ticks ticks{&clock, {}, {{&a, 2}, {&b, 3}}, &s};
    ZelIceMultimediaSessionSetStepObserver_(&s, Observe, &ticks);
    const ZelTime start = clock.Now();
    // a wants gathering and checking and gets gathering steps until it stops wanting them after
    // two; b stops wanting checking after three steps.
    ZelIceMultimediaSessionSetWantAddressGatheringTimer(&s, &a, true);
    ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&s, &a, true);
    ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&s, &b, true);
    ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&s, &b, true); // no change
    EXPECT_EQ(impl->streamTimerACount, 2u);
    clock.RunFor(&tm, 150 * kSessionMs);

    struct Want {
        ZelIceMediaStream *stream;
        bool gathering;
    } expected[] = {{&a, true}, {&b, false}, {&a, true}, {&b, false}, {&a, false}, {&b, false}, {&a, false}};
    ASSERT_GE(ticks.seen.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(ticks.seen[i].stream, expected[i].stream) << i;
        EXPECT_EQ(ticks.seen[i].gathering, expected[i].gathering) << i;
        EXPECT_EQ(ticks.seen[i].at - start, ZelTime(i + 1) * 20 * kSessionMs) << i;
    }
    EXPECT_EQ(ticks.seen.size(), 7u); // 150 ms: ticks at 20, 40, ... 140
    EXPECT_EQ(impl->streamTimerACount, 1u);

    // The last stream stops wanting: the timer stops and no tick follows.
    ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&s, &a, false);
    EXPECT_EQ(impl->streamTimerACount, 0u);
    EXPECT_FALSE(ZelTimerPending(&impl->timerA));
    clock.RunFor(&tm, 100 * kSessionMs);
    EXPECT_EQ(ticks.seen.size(), 7u);

    // Wanting again restarts it; destroying the stream stops it.
    ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&s, &b, true);
    clock.RunFor(&tm, 20 * kSessionMs);
    EXPECT_EQ(ticks.seen.size(), 8u);
    EXPECT_EQ(ticks.seen.back().stream, &b);
    ZelIceMediaStreamDestruct(&b);
    EXPECT_EQ(impl->streamTimerACount, 0u);
    EXPECT_FALSE(ZelTimerPending(&impl->timerA));
    ZelIceMediaStreamDestruct(&a);
    ZelIceMultimediaSessionDestruct(&s);
}

TEST_F(IceSessionTest, ConstructionFailsCleanlyAtEveryAllocation)
{
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelIceMultimediaSession s;
        if (ZelIceMultimediaSessionConstruct(&s, &tm, l) == nullptr) {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&s));
            return;
        }
        ZelIceMediaStream st;
        if (ZelIceMediaStreamConstruct(&st, 2, &s, &interfaces, nullptr, nullptr, nullptr, nullptr, l) != nullptr) {
            EXPECT_EQ(ZelIceMultimediaSessionGetImpl(&s)->streamCount, 1u);
            if (ZelIceMediaStreamReset(&st)) {
                EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&st), 2u);
            }
            ZelIceMediaStreamDestruct(&st);
        }
        ZelIceMultimediaSessionDestruct(&s);
    });
    EXPECT_GT(rounds, 8u);
}

} // namespace
