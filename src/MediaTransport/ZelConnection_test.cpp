// Connections: their initial members, components with their SRTP settings and candidate
// addresses, the three payload setters keeping the payload vector and both maps consistent,
// member-by-member copies that share only media descriptions, master keys wiped before their
// storage goes, and every construction, copy, assignment and setter giving back what it took
// when an allocation is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MediaTransport/ZelConnection.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace {

using zeltest::Str;

// Returns the handle by value and the caller owns the one reference it carries, so every media
// made here is given back with ZelMediaDestruct. The clock rate is written through the shared
// description, so handles copied from this one see the same rate.
ZelMedia Media(ZelAllocator *a, ZelMediaType type, const char *name, ZelUint32 clock)
{
    ZelMedia m;
    // EXPECT and not ASSERT, because the fatal GoogleTest macros return without a value and so
    // compile only in functions returning void. The same holds for the other helpers here that
    // return a value.
    EXPECT_NE(ZelMediaConstruct(&m, type, name, a), nullptr);
    ZelMediaGetImpl(&m)->clockRate = clock;
    return m;
}

// (payload type, media name) of every payload, in order.
std::vector<std::pair<ZelUint, std::string>> Payloads(const ZelConnection &c)
{
    std::vector<std::pair<ZelUint, std::string>> out;
    for (const ZelPayload *p = c.payloads.begin; p != c.payloads.end; ++p)
        out.emplace_back(p->payloadType, Str(&ZelMediaGetImpl(&p->media)->name));
    return out;
}

// The media name stored under a payload type, "" when none.
std::string Forward(const ZelConnection &c, ZelUint payloadType)
{
    // The result points into the map's own storage, so the name is read out of it at once. Absence
    // becomes "", which lets a table of expected names state a missing payload type in the same
    // column as the found ones.
    const ZelMedia *m = ZelUnordered_ZelUint__ZelMediaGet(&c.payloadTypeToMedia, payloadType);
    return m != nullptr ? Str(&ZelMediaGetImpl(m)->name) : "";
}

// The payload type stored for a media, -1 when none.
long Backward(const ZelConnection &c, const ZelMedia &m)
{
    // The lookup goes by media equality and not by identity: a separately built "h264" finds the
    // number stored for "H264". The signed result keeps a missing media (-1) apart from payload
    // type 0, which the PCMU cases below use.
    const ZelUint *pt = ZelUnordered_ZelMedia__ZelUintGet(&c.mediaToPayloadType, &m);
    return pt != nullptr ? static_cast<long>(*pt) : -1;
}

// The vector takes its own hold on each media, so the caller destructs the vector and still
// destructs the media it passed in. With an empty list the result is a constructed, empty vector
// that must be destructed like the others.
ZelVector_ZelMedia MediaVector(ZelAllocator *a, std::initializer_list<const ZelMedia *> medias)
{
    ZelVector_ZelMedia v;
    ZelVector_ZelMediaConstruct(&v, a);
    for (const ZelMedia *m : medias) {
        EXPECT_TRUE(ZelVector_ZelMediaPushBack(&v, m));
    }
    return v;
}

ZelVector_ZelPayload PayloadVector(ZelAllocator *a, std::initializer_list<std::pair<ZelUint, const ZelMedia *>> entries)
{
    ZelVector_ZelPayload v;
    ZelVector_ZelPayloadConstruct(&v, a);
    for (const auto &[pt, m] : entries) {
        // This copies the handle's bits and takes no reference, so the local must not be
        // destructed: that would give up the reference belonging to the caller's media. PushBack
        // makes the copy that the vector owns.
        const ZelPayload p = {pt, *m};
        EXPECT_TRUE(ZelVector_ZelPayloadPushBack(&v, &p));
    }
    return v;
}

// A candidate address whose foundation is allocated, so that copies of it allocate too.
bool AddAddress(ZelVector_ZelTransportAddress *v, const char *text, const char *foundation, ZelAllocator *a)
{
    ZelSocketAddress sa;
    // A text that does not parse leaves before the address is constructed, so there is nothing to
    // destruct on this path.
    if (ZelSocketAddressConstructFromString(&sa, text) == nullptr) return false;
    ZelTransportAddress address;
    ZelTransportAddressConstructFromSocketAddress(&address, nullptr, &sa);
    // The foundation is set before the push so that the vector's copy carries it. The result is
    // kept in a variable because the local address has to be destructed whether or not either step
    // worked.
    bool ok = ZelTransportAddressSetFoundation(&address, foundation, a) && ZelVector_ZelTransportAddressPushBack(v, &address);
    ZelTransportAddressDestruct(&address);
    return ok;
}

TEST(ZelConnection, ANewConnection)
{
    ZelLedgerAllocator ledger;
    ZelConnection c;
    ASSERT_NE(ZelConnectionConstruct(&c, 7, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, ledger), nullptr);
    EXPECT_EQ(c.id, 7u);
    EXPECT_EQ(c.mediaType, ZEL_MEDIATYPE_Video);
    EXPECT_EQ(c.profile, ZEL_CONNECTION_PROFILE_AVPF);
    EXPECT_TRUE(c.rtcpMux);
    EXPECT_TRUE(c.useExtensionHeaders);
    // payloadsValid starts clear although the empty vector and the empty maps agree with each
    // other. It records that a payload setter succeeded, not that there is nothing to disagree, as
    // the empty SetMedia call in the next test shows by setting it.
    for (bool flag : {c.optional, c.noBandwidthFeedback, c.hasExtensionHeaders, c.hasFeedbackMessages, c.payloadsValid,
                      c.hasUsername, c.hasPassword})
        EXPECT_FALSE(flag);
    EXPECT_EQ(c.srtp, nullptr);
    EXPECT_EQ(Str(&c.username), "");
    EXPECT_EQ(Str(&c.password), "");
    EXPECT_TRUE(ZelVector_ZelComponentEmpty(&c.components));
    EXPECT_TRUE(ZelVector_ZelPayloadEmpty(&c.payloads));
    EXPECT_TRUE(ZelUnordered_ZelUint__ZelMediaEmpty(&c.payloadTypeToMedia));
    EXPECT_EQ(ZelUnordered_ZelUint__ZelMediaBucketCount(&c.payloadTypeToMedia), 2u);
    EXPECT_EQ(ZelUnordered_ZelMedia__ZelUintBucketCount(&c.mediaToPayloadType), 2u);
    EXPECT_EQ(c.allocator, ledger.get());

    // Only an RTP component: asking for RTCP finds nothing.
    ZelComponent rtp;
    ASSERT_NE(ZelComponentConstruct(&rtp, ZEL_COMPONENT_RTP, nullptr, ledger), nullptr);
    // The vector stores a copy, which is why the local component can be destructed straight after
    // the push while the lookups below still work.
    ASSERT_TRUE(ZelVector_ZelComponentPushBack(&c.components, &rtp));
    ZelComponentDestruct(&rtp);
    // The lookup gives a pointer into the vector's storage and not a copy, hence the comparison
    // with begin. A later push that moves the storage would leave such a pointer dangling.
    EXPECT_EQ(ZelConnectionGetComponent(&c, ZEL_COMPONENT_RTP), c.components.begin);
    EXPECT_EQ(ZelConnectionGetComponent(&c, ZEL_COMPONENT_RTCP), nullptr);
    ZelConnectionDestruct(&c);
}

TEST(ZelConnection, SetMediaNumbersFromOneAndRefusesEqualMedia)
{
    ZelLedgerAllocator ledger;
    ZelMedia h264 = Media(ledger, ZEL_MEDIATYPE_Video, "H264", 90000);
    ZelMedia vp8 = Media(ledger, ZEL_MEDIATYPE_Video, "VP8", 90000);
    ZelMedia fec = Media(ledger, ZEL_MEDIATYPE_Video, "ulpfec", 90000);
    // A separate description that differs from the first one only in the case of its name. It
    // counts as equal, which the backward lookup and the refused list below both depend on.
    ZelMedia sameAsH264 = Media(ledger, ZEL_MEDIATYPE_Video, "h264", 90000);
    ZelConnection c;
    ASSERT_NE(ZelConnectionConstruct(&c, 1, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, ledger), nullptr);

    ZelVector_ZelMedia three = MediaVector(ledger, {&h264, &vp8, &fec});
    ASSERT_TRUE(ZelConnectionSetMedia(&c, &three));
    EXPECT_TRUE(c.payloadsValid);
    using P = std::vector<std::pair<ZelUint, std::string>>;
    EXPECT_EQ(Payloads(c), (P{{1, "H264"}, {2, "VP8"}, {3, "ulpfec"}}));
    EXPECT_EQ(Forward(c, 2), "VP8");
    EXPECT_EQ(Backward(c, sameAsH264), 1);
    // FindKey searches the incoming map by media, so it answers from payloadTypeToMedia alone,
    // whereas Backward reads the other map. Checking both shows that the two directions were
    // filled with the same numbers.
    EXPECT_EQ(ZelUnordered_ZelUint__ZelMediaFindKey(&c.payloadTypeToMedia, &fec), 3u);

    // vp8 would be 1 and h264 would be 2, but the third entry equals the second and the call
    // fails. The three payloads set earlier are not kept either: a refusal ends with the vector
    // and both maps empty, so a caller cannot fall back on the previous state.
    ZelVector_ZelMedia repeated = MediaVector(ledger, {&vp8, &h264, &sameAsH264});
    EXPECT_FALSE(ZelConnectionSetMedia(&c, &repeated));
    EXPECT_FALSE(c.payloadsValid);
    EXPECT_TRUE(ZelVector_ZelPayloadEmpty(&c.payloads));
    EXPECT_TRUE(ZelUnordered_ZelUint__ZelMediaEmpty(&c.payloadTypeToMedia));
    EXPECT_TRUE(ZelUnordered_ZelMedia__ZelUintEmpty(&c.mediaToPayloadType));

    // An empty list is a success and not an error. It also shows that the earlier refusal is not
    // sticky: the next good call sets payloadsValid again.
    ZelVector_ZelMedia none = MediaVector(ledger, {});
    EXPECT_TRUE(ZelConnectionSetMedia(&c, &none));
    EXPECT_TRUE(c.payloadsValid);
    EXPECT_EQ(ZelUnordered_ZelUint__ZelMediaFindKey(&c.payloadTypeToMedia, &fec), ZEL_PAYLOAD_TYPE_NONE);

    for (ZelVector_ZelMedia *v : {&three, &repeated, &none}) ZelVector_ZelMediaDestruct(v);
    ZelConnectionDestruct(&c);
    for (ZelMedia *m : {&h264, &vp8, &fec, &sameAsH264}) ZelMediaDestruct(m);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelConnection, SetPayloadsKeepsEveryEntryAndTheFirstMapping)
{
    ZelLedgerAllocator ledger;
    ZelMedia a = Media(ledger, ZEL_MEDIATYPE_Audio, "OPUS", 48000);
    ZelMedia b = Media(ledger, ZEL_MEDIATYPE_Audio, "PCMU", 8000);
    ZelMedia aEqual = Media(ledger, ZEL_MEDIATYPE_Audio, "opus", 48000);
    using P = std::vector<std::pair<ZelUint, std::string>>;
    struct Case {
        const char *name;
        std::vector<std::pair<ZelUint, const ZelMedia *>> entries;
        P payloads;
        std::vector<std::pair<ZelUint, std::string>> forward; // payload type -> media name ("" absent)
        // Expected result of Backward for each media, -1 meaning that the outgoing map must not
        // hold it.
        std::vector<std::pair<const ZelMedia *, long>> backward;
    };
    // In the first case (96, b) is refused by the incoming map because 96 is taken, and b gets no
    // outgoing number either, so Backward gives -1. In the second case 97 is a new key and enters
    // the incoming map, while the outgoing map already holds an equal media and keeps 96. The
    // vector keeps every entry in both cases.
    const Case cases[] = {
        {"a repeated payload type keeps its first media",
         {{96, &a}, {96, &b}},
         {{96, "OPUS"}, {96, "PCMU"}},
         {{96, "OPUS"}},
         {{&a, 96}, {&b, -1}}},
        {"an equal media keeps its first payload type",
         {{96, &a}, {97, &aEqual}, {0, &b}},
         {{96, "OPUS"}, {97, "opus"}, {0, "PCMU"}},
         {{96, "OPUS"}, {97, "opus"}, {0, "PCMU"}},
         {{&aEqual, 96}, {&b, 0}}},
        {"nothing", {}, {}, {{96, ""}}, {{&a, -1}}},
    };
    ZelConnection c;
    ASSERT_NE(ZelConnectionConstruct(&c, 1, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVP, ledger), nullptr);
    // One connection serves every case in turn, so each call must also clear what the case before
    // left. The last case depends on this: 96 was mapped by the second case and has to be gone
    // after an empty list.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // PayloadVector takes an initializer list, which cannot be made from the case's run-time
        // vector, so it gives an empty vector here and the loop fills it.
        ZelVector_ZelPayload given = PayloadVector(ledger, {});
        for (const auto &[pt, m] : k.entries) {
            const ZelPayload p = {pt, *m};
            ASSERT_TRUE(ZelVector_ZelPayloadPushBack(&given, &p));
        }
        ASSERT_TRUE(ZelConnectionSetPayloads(&c, &given));
        // Destructed before the checks on purpose: what they read must be the connection's own
        // copies and not the caller's storage.
        ZelVector_ZelPayloadDestruct(&given);
        EXPECT_TRUE(c.payloadsValid);
        EXPECT_EQ(Payloads(c), k.payloads);
        for (const auto &[pt, name] : k.forward) {
            EXPECT_EQ(Forward(c, pt), name) << pt;
        }
        for (const auto &[m, pt] : k.backward) {
            EXPECT_EQ(Backward(c, *m), pt);
        }
    }

    // What the caller gets back: copies of the entries, and their media in order.
    ZelVector_ZelPayload copy = PayloadVector(ledger, {{5, &b}});
    // Both output vectors start with one element, because the getters must replace the contents
    // and not append to them. The sizes checked below are therefore 2 and not 3.
    ZelVector_ZelMedia medias = MediaVector(ledger, {&b});
    ZelVector_ZelPayload given = PayloadVector(ledger, {{96, &a}, {0, &b}});
    ASSERT_TRUE(ZelConnectionSetPayloads(&c, &given));
    ASSERT_EQ(ZelConnectionGetPayloads(&c, &copy), &copy);
    ASSERT_EQ(ZelVector_ZelPayloadSize(&copy), 2u);
    EXPECT_EQ(copy.begin[1].payloadType, 0u);
    // Compares the descriptions' addresses, not their contents: the media went from the caller
    // into the connection and out again while remaining the same shared description.
    EXPECT_EQ(ZelMediaGetImpl(&copy.begin[0].media), ZelMediaGetImpl(&a));
    ASSERT_EQ(ZelConnectionGetMedia(&c, &medias), &medias);
    ASSERT_EQ(ZelVector_ZelMediaSize(&medias), 2u);
    EXPECT_EQ(ZelMediaGetImpl(&medias.begin[0]), ZelMediaGetImpl(&a));
    EXPECT_EQ(ZelMediaGetImpl(&medias.begin[1]), ZelMediaGetImpl(&b));
    for (ZelVector_ZelPayload *v : {&copy, &given}) ZelVector_ZelPayloadDestruct(v);
    ZelVector_ZelMediaDestruct(&medias);
    ZelConnectionDestruct(&c);
    for (ZelMedia *m : {&a, &b, &aEqual}) ZelMediaDestruct(m);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelConnection, SetPayloadTypeMapRenumbersThePayloads)
{
    ZelLedgerAllocator ledger;
    ZelMedia h264 = Media(ledger, ZEL_MEDIATYPE_Video, "H264", 90000);
    ZelMedia vp8 = Media(ledger, ZEL_MEDIATYPE_Video, "VP8", 90000);
    ZelMedia sameAsVp8 = Media(ledger, ZEL_MEDIATYPE_Video, "vp8", 90000);
    ZelConnection c;
    ASSERT_NE(ZelConnectionConstruct(&c, 1, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, ledger), nullptr);
    // Gives the connection payload types 1 for H264 and 2 for VP8, the numbers that the first map
    // below has to replace.
    ZelVector_ZelMedia offered = MediaVector(ledger, {&h264, &vp8});
    ASSERT_TRUE(ZelConnectionSetMedia(&c, &offered));
    ZelVector_ZelMediaDestruct(&offered);

    struct Case {
        const char *name;
        std::vector<std::pair<ZelUint, const ZelMedia *>> map;
        bool ok;
        std::vector<ZelUint> payloadTypes; // of the payloads afterwards
    };
    // The cases build on each other. The first turns 1, 2 into 100, 101, matching VP8 by equality.
    // The second is refused at the repeated VP8 before any entry is renumbered, so 100, 101 stay.
    // The third moves H264 to 105, then finds no VP8 and stops, leaving 105, 101. Reordering the
    // cases changes the expected numbers.
    const Case cases[] = {
        {"the answer's numbers", {{100, &h264}, {101, &sameAsVp8}}, true, {100, 101}},
        {"a media twice", {{102, &h264}, {103, &vp8}, {104, &sameAsVp8}}, false, {100, 101}},
        {"a payload's media missing", {{105, &h264}}, false, {105, 101}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ZelUnordered_ZelUint__ZelMedia map;
        ASSERT_NE(ZelUnordered_ZelUint__ZelMediaConstruct(&map, ZelPayloadTypeHash, 0, ledger, ledger), nullptr);
        for (const auto &[pt, m] : k.map) {
            // As in PayloadVector, the pair only borrows the caller's handle. Insert makes the
            // map's own copy, so the map is destructed at the end of each round and the pair is
            // not.
            const ZelPair_ZelUint__ZelMedia pair = {pt, *m};
            ASSERT_TRUE(ZelUnordered_ZelUint__ZelMediaInsert(&map, &pair).inserted);
        }
        // The return value is what tells a refused map from an accepted one here, since the flag
        // checked next reads the same in all three cases.
        EXPECT_EQ(ZelConnectionSetPayloadTypeMap(&c, &map), k.ok);
        EXPECT_TRUE(c.payloadsValid); // never changed by this setter
        std::vector<ZelUint> types;
        for (const ZelPayload *p = c.payloads.begin; p != c.payloads.end; ++p) types.push_back(p->payloadType);
        EXPECT_EQ(types, k.payloadTypes);
        // The incoming map is replaced before the checks that can fail, so its size follows the
        // given map even in the refused cases: 2, then 3, then 1 entries.
        EXPECT_EQ(ZelUnordered_ZelUint__ZelMediaSize(&c.payloadTypeToMedia), k.map.size());
        ZelUnordered_ZelUint__ZelMediaDestruct(&map);
    }
    // What was done before the missing media stays.
    EXPECT_EQ(Forward(c, 105), "H264");
    // The outgoing map was rebuilt from the one-entry map. H264 therefore has its new number, and
    // VP8 has none although the vector still lists it with 101.
    EXPECT_EQ(Backward(c, h264), 105);
    EXPECT_EQ(Backward(c, vp8), -1);
    ZelConnectionDestruct(&c);
    for (ZelMedia *m : {&h264, &vp8, &sameAsVp8}) ZelMediaDestruct(m);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The maps' node lists move nodes only between lists of one allocator.
TEST(ZelConnection, MapListsSpliceOnlyOnOneAllocator)
{
    // Two allocators are needed because a list frees its nodes through its own allocator: a node
    // moved across would be given back to one that never handed it out.
    ZelLedgerAllocator one, two;
    ZelList_ZelPair_ZelUint__ZelMedia a, b;
    ZelList_ZelPair_ZelUint__ZelMediaConstruct(&a, one);
    ZelList_ZelPair_ZelUint__ZelMediaConstruct(&b, two);
    // Both lists are empty, so the assertion has to fire on the allocators alone and not while a
    // node is being moved. The death test runs the call in a child process, which leaves the lists
    // of this process as they were. The expected text includes the macro's expression and the
    // function name, so renaming either means updating this.
    EXPECT_DEATH(ZelList_ZelPair_ZelUint__ZelMediaSplice(&a, ZelList_ZelPair_ZelUint__ZelMediaEnd(&a), &b,
                                                          ZelList_ZelPair_ZelUint__ZelMediaBegin(&b),
                                                          ZelList_ZelPair_ZelUint__ZelMediaEnd(&b)),
                 ZelAssertionRegex("l_->allocator == src_->allocator", "ZelList_ZelPair_ZelUint__ZelMediaSplice",
                                   "MediaTransport/ZelConnection"));
    ZelList_ZelPair_ZelMedia__ZelUint c, d;
    ZelList_ZelPair_ZelMedia__ZelUintConstruct(&c, one);
    ZelList_ZelPair_ZelMedia__ZelUintConstruct(&d, two);
    // The second map has a list type of its own, generated separately, so the same check is made
    // again for it.
    EXPECT_DEATH(ZelList_ZelPair_ZelMedia__ZelUintSplice(&c, ZelList_ZelPair_ZelMedia__ZelUintEnd(&c), &d,
                                                          ZelList_ZelPair_ZelMedia__ZelUintBegin(&d),
                                                          ZelList_ZelPair_ZelMedia__ZelUintEnd(&d)),
                 ZelAssertionRegex("l_->allocator == src_->allocator", "ZelList_ZelPair_ZelMedia__ZelUintSplice",
                                   "MediaTransport/ZelConnection"));
}

TEST(ZelComponent, SrtpSettingsAreCreatedReplacedAndCopied)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelTransportAddress addresses;
    ZelVector_ZelTransportAddressConstruct(&addresses, ledger);
    ASSERT_TRUE(AddAddress(&addresses, "192.0.2.1:5004", "1", ledger));
    ASSERT_TRUE(AddAddress(&addresses, "[2001:db8::1]:5004", "2", ledger));
    ZelComponent rtp, copy, other;
    ASSERT_NE(ZelComponentConstruct(&rtp, ZEL_COMPONENT_RTP, &addresses, ledger), nullptr);
    // The source vector goes before the component is examined, so the size and the foundation read
    // below can only come from the component's own copies.
    ZelVector_ZelTransportAddressDestruct(&addresses);
    EXPECT_EQ(rtp.authentication, nullptr);
    EXPECT_EQ(rtp.encryption, nullptr);
    ASSERT_EQ(ZelVector_ZelTransportAddressSize(&rtp.addresses), 2u);
    EXPECT_EQ(Str(ZelTransportAddressGetFoundation(&rtp.addresses.begin[1])), "2");

    // Created without a mode, then the method replaced and a mode given.
    ASSERT_TRUE(ZelComponentSetEncryption(&rtp, "AES_CM", nullptr, 128));
    ASSERT_NE(rtp.encryption, nullptr);
    EXPECT_EQ(Str(&rtp.encryption->method), "AES_CM");
    EXPECT_FALSE(rtp.encryption->hasMode);
    EXPECT_EQ(rtp.encryption->keyLength, 128u);
    // Remembered to show that a second call changes the existing record in place. Code that holds
    // the record's pointer sees the new method, mode and length through it.
    ZelComponentEncryption *record = rtp.encryption;
    ASSERT_TRUE(ZelComponentSetEncryption(&rtp, "AES_F8", "CTR", 256));
    EXPECT_EQ(rtp.encryption, record);
    EXPECT_EQ(Str(&record->method), "AES_F8");
    EXPECT_EQ(Str(&record->mode), "CTR");
    EXPECT_TRUE(record->hasMode);
    // A NULL mode means no change and not removal: method and key length go back to AES_CM and 128
    // while mode stays "CTR" from the call before. Passing NULL therefore cannot clear a mode once
    // it is stored.
    ASSERT_TRUE(ZelComponentSetEncryption(&rtp, "AES_CM", nullptr, 128));
    EXPECT_EQ(Str(&record->mode), "CTR"); // a missing mode keeps the one given before
    // The two lengths have the same type, with the key length first and the tag length second, so
    // exchanging them would still compile. The different values 160 and 80 make a mix-up visible.
    ASSERT_TRUE(ZelComponentSetAuthentication(&rtp, "HMAC_SHA1", "80", 160, 80));
    EXPECT_EQ(Str(&rtp.authentication->method), "HMAC_SHA1");
    EXPECT_EQ(rtp.authentication->tagLength, 80u);
    EXPECT_EQ(rtp.authentication->keyLength, 160u);

    ASSERT_NE(ZelComponentConstructCopy(&copy, &rtp), nullptr);
    // Each component frees its own records in its destructor, so a copied pointer would be freed
    // twice when both components are destructed below.
    EXPECT_NE(copy.encryption, rtp.encryption);
    EXPECT_EQ(Str(&copy.authentication->mode), "80");
    EXPECT_TRUE(copy.authentication->hasMode);
    EXPECT_EQ(ZelVector_ZelTransportAddressSize(&copy.addresses), 2u);

    // Assignment creates and frees each owned record to match.
    ASSERT_NE(ZelComponentConstruct(&other, ZEL_COMPONENT_RTCP, nullptr, ledger), nullptr);
    // The target starts as RTCP without records, so the assignment has to create both of them and
    // also replace the id.
    ASSERT_NE(ZelComponentAssign(&other, &copy), nullptr);
    EXPECT_EQ(other.id, ZEL_COMPONENT_RTP);
    EXPECT_EQ(Str(&other.encryption->method), "AES_CM");
    ZelComponent bare;
    ASSERT_NE(ZelComponentConstruct(&bare, ZEL_COMPONENT_RTCP, nullptr, ledger), nullptr);
    // The opposite direction: the source has neither records nor addresses, so the assignment must
    // free what the target got a moment ago. Leaving the old records would keep SRTP settings that
    // the source does not have.
    ASSERT_NE(ZelComponentAssign(&other, &bare), nullptr);
    EXPECT_EQ(other.encryption, nullptr);
    EXPECT_EQ(other.authentication, nullptr);
    EXPECT_TRUE(ZelVector_ZelTransportAddressEmpty(&other.addresses));
    for (ZelComponent *x : {&rtp, &copy, &other, &bare}) ZelComponentDestruct(x);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Connections filled in every member, for the copy and refusal tests.
struct Filled {
    // Owned by the test and not by the connection: Fill only reads them, and the test destructs
    // them itself after the connection.
    ZelMedia h264, rtx;
    ZelConnection c;
};

// The connection and both media must be constructed beforehand. False can leave the connection
// partly filled but still destructible, so the caller destructs it either way. Each local is
// destructed before the next early return, which keeps a refusal halfway through from leaking.
bool Fill(Filled &f, ZelAllocator *a)
{
    ZelConnection &c = f.c;
    if (!ZelStringAssignCStr(&c.username, "user") || !ZelStringAssignCStr(&c.password, "secret")) return false;
    // Storing the strings does not mark them present, so the flags are set by hand, as they are
    // for the feedback messages and the extension headers below.
    c.hasUsername = c.hasPassword = true;
    c.optional = true;
    // The opposite of what construction sets, so a copy that left this member at its default would
    // be noticed. The flags set to true above serve the same end.
    c.rtcpMux = false;
    ZelComponent component;
    if (ZelComponentConstruct(&component, ZEL_COMPONENT_RTCP, nullptr, a) == nullptr) return false;
    bool ok = AddAddress(&component.addresses, "198.51.100.7:9", "f", a) &&
              ZelComponentSetEncryption(&component, "AES_CM", "CTR", 128) &&
              ZelComponentSetAuthentication(&component, "HMAC_SHA1", nullptr, 160, 32) &&
              ZelVector_ZelComponentPushBack(&c.components, &component);
    ZelComponentDestruct(&component);
    if (!ok) return false;
    ZelVector_ZelMedia medias;
    ZelVector_ZelMediaConstruct(&medias, a);
    ok = ZelVector_ZelMediaPushBack(&medias, &f.h264) && ZelVector_ZelMediaPushBack(&medias, &f.rtx) &&
         ZelConnectionSetMedia(&c, &medias);
    ZelVector_ZelMediaDestruct(&medias);
    if (!ok) return false;
    ZelFeedbackMessage albr;
    if (ZelFeedbackMessageConstruct(&albr, "albr", a) == nullptr) return false;
    ok = ZelVector_ZelFeedbackMessagePushBack(&c.feedbackMessages, &albr);
    ZelFeedbackMessageDestruct(&albr);
    c.hasFeedbackMessages = true;
    ZelExtensionHeader extension;
    // A failed push above short-circuits this test, so the header is not constructed and nothing
    // is left to destruct. It starts as Inactive and is changed afterwards, so the copies must
    // carry the direction that was set later.
    if (!ok || ZelExtensionHeaderConstruct(&extension, "urn:example:tfrc", 3, ZEL_MEDIADIRECTION_Inactive, a) == nullptr)
        return false;
    ok = ZelExtensionHeaderSetDirection(&extension, ZEL_MEDIADIRECTION_SendOnly) &&
         ZelVector_ZelExtensionHeaderPushBack(&c.extensionHeaders, &extension);
    ZelExtensionHeaderDestruct(&extension);
    c.hasExtensionHeaders = true;
    if (!ok) return false;
    ZelSrtpParameters srtp;
    ZelSrtpParametersConstruct(&srtp, a);
    ZelMasterKey key;
    // The bytes contain NULs, so the lengths have to be given: 4 + 1 + 4 = 9 for the salt and 3 +
    // 1 + 3 + 1 + 3 = 11 for the key. Handling that treated them as C strings would keep only 4
    // and 3 bytes.
    if (ZelMasterKeyConstruct(&key, "salt\0salt", 9, "key\0key\0key", 11, a) != nullptr) {
        // The vector and the connection both make copies, so the local key and parameters are
        // destructed below whether or not this worked.
        ok = ZelVector_ZelMasterKeyPushBack(&srtp.masterKeys, &key) && ZelConnectionSetSrtp(&c, &srtp);
        ZelMasterKeyDestruct(&key);
    } else {
        ok = false;
    }
    ZelSrtpParametersDestruct(&srtp);
    return ok;
}

// The filled connection must still be alive and unchanged, because its component and SRTP record
// are compared with the copy's. The id, media type and profile are not looked at here. A failed
// ASSERT leaves only this helper, not the calling test.
void ExpectFilledCopy(const ZelConnection &copy, const Filled &f)
{
    EXPECT_EQ(Str(&copy.username), "user");
    EXPECT_EQ(Str(&copy.password), "secret");
    EXPECT_TRUE(copy.hasUsername && copy.hasPassword && copy.optional && copy.payloadsValid);
    EXPECT_FALSE(copy.rtcpMux);
    // Fatal because the lines below read through begin, which has nothing to point at when the
    // vector is empty.
    ASSERT_EQ(ZelVector_ZelComponentSize(&copy.components), 1u);
    EXPECT_NE(copy.components.begin->encryption, f.c.components.begin->encryption);
    EXPECT_EQ(Str(&copy.components.begin->authentication->method), "HMAC_SHA1");
    // The extra parentheses keep the preprocessor from splitting the arguments at the commas
    // inside the template arguments and the braces.
    EXPECT_EQ((Payloads(copy)), (std::vector<std::pair<ZelUint, std::string>>{{1, "H264"}, {2, "rtx"}}));
    // Media descriptions are shared, not copied.
    EXPECT_EQ(ZelMediaGetImpl(&copy.payloads.begin->media), ZelMediaGetImpl(&f.h264));
    EXPECT_EQ(Forward(copy, 2), "rtx");
    EXPECT_EQ(Backward(copy, f.h264), 1);
    EXPECT_EQ(Str(&copy.feedbackMessages.begin->type), "albr");
    EXPECT_EQ(copy.extensionHeaders.begin->id, 3u);
    EXPECT_EQ(ZelExtensionHeaderGetDirection(copy.extensionHeaders.begin), ZEL_MEDIADIRECTION_SendOnly);
    ASSERT_NE(copy.srtp, nullptr);
    EXPECT_NE(copy.srtp, f.c.srtp);
    ASSERT_EQ(ZelVector_ZelMasterKeySize(&copy.srtp->masterKeys), 1u);
    const ZelMasterKey &key = *copy.srtp->masterKeys.begin;
    // Built with an explicit length, since a std::string made from the bare literal would end at
    // the first NUL and hold only "key".
    EXPECT_EQ(Str(&key.key), std::string("key\0key\0key", 11));
    EXPECT_EQ(Str(&key.salt), std::string("salt\0salt", 9));
    EXPECT_EQ(key.keyLength, 11u);
    EXPECT_EQ(key.saltLength, 9u);
    EXPECT_FALSE(key.hasMki);
}

TEST(ZelConnection, CopiesShareOnlyMediaDescriptions)
{
    ZelLedgerAllocator ledger;
    Filled f{Media(ledger, ZEL_MEDIATYPE_Video, "H264", 90000), Media(ledger, ZEL_MEDIATYPE_Video, "rtx", 90000), {}};
    ASSERT_NE(ZelConnectionConstruct(&f.c, 4, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, ledger), nullptr);
    ASSERT_TRUE(Fill(f, ledger));

    ZelConnection copy, assigned;
    ASSERT_NE(ZelConnectionConstructCopy(&copy, &f.c), nullptr);
    ExpectFilledCopy(copy, f);
    // Differs from the source in id, media type and profile, so an assignment that skipped one of
    // these basic members could not pass for a full one.
    ASSERT_NE(ZelConnectionConstruct(&assigned, 9, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVP, ledger), nullptr);
    ASSERT_NE(ZelConnectionAssign(&assigned, &f.c), nullptr);
    ExpectFilledCopy(assigned, f);
    EXPECT_EQ(assigned.id, 4u);
    EXPECT_EQ(assigned.mediaType, ZEL_MEDIATYPE_Video);
    // Self-assignment has to keep the contents: freeing or clearing the target's members before
    // reading the source would destroy both, since they are the same object.
    ASSERT_NE(ZelConnectionAssign(&assigned, &assigned), nullptr);
    ExpectFilledCopy(assigned, f);

    // A connection without SRTP parameters takes them away from the one it is assigned to.
    ZelConnection plain;
    ASSERT_NE(ZelConnectionConstruct(&plain, 2, ZEL_MEDIATYPE_Application, ZEL_CONNECTION_PROFILE_AVP, ledger), nullptr);
    ASSERT_NE(ZelConnectionAssign(&assigned, &plain), nullptr);
    EXPECT_EQ(assigned.srtp, nullptr);
    EXPECT_TRUE(ZelVector_ZelPayloadEmpty(&assigned.payloads));
    EXPECT_TRUE(ZelUnordered_ZelMedia__ZelUintEmpty(&assigned.mediaToPayloadType));
    EXPECT_TRUE(assigned.rtcpMux);

    // Vectors of connections move elements around without losing their maps.
    ZelVector_ZelConnection v;
    ZelVector_ZelConnectionConstruct(&v, ledger);
    // By id the vector goes from 2 to 2, 4, then the copy in front gives 4, 2, 4, the plain one at
    // index 1 gives 4, 2, 2, 4, and erasing the first leaves 2, 2, 4. That is why three elements
    // are expected below, with a plain one first and a filled one last.
    ASSERT_TRUE(ZelVector_ZelConnectionPushBack(&v, &plain));
    ASSERT_TRUE(ZelVector_ZelConnectionPushBack(&v, &f.c));
    ASSERT_NE(ZelVector_ZelConnectionInsert(&v, v.begin, &copy), nullptr);
    // begin is read afresh for each call because an insertion may move the storage, and a position
    // kept from before it would then be stale.
    ASSERT_NE(ZelVector_ZelConnectionInsert(&v, v.begin + 1, &plain), nullptr);
    ZelVector_ZelConnectionErase(&v, v.begin);
    ZelVector_ZelConnection other;
    ZelVector_ZelConnectionConstruct(&other, ledger);
    ASSERT_TRUE(ZelVector_ZelConnectionSwap(&v, &other));
    ASSERT_EQ(ZelVector_ZelConnectionSize(&other), 3u);
    EXPECT_EQ(other.begin[0].id, 2u);
    ExpectFilledCopy(other.begin[2], f);
    // Exchanges a plain and a filled connection, so the filled contents must turn up at index 0,
    // and the element at index 2 must no longer know payload type 1.
    ZelConnectionSwap(&other.begin[0], &other.begin[2]);
    ExpectFilledCopy(other.begin[0], f);
    EXPECT_EQ(Forward(other.begin[2], 1), "");
    ZelVector_ZelConnectionDestruct(&other);
    ZelVector_ZelConnectionDestruct(&v);

    for (ZelConnection *c : {&copy, &assigned, &plain, &f.c}) ZelConnectionDestruct(c);
    ZelMediaDestruct(&f.h264);
    ZelMediaDestruct(&f.rtx);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// An allocator over the heap that notes every block given back while it still held the
// bytes of a secret.
struct SecretWatch {
    // Must stay the first member: Deallocate receives a pointer to this base and casts it back to
    // the whole object.
    ZelAllocator base;
    std::string secret;
    int leaked = 0;
    int freed = 0;
    static void *Allocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size); }
    static void Deallocate(ZelAllocator *a, void *p, ZelSizeT size)
    {
        auto *self = reinterpret_cast<SecretWatch *>(a);
        // The block is searched before it is freed, since its bytes may not be read afterwards.
        // The search covers the full size and so also finds a secret behind other data or after a
        // NUL.
        const std::string block(static_cast<const char *>(p), size);
        if (block.find(self->secret) != std::string::npos) ++self->leaked;
        ++self->freed;
        std::free(p);
    }
    explicit SecretWatch(std::string s) : secret(std::move(s))
    {
        ZelAllocatorConstruct(&base, Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr);
    }
};

TEST(ZelMasterKey, KeyAndSaltAreWipedBeforeTheirStorageGoes)
{
    const std::string key = "0123456789abcdef", salt = "SALTSALTSALTSA";
    // The watch looks for a single secret, so the whole scenario runs twice, once searching for
    // the key and once for the salt.
    for (const std::string &secret : {key, salt}) {
        SCOPED_TRACE(secret);
        SecretWatch watch(secret);
        ZelAllocator *a = &watch.base;
        ZelMasterKey k, copy, other;
        ASSERT_NE(ZelMasterKeyConstruct(&k, salt.data(), ZelUint32(salt.size()), key.data(), ZelUint32(key.size()), a), nullptr);
        ASSERT_NE(ZelMasterKeyConstructCopy(&copy, &k), nullptr);
        // Starts with one-byte values, so the assignment below goes from short contents to the
        // full 16-byte key and 14-byte salt.
        ASSERT_NE(ZelMasterKeyConstruct(&other, "s", 1, "k", 1, a), nullptr);
        ASSERT_NE(ZelMasterKeyAssign(&other, &k), nullptr);
        // Replacing a key wipes the old one.
        ASSERT_NE(ZelMasterKeyAssign(&copy, &other), nullptr);
        EXPECT_EQ(Str(&copy.key), key);

        // Keys in vectors and connections: growth, assignment and teardown.
        ZelVector_ZelMasterKey keys;
        ZelVector_ZelMasterKeyConstruct(&keys, a);
        // Five copies of the same key, so that storage holding keys which is replaced while the
        // vector grows passes through the watch as well.
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(ZelVector_ZelMasterKeyPushBack(&keys, &k));
        }
        ZelConnection c, d;
        ASSERT_NE(ZelConnectionConstruct(&c, 1, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVP, a), nullptr);
        ZelSrtpParameters srtp;
        ZelSrtpParametersConstruct(&srtp, a);
        ASSERT_NE(ZelVector_ZelMasterKeyAssign(&srtp.masterKeys, &keys), nullptr);
        ASSERT_TRUE(ZelConnectionSetSrtp(&c, &srtp));
        // The first call creates the connection's record and this one replaces the keys in it, so
        // the ones already stored have to be wiped too.
        ASSERT_TRUE(ZelConnectionSetSrtp(&c, &srtp));
        ASSERT_NE(ZelConnectionConstructCopy(&d, &c), nullptr);
        ZelSrtpParametersDestruct(&srtp);
        ZelVector_ZelMasterKeyDestruct(&keys);
        ZelConnectionDestruct(&c);
        ZelConnectionDestruct(&d);
        ZelMasterKeyDestruct(&k);
        ZelMasterKeyDestruct(&copy);
        ZelMasterKeyDestruct(&other);
        // Guards against an empty success: if the blocks did not pass through this allocator, the
        // leak count below would be 0 without showing anything.
        EXPECT_GT(watch.freed, 20);
        EXPECT_EQ(watch.leaked, 0);
    }
}

TEST(ZelConnection, RefusedAllocationsLeaveNothingBehind)
{
    // A refused step is an expected outcome here, so failures are handled with plain conditions
    // and not with ASSERT. The nesting mirrors ownership: an object is destructed only when its
    // own construction succeeded, because a failed one holds nothing.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        Filled f;
        if (ZelMediaConstruct(&f.h264, ZEL_MEDIATYPE_Video, "H264", l) == nullptr) return;
        if (ZelMediaConstruct(&f.rtx, ZEL_MEDIATYPE_Video, "rtx", l) != nullptr) {
            if (ZelConnectionConstruct(&f.c, 4, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, l) != nullptr) {
                if (Fill(f, l)) {
                    ZelConnection copy, assigned;
                    if (ZelConnectionConstructCopy(&copy, &f.c) != nullptr) {
                        ExpectFilledCopy(copy, f);
                        ZelConnectionDestruct(&copy);
                    }
                    if (ZelConnectionConstruct(&assigned, 1, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVP, l) != nullptr) {
                        // The contents are checked only after success, since a failed assignment
                        // may leave part of the source behind. The target is destructed in both
                        // cases.
                        if (ZelConnectionAssign(&assigned, &f.c) != nullptr) ExpectFilledCopy(assigned, f);
                        ZelConnectionDestruct(&assigned);
                    }
                    ZelVector_ZelConnection v;
                    ZelVector_ZelConnectionConstruct(&v, l);
                    if (ZelVector_ZelConnectionPushBack(&v, &f.c) &&
                        ZelVector_ZelConnectionInsert(&v, v.begin, &f.c) != nullptr) {
                        // The insertion at the front moves the element pushed first to index 1, so
                        // this looks at the one that had to be relocated and not at the new one.
                        ExpectFilledCopy(v.begin[1], f);
                    }
                    ZelVector_ZelConnectionDestruct(&v);
                }
                ZelConnectionDestruct(&f.c);
            }
            ZelMediaDestruct(&f.rtx);
        }
        ZelMediaDestruct(&f.h264);
    });
    // Assignments over filled values: elements assigned in place, keys replaced or kept whole.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        Filled f, g;
        if (ZelMediaConstruct(&f.h264, ZEL_MEDIATYPE_Video, "H264", l) == nullptr) return;
        if (ZelMediaConstruct(&f.rtx, ZEL_MEDIATYPE_Video, "rtx", l) != nullptr) {
            // Plain copies of the handles that take no reference. Only those in f are destructed
            // at the end; destructing these too would release each media twice.
            g.h264 = f.h264;
            g.rtx = f.rtx;
            // Both results are kept so that each connection is destructed exactly when its own
            // construction worked, even if the other one failed.
            bool fOk = ZelConnectionConstruct(&f.c, 4, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, l) != nullptr;
            bool gOk = ZelConnectionConstruct(&g.c, 5, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVP, l) != nullptr;
            if (fOk && gOk && Fill(f, l) && Fill(g, l)) {
                // Makes the target's username differ from the source's, so a successful assignment
                // has to bring back "user". The result can be ignored, because that expectation
                // holds whether or not this string was stored.
                ZelStringAssignCStr(&g.c.username, "other");
                if (ZelConnectionAssign(&g.c, &f.c) != nullptr) {
                    ExpectFilledCopy(g.c, f);
                }
                ZelMasterKey key;
                if (ZelMasterKeyConstruct(&key, "s", 1, "k", 1, l) != nullptr) {
                    // Assigning a key is all or nothing: afterwards it is either the full 11-byte
                    // key or still "k" with length 1, never the bytes of one with the length of
                    // the other.
                    const bool assigned = ZelMasterKeyAssign(&key, f.c.srtp->masterKeys.begin) != nullptr;
                    EXPECT_EQ(Str(&key.key), assigned ? std::string("key\0key\0key", 11) : "k");
                    EXPECT_EQ(key.keyLength, assigned ? 11u : 1u);
                    ZelMasterKeyDestruct(&key);
                }
            }
            if (fOk) ZelConnectionDestruct(&f.c);
            if (gOk) ZelConnectionDestruct(&g.c);
            ZelMediaDestruct(&f.rtx);
        }
        ZelMediaDestruct(&f.h264);
    });
    // Setters that fail leave a consistent component and connection behind.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelComponent component;
        if (ZelComponentConstruct(&component, ZEL_COMPONENT_RTP, nullptr, l) == nullptr) return;
        if (ZelComponentSetEncryption(&component, "AES_CM", "CTR", 128)) {
            EXPECT_EQ(Str(&component.encryption->mode), "CTR");
            // A refused replacement must not mix the two settings: the method and the key length
            // both stay those of the first call.
            if (!ZelComponentSetEncryption(&component, "AES_F8", "F8", 256)) {
                EXPECT_EQ(Str(&component.encryption->method), "AES_CM");
                EXPECT_EQ(component.encryption->keyLength, 128u);
            }
        } else {
            // A record whose creation failed halfway must not remain attached, since a non-NULL
            // pointer means that encryption settings were given.
            EXPECT_EQ(component.encryption, nullptr);
        }
        if (!ZelComponentSetAuthentication(&component, "HMAC_SHA1", "80", 160, 80)) {
            EXPECT_EQ(component.authentication, nullptr);
        }
        ZelComponentDestruct(&component);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelMedia a, b;
        if (ZelMediaConstruct(&a, ZEL_MEDIATYPE_Audio, "OPUS", l) == nullptr) return;
        if (ZelMediaConstruct(&b, ZEL_MEDIATYPE_Audio, "PCMU", l) != nullptr) {
            ZelConnection c;
            if (ZelConnectionConstruct(&c, 1, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVP, l) != nullptr) {
                ZelVector_ZelMedia medias;
                ZelVector_ZelMediaConstruct(&medias, l);
                if (ZelVector_ZelMediaPushBack(&medias, &a) && ZelVector_ZelMediaPushBack(&medias, &b)) {
                    if (!ZelConnectionSetMedia(&c, &medias)) {
                        EXPECT_TRUE(ZelVector_ZelPayloadEmpty(&c.payloads));
                        EXPECT_FALSE(c.payloadsValid);
                    }
                }
                ZelVector_ZelMediaDestruct(&medias);
                ZelVector_ZelPayload payloads;
                ZelVector_ZelPayloadConstruct(&payloads, l);
                const ZelPayload p = {96, a};
                if (ZelVector_ZelPayloadPushBack(&payloads, &p)) {
                    // Replaces whatever SetMedia left, so the media moves from number 1 to 96 when
                    // that call had succeeded.
                    if (ZelConnectionSetPayloads(&c, &payloads)) {
                        EXPECT_EQ(Backward(c, a), 96);
                    }
                    ZelUnordered_ZelUint__ZelMedia map;
                    if (ZelUnordered_ZelUint__ZelMediaConstruct(&map, ZelPayloadTypeHash, 0, l, l) != nullptr) {
                        const ZelPair_ZelUint__ZelMedia pair = {111, a};
                        // A refused insertion reports false and the setter is then skipped, so an
                        // incomplete map is never offered to the connection.
                        if (ZelUnordered_ZelUint__ZelMediaInsert(&map, &pair).inserted &&
                            ZelConnectionSetPayloadTypeMap(&c, &map)) {
                            // The outgoing map is built from the given one and not from the
                            // payload vector, so 111 is expected even when SetPayloads was refused
                            // just before.
                            EXPECT_EQ(Backward(c, a), 111);
                        }
                        ZelUnordered_ZelUint__ZelMediaDestruct(&map);
                    }
                }
                ZelVector_ZelPayloadDestruct(&payloads);
                ZelConnectionDestruct(&c);
            }
            ZelMediaDestruct(&b);
        }
        ZelMediaDestruct(&a);
    });
}

} // namespace
