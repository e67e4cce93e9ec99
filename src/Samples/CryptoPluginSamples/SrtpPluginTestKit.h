// Shared by the SRTP plug-in's tests, fuzz target and benchmark: hex text, the module brought up
// once per process, crypto records of a suite, and a libsrtp2 context on libsrtp's own built-in
// types (the independent judge of ours).
#ifndef ZEL_SAMPLES_SRTP_PLUGIN_TEST_KIT_H
#define ZEL_SAMPLES_SRTP_PLUGIN_TEST_KIT_H

#include <cstring>
#include <string>

#include <sys/uio.h>

#include "MediaTransport/ZelConnection.h"
#include "Os/ZelMemory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugInInternal.h"

extern "C" {
// libsrtp2's own records, exported by the library though no header declares them.
extern const srtp_cipher_type_t srtp_aes_icm_128;
extern const srtp_cipher_type_t srtp_aes_icm_256;
extern const srtp_auth_type_t srtp_hmac;
}

namespace zeltest {

inline std::string Hex(const std::string &bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

inline std::string Unhex(const std::string &hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The plug-in module, initialised once for the process (libsrtp's kernel is process-wide).
struct SrtpModule {
    static bool Up()
    {
        static const bool up = SrtpPlugInInitialize();
        return up;
    }
};

// The crypto records of one suite: AES/CM with cryptBits (0: no crypt record) and SHA-1/HMAC/160
// with tagBits (0: no auth record), the same for RTP and RTCP; and one master key.
class SrtpSuite {
public:
    SrtpSuite(ZelUint32 cryptBits, ZelUint32 tagBits, const std::string &key, const std::string &salt,
              ZelUint32 windowHint = 0, const char *cryptName = "AES", const char *cryptMode = "CM",
              const char *authName = "SHA-1", const char *authMode = "HMAC", ZelUint32 authKeyBits = 160)
        : hasCrypt_(cryptBits != 0), hasAuth_(tagBits != 0)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelComponentEncryptionConstruct(&crypt_, cryptName, a);
        ZelStringAssignCStr(&crypt_.mode, cryptMode);
        crypt_.hasMode = true;
        crypt_.keyLength = cryptBits;
        ZelComponentAuthenticationConstruct(&auth_, authName, a);
        ZelStringAssignCStr(&auth_.mode, authMode);
        auth_.hasMode = true;
        auth_.keyLength = authKeyBits;
        auth_.tagLength = tagBits;
        ZelSrtpParametersConstruct(&params_, a);
        ZelMasterKey k;
        ZelMasterKeyConstruct(&k, salt.data(), ZelUint32(salt.size()), key.data(), ZelUint32(key.size()), a);
        k.replayWindowSize = windowHint;
        ZelVector_ZelMasterKeyPushBack(&params_.masterKeys, &k);
        ZelMasterKeyDestruct(&k);
    }
    ~SrtpSuite()
    {
        ZelComponentEncryptionDestruct(&crypt_);
        ZelComponentAuthenticationDestruct(&auth_);
        ZelSrtpParametersDestruct(&params_);
    }
    SrtpSuite(const SrtpSuite &) = delete;
    SrtpSuite &operator=(const SrtpSuite &) = delete;
    const ZelSrtpParameters *params() const { return &params_; }
    const ZelComponentEncryption *crypt() const { return hasCrypt_ ? &crypt_ : nullptr; }
    const ZelComponentAuthentication *auth() const { return hasAuth_ ? &auth_ : nullptr; }
    bool SetLocal(ZelCryptoSession *s) const { return s->ops->SetLocalCryptoData(s, params(), crypt(), auth(), crypt(), auth()); }
    bool SetRemote(ZelCryptoSession *s) const { return s->ops->SetRemoteCryptoData(s, params(), crypt(), auth(), crypt(), auth()); }

private:
    bool hasCrypt_, hasAuth_;
    ZelComponentEncryption crypt_;
    ZelComponentAuthentication auth_;
    ZelSrtpParameters params_;
};

// A plug-in with one session, and its packet operations over strings. Encrypt hands an RTP
// packet over as header and payload, two pieces, as the RTP session does.
class SrtpPlugInSession {
public:
    explicit SrtpPlugInSession(ZelAllocator *allocator = ZelAllocatorGetDefault())
    {
        base_ = SrtpPlugInGetBase(SrtpPlugInConstruct(&plugIn_, allocator));
        session_ = base_->ops->CreateSession(base_);
    }
    ~SrtpPlugInSession()
    {
        if (session_ != nullptr) base_->ops->DestroySession(base_, session_);
        SrtpPlugInDestruct(&plugIn_);
    }
    SrtpPlugInSession(const SrtpPlugInSession &) = delete;
    SrtpPlugInSession &operator=(const SrtpPlugInSession &) = delete;
    ZelCryptoSession *get() { return session_; }
    void Allow(ZelUint32 unprotected) { SrtpPlugInSetAllowedUnprotected(&plugIn_, unprotected); }
    // A new session in place of the old one.
    ZelCryptoSession *Reset()
    {
        if (session_ != nullptr) base_->ops->DestroySession(base_, session_);
        return session_ = base_->ops->CreateSession(base_);
    }
    bool Encrypt(const std::string &plain, std::string *out, bool rtcp = false)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelDataBuffer buffer;
        ZelDataBufferConstruct(&buffer, 0, a);
        bool ok;
        if (rtcp) {
            ok = session_->ops->EncryptRtcp(session_, reinterpret_cast<const ZelUint8 *>(plain.data()), ZelUint(plain.size()), &buffer, a);
        } else {
            const std::size_t header = plain.size() < 12 ? plain.size() : 12;
            const struct iovec pieces[2] = {{const_cast<char *>(plain.data()), header},
                                            {const_cast<char *>(plain.data()) + header, plain.size() - header}};
            ok = session_->ops->EncryptRtp(session_, pieces, 2, &buffer, a);
        }
        if (ok) out->assign(reinterpret_cast<const char *>(buffer.data), buffer.length);
        ZelDataBufferDestruct(&buffer);
        return ok;
    }
    bool Decrypt(const std::string &packet, std::string *out, bool rtcp = false)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelDataBuffer in;
        ZelDataBufferConstruct(&in, packet.size() + 1, a);
        if (!packet.empty()) std::memcpy(in.data, packet.data(), packet.size());
        in.length = ZelUint(packet.size());
        ZelDataBuffer buffer;
        ZelDataBufferConstruct(&buffer, 0, a);
        const bool ok = rtcp ? session_->ops->DecryptRtcp(session_, &in, &buffer, a) : session_->ops->DecryptRtp(session_, &in, &buffer, a);
        if (ok) out->assign(reinterpret_cast<const char *>(buffer.data), buffer.length);
        ZelDataBufferDestruct(&buffer);
        ZelDataBufferDestruct(&in);
        return ok;
    }

private:
    SrtpPlugIn plugIn_;
    ZelCryptoPlugIn *base_ = nullptr;
    ZelCryptoSession *session_ = nullptr;
};

// A libsrtp2 context on libsrtp's built-in AES-ICM and HMAC-SHA1: they are put back into the
// kernel while the context makes its streams (which keep their cipher objects), then ours again.
// With builtin false, a plain context on whatever the kernel holds (ours, once the module is up).
class BuiltinSrtpContext {
public:
    BuiltinSrtpContext(ZelUint32 cryptBits, ZelUint32 tagBits, const std::string &keyAndSalt, bool outbound, bool builtin = true)
        : key_(keyAndSalt)
    {
        if (builtin) {
            srtp_replace_cipher_type(&srtp_aes_icm_128, SRTP_AES_ICM_128);
            srtp_replace_cipher_type(&srtp_aes_icm_256, SRTP_AES_ICM_256);
            srtp_replace_auth_type(&srtp_hmac, SRTP_HMAC_SHA1);
        }
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        Set(&policy.rtp, cryptBits, tagBits);
        Set(&policy.rtcp, cryptBits, tagBits);
        policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        policy.key = reinterpret_cast<unsigned char *>(key_.data());
        policy.window_size = 128;
        ok_ = srtp_create(&ctx_, &policy) == srtp_err_status_ok;
        if (builtin) {
            srtp_replace_cipher_type(&srtpTesmoAesIcm128, SRTP_AES_ICM_128);
            srtp_replace_cipher_type(&srtpTesmoAesIcm256, SRTP_AES_ICM_256);
            srtp_replace_auth_type(&srtpTesmoHmacSha1, SRTP_HMAC_SHA1);
        }
    }
    ~BuiltinSrtpContext()
    {
        if (ok_) srtp_dealloc(ctx_);
    }
    BuiltinSrtpContext(const BuiltinSrtpContext &) = delete;
    BuiltinSrtpContext &operator=(const BuiltinSrtpContext &) = delete;
    bool ok() const { return ok_; }
    bool Protect(std::string *packet, bool rtcp)
    {
        int len = int(packet->size());
        packet->resize(packet->size() + SRTP_MAX_TRAILER_LEN + 4);
        const srtp_err_status_t st = rtcp ? srtp_protect_rtcp(ctx_, packet->data(), &len) : srtp_protect(ctx_, packet->data(), &len);
        packet->resize(st == srtp_err_status_ok ? std::size_t(len) : 0);
        return st == srtp_err_status_ok;
    }
    bool Unprotect(std::string *packet, bool rtcp)
    {
        int len = int(packet->size());
        const srtp_err_status_t st =
            rtcp ? srtp_unprotect_rtcp(ctx_, packet->data(), &len) : srtp_unprotect(ctx_, packet->data(), &len);
        if (st != srtp_err_status_ok) return false;
        packet->resize(std::size_t(len));
        return true;
    }

private:
    static void Set(srtp_crypto_policy_t *p, ZelUint32 cryptBits, ZelUint32 tagBits)
    {
        if (cryptBits == 256) {
            if (tagBits == 32) srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(p);
            else srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(p);
        } else if (tagBits == 32) srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(p);
        else srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(p);
    }
    std::string key_;
    srtp_t ctx_ = nullptr;
    bool ok_ = false;
};

} // namespace zeltest

#endif
