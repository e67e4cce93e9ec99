// A thin crypto plug-in for tests over libsrtp2: it fills the RTP session's crypto tables with
// AES-CM-128 and HMAC-SHA1 (80- or 32-bit tags, as the connection's entries say), one transmit
// context keyed by the local description and one receive context keyed by the remote one. Also
// an independent libsrtp2 context for the test itself, to protect and unprotect against ours.
// Only where libsrtp2 is present (ZEL_HAVE_SRTP2).
#ifndef ZEL_TESTS_COMMON_SRTP_TEST_TABLE_H
#define ZEL_TESTS_COMMON_SRTP_TEST_TABLE_H

#ifdef ZEL_HAVE_SRTP2

#include <srtp2/srtp.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Rtp/ZelRtpSession.h"

namespace zeltest {

// The 30 octets libsrtp wants: master key then salt.
inline std::string SrtpKeyOf(const ZelSrtpParameters *p)
{
    // No parameters or an empty key list gives an empty string, which SrtpContext then turns down
    // because it is not 30 octets long.
    if (p == nullptr || p->masterKeys.begin == p->masterKeys.end) return {};
    // Only the first master key is used; later entries in the list are ignored.
    const ZelMasterKey *k = p->masterKeys.begin;
    // Both parts are built with an explicit size, so zero octets inside a key or salt survive. A
    // 16-octet key and a 14-octet salt give the 30 octets.
    return std::string(ZelStringCStr(&k->key), k->key.size) + std::string(ZelStringCStr(&k->salt), k->salt.size);
}

// The result is in bits. A description without an authentication entry falls back to the 80-bit
// tag.
inline ZelUint32 SrtpTagBitsOf(const ZelComponentAuthentication *auth) { return auth != nullptr ? auth->tagLength : 80; }

inline void SrtpPolicyOf(srtp_crypto_policy_t *policy, ZelUint32 tagBits, bool rtcp)
{
    // The short tag applies to RTP alone: 32 with rtcp set still selects the 80-bit policy, and so
    // does any value other than 32.
    if (tagBits == 32 && !rtcp) srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(policy);
    else srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(policy);
}

// One libsrtp2 context in a direction; key is the 30 octets.
class SrtpContext {
public:
    SrtpContext(const std::string &key, bool outbound, ZelUint32 rtpTagBits = 80, ZelUint32 rtcpTagBits = 80)
        : key_(key)
    {
        // srtp_init is process-wide while contexts are many. exchange returns the previous value,
        // so only the first constructor to get here makes the call.
        static std::atomic<bool> initialised{false};
        if (!initialised.exchange(true)) srtp_init();
        srtp_policy_t policy;
        // Zeroing first leaves the policy fields that are not assigned below null or off instead
        // of indeterminate.
        std::memset(&policy, 0, sizeof policy);
        SrtpPolicyOf(&policy.rtp, rtpTagBits, false);
        SrtpPolicyOf(&policy.rtcp, rtcpTagBits, true);
        // A wildcard SSRC lets one context serve whichever streams appear in its direction, so no
        // SSRC has to be known when the keys are set.
        policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        // The policy takes a bare pointer with no length, so it points into key_, the member copy,
        // and not at a temporary.
        policy.key = reinterpret_cast<unsigned char *>(key_.data());
        policy.window_size = 128;
        policy.next = nullptr;
        // The length test must come first: srtp_create reads the octets the policy calls for
        // without knowing how many there are, so a short key would be read past its end.
        ok_ = key_.size() == 30 && srtp_create(&ctx_, &policy) == srtp_err_status_ok;
    }
    ~SrtpContext()
    {
        // ctx_ holds a context only when srtp_create succeeded.
        if (ok_) srtp_dealloc(ctx_);
    }
    SrtpContext(const SrtpContext &) = delete;
    SrtpContext &operator=(const SrtpContext &) = delete;
    bool ok() const { return ok_; }

    // In place; false when libsrtp refuses.
    bool Protect(std::string *packet, bool rtcp)
    {
        // len takes the plain size before the string grows; libsrtp reads it as the input length
        // and writes back the protected length.
        int len = int(packet->size());
        // libsrtp appends the tag, and for RTCP a 4-octet index word too, in the caller's buffer,
        // so the room must exist beforehand. With an 80-bit tag, 172 octets of RTP become 182, and
        // 28 octets of RTCP become 42.
        packet->resize(packet->size() + SRTP_MAX_TRAILER_LEN + 4);
        const srtp_err_status_t st = rtcp ? srtp_protect_rtcp(ctx_, packet->data(), &len) : srtp_protect(ctx_, packet->data(), &len);
        // Trims the spare room down to the real length; a refused packet is left empty.
        packet->resize(st == srtp_err_status_ok ? std::size_t(len) : 0);
        return st == srtp_err_status_ok;
    }
    bool Unprotect(std::string *packet, bool rtcp)
    {
        int len = int(packet->size());
        const srtp_err_status_t st =
            rtcp ? srtp_unprotect_rtcp(ctx_, packet->data(), &len) : srtp_unprotect(ctx_, packet->data(), &len);
        // Unlike Protect, a refusal keeps the string at its received size.
        if (st != srtp_err_status_ok) return false;
        packet->resize(std::size_t(len));
        return true;
    }

private:
    std::string key_;
    srtp_t ctx_ = nullptr;
    bool ok_ = false;
};

// The crypto plug-in: sessions with a transmit and a receive context.
class SrtpTestPlugIn {
    ZelCryptoPlugIn base_; // first: the plug-in pointer is the object

public:
    SrtpTestPlugIn() { base_.ops = &kPlugInTable; }
    ZelCryptoPlugIn *get() { return &base_; }
    // Sessions made and released through this plug-in; the two are equal once no session is left
    // alive.
    std::atomic<int> created{0}, destroyed{0};

private:
    struct Session {
        // Must stay the first member: S() casts the ZelCryptoSession pointer straight back to the
        // Session.
        ZelCryptoSession base;
        SrtpContext *tx = nullptr;
        SrtpContext *rx = nullptr;
    };
    static Session *S(ZelCryptoSession *c) { return reinterpret_cast<Session *>(c); }
    static SrtpTestPlugIn *P(ZelCryptoPlugIn *p) { return reinterpret_cast<SrtpTestPlugIn *>(p); }

    static ZelCryptoSession *Create(ZelCryptoPlugIn *p)
    {
        Session *s = new Session;
        s->base.ops = &kSessionTable;
        ++P(p)->created;
        return &s->base;
    }
    static void Destroy(ZelCryptoPlugIn *p, ZelCryptoSession *c)
    {
        // Either context may still be null if its description was never applied; delete accepts
        // that.
        delete S(c)->tx;
        delete S(c)->rx;
        delete S(c);
        ++P(p)->destroyed;
    }
    // The encryption entries are ignored, as the cipher is always AES-CM-128. Of the
    // authentication entries only the tag length counts.
    static ZelBool SetLocal(ZelCryptoSession *c, const ZelSrtpParameters *key, const ZelComponentEncryption *,
                            const ZelComponentAuthentication *rtpAuth, const ZelComponentEncryption *,
                            const ZelComponentAuthentication *rtcpAuth)
    {
        if (S(c)->tx != nullptr) return false; // a change once set is refused
        S(c)->tx = new SrtpContext(SrtpKeyOf(key), true, SrtpTagBitsOf(rtpAuth), SrtpTagBitsOf(rtcpAuth));
        return S(c)->tx->ok();
    }
    static ZelBool SetRemote(ZelCryptoSession *c, const ZelSrtpParameters *key, const ZelComponentEncryption *,
                             const ZelComponentAuthentication *rtpAuth, const ZelComponentEncryption *,
                             const ZelComponentAuthentication *rtcpAuth)
    {
        if (S(c)->rx != nullptr) return false;
        // The mirror of SetLocal: the remote description's key feeds an inbound context, used by
        // Decrypt.
        S(c)->rx = new SrtpContext(SrtpKeyOf(key), false, SrtpTagBitsOf(rtpAuth), SrtpTagBitsOf(rtcpAuth));
        return S(c)->rx->ok();
    }
    // Accepts the call and changes nothing; it fills three slots of kSessionTable.
    static ZelBool Nothing(ZelCryptoSession *, ZelUint32) { return true; }
    static ZelBool Out(std::string &bytes, ZelDataBuffer *out, ZelAllocator *allocator)
    {
        // out arrives constructed, so its old contents are released before it is built anew.
        ZelDataBufferDestruct(out);
        if (ZelDataBufferConstruct(out, bytes.size() + 1, allocator) == nullptr) {
            // out was already destructed above, so it is constructed again at size 0 before the
            // failure is reported.
            ZelDataBufferConstruct(out, 0, allocator);
            return false;
        }
        std::memcpy(out->data, bytes.data(), bytes.size());
        out->length = ZelUint(bytes.size());
        return true;
    }
    static ZelBool EncryptRtp(ZelCryptoSession *c, const struct iovec *buffers, ZelUint count, ZelDataBuffer *out,
                              ZelAllocator *allocator)
    {
        if (S(c)->tx == nullptr) return false;
        std::string packet;
        // The packet may come in several pieces, while libsrtp needs one contiguous buffer, so
        // they are joined in order.
        for (ZelUint i = 0; i < count; ++i) packet.append(static_cast<const char *>(buffers[i].iov_base), buffers[i].iov_len);
        // Out runs only after Protect succeeds, so a refused packet leaves out untouched.
        return S(c)->tx->Protect(&packet, false) && Out(packet, out, allocator);
    }
    static ZelBool EncryptRtcp(ZelCryptoSession *c, const ZelUint8 *bytes, ZelUint length, ZelDataBuffer *out, ZelAllocator *allocator)
    {
        if (S(c)->tx == nullptr) return false;
        std::string packet(reinterpret_cast<const char *>(bytes), length);
        return S(c)->tx->Protect(&packet, true) && Out(packet, out, allocator);
    }
    static ZelBool Decrypt(ZelCryptoSession *c, const ZelDataBuffer *in, ZelDataBuffer *out, ZelAllocator *allocator, bool rtcp)
    {
        // Nothing can be decrypted before SetRemote. Packets shorter than the fixed header, 12
        // octets for RTP and 8 for RTCP, are turned away before libsrtp sees them.
        if (S(c)->rx == nullptr || ZelDataBufferGetLength(in) < (rtcp ? 8u : 12u)) return false;
        // Unprotect works in place, so it gets a copy and the received buffer stays as it was.
        std::string packet(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(in)), ZelDataBufferGetLength(in));
        return S(c)->rx->Unprotect(&packet, rtcp) && Out(packet, out, allocator);
    }
    static ZelBool DecryptRtp(ZelCryptoSession *c, const ZelDataBuffer *in, ZelDataBuffer *out, ZelAllocator *allocator)
    {
        return Decrypt(c, in, out, allocator, false);
    }
    static ZelBool DecryptRtcp(ZelCryptoSession *c, const ZelDataBuffer *in, ZelDataBuffer *out, ZelAllocator *allocator)
    {
        return Decrypt(c, in, out, allocator, true);
    }

    static constexpr ZelCryptoPlugInTable kPlugInTable = {nullptr, &Create, &Destroy};
    // Entries go by position, so their order must follow the declaration of ZelCryptoSessionTable.
    static constexpr ZelCryptoSessionTable kSessionTable = {&SetLocal,   &SetRemote,   &Nothing,    &Nothing,   &Nothing,
                                                            &EncryptRtp, &EncryptRtcp, &DecryptRtp, &DecryptRtcp};

};

// Gives a description SRTP: AES-CM-128 with HMAC-SHA1 of the tag length on both entries, and the
// 16-octet key and 14-octet salt.
inline bool AddSrtp(ZelConnection *c, const std::string &key, const std::string &salt, ZelUint32 rtpTagBits, ZelAllocator *a)
{
    for (ZelUint32 id : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
        ZelComponent component;
        if (ZelComponentConstruct(&component, id, nullptr, a) == nullptr) return false;
        component.authentication =
            static_cast<ZelComponentAuthentication *>(ZelAllocatorAllocate(a, sizeof(ZelComponentAuthentication)));
        ZelComponentAuthenticationConstruct(component.authentication, "SHA-1", a);
        ZelStringAssignCStr(&component.authentication->mode, "HMAC");
        component.authentication->hasMode = true;
        component.authentication->keyLength = 160;
        // rtpTagBits reaches the RTP entry only; the RTCP entry stays at 80. With rtpTagBits 32
        // the entries carry 32 and 80, which SrtpTagBitsOf later reads back.
        component.authentication->tagLength = id == ZEL_COMPONENT_RTP ? rtpTagBits : 80;
        component.encryption = static_cast<ZelComponentEncryption *>(ZelAllocatorAllocate(a, sizeof(ZelComponentEncryption)));
        ZelComponentEncryptionConstruct(component.encryption, "AES", a);
        ZelStringAssignCStr(&component.encryption->mode, "CM");
        component.encryption->hasMode = true;
        component.encryption->keyLength = 128;
        const bool pushed = ZelVector_ZelComponentPushBack(&c->components, &component);
        // The local component is destructed whether or not the push worked, so the result is kept
        // in pushed and tested afterwards.
        ZelComponentDestruct(&component);
        if (!pushed) return false;
    }
    ZelSrtpParameters p;
    ZelSrtpParametersConstruct(&p, a);
    ZelMasterKey k;
    // The salt goes before the key here, the reverse of the order in which SrtpKeyOf joins them.
    ZelMasterKeyConstruct(&k, salt.data(), ZelUint32(salt.size()), key.data(), ZelUint32(key.size()), a);
    // ZelConnectionSetSrtp is skipped when the key could not be added; both locals are destructed
    // on either path.
    const bool ok = ZelVector_ZelMasterKeyPushBack(&p.masterKeys, &k) && ZelConnectionSetSrtp(c, &p);
    ZelMasterKeyDestruct(&k);
    ZelSrtpParametersDestruct(&p);
    return ok;
}

} // namespace zeltest

#endif // ZEL_HAVE_SRTP2

#endif
