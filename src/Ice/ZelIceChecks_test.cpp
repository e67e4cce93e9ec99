// What a connectivity check puts on the wire and how a Binding response is read: USERNAME
// "remote:local", PRIORITY, USE-CANDIDATE, the role attribute with the tie-breaker,
// MESSAGE-INTEGRITY and FINGERPRINT last, judged by libnice's validator; and the mapped address
// of a response with its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Os/ZelMemory.h"
#include "Stun/ZelStunMessage.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNiceValidator.h"
#include "common/ZelRequirePeer.h"

namespace {

// Each test gets its own fixture object, so the ICE module is initialized and uninitialized around
// every test. If the assertion in SetUp fails, the body is skipped but TearDown still runs.
class IceChecksTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelIceInitialize()); }
    void TearDown() override { ZelIceUninitialize(); }
    ZelAllocator *heap = ZelAllocatorGetDefault();
};

// Keeps message order and duplicates, so comparing the whole result catches an attribute that is
// missing, extra or out of place.
std::vector<ZelStunAttributeType> Types(const ZelStunMessage *msg)
{
    std::vector<ZelStunAttributeType> out;
    for (ZelSizeT i = 0; i < ZelVector_ZelStunAttributeSize(&msg->attributes); ++i) {
        out.push_back(ZelVector_ZelStunAttributeAt(&msg->attributes, i)->type);
    }
    return out;
}

TEST_F(IceChecksTest, ACheckOnTheWireIsAcceptedByLibnice)
{
    ZEL_REQUIRE_PEER(zeltest::kHaveLibnice, "libnice's STUN headers (Debian package libnice-dev)");
    const std::string username = "rUfr:lUfr";
    const std::string password = "remotePasswordOf22chrs";
    const ZelUint64 tieBreaker = 0x932ff9b151263b36ull;
    // Handed to the builder and expected back unchanged from the PRIORITY attribute. It breaks
    // down as 110 * 2^24 + 65533 * 256 + 255 = 1862270463.
    const ZelUint32 priority = 1862270463u; // peer-reflexive, index 0, component 1
    struct Row {
        const char *name;
        bool useCandidate, controlling;
        // The message is always signed with password; only the validator's key varies. The last
        // row gives it one character more and expects unauthorized, which shows that success in
        // the other rows depends on the key.
        std::string key; // the password the validator is given
        std::vector<ZelStunAttributeType> order;
        const char *verdict;
    } rows[] = {
        {"controlling check", false, true, password,
         {ZEL_STUNATTRIBUTETYPE_Username, ZEL_STUNATTRIBUTETYPE_Priority, ZEL_STUNATTRIBUTETYPE_IceControlling,
          ZEL_STUNATTRIBUTETYPE_MessageIntegrity, ZEL_STUNATTRIBUTETYPE_Fingerprint},
         "success"},
        {"controlled check", false, false, password,
         {ZEL_STUNATTRIBUTETYPE_Username, ZEL_STUNATTRIBUTETYPE_Priority, ZEL_STUNATTRIBUTETYPE_IceControlled,
          ZEL_STUNATTRIBUTETYPE_MessageIntegrity, ZEL_STUNATTRIBUTETYPE_Fingerprint},
         "success"},
        {"nomination", true, true, password,
         {ZEL_STUNATTRIBUTETYPE_Username, ZEL_STUNATTRIBUTETYPE_Priority, ZEL_STUNATTRIBUTETYPE_UseCandidate,
          ZEL_STUNATTRIBUTETYPE_IceControlling, ZEL_STUNATTRIBUTETYPE_MessageIntegrity, ZEL_STUNATTRIBUTETYPE_Fingerprint},
         "success"},
        {"keyed with another password", false, true, password + "x",
         {ZEL_STUNATTRIBUTETYPE_Username, ZEL_STUNATTRIBUTETYPE_Priority, ZEL_STUNATTRIBUTETYPE_IceControlling,
          ZEL_STUNATTRIBUTETYPE_MessageIntegrity, ZEL_STUNATTRIBUTETYPE_Fingerprint},
         "unauthorized"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ZelStunMessage msg;
        // The flags before useCandidate and before controlling are both on here; both are off in
        // the bare request below, which has neither PRIORITY nor a role attribute.
        ASSERT_EQ(ZelIceBuildBindingRequest(&msg, username.data(), username.size(), password.data(), password.size(), priority,
                                            true, r.useCandidate, true, r.controlling, tieBreaker, heap),
                  &msg);
        EXPECT_EQ(Types(&msg), r.order);
        const ZelStunAttribute *role = ZelStunMessageFindAttribute(
            &msg, r.controlling ? ZEL_STUNATTRIBUTETYPE_IceControlling : ZEL_STUNATTRIBUTETYPE_IceControlled);
        ASSERT_NE(role, nullptr);
        // The tie-breaker must survive as a full 64-bit value, whichever of the two role
        // attributes carries it.
        EXPECT_EQ(*ZelStunAttributeGetUint64(role), tieBreaker);
        EXPECT_EQ(*ZelStunAttributeGetUint32(ZelStunMessageFindAttribute(&msg, ZEL_STUNATTRIBUTETYPE_Priority)), priority);
        ZelDataBuffer wire;
        ZelDataBufferConstruct(&wire, 0, heap);
        ASSERT_TRUE(ZelStunMessageEncode(&msg, &wire, heap));
        EXPECT_EQ(zeltest::NiceValidate(wire.data, wire.length, username, r.key), r.verdict);
        ZelDataBufferDestruct(&wire);
        ZelStunMessageDestruct(&msg);
    }

    // A server-reflexive request: no credentials, fingerprinted all the same.
    ZelStunMessage plain;
    // controlling is passed as true, yet no role attribute may appear, because the flag before it
    // is false. With null credentials there is no USERNAME or MESSAGE-INTEGRITY either, which
    // leaves FINGERPRINT as the sole entry.
    ASSERT_EQ(ZelIceBuildBindingRequest(&plain, nullptr, 0, nullptr, 0, 0, false, false, false, true, 0, heap), &plain);
    EXPECT_EQ(Types(&plain), std::vector<ZelStunAttributeType>{ZEL_STUNATTRIBUTETYPE_Fingerprint});
    ZelStunMessageDestruct(&plain);

    // Every refused allocation: NULL and nothing held.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelStunMessage m;
        // The flags are all on, so the USE-CANDIDATE and role paths meet refusals too. A null
        // result leaves nothing for the caller to destruct; a built message is released here.
        if (ZelIceBuildBindingRequest(&m, username.data(), username.size(), password.data(), password.size(), priority, true,
                                      true, true, true, tieBreaker, l) != nullptr) {
            ZelStunMessageDestruct(&m);
        }
    });
}

TEST_F(IceChecksTest, BindingResponsesGiveTheirMappedAddressOrARefusal)
{
    // The two addresses differ in family, host and port, so the text of the result shows which
    // attribute it came from.
    ZelSocketAddress xorAddr, plainAddr;
    ASSERT_NE(ZelSocketAddressConstructFromString(&xorAddr, "192.0.2.7:40001"), nullptr);
    ASSERT_NE(ZelSocketAddressConstructFromString(&plainAddr, "[2001:db8::9]:50002"), nullptr);
    enum Part { Xor, Plain, Xor2, Unknown0026, Fingerprint, Ignored, Error487 };
    struct Row {
        const char *name;
        ZelUint16 method, cls;
        std::vector<Part> parts;
        const char *mapped; // nullptr: refused
        // A row may have both a mapped address and a text: a second XOR address is accepted and
        // still logged. Null means the log is not looked at.
        const char *text;   // the WARNING of a refusal
    } rows[] = {
        {"xor preferred over plain", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_SuccessResponse, {Plain, Xor},
         "192.0.2.7:40001", nullptr},
        {"plain alone", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_SuccessResponse, {Plain}, "[2001:db8::9]:50002",
         nullptr},
        {"ignored attributes and fingerprint", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_SuccessResponse,
         {Ignored, Xor, Fingerprint}, "192.0.2.7:40001", nullptr},
        {"second xor replaces the first", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_SuccessResponse, {Xor, Xor2},
         "[2001:db8::9]:50002", "Received response had multiple XOR-mapped addresses"},
        {"unknown comprehension-required", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_SuccessResponse,
         {Xor, Unknown0026}, nullptr, "Received binding response included unsupported non-optional attribute 0x0026"},
        {"no mapped address", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_SuccessResponse, {Ignored}, nullptr,
         "Received response did not contain a mapped addresses"},
        {"role conflict", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_ErrorResponse, {Error487}, nullptr,
         "Received STUN error response: 487 Role Conflict."},
        {"error without code", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_ErrorResponse, {}, nullptr,
         "Received STUN error response with no error code attribute"},
        {"indication", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Indication, {Xor}, nullptr,
         "Received response's STUN message class 0x0010 not SuccessResponse or ErrorResponse"},
        {"not binding", 0x003, ZEL_STUNMESSAGE_CLASS_SuccessResponse, {Xor}, nullptr, "Received response not a binding response"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ZelStunMessage msg;
        // The message comes first because the XOR form needs its transaction ID: for IPv6, STUN
        // mixes that ID into the address, so Xor2 would decode wrongly with another one.
        ASSERT_NE(ZelStunMessageConstruct(&msg, r.method, r.cls, heap), nullptr);
        for (Part p : r.parts) {
            ZelStunAttribute a;
            ZelStunAttribute *built = nullptr;
            switch (p) {
            case Xor: built = ZelStunAttributeConstructXorMappedAddress(&a, &xorAddr, &msg.transactionId, heap); break;
            case Xor2: built = ZelStunAttributeConstructXorMappedAddress(&a, &plainAddr, &msg.transactionId, heap); break;
            case Plain: built = ZelStunAttributeConstructMappedAddress(&a, &plainAddr, heap); break;
            case Unknown0026: built = ZelStunAttributeConstructGeneric_(&a, 0x0026, "abcd", 4, heap); break;
            // 0x0003 is below 0x8000, as 0x0026 is, yet the rows expect it to be skipped; the
            // numeric range alone does not decide a refusal.
            case Ignored: built = ZelStunAttributeConstructGeneric_(&a, 0x0003, "abcd", 4, heap); break;
            case Error487: built = ZelStunAttributeConstructErrorCode(&a, 487, "Role Conflict", 13, heap); break;
            // built stays null for this part; the block after the switch adds the fingerprint
            // through the message and continues before the null check.
            case Fingerprint: break;
            }
            if (p == Fingerprint) {
                // FINGERPRINT is computed over the message so far, so it has to be a row's last
                // part.
                ASSERT_TRUE(ZelStunMessageAddFingerprint(&msg, heap));
                continue;
            }
            ASSERT_NE(built, nullptr);
            ASSERT_TRUE(ZelStunMessageAppendAttribute(&msg, &a));
            ZelStunAttributeDestruct(&a);
        }
        // Opened after the message is built, and anew for each row, so the count covers only
        // warnings from this parse.
        ZelLogCapture log("warning@ZelIce");
        ZelSocketAddress mapped;
        const ZelBool ok = ZelIceParseBindingResponse(&msg, &mapped);
        EXPECT_EQ(ok, ZelBool(r.mapped != nullptr));
        // mapped is read only after an accepted parse; when result and row disagree, the check
        // above has already recorded the failure.
        if (ok && r.mapped != nullptr) {
            char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8];
            ZelSocketAddressAsStr(&mapped, text, sizeof text);
            EXPECT_STREQ(text, r.mapped);
        }
        if (r.text != nullptr) {
            // Exactly one record is required: Xor followed by Xor2 must warn once, not once per
            // address.
            EXPECT_EQ(log.Count(r.text), 1u) << r.text;
        }
        ZelStunMessageDestruct(&msg);
    }
}

} // namespace
