// SRTP key material drawn at gathering: the first component that asks for SRTP gets one fresh
// master key (a 14-octet salt and a key of the cipher's length, none without a cipher), different
// for every connection; two connections that take each other's descriptions then exchange
// protected RTP through libsrtp2 (the test crypto plug-in), the receiver decrypting with the key
// the sender drew.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MediaPayload/ZelMediaConnectionSend.h"
#include "common/ZelMediaConnectionTestKit.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSrtpTestTable.h"

namespace mediaconnectionsrtp_test {

using zeltest::MediaConnectionBed;
using zeltest::MediaConnectionOwner;

// Reads the first master key, so the description must already have one. The length is passed
// explicitly because random key bytes may include a zero, which would end a C string early.
std::string KeyOf(const ZelConnection *c) { return std::string(ZelStringCStr(&c->srtp->masterKeys.begin->key), c->srtp->masterKeys.begin->keyLength); }

// SRTP settings on both components: a cipher of the given key length (none for 0) and HMAC-SHA1.
bool AskForSrtp(ZelConnection *c, ZelUint32 cipherBits)
{
    // Stops at the first setting refused; with 0 bits a component asks for authentication alone.
    for (ZelComponent *comp = c->components.begin; comp != c->components.end; ++comp) {
        if (cipherBits != 0 && !ZelComponentSetEncryption(comp, "AES", "CM", cipherBits)) return false;
        if (!ZelComponentSetAuthentication(comp, "SHA-1", "HMAC", 160, 80)) return false;
    }
    return true;
}

class ThreadsMediaConnectionSrtp : public ::testing::Test {
protected:
    void SetUp() override
    {
        bed = std::make_unique<MediaConnectionBed>();
        ASSERT_TRUE(bed->ok());
        ASSERT_NE(ZelMediaConstruct(&vp8, ZEL_MEDIATYPE_Video, "VP8", bed->heap()), nullptr);
        ZelMediaGetImpl(&vp8)->clockRate = 90000;
    }
    void TearDown() override
    {
        // Connections a test already destroyed have a null impl and are skipped, as are those it
        // never made.
        for (ZelMediaConnection *mc : {&a, &b}) {
            if (mc->impl == nullptr) continue;
            ZelMediaConnectionStop(mc);
            ZelMediaConnectionDestruct(mc);
        }
        ZelMediaDestruct(&vp8);
        bed.reset();
    }
    bool Make(ZelMediaConnection *mc, MediaConnectionOwner *o, ZelUint32 cipherBits, ZelCryptoPlugIn *crypto, ZelUint32 ssrc)
    {
        ZelConnection local;
        if (!bed->Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {{96, vp8}}) || !AskForSrtp(&local, cipherBits)) return false;
        // The bed's usual parameters with only the crypto plug-in replaced; the gathering test
        // passes null because it sends no packets.
        ZelMediaConnectionRtpParams p = bed->Params();
        p.cryptoPlugIn = crypto;
        // The outcome is kept in a variable so that the description is released whether or not the
        // construction succeeded.
        const bool made = ZelMediaConnectionConstruct(mc, &p, &local, nullptr, "c", "n", ssrc, nullptr, nullptr, o, bed->heap()) != nullptr;
        ZelConnectionDestruct(&local);
        return made;
    }

    std::unique_ptr<MediaConnectionBed> bed;
    ZelMedia vp8;
    MediaConnectionOwner oa, ob;
    ZelMediaConnection a{}, b{};
};

TEST_F(ThreadsMediaConnectionSrtp, GatheringDrawsOneFreshMasterKey)
{
    struct Case {
        ZelUint32 cipherBits;
        ZelUint32 keyLength;
    };
    // The key length is the cipher's bits over 8: 128 gives 16 octets, 256 gives 32, and no cipher
    // gives an empty key beside the usual salt.
    for (const Case k : {Case{128, 16}, Case{256, 32}, Case{0, 0}}) {
        SCOPED_TRACE(k.cipherBits);
        ZelMediaConnection x{}, y{};
        MediaConnectionOwner ox, oy;
        ASSERT_TRUE(Make(&x, &ox, k.cipherBits, nullptr, 1));
        ASSERT_TRUE(Make(&y, &oy, k.cipherBits, nullptr, 2));
        // Nothing is drawn at construction; the key material appears with gathering.
        EXPECT_EQ(x.impl->localConnection.srtp, nullptr);
        ASSERT_TRUE(ZelMediaConnectionGatherAddresses(&x, nullptr));
        ASSERT_TRUE(ZelMediaConnectionGatherAddresses(&y, nullptr));
        for (ZelMediaConnection *mc : {&x, &y}) {
            const ZelSrtpParameters *srtp = mc->impl->localConnection.srtp;
            ASSERT_NE(srtp, nullptr);
            // Every component asked for SRTP, yet the description holds a single key, which they
            // share.
            ASSERT_EQ(ZelVector_ZelMasterKeySize(&srtp->masterKeys), 1u);
            EXPECT_EQ(srtp->masterKeys.begin->saltLength, 14u);
            EXPECT_EQ(srtp->masterKeys.begin->keyLength, k.keyLength);
        }
        const ZelMasterKey *kx = x.impl->localConnection.srtp->masterKeys.begin, *ky = y.impl->localConnection.srtp->masterKeys.begin;
        // Compared by explicit length for the same reason as the key. The salt must differ even
        // without a cipher, whereas two empty keys would be equal, hence the condition on the next
        // check.
        EXPECT_NE(std::string(ZelStringCStr(&kx->salt), 14), std::string(ZelStringCStr(&ky->salt), 14));
        if (k.keyLength != 0) {
            EXPECT_NE(KeyOf(&x.impl->localConnection), KeyOf(&y.impl->localConnection));
        }
        ZelMediaConnectionDestruct(&x);
        ZelMediaConnectionDestruct(&y);
    }
}

TEST_F(ThreadsMediaConnectionSrtp, TheDrawnKeyProtectsWhatTheOtherSideDecrypts)
{
#ifndef ZEL_HAVE_SRTP2
    // Without libsrtp2 at build time there is nothing to protect packets with, so the test reports
    // the missing peer instead of running.
    ZEL_REQUIRE_PEER(false, "libsrtp2 (Debian package libsrtp2-dev)");
#else
    zeltest::SrtpTestPlugIn plugIn;
    ASSERT_TRUE(Make(&a, &oa, 128, plugIn.get(), 0xA));
    ASSERT_TRUE(Make(&b, &ob, 128, plugIn.get(), 0xB));
    ASSERT_TRUE(MediaConnectionBed::ConnectEachOther(&a, &b));
    // Since the two keys differ, b can only read the text below by using the key from a's
    // description, not its own.
    EXPECT_NE(KeyOf(&a.impl->localConnection), KeyOf(&b.impl->localConnection));
    zeltest::SendAba aba(bed->heap());
    ASSERT_TRUE(aba.ok);
    // A result other than 0 means the packet was handed over; that it was also decrypted shows
    // only in b's payload.
    EXPECT_NE(aba.SendText(&a, 0xA, 1, "secret", bed->heap()), 0u);
    ASSERT_TRUE(ob.rtp.WaitFor(1));
    EXPECT_EQ(ob.Payloads().front(), "secret");
    // The plug-in is a local of this test and is gone before TearDown runs, so leaving the
    // connections to TearDown would let them outlive it. Destroying them here clears impl, and
    // TearDown then passes over them.
    for (ZelMediaConnection *mc : {&a, &b}) { // before the plug-in goes
        ZelMediaConnectionStop(mc);
        ZelMediaConnectionDestruct(mc);
    }
#endif
}

} // namespace mediaconnectionsrtp_test
