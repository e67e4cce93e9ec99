// Session descriptions for tests, fuzz seeds and benchmarks: a full description of n
// connections, each with m media formats and k candidate addresses on each of its two
// components, keys, feedback, header extensions, and ICE credentials. Every step reports a
// failed allocation by giving false with nothing left behind, so the builder also serves the
// refusal tests.
#ifndef ZEL_TESTS_MSDL_MSDL_TEST_KIT_H
#define ZEL_TESTS_MSDL_MSDL_TEST_KIT_H

#include <string>

#include "Xsd/ZelMsdlXsd.h"

namespace zeltest::msdl {

// A value that is released at the end of the scope, once it was constructed.
template <class T, void (*Destruct)(T *)>
struct Held {
    // Value-initialised storage, not yet a constructed object: Destruct may touch it only once
    // `made` is true.
    T value{};
    // Stays false until a construction has succeeded. The builders below destruct their output
    // themselves when they fail, so a flag set too early would release the value twice.
    bool made = false;
    ~Held()
    {
        if (made) Destruct(&value);
    }
    T *get() { return &value; }
    // Takes a constructor's result, where null means failure, and returns it as a bool so that it
    // can head an && chain. Builders that return bool have no pointer to pass, so their callers
    // set `made` directly.
    bool Made(T *result) { return made = result != nullptr; }
};

using HeldAddress = Held<ZelMsdlAddress, ZelMsdlAddressDestruct>;
using HeldComponent = Held<ZelMsdlComponent, ZelMsdlComponentDestruct>;
using HeldMedia = Held<ZelMsdlMedia, ZelMsdlMediaDestruct>;
using HeldConnection = Held<ZelMsdlConnection, ZelMsdlConnectionDestruct>;


// Fills a component with a list of candidates. On false `out` has already been destructed, so the
// caller must not release it again; on true the caller owns it. `connection` only shifts the port
// numbers, and `type` does not enter the addresses, so both components of a connection list the
// same ones.
inline bool Component(ZelMsdlComponent *out, const char *type, unsigned connection, unsigned candidates,
                      ZelAllocator *a)
{
    if (ZelMsdlComponentConstruct(out, type, a) == nullptr) return false;
    bool ok = true;
    ZelVector_ZelMsdlAddress list;
    if (ZelVector_ZelMsdlAddressConstruct(&list, a) == nullptr) {
        // The list does not exist at this point, so the component is all there is to undo.
        ZelMsdlComponentDestruct(out);
        return false;
    }
    // Taken in turn by i % 4: with the default four candidates each type occurs once, and a fifth
    // would be host again.
    static const char *const kTypes[] = {"host", "srflx", "relay", "prflx"};
    for (unsigned i = 0; ok && i < candidates; ++i) {
        HeldAddress address;
        const std::string value = "192.0.2." + std::to_string(10 + i) + ":" + std::to_string(5000 + connection * 10 + i);
        ok = address.Made(ZelMsdlAddressConstruct(address.get(), value.c_str(), a)) &&
             ZelMsdlAddressSetFoundationCStr(address.get(), std::to_string(i + 1).c_str()) != nullptr &&
             ZelMsdlAddressSetTransportCStr(address.get(), "UDP") != nullptr &&
             ZelMsdlAddressSetPriority(address.get(), 2130706431u - i) != nullptr &&
             ZelMsdlAddressSetTypeCStr(address.get(), kTypes[i % 4]) != nullptr &&
             (i == 0 || ZelMsdlAddressSetRelatedCStr(address.get(), "192.0.2.10:5000") != nullptr) &&
             (i != 0 || ZelMsdlAddressSetDefaultAddr(address.get(), true) != nullptr) &&
             ZelVector_ZelMsdlAddressPushBack(&list, address.get());
    }
    ok = ok && ZelMsdlComponentSetAddress(out, &list) != nullptr;
    // Released on success and failure alike, because the component keeps its own hold on the
    // addresses once they are set.
    ZelVector_ZelMsdlAddressDestruct(&list);
    if (!ok) ZelMsdlComponentDestruct(out);
    return ok;
}

// Builds one media format whose kind follows index % 3, so that formats come in trios that refer
// to each other. Indexes 0, 1 and 2 give payload type 96 as H264, 97 as red carrying 96, and 98 as
// rtx for 96. Up to index 31 the numbers stay within 96 to 127, the dynamic range of RTP. On false
// `out` is already destructed.
inline bool Media(ZelMsdlMedia *out, unsigned index, ZelAllocator *a)
{
    const ZelUint pt = 96 + index;
    const char *name = index % 3 == 2 ? "rtx" : index % 3 == 1 ? "red" : "H264";
    if (ZelMsdlMediaConstruct(out, pt, name, a) == nullptr) return false;
    bool ok = ZelMsdlMediaSetTypeCStr(out, "video") != nullptr && ZelMsdlMediaSetClockRate(out, 90000) != nullptr;
    if (ok && index % 3 == 0) {
        ZelVector_ZelProtocolProperty props;
        ZelVector_ZelMsdlFeedbackMessage fb;
        ok = ZelVector_ZelProtocolPropertyConstruct(&props, a) != nullptr;
        if (ok) {
            ZelProtocolProperty p;
            ok = ZelProtocolPropertyConstruct(&p, "packetization-mode", "1", a) != nullptr;
            if (ok) {
                ok = ZelVector_ZelProtocolPropertyPushBack(&props, &p);
                // Only reached when `p` was constructed, and needed whether or not the push
                // succeeded.
                ZelProtocolPropertyDestruct(&p);
            }
            ok = ok && ZelMsdlMediaSetProperties(out, &props) != nullptr;
            ZelVector_ZelProtocolPropertyDestruct(&props);
        }
        // The assignment inside the condition ties the block to a successful construction: `fb` is
        // neither used nor destructed if an earlier step or its own constructor failed.
        if (ok && (ok = ZelVector_ZelMsdlFeedbackMessageConstruct(&fb, a) != nullptr)) {
            for (const char *kind : {"nack", "ccm fir"}) {
                ZelMsdlFeedbackMessage m;
                // Leaves before the destruct below, since `m` was not constructed.
                if (!(ok = ZelMsdlFeedbackMessageConstruct(&m, kind, a) != nullptr)) break;
                ok = ZelVector_ZelMsdlFeedbackMessagePushBack(&fb, &m);
                ZelMsdlFeedbackMessageDestruct(&m);
                if (!ok) break;
            }
            ok = ok && ZelMsdlMediaSetFeedbackMessages(out, &fb) != nullptr;
            ZelVector_ZelMsdlFeedbackMessageDestruct(&fb);
        }
    } else if (ok && index % 3 == 1) {
        ZelVector_ZelUint bindings;
        ok = ZelVector_ZelUintConstruct(&bindings, a) != nullptr;
        if (ok) {
            // The format just before this one, which is the H264 of the same trio: index 4 has
            // payload type 100 and carries 99.
            const ZelUint carried = pt - 1;
            ok = ZelVector_ZelUintPushBack(&bindings, &carried) && ZelMsdlMediaSetBindings(out, &bindings) != nullptr;
            ZelVector_ZelUintDestruct(&bindings);
        }
    } else if (ok) {
        // Two back is again the H264 of the trio: index 5 has payload type 101 and refers to 99.
        ok = ZelMsdlMediaSetApt(out, pt - 2) != nullptr;
    }
    if (!ok) ZelMsdlMediaDestruct(out);
    return ok;
}

// Adds the parts one after another, each block running only while `ok` holds and releasing its own
// temporaries before the next. A failure anywhere therefore falls through to the single destruct
// of `out` at the end.
inline bool Connection(ZelMsdlConnection *out, unsigned id, unsigned media, unsigned candidates, ZelAllocator *a)
{
    if (ZelMsdlConnectionConstructCStr(out, id, id == 0 ? "audio" : "video", ZEL_MSDLPROFILE_AVPF, a) == nullptr)
        return false;
    // The password holds &, < and a quotation mark, so a written description is well formed only
    // if these are escaped. RTCP multiplexing is on for even ids and off for odd ones, which
    // covers both values from two connections up.
    bool ok = ZelMsdlConnectionSetUsernameCStr(out, ("ufrag" + std::to_string(id)).c_str()) != nullptr &&
              ZelMsdlConnectionSetPasswordCStr(out, "pw&<\"secret") != nullptr &&
              ZelMsdlConnectionSetRtcpMux(out, id % 2 == 0) != nullptr &&
              ZelMsdlConnectionSetOptional(out, false) != nullptr;
    ZelVector_ZelMsdlComponent components;
    if (ok && (ok = ZelVector_ZelMsdlComponentConstruct(&components, a) != nullptr)) {
        for (const char *type : {"RTP", "RTCP/AVPF"}) {
            HeldComponent c;
            // `made` takes the builder's own result: after a failure the component is already
            // destructed and must be left alone at the end of the scope.
            ok = (c.made = Component(c.get(), type, id, candidates, a)) && ZelVector_ZelMsdlComponentPushBack(&components, c.get());
            if (!ok) break;
        }
        ok = ok && ZelMsdlConnectionSetComponent(out, &components) != nullptr;
        ZelVector_ZelMsdlComponentDestruct(&components);
    }
    ZelVector_ZelMsdlMedia list;
    if (ok && (ok = ZelVector_ZelMsdlMediaConstruct(&list, a) != nullptr)) {
        for (unsigned i = 0; ok && i < media; ++i) {
            HeldMedia m;
            ok = (m.made = Media(m.get(), i, a)) && ZelVector_ZelMsdlMediaPushBack(&list, m.get());
        }
        ok = ok && ZelMsdlConnectionSetReceiveMedia(out, &list) != nullptr;
        ZelVector_ZelMsdlMediaDestruct(&list);
    }
    if (ok) {
        // Declared together but constructed one inside the other; each is destructed at the level
        // where its construction succeeded, so no exit touches one that was never made.
        ZelMsdlMasterKey key;
        ZelMsdlMkiData mki;
        ZelMsdlSrtp srtp;
        ZelVector_ZelMsdlMasterKey keys;
        ok = ZelMsdlMasterKeyConstructCStr(&key, "c2IjcOAjeHHiFNp5", "a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5", a) != nullptr;
        if (ok) {
            ok = ZelMsdlMkiDataConstruct(&mki, "1", 4, a) != nullptr;
            if (ok) {
                // The key gets its MKI and its lifetime (1u << 31 is 2147483648, which needs an
                // unsigned type) before it is pushed, so the list receives a finished key.
                ok = ZelMsdlMasterKeySetMkiData(&key, &mki) != nullptr && ZelMsdlMasterKeySetLifeTime(&key, 1u << 31) != nullptr;
                ZelMsdlMkiDataDestruct(&mki);
            }
            if (ok && (ok = ZelVector_ZelMsdlMasterKeyConstruct(&keys, a) != nullptr)) {
                ok = ZelVector_ZelMsdlMasterKeyPushBack(&keys, &key);
                if (ok && (ok = ZelMsdlSrtpConstruct(&srtp, a) != nullptr)) {
                    ok = ZelMsdlSrtpSetKeys(&srtp, &keys) != nullptr && ZelMsdlConnectionSetSrtp(out, &srtp) != nullptr;
                    ZelMsdlSrtpDestruct(&srtp);
                }
                ZelVector_ZelMsdlMasterKeyDestruct(&keys);
            }
            ZelMsdlMasterKeyDestruct(&key);
        }
    }
    if (ok) {
        ZelVector_ZelMsdlRtpExtensionHeader headers;
        if ((ok = ZelVector_ZelMsdlRtpExtensionHeaderConstruct(&headers, a) != nullptr)) {
            ZelMsdlRtpExtensionHeader h;
            ok = ZelMsdlRtpExtensionHeaderConstructCStr(&h, "urn:ietf:params:rtp-hdrext:toffset", 2, a) != nullptr;
            if (ok) {
                ok = ZelMsdlRtpExtensionHeaderSetDirection(&h, ZEL_MSDLDIRECTION_recvonly) != nullptr &&
                     ZelVector_ZelMsdlRtpExtensionHeaderPushBack(&headers, &h) &&
                     ZelMsdlConnectionSetExtHeaders(out, &headers) != nullptr;
                ZelMsdlRtpExtensionHeaderDestruct(&h);
            }
            ZelVector_ZelMsdlRtpExtensionHeaderDestruct(&headers);
        }
    }
    // The one place where a half-built connection is undone; the blocks above release only their
    // temporaries.
    if (!ok) ZelMsdlConnectionDestruct(out);
    return ok;
}

// Capabilities with `connections` connections of `media` media and `candidates` candidates per
// component, an extension body and a bandwidth.
inline bool Description(ZelMsdlCapabilities *caps, ZelAllocator *a, unsigned connections = 3, unsigned media = 10,
                        unsigned candidates = 4)
{
    // With the default arguments the result holds 3 connections, 24 candidate addresses (3 x 2
    // components x 4) and 30 media formats, numbered 96 to 105 within each connection. On false
    // `caps` is already destructed.
    if (ZelMsdlCapabilitiesConstruct(caps, a) == nullptr) return false;
    ZelVector_ZelMsdlConnection list;
    bool ok = ZelVector_ZelMsdlConnectionConstruct(&list, a) != nullptr;
    if (ok) {
        for (unsigned i = 0; ok && i < connections; ++i) {
            HeldConnection c;
            ok = (c.made = Connection(c.get(), i, media, candidates, a)) && ZelVector_ZelMsdlConnectionPushBack(&list, c.get());
        }
        // Also reached with zero connections, where an empty list is set.
        ok = ok && ZelMsdlCapabilitiesSetConnections(caps, &list) != nullptr;
        ZelVector_ZelMsdlConnectionDestruct(&list);
    }
    if (ok) {
        ZelMsdlBody body;
        // The extension is built from the inside out: body, category, list of categories,
        // extension. Each is released in the reverse order, after the one around it has been made
        // or has failed.
        ok = ZelMsdlBodyConstructCStr(&body, "info", "rtcp-xr", a) != nullptr;
        if (ok) {
            ZelMsdlCategory item;
            ok = ZelMsdlCategoryConstructWithBody(&item, &body, a) != nullptr;
            if (ok) {
                ZelVector_ZelMsdlCategory items;
                if ((ok = ZelVector_ZelMsdlCategoryConstruct(&items, a) != nullptr)) {
                    ZelMsdlExtension ext;
                    // If the push fails, `ext` is never constructed, and the false `ok` keeps it
                    // from being destructed.
                    ok = ZelVector_ZelMsdlCategoryPushBack(&items, &item) && ZelMsdlExtensionConstruct(&ext, &items, a) != nullptr;
                    if (ok) {
                        ok = ZelMsdlCapabilitiesSetExtensions(caps, &ext) != nullptr;
                        ZelMsdlExtensionDestruct(&ext);
                    }
                    ZelVector_ZelMsdlCategoryDestruct(&items);
                }
                ZelMsdlCategoryDestruct(&item);
            }
            ZelMsdlBodyDestruct(&body);
        }
    }
    ok = ok && ZelMsdlCapabilitiesSetBandwidth(caps, 2000000) != nullptr;
    if (!ok) ZelMsdlCapabilitiesDestruct(caps);
    return ok;
}

} // namespace zeltest::msdl

#endif
