// A Jingle session-initiate as the session builds one, for tests and benchmarks: audio and
// video contents (payload types with parameters and feedback, a header extension, SRTP keying),
// conference information and a protocol identity.
#ifndef ZEL_TESTS_JINGLE_BUILD_H
#define ZEL_TESTS_JINGLE_BUILD_H

#include "Xsd/ZelJingleXsd.h"
#include "Xsd/ZelProtocolXsd.h"

namespace zeltest {

// One content: an RTP description of the media with `payloads` payload types and a transport.
inline bool JingleContentBuild(ZelJingleContent *c, const char *name, const char *media, int payloads, ZelAllocator *a)
{
    // On true, c is constructed and the caller must destruct it. On false there is nothing to
    // destruct: c is not touched until the transport has been built near the end, and it is taken
    // down again if filling it fails.
    ZelJingleRtpDescription d;
    if (ZelJingleRtpDescriptionConstructWithValues(&d, media, a) == nullptr) return false;
    // Carries the first failure to the end. Later steps test it before building anything more, and
    // the cleanup at the bottom still runs because nothing returns early from here on.
    bool ok = true;
    // list and fbs are constructed unconditionally since the cleanup at the end destructs both on
    // success and failure alike.
    ZelVector_ZelJingleRtpPayloadElementType list;
    ZelVector_ZelJingleRtpPayloadElementTypeConstruct(&list, a);
    ZelVector_ZelJingleRtpFeedbackRtcpFb fbs;
    ZelVector_ZelJingleRtpFeedbackRtcpFbConstruct(&fbs, a);
    ZelJingleRtpFeedbackRtcpFb fb;
    // A record is destructed only inside the branch where its construction succeeded; a failed one
    // must not reach its destructor. The blocks for ext, enc, crypto and t follow the same
    // pattern.
    if (ZelJingleRtpFeedbackRtcpFbConstructWithValues(&fb, "nack", a) != nullptr) {
        ok = ZelVector_ZelJingleRtpFeedbackRtcpFbPushBack(&fbs, &fb);
        ZelJingleRtpFeedbackRtcpFbDestruct(&fb);
    } else {
        ok = false;
    }
    for (int i = 0; ok && i < payloads; ++i) {
        ZelJingleRtpPayloadElementType pt;
        // Numbers start at 96, the bottom of RTP's dynamic range (96 to 127), so up to 32 payload
        // types stay inside it. Three give 96, 97 and 98.
        if (ZelJingleRtpPayloadElementTypeConstructWithValues(&pt, static_cast<ZelUint8>(96 + i), a) == nullptr) {
            ok = false;
            // pt was not constructed and params does not exist yet, so the loop is left before the
            // destructors at the bottom of its body.
            break;
        }
        ZelJingleRtpParameterElementType param;
        ZelVector_ZelJingleRtpParameterElementType params;
        ZelVector_ZelJingleRtpParameterElementTypeConstruct(&params, a);
        // The codec follows the index, not the media: three payload types are opus, VP8, opus in
        // an audio and in a video content alike. The clock rate has to switch on the same test as
        // the name.
        ok = ZelJingleRtpPayloadElementTypeSetNameCStr(&pt, i % 2 ? "VP8" : "opus") != nullptr &&
             ZelJingleRtpPayloadElementTypeSetClockrate(&pt, i % 2 ? 90000 : 48000) != nullptr &&
             ZelJingleRtpPayloadElementTypeSetRtcpFb(&pt, &fbs) != nullptr;
        // When a setter above failed, the short circuit leaves param unconstructed and the else
        // branch merely keeps ok false.
        if (ok && ZelJingleRtpParameterElementTypeConstructWithValues(&param, 0, "useinbandfec", "1", a) != nullptr) {
            ok = ZelVector_ZelJingleRtpParameterElementTypePushBack(&params, &param) &&
                 ZelJingleRtpPayloadElementTypeSetParameter(&pt, &params) != nullptr;
            ZelJingleRtpParameterElementTypeDestruct(&param);
        } else {
            ok = false;
        }
        // Only a completely filled payload type gets into list, while params and pt are destructed
        // whether or not the push took place.
        ok = ok && ZelVector_ZelJingleRtpPayloadElementTypePushBack(&list, &pt);
        ZelVector_ZelJingleRtpParameterElementTypeDestruct(&params);
        ZelJingleRtpPayloadElementTypeDestruct(&pt);
    }
    // The feedback set on each payload type is set on the description as well. With payloads = 0
    // the loop never runs and an empty list is set.
    ok = ok && ZelJingleRtpDescriptionSetPayloadType(&d, &list) != nullptr && ZelJingleRtpDescriptionSetRtcpFb(&d, &fbs) != nullptr;
    ZelJingleRtpHdrExtRtpHdrext ext;
    if (ok && ZelJingleRtpHdrExtRtpHdrextConstructWithValues(&ext, 1, "urn:ietf:params:rtp-hdrext:ssrc-audio-level", a) != nullptr) {
        ZelVector_ZelJingleRtpHdrExtRtpHdrext exts;
        ZelVector_ZelJingleRtpHdrExtRtpHdrextConstruct(&exts, a);
        ok = ZelJingleRtpHdrExtRtpHdrextSetSenders(&ext, ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Both) != nullptr &&
             ZelVector_ZelJingleRtpHdrExtRtpHdrextPushBack(&exts, &ext) && ZelJingleRtpDescriptionSetRtpHdrext(&d, &exts) != nullptr;
        ZelVector_ZelJingleRtpHdrExtRtpHdrextDestruct(&exts);
        ZelJingleRtpHdrExtRtpHdrextDestruct(&ext);
    } else {
        // Also reached when ok was already false, so an earlier failure can never turn back into
        // success here.
        ok = false;
    }
    ZelJingleRtpEncryptionElementType enc;
    if (ok && ZelJingleRtpEncryptionElementTypeConstructWithValues(&enc, a) != nullptr) {
        ZelJingleRtpCryptoElementType crypto;
        // Tested in an if of its own, not joined to the condition above: enc already exists here
        // and must be destructed even when crypto cannot be constructed.
        if (ZelJingleRtpCryptoElementTypeConstructWithValues(&crypto, 0, "AES_CM_128_HMAC_SHA1_80",
                                                             "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32", "1",
                                                             a) != nullptr) {
            ZelVector_ZelJingleRtpCryptoElementType cryptos;
            ZelVector_ZelJingleRtpCryptoElementTypeConstruct(&cryptos, a);
            ok = ZelVector_ZelJingleRtpCryptoElementTypePushBack(&cryptos, &crypto) &&
                 ZelJingleRtpEncryptionElementTypeSetCrypto(&enc, &cryptos) != nullptr &&
                 ZelJingleRtpDescriptionSetEncryption(&d, &enc) != nullptr;
            ZelVector_ZelJingleRtpCryptoElementTypeDestruct(&cryptos);
            ZelJingleRtpCryptoElementTypeDestruct(&crypto);
        } else {
            ok = false;
        }
        ZelJingleRtpEncryptionElementTypeDestruct(&enc);
    } else {
        ok = false;
    }
    ZelJingleTransport t;
    if (ok && ZelJingleTransportConstructWithValues(&t, a) != nullptr) {
        // Constructing c comes last in the chain, so ok now tells exactly whether c exists: a
        // failed ufrag or pwd stops before it.
        ok = ZelJingleTransportSetUfragCStr(&t, "8hhy") != nullptr && ZelJingleTransportSetPwdCStr(&t, "asd88fgpdd777uzjYhagZg") != nullptr &&
             ZelJingleContentConstructWithValues(c, ZEL_JINGLECONTENTATTRSCREATOR_Initiator, name, a) != nullptr;
        // c is destructed here because the caller, seeing false, will not do it. When ok is
        // already false, c was never constructed and must be left alone.
        if (ok && (ZelJingleContentSetDescription(c, &d) == nullptr || ZelJingleContentSetTransport(c, &t) == nullptr)) {
            ZelJingleContentDestruct(c);
            ok = false;
        }
        ZelJingleTransportDestruct(&t);
    } else {
        ok = false;
    }
    ZelVector_ZelJingleRtpFeedbackRtcpFbDestruct(&fbs);
    ZelVector_ZelJingleRtpPayloadElementTypeDestruct(&list);
    ZelJingleRtpDescriptionDestruct(&d);
    return ok;
}

// A session-initiate with `contents` contents (audio, video, audio ...) of three payload types
// each, conference information and one protocol identity. False, with nothing held, on failure.
inline bool JingleSessionInitiateBuild(ZelJingle *j, int contents, ZelAllocator *a)
{
    // j was not constructed, so this is the one failure that returns directly; later ones run on
    // to the common exit, which destructs j.
    if (ZelJingleConstructWithValues(j, ZEL_JINGLEATTRSACTION_SessionInitiate, "a73sjjvkla37jfea", a) == nullptr) return false;
    bool ok = ZelJingleSetInitiatorCStr(j, "romeo@montague.lit/orchard") != nullptr;
    ZelVector_ZelJingleContent list;
    ZelVector_ZelJingleContentConstruct(&list, a);
    for (int i = 0; ok && i < contents; ++i) {
        ZelJingleContent c;
        const char *names[] = {"audio", "video"};
        // One index picks both name and media, so contents = 3 gives audio, video, audio. A failed
        // build leaves c unconstructed, hence the break past its destructor.
        if (!JingleContentBuild(&c, names[i % 2], names[i % 2], 3, a)) {
            ok = false;
            break;
        }
        ok = ZelVector_ZelJingleContentPushBack(&list, &c);
        ZelJingleContentDestruct(&c);
    }
    ok = ok && ZelJingleSetContent(j, &list) != nullptr;
    ZelVector_ZelJingleContentDestruct(&list);
    ZelJingleConferenceInfo info;
    if (ok && ZelJingleConferenceInfoConstructWithValues(&info, a) != nullptr) {
        ok = ZelJingleConferenceInfoSetIsfocus(&info, 1) != nullptr && ZelJingleSetConferenceInfo(j, &info) != nullptr;
        ZelJingleConferenceInfoDestruct(&info);
    } else {
        ok = false;
    }
    ZelProtocolIdentity id;
    if (ok && ZelProtocolIdentityConstruct(&id, "tesmo", "1.0", a) != nullptr) {
        ZelVector_ZelProtocolIdentity ids;
        ZelVector_ZelProtocolIdentityConstruct(&ids, a);
        ok = ZelVector_ZelProtocolIdentityPushBack(&ids, &id) && ZelJingleSetId(j, &ids) != nullptr;
        ZelVector_ZelProtocolIdentityDestruct(&ids);
        ZelProtocolIdentityDestruct(&id);
    } else {
        ok = false;
    }
    // Failures after the construction of j end here, however much of it was filled, so the caller
    // destructs j only after true.
    if (!ok) ZelJingleDestruct(j);
    return ok;
}

} // namespace zeltest

#endif
