// Whole contents of the Jingle translation: capabilities written as the contents of a jingle
// element and read back from its bytes without loss (payload types with parameters, feedback,
// rtx and red bindings, header extensions with their senders, SDES keys, candidates with related
// addresses, sources), which connections and sources are written, what received contents give,
// what is refused and logged, and refused allocations leaving nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/Jingle/ZelJingleTranslation.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelXsdTestDoc.h"

namespace {

using zeltest::XsdDoc;

// The stored length is used instead of the terminator, so a zero byte inside the value would show
// up in a comparison.
std::string Text(const ZelString &s) { return std::string(ZelStringCStr(&s), ZelStringLength(&s)); }

// Two lowercase digits are written for each byte, high half first, so the byte 0x4f becomes "4f".
// Keys and salts go through here because their bytes need not be printable.
std::string Hex(const ZelString &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (ZelUint i = 0; i < ZelStringLength(&s); ++i) {
        // Through unsigned char, a byte such as 0xe0 shifts to index 14; as a negative plain char
        // it would index in front of the digit table.
        const unsigned char c = static_cast<unsigned char>(ZelStringCStr(&s)[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The payload type of the payload whose media is this very description, or -1.
long PayloadTypeOfMedia(const ZelConnection &c, const ZelMedia *m)
{
    // Media are matched by the identity of their implementation, not by name or clock rate, so two
    // payload types that look alike stay distinct. The first match wins. A media that is in no
    // payload gives -1, which Describe prints as "carries=-1".
    for (const ZelPayload *p = c.payloads.begin; p != c.payloads.end; ++p) {
        if (ZelMediaGetImpl(&p->media) == ZelMediaGetImpl(m)) return static_cast<long>(p->payloadType);
    }
    return -1;
}

// Every member that the translation carries, as text, so that two values compare whole.
std::string Describe(const ZelConnection &c)
{
    // Absent and empty values are kept apart: a missing user name or password prints as "-", while
    // one that is present but empty prints nothing after the equals sign. The expected strings of
    // the received cases are written in exactly this format, so a change of spacing or order here
    // means changing them too.
    std::string s = "connection " + std::to_string(c.id) + " " + ZelMediaTypeGetString(c.mediaType);
    s += " ufrag=" + (c.hasUsername ? Text(c.username) : "-") + " pwd=" + (c.hasPassword ? Text(c.password) : "-");
    s += std::string(" mux=") + (c.rtcpMux ? "1" : "0") + "\n";
    for (const ZelComponent *k = c.components.begin; k != c.components.end; ++k) {
        s += " component " + std::to_string(k->id);
        // A component without encryption or authentication prints just its number. This is how the
        // cases with a refused suite or key show that both components exist but hold no cipher.
        if (k->encryption != nullptr)
            s += " enc=" + Text(k->encryption->method) + "/" + Text(k->encryption->mode) + "/" + std::to_string(k->encryption->keyLength);
        if (k->authentication != nullptr) {
            s += " auth=" + Text(k->authentication->method) + "/" + Text(k->authentication->mode) + "/" +
                 std::to_string(k->authentication->keyLength) + "/" + std::to_string(k->authentication->tagLength);
        }
        s += "\n";
        for (const ZelTransportAddress *a = k->addresses.begin; a != k->addresses.end; ++a) {
            char text[128];
            // The buffer is filled again below for the related address, so the first text has to
            // be appended to the result before that happens.
            s += "  address " + std::string(ZelTransportAddressAsStr(a, text, sizeof text));
            s += " f=" + Text(*ZelTransportAddressGetFoundation(a)) + " p=" + std::to_string(*ZelTransportAddressGetPriority(a)) +
                 " t=" + std::to_string(*ZelTransportAddressGetType(a));
            // The related address is optional. Host candidates made by Build have none, so their
            // lines end after the type.
            if (const ZelSocketAddress *r = ZelTransportAddressGetRelatedAddress(a)) {
                ZelSocketAddressAsStr(r, text, sizeof text);
                s += std::string(" rel=") + text;
            }
            s += "\n";
        }
    }
    if (c.srtp != nullptr) {
        // The keys print in list order, since the order is part of what has to survive the round
        // trip. An MKI prints as value and length, for example "9:4", or "-" when the key has
        // none.
        for (const ZelMasterKey *k = c.srtp->masterKeys.begin; k != c.srtp->masterKeys.end; ++k) {
            s += " key " + Hex(k->key) + " salt " + Hex(k->salt) + " kdr=" + std::to_string(k->keyDerivationRate) +
                 " wsh=" + std::to_string(k->replayWindowSize) + " life=" + std::to_string(k->lifetime) +
                 " mki=" + (k->hasMki ? Text(k->mki) + ":" + std::to_string(k->mkiLength) : "-") + "\n";
        }
    }
    // The payload order counts as well: two connections with the same payload types in another
    // order describe differently.
    for (const ZelPayload *p = c.payloads.begin; p != c.payloads.end; ++p) {
        const ZelMediaImpl *m = ZelMediaGetImpl(&p->media);
        s += " payload " + std::to_string(p->payloadType) + " " + ZelMediaTypeGetString(m->mediaType) + " " + Text(m->name) + "/" +
             std::to_string(m->clockRate) + "/" + std::to_string(m->channels);
        for (const ZelFeedbackMessage *f = m->feedbackMessages.begin; f != m->feedbackMessages.end; ++f) s += " fb=" + Text(f->type);
        for (const ZelProperty *q = m->parameters.begin; q != m->parameters.end; ++q) s.append(" ").append(Text(q->name)).append("=").append(Text(q->value));
        // There is one entry for each carried media, repeats included, so red carrying OPUS twice
        // gives "carries=111 carries=111".
        for (const ZelMedia *x = m->associatedMedia.begin; x != m->associatedMedia.end; ++x) s += " carries=" + std::to_string(PayloadTypeOfMedia(c, x));
        // The list of payloads and the map from payload type to media must agree. "unmapped"
        // stands both for a payload type missing from the map and for one that leads to a
        // different media.
        const ZelMedia *mapped = ZelUnordered_ZelUint__ZelMediaGet(&c.payloadTypeToMedia, p->payloadType);
        s += mapped != nullptr && ZelMediaGetImpl(mapped) == m ? " mapped" : " unmapped";
        s += "\n";
    }
    // Each feedback type brings its own leading blank, so a present list reads "feedback  nack
    // pli" with two blanks. A list that is present but empty differs from one marked "absent".
    s += std::string(" feedback ") + (c.hasFeedbackMessages ? "" : "absent");
    for (const ZelFeedbackMessage *f = c.feedbackMessages.begin; f != c.feedbackMessages.end; ++f) s += " " + Text(f->type);
    // Directions print as their enum numbers. In the expected strings 0 is senders "both", 1 is
    // "none", 2 is "responder" and 3 is "initiator".
    s += std::string("\n extensions ") + (c.hasExtensionHeaders ? "" : "absent");
    for (const ZelExtensionHeader *h = c.extensionHeaders.begin; h != c.extensionHeaders.end; ++h)
        s += " " + std::to_string(h->id) + ":" + Text(h->uri) + ":" + std::to_string(h->direction);
    return s + "\n";
}

// The id comes first and the name second, which matches name and cname on the wire. An empty name
// leaves two blanks in a row, as in "source audio-7  interactive audio".
std::string Describe(const ZelSource &src)
{
    std::string s = "source " + Text(src.id) + " " + Text(src.name) + " " + ZelSourceTypeGetName(src.type) + " signal=" + Text(src.signal) +
                    " dyn=" + (src.dynamic ? "1" : "0") + " ssrc=" + std::to_string(ZelSourceGetPrimarySsrc(&src));
    // The secondary SSRC follows a slash when there is one: the camera source of Build reads
    // "ssrc=4000000000/17", the microphone just "ssrc=5".
    if (ZelSourceHasSecondarySsrc(&src)) s += "/" + std::to_string(ZelSourceGetSecondarySsrc(&src));
    for (const ZelProperty *q = src.properties.begin; q != src.properties.end; ++q)
        s.append(" ").append(Text(q->name)).append("=").append(Text(q->value));
    return s + "\n";
}

std::string Describe(const ZelCapabilities &caps)
{
    // Connections come first and sources after them. Lists whose flag is off are left out even if
    // they hold entries. Bandwidth, limit and the complete flag are not part of the text, so the
    // tests check those on their own.
    std::string s;
    if (caps.hasConnections)
        for (const ZelConnection *c = caps.connections.begin; c != caps.connections.end; ++c) s += Describe(*c);
    if (caps.hasSources)
        for (const ZelSource *src = caps.sources.begin; src != caps.sources.end; ++src) s += Describe(*src);
    return s;
}

// The result points into the jingle element and is good only while that element lives. It is null
// when the element has no content, which the reading side accepts as "no contents".
const ZelVector_ZelJingleContent *ContentsOf(const ZelJingle *j)
{
    const ZelJingleS0Impl *s0 = ZelJingleS0GetImpl_(&ZelJingleGetImpl_(j)->S0);
    return (s0->presence[0] & 1u) != 0 ? &s0->content : nullptr;
}

// The contents as the bytes of a session-initiate.
std::string WriteJingle(const ZelVector_ZelJingleContent *contents, ZelAllocator *a, bool *ok = nullptr)
{
    // The action and session id are fixed, so two writes of equal contents can be compared byte
    // for byte.
    ZelJingle j;
    if (ZelJingleConstructWithValues(&j, ZEL_JINGLEATTRSACTION_SessionInitiate, "s1", a) == nullptr) {
        if (ok != nullptr) *ok = false;
        return "";
    }
    // Null contents are allowed and give a jingle element without content. The encoding below is
    // skipped once setting the contents has failed.
    bool done = contents == nullptr || ZelJingleSetContent(&j, contents) != nullptr;
    ZelString out;
    ZelStringConstructDefault(&out, a);
    done = done && ZelJingleJingleEncodeRoot(&j, 0, &out);
    // The bytes are copied out before the string is destroyed. After a failed encoding they may be
    // incomplete, so a caller that passes ok has to look at it before using the text.
    std::string s(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    ZelJingleDestruct(&j);
    if (ok != nullptr) {
        *ok = done;
    } else {
        // Without ok the caller expects success, and a failed write fails the test here. The
        // refusal test passes ok instead, because there a failed write is a normal outcome.
        EXPECT_TRUE(done);
    }
    return s;
}

std::string Jingle(const std::string &contents)
{
    // The namespace, action and session id are those that WriteJingle produces, so hand-written
    // and generated documents take the same way through Read.
    return "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s1'>" + contents + "</jingle>";
}

// One received content: an RTP description (its inner XML) and an ICE-UDP transport.
std::string Content(const char *name, const char *media, const std::string &description, const std::string &transportAttributes = "",
                    const std::string &candidates = "", const std::string &descriptionAttributes = "")
{
    // The pieces are pasted in as they are, without escaping. Attribute strings need their own
    // leading blank, as in " ufrag='u' pwd='p'", or they would run into the attribute before them.
    return std::string("<content creator='initiator' name='") + name + "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='" +
           media + "'" + descriptionAttributes + ">" + description + "</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'" + transportAttributes +
           ">" + candidates + "</transport></content>";
}

// The fixture holds what reading needs: the initialised libraries and a transport manager that
// knows one fake UDP transport. Each test gets a fresh ledger, transport and manager.
class JingleContents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The libraries are started before the manager is built, and the manager before the
        // transport is registered with it. TearDown undoes these steps in the opposite order.
        ASSERT_TRUE(ZelXmlInitialize());
        ASSERT_TRUE(ZelProtocolStackInitialize());
        ASSERT_NE(ZelTransportManagerConstruct(&manager, ledger), nullptr);
        // The candidates in these tests have the protocol "udp". This is the one transport
        // registered with the manager that the reader is given.
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(&manager, udp.transport()));
    }
    void TearDown() override
    {
        // The transport is taken out while the manager still exists, and the manager goes before
        // the libraries it was built on.
        ZelTransportManagerUnregisterTransport(&manager, udp.transport());
        ZelTransportManagerDestruct(&manager);
        ZelProtocolStackUninitialize();
        ZelXmlUninitialize();
    }

    // Reads the contents of a jingle document; the capabilities are constructed.
    bool Read(const std::string &xml, ZelCapabilities *caps, ZelAllocator *a, ZelUint32 allowed = 0)
    {
        // The document lives only until this method returns, while the capabilities are used
        // afterwards by the caller. Whatever they keep must therefore be their own and not point
        // into the parsed element.
        XsdDoc doc(&ZelJingleJingleSchema, xml, a);
        // False means that there is nothing to destroy: either the XML did not parse or the
        // capabilities were not constructed. Callers destroy caps only after true.
        if (doc.root == nullptr) return false;
        return ZelCapabilitiesConstructFromJingleWithPolicy(caps, ContentsOf(doc.as<ZelJingle>()), &manager, allowed, a) != nullptr;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    // Tests pass it directly where an allocator pointer is wanted.
    ZelLedgerAllocator ledger;
    ZelFakeTransport udp{"UDP", "Fake UDP", true};
    ZelTransportManager manager;
};

// Builders of capabilities. The parts give false when an allocation was refused, with what they
// built left for the caller's destructor; the whole (Video, Audio, Capabilities) then holds
// nothing.
struct Build {
    // Every part is allocated from here, including the temporaries. Handing in a ledger that
    // refuses therefore exercises each step of the building.
    ZelAllocator *a;
    ZelFakeTransport *udp;

    // A media description; nothing held when it returns false.
    bool Media(ZelMedia *m, ZelMediaType type, const char *name, ZelUint32 clock, ZelUint32 channels,
               std::initializer_list<const char *> feedback, std::initializer_list<std::pair<const char *, const char *>> params)
    {
        // Construction and filling are split so that there is a single place to clean up:
        // MediaParts can return at the first refusal, and the half-filled media is destroyed here.
        if (ZelMediaConstruct(m, type, name, a) == nullptr) return false;
        if (MediaParts(m, clock, channels, feedback, params)) return true;
        ZelMediaDestruct(m);
        return false;
    }
    bool MediaParts(ZelMedia *m, ZelUint32 clock, ZelUint32 channels, std::initializer_list<const char *> feedback,
                    std::initializer_list<std::pair<const char *, const char *>> params)
    {
        // The clock rate and channels are plain numbers that cannot fail. They are set before the
        // lists, whose entries need memory.
        ZelMediaImpl *impl = ZelMediaGetImpl(m);
        impl->clockRate = clock;
        impl->channels = channels;
        for (const char *f : feedback) {
            ZelFeedbackMessage msg;
            if (ZelFeedbackMessageConstruct(&msg, f, a) == nullptr) return false;
            // The local message is destroyed whether or not the push succeeded, since the vector
            // keeps its own. The outcome is held in ok so that the early return cannot skip the
            // destructor.
            const bool ok = ZelVector_ZelFeedbackMessagePushBack(&impl->feedbackMessages, &msg);
            ZelFeedbackMessageDestruct(&msg);
            if (!ok) return false;
        }
        for (const auto &p : params) {
            ZelProperty prop;
            if (ZelPropertyConstructCStr(&prop, p.first, p.second, a) == nullptr) return false;
            // The same pattern as for feedback: push, destroy the local property, and only then
            // look at the outcome.
            const bool ok = ZelVector_ZelPropertyPushBack(&impl->parameters, &prop);
            ZelPropertyDestruct(&prop);
            if (!ok) return false;
        }
        return true;
    }
    // The carried media becomes an association of m. On the wire it turns into the "bindings"
    // parameter of red or the "apt" parameter of rtx: with VP8 as payload type 100, both get the
    // value "100".
    static bool Carry(ZelMedia *m, const ZelMedia *carried) { return ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(m)->associatedMedia, carried); }

    bool Address(ZelComponent *c, const char *text, ZelTransportAddressType type, const char *related)
    {
        ZelTransportAddress address;
        // Nothing has been constructed when the text does not parse, so this return needs no
        // cleanup. Every later failure goes through the destructor below.
        if (ZelTransportAddressConstructFromString(&address, udp->transport(), text, std::strlen(text)) == nullptr) return false;
        // Setting the foundation takes the allocator and can be refused, so its outcome is kept.
        // Priority and type are set regardless, which does no harm because a refused address is
        // not pushed.
        bool ok = ZelTransportAddressSetFoundation(&address, "7", a);
        ZelTransportAddressSetPriority(&address, 2130706431u);
        ZelTransportAddressSetType(&address, type);
        // The related address is given for server-reflexive candidates and null for host ones. A
        // text that does not parse makes the whole address fail instead of dropping the relation
        // silently.
        if (ok && related != nullptr) {
            ZelSocketAddress r;
            ok = ZelSocketAddressConstructFromString(&r, related) != nullptr;
            if (ok) ZelTransportAddressSetRelatedAddress(&address, &r);
        }
        ok = ok && ZelVector_ZelTransportAddressPushBack(&c->addresses, &address);
        ZelTransportAddressDestruct(&address);
        return ok;
    }

    // A component with the parameters of the suite and the addresses "ip:port[>related]".
    bool Component(ZelConnection *conn, ZelUint32 id, const char *suite, std::initializer_list<const char *> addresses)
    {
        // The component is assembled locally and pushed into the connection at the end, so a
        // refusal halfway leaves the connection's list as it was.
        ZelComponent c;
        if (ZelComponentConstruct(&c, id, nullptr, a) == nullptr) return false;
        bool ok = true;
        if (suite != nullptr) {
            // The suite has to be a name the table knows, because the entry found is used at once.
            // A null suite skips this block and leaves the component without encryption and
            // authentication.
            const ZelCryptoSuite *s = ZelCryptoSuiteFind(suite);
            // Lengths are in bits here, unlike the key length in bytes that Key takes.
            // AES_CM_128_HMAC_SHA1_80 shows in Describe as "enc=AES/CM/128
            // auth=SHA-1/HMAC/160/80".
            ok = ZelComponentSetEncryption(&c, s->cipher, s->mode, s->keyBits) &&
                 ZelComponentSetAuthentication(&c, s->hash, s->mac, 160, s->tagBits);
        }
        for (const char *text : addresses) {
            if (!ok) break;
            const std::string t(text);
            const std::size_t gt = t.find('>');
            ok = gt == std::string::npos ? Address(&c, text, ZEL_TRANSPORTADDRESS_TYPE_Host, nullptr)
                                         : Address(&c, t.substr(0, gt).c_str(), ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive,
                                                   t.substr(gt + 1).c_str());
        }
        ok = ok && ZelVector_ZelComponentPushBack(&conn->components, &c);
        ZelComponentDestruct(&c);
        return ok;
    }

    bool Key(ZelConnection *conn, ZelUint32 keyLength, ZelUint32 lifetime, ZelUint32 kdr, ZelUint32 wsh, const char *mki)
    {
        // The key bytes count up from 0x10 and the 14 salt bytes from 0xe0. A 16-byte key thus
        // runs from 0x10 to 0x1f and its salt from 0xe0 to 0xed, and mixing up the two or shifting
        // a byte shows in the hex of Describe.
        std::string key, salt;
        for (ZelUint32 i = 0; i < keyLength; ++i) key += static_cast<char>(0x10 + i);
        for (int i = 0; i < 14; ++i) salt += static_cast<char>(0xe0 + i);
        ZelSrtpParameters srtp;
        ZelSrtpParametersConstruct(&srtp, a);
        // The connection's existing keys are copied in first, since a complete parameter set is
        // handed to the connection below. Without this copy the second call in Video would lose
        // the first key.
        if (conn->srtp != nullptr && ZelVector_ZelMasterKeyAssign(&srtp.masterKeys, &conn->srtp->masterKeys) == nullptr) {
            ZelSrtpParametersDestruct(&srtp);
            return false;
        }
        ZelMasterKey k;
        // The salt goes in before the key, the reverse of the order in which they were built
        // above. Their lengths differ for each suite used here, 14 against 16 or 32.
        bool ok = ZelMasterKeyConstruct(&k, salt.data(), 14, key.data(), keyLength, a) != nullptr;
        if (ok) {
            k.lifetime = lifetime;
            k.keyDerivationRate = kdr;
            k.replayWindowSize = wsh;
            // An MKI has a fixed length of 4 here, so the value "9" is written as "9:4" in the key
            // parameters. The flag has to be set as well, or Describe would show no MKI.
            if (mki != nullptr) {
                k.hasMki = true;
                k.mkiLength = 4;
                ok = ZelStringAssignCStr(&k.mki, mki) != nullptr;
            }
            // A refused MKI skips the push but not the destructor, so the local key is released on
            // both ways.
            ok = ok && ZelVector_ZelMasterKeyPushBack(&srtp.masterKeys, &k);
            ZelMasterKeyDestruct(&k);
        }
        // The local parameters are destroyed right after this call, so the connection must hold
        // its own set from then on.
        ok = ok && ZelConnectionSetSrtp(conn, &srtp);
        ZelSrtpParametersDestruct(&srtp);
        return ok;
    }

    bool Extension(ZelConnection *conn, ZelUint32 id, const char *uri, ZelMediaDirection direction)
    {
        ZelExtensionHeader h;
        if (ZelExtensionHeaderConstruct(&h, uri, id, direction, a) == nullptr) return false;
        const bool ok = ZelVector_ZelExtensionHeaderPushBack(&conn->extensionHeaders, &h);
        ZelExtensionHeaderDestruct(&h);
        // The flag tells "no extensions" from "an empty list" and is raised even if the push was
        // refused. That does not matter to Video and Audio, which discard the whole connection
        // when a part fails.
        conn->hasExtensionHeaders = true;
        return ok;
    }

    bool Feedback(ZelConnection *conn, const char *type)
    {
        ZelFeedbackMessage m;
        if (ZelFeedbackMessageConstruct(&m, type, a) == nullptr) return false;
        const bool ok = ZelVector_ZelFeedbackMessagePushBack(&conn->feedbackMessages, &m);
        ZelFeedbackMessageDestruct(&m);
        // As with extensions, the list counts as present once this has been called. Audio does not
        // call it, so its connection describes its feedback as "absent".
        conn->hasFeedbackMessages = true;
        return ok;
    }

    // Payload types in order: each media of medias with its type.
    static bool Payloads(ZelConnection *conn, std::initializer_list<std::pair<ZelUint32, ZelMedia *>> list)
    {
        // The list is built aside and handed over in one call. The connection's own allocator is
        // used, since this static method has no Build to take one from.
        ZelVector_ZelPayload v;
        ZelVector_ZelPayloadConstruct(&v, conn->allocator);
        bool ok = true;
        for (const auto &p : list) {
            // This is a plain copy of the caller's handle. It owns nothing and is not destroyed
            // here: the caller still destroys its media after the call.
            ZelPayload payload{p.first, *p.second};
            ok = ok && ZelVector_ZelPayloadPushBack(&v, &payload);
        }
        // The setter is used instead of pushing into the connection's list, so that the map from
        // payload type to media goes with the list. Describe prints "unmapped" where the two
        // disagree.
        ok = ok && ZelConnectionSetPayloads(conn, &v);
        ZelVector_ZelPayloadDestruct(&v);
        return ok;
    }

    // A video connection: VP8 with its feedback, red carrying VP8, rtx retransmitting
    // VP8, ulpfec; header extensions of every direction; an SDES key; host and server-reflexive
    // candidates with their related address on both components.
    bool Video(ZelConnection *c, ZelUint32 id)
    {
        // A refused construction leaves nothing to destroy. From here on every failure has to
        // reach the cleanup at the end, so there are no further early returns.
        if (ZelConnectionConstruct(c, id, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, a) == nullptr) return false;
        // A newly constructed connection has RTCP multiplexing on, as the connection with id 7 in
        // a later test shows when it is written. It is turned off here so that the RTCP component
        // has candidates of its own that must survive.
        c->rtcpMux = false;
        c->hasUsername = c->hasPassword = true;
        ZelMedia vp8, red, rtx, fec;
        // The chain below stops at the first failure, so some of the four media may never be
        // constructed. Each flag records whether its media exists, and only those are destroyed.
        bool made[4] = {};
        // The order of the chain matters: VP8 must exist before red and rtx can carry it, and all
        // four before the payload list is set. The password holds an ampersand and a quotation
        // mark to show that attribute values are escaped, and comes out as "vp&amp;&quot;w".
        bool ok = ZelStringAssignCStr(&c->username, "vu") != nullptr && ZelStringAssignCStr(&c->password, "vp&\"w") != nullptr &&
                  (made[0] = Media(&vp8, ZEL_MEDIATYPE_Video, "VP8", 90000, 1, {"nack", "nack pli", "ccm fir", "goog-remb"}, {})) &&
                  (made[1] = Media(&red, ZEL_MEDIATYPE_Video, "red", 90000, 1, {}, {})) && Carry(&red, &vp8) &&
                  (made[2] = Media(&rtx, ZEL_MEDIATYPE_Video, "rtx", 90000, 1, {}, {{"rtx-time", "3000"}})) && Carry(&rtx, &vp8) &&
                  (made[3] = Media(&fec, ZEL_MEDIATYPE_Video, "ulpfec", 90000, 1, {}, {})) &&
                  Payloads(c, {{100, &vp8}, {116, &red}, {96, &rtx}, {117, &fec}}) &&
                  Extension(c, 2, "urn:ietf:params:rtp-hdrext:toffset", ZEL_MEDIADIRECTION_SendRecv) &&
                  Extension(c, 3, "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", ZEL_MEDIADIRECTION_SendOnly) &&
                  Extension(c, 4, "urn:3gpp:video-orientation", ZEL_MEDIADIRECTION_RecvOnly) &&
                  Extension(c, 5, "urn:ietf:params:rtp-hdrext:sdes:mid", ZEL_MEDIADIRECTION_Inactive) && Feedback(c, "transport-cc") &&
                  Key(c, 16, 1u << 31, 0, 0, nullptr) && Key(c, 16, 1u << 20, 3, 128, "9") &&
                  Component(c, ZEL_COMPONENT_RTP, "AES_CM_128_HMAC_SHA1_80", {"192.0.2.10:5000", "198.51.100.1:61000>10.0.0.5:5000"}) &&
                  Component(c, ZEL_COMPONENT_RTCP, "AES_CM_128_HMAC_SHA1_80", {"192.0.2.10:5001", "[2001:db8::7]:5003>[fd00::1]:5001"});
        // The local handles are released on success too, because the connection and the
        // associations keep their own.
        if (made[0]) ZelMediaDestruct(&vp8);
        if (made[1]) ZelMediaDestruct(&red);
        if (made[2]) ZelMediaDestruct(&rtx);
        if (made[3]) ZelMediaDestruct(&fec);
        if (!ok) ZelConnectionDestruct(c);
        return ok;
    }

    // An audio connection: OPUS/48000/2 with its parameters, red carrying OPUS twice, PCMU.
    bool Audio(ZelConnection *c, ZelUint32 id)
    {
        if (ZelConnectionConstruct(c, id, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, a) == nullptr) return false;
        // Off for the same reason as in Video: both components list a candidate, and each has to
        // come back under its own component.
        c->rtcpMux = false;
        c->hasUsername = c->hasPassword = true;
        ZelMedia opus, red, pcmu;
        bool made[3] = {};
        // OPUS is carried twice, which must give "111/111" and not a single entry. PCMU has
        // payload type 0, so a zero must be treated as a real payload type. The 32-byte key goes
        // with the 256-bit suite of the components.
        bool ok = ZelStringAssignCStr(&c->username, "au") != nullptr && ZelStringAssignCStr(&c->password, "apw") != nullptr &&
                  (made[0] = Media(&opus, ZEL_MEDIATYPE_Audio, "OPUS", 48000, 2, {"transport-cc"},
                                   {{"minptime", "10"}, {"useinbandfec", "1"}})) &&
                  (made[1] = Media(&red, ZEL_MEDIATYPE_Audio, "red", 48000, 2, {}, {})) && Carry(&red, &opus) && Carry(&red, &opus) &&
                  (made[2] = Media(&pcmu, ZEL_MEDIATYPE_Audio, "PCMU", 8000, 1, {}, {})) &&
                  Payloads(c, {{111, &opus}, {63, &red}, {0, &pcmu}}) &&
                  Extension(c, 1, "urn:ietf:params:rtp-hdrext:ssrc-audio-level", ZEL_MEDIADIRECTION_SendRecv) &&
                  Key(c, 32, 1u << 31, 0, 0, nullptr) &&
                  Component(c, ZEL_COMPONENT_RTP, "AES_256_CM_HMAC_SHA1_80", {"192.0.2.10:6000"}) &&
                  Component(c, ZEL_COMPONENT_RTCP, "AES_256_CM_HMAC_SHA1_80", {"192.0.2.10:6001"});
        if (made[0]) ZelMediaDestruct(&opus);
        if (made[1]) ZelMediaDestruct(&red);
        if (made[2]) ZelMediaDestruct(&pcmu);
        if (!ok) ZelConnectionDestruct(c);
        return ok;
    }

    bool Source(ZelVector_ZelSource *list, const char *id, ZelSourceType type, ZelUint32 ssrc, ZelUint32 secondary)
    {
        ZelString name;
        // The given id becomes the source's id, while the name is set separately further down. The
        // temporary string can go as soon as the source is constructed.
        if (ZelStringConstructCStr(&name, id, a) == nullptr) return false;
        ZelSource s;
        bool ok = ZelSourceConstruct(&s, type, &name, a) != nullptr;
        ZelStringDestruct(&name);
        if (!ok) return false;
        // A new source already has one SSRC entry, which is overwritten here. The value 4000000000
        // used by Capabilities does not fit a signed 32-bit number, so a signed conversion on the
        // way would show.
        s.ssrcMaps.begin[0].primarySsrc = ssrc;
        // Zero stands for "no secondary SSRC"; the setter is not called then, so Describe prints
        // no slash.
        if (secondary != 0) ZelSourceSetSecondarySsrc(&s, secondary);
        ok = ZelStringAssignCStr(&s.name, "alice@example.com") != nullptr && ZelVector_ZelSourcePushBack(list, &s);
        ZelSourceDestruct(&s);
        return ok;
    }

    // Capabilities of the given connections (video: 'v', audio: 'a', application: 'x') and sources.
    bool Capabilities(ZelCapabilities *caps, const char *connections, bool sources)
    {
        // If a later step fails, the capabilities are destroyed before returning, so the caller
        // destroys them only after true.
        if (ZelCapabilitiesConstruct(caps, a) == nullptr) return false;
        bool ok = true;
        ZelUint32 id = 1;
        // Ids follow the position in the string, starting at 1: "xvava" gives application 1, video
        // 2, audio 3, video 4 and audio 5. The tests rely on this to tell which connections were
        // chosen, as the id becomes the name of the content.
        for (const char *k = connections; ok && *k != '\0'; ++k, ++id) {
            ZelConnection c;
            // Any letter other than 'v' or 'a' makes an application connection. It stays bare,
            // without payloads, keys or candidates.
            const bool built = *k == 'v' ? Video(&c, id)
                               : *k == 'a' ? Audio(&c, id)
                                           : ZelConnectionConstruct(&c, id, ZEL_MEDIATYPE_Application, ZEL_CONNECTION_PROFILE_AVP, a) != nullptr;
            // Nothing is pushed or destroyed when the connection was not built, since the builders
            // have then released it already.
            ok = built && ZelVector_ZelConnectionPushBack(&caps->connections, &c);
            if (built) ZelConnectionDestruct(&c);
            caps->hasConnections = true;
        }
        if (ok && sources) {
            // Both kinds alternate in this order: camera, microphone, screen, music. Splitting the
            // sources by kind therefore changes their order, which makes the grouping visible in
            // the tests.
            ok = Source(&caps->sources, "cam", ZEL_SOURCETYPE_InteractiveVideo, 4000000000u, 17) &&
                 Source(&caps->sources, "mic", ZEL_SOURCETYPE_InteractiveAudio, 5, 0) &&
                 Source(&caps->sources, "screen", ZEL_SOURCETYPE_NoninteractiveVideo, 6, 0) &&
                 Source(&caps->sources, "music", ZEL_SOURCETYPE_NoninteractiveAudio, 7, 0);
            caps->hasSources = true;
        }
        if (!ok) ZelCapabilitiesDestruct(caps);
        return ok;
    }
};

// A video and an audio offer through the bytes of a session-initiate and back: the first video
// and the first audio connection (video first) come back whole, each with the sources of its
// kind; the second video and audio connections and the application one are not sent; writing
// what was read gives the same bytes.
TEST_F(JingleContents, CapabilitiesTravelAsContentsWithoutLoss)
{
    // The first capabilities are what is sent, the second what should arrive. The expected ones
    // are built from "xva" so that their video and audio connections get the ids 2 and 3, just
    // like the first ones in "xvava".
    Build b{ledger, &udp};
    ZelCapabilities caps, expected;
    ASSERT_TRUE(b.Capabilities(&caps, "xvava", true));
    ASSERT_TRUE(b.Capabilities(&expected, "xva", true));
    // The sources come back grouped by the content that carries them: video, then audio.
    std::swap(expected.sources.begin[1], expected.sources.begin[2]);
    // The application connection was needed only to shift the ids and is removed, as it is not
    // sent.
    ZelVector_ZelConnectionErase(&expected.connections, expected.connections.begin);

    ZelVector_ZelJingleContent contents;
    ASSERT_NE(ZelJingleContentsConstructFromCapabilities(&contents, &caps, ledger), nullptr);
    ASSERT_EQ(contents.end - contents.begin, 2);
    const std::string xml = WriteJingle(&contents, ledger);
    // The contents can go now, because the rest of the test works on the written text.
    ZelVector_ZelJingleContentDestruct(&contents);

    // The wire forms the peer reads.
    for (const char *part : {
             "<content creator=\"initiator\" name=\"2\"><description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"video\">",
             "<payload-type channels=\"2\" clockrate=\"48000\" id=\"111\" name=\"OPUS\"><parameter name=\"minptime\" value=\"10\">"
             "</parameter><parameter name=\"useinbandfec\" value=\"1\"></parameter><rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\""
             " type=\"transport-cc\"></rtcp-fb></payload-type>",
             "<payload-type clockrate=\"8000\" id=\"0\" name=\"PCMU\"></payload-type>",
             "<parameter name=\"bindings\" value=\"111/111\"></parameter>",
             "<parameter name=\"bindings\" value=\"100\"></parameter>",
             "<parameter name=\"rtx-time\" value=\"3000\"></parameter><parameter name=\"apt\" value=\"100\"></parameter>",
             "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"ccm\" subtype=\"fir\"></rtcp-fb>",
             "<rtp-hdrext xmlns=\"urn:xmpp:jingle:apps:rtp:rtp-hdrext:0\" id=\"3\" uri=\"http://www.webrtc.org/experiments/rtp-hdrext/"
             "abs-send-time\" senders=\"initiator\"></rtp-hdrext>",
             "senders=\"responder\"", "senders=\"none\"", "senders=\"both\"",
             "<crypto crypto-suite=\"AES_CM_128_HMAC_SHA1_80\" key-params=\"inline:",
             "|2^20|9:4\" session-params=\"KDR=3 WSH=128\" tag=\"2\"></crypto>",
             "<crypto crypto-suite=\"AES_256_CM_HMAC_SHA1_80\" key-params=\"inline:",
             "pwd=\"vp&amp;&quot;w\" ufrag=\"vu\" usertcpmux=\"false\"",
             "ip=\"198.51.100.1\" network=\"0\" port=\"61000\" priority=\"2130706431\" protocol=\"udp\" rel-addr=\"10.0.0.5\""
             " rel-port=\"5000\" type=\"srflx\"",
             "rel-addr=\"fd00::1\" rel-port=\"5001\"",
             "<source xmlns=\"urn:xmpp:jingle:apps:rtp:src-desc:1\" name=\"cam\" cname=\"alice@example.com\"",
             "<ssrc id=\"4000000000\"></ssrc><ssrc id=\"17\"></ssrc>",
         }) {
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\nWRITTEN " << xml;
    }
    // Contents are named by connection id, so comparing the positions of "2" and "3" compares
    // video with audio. The checks for 1, 4 and 5 below use the same names to show what was left
    // out.
    EXPECT_LT(xml.find("name=\"2\""), xml.find("name=\"3\"")) << "video first";
    EXPECT_EQ(xml.find("name=\"1\""), std::string::npos) << "application connection sent";
    EXPECT_EQ(xml.find("name=\"4\""), std::string::npos) << "second video connection sent";
    EXPECT_EQ(xml.find("name=\"5\""), std::string::npos) << "second audio connection sent";
    // The first video key and the audio key have a window size of 0, which means that none is
    // written, not "WSH=0".
    EXPECT_EQ(xml.find("WSH=0"), std::string::npos);
    // Each candidate of the offer its own id.
    for (int id = 1; id <= 6; ++id) {
        // Video has four candidates and audio two, so the ids run from 1 to 6 across both
        // contents. The " ip=" after the id keeps payload types, extensions and SSRCs from
        // matching, and an equal first and last position means that the id occurs once.
        const std::string attr = " id=\"" + std::to_string(id) + "\" ip=";
        EXPECT_EQ(xml.find(attr), xml.rfind(attr)) << attr;
        EXPECT_NE(xml.find(attr), std::string::npos) << attr;
    }

    ZelCapabilities back;
    {
        // The capture lasts for this block, so it holds the log lines of the reading and nothing
        // else.
        ZelLogCapture log;
        ASSERT_TRUE(Read(xml, &back, ledger));
        // Keys never reach the log.
        for (const auto &r : log.records) EXPECT_EQ(r.message.find("EBESExQV"), std::string::npos) << r.message;
    }
    // The texts cover every connection and source in order, so a difference shows as a readable
    // line instead of a bare mismatch.
    EXPECT_EQ(Describe(back), Describe(expected));
    // Contents carry neither a bandwidth nor a limit. These are the values that reading sets, and
    // they are the same in every received case below.
    EXPECT_EQ(back.bandwidth, 100000000u);
    EXPECT_EQ(back.limit, 0xffffffffu);
    EXPECT_TRUE(back.complete);

    ZelVector_ZelJingleContent again;
    // Writing again from what was read catches losses that Describe does not print. It also
    // requires that candidate ids and crypto tags come out the same from equal input.
    ASSERT_NE(ZelJingleContentsConstructFromCapabilities(&again, &back, ledger), nullptr);
    EXPECT_EQ(WriteJingle(&again, ledger), xml);
    ZelVector_ZelJingleContentDestruct(&again);
    ZelCapabilitiesDestruct(&back);
    ZelCapabilitiesDestruct(&expected);
    ZelCapabilitiesDestruct(&caps);
}

// Which contents are written: the connections chosen and the sources each content carries.
TEST_F(JingleContents, ContentsCarryTheFirstVideoAndAudioConnectionOrTheSourcesAlone)
{
    // With both kinds present, each content takes the sources of its own kind. A single content
    // takes all four in their original order, as "a" and "xv" show. With no video or audio
    // connection the sources get contents of their own, named by their media, and without sources
    // either there is nothing to write.
    struct Case {
        const char *connections;
        bool sources;
        const char *contents;  // name:media:source names, one per content; nullptr: no contents at all
    } cases[] = {
        {"vva", false, "1:video: 3:audio:"},
        {"av", true, "2:video:cam,screen 1:audio:mic,music"},
        {"a", true, "1:audio:cam,mic,screen,music"},
        {"xv", true, "2:video:cam,mic,screen,music"},
        {"", true, "video:video:cam,screen audio:audio:mic,music"},
        {"x", true, "video:video:cam,screen audio:audio:mic,music"},
        {"", false, nullptr},
        {"x", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.connections) + (c.sources ? " with sources" : ""));
        Build b{ledger, &udp};
        ZelCapabilities caps;
        ASSERT_TRUE(b.Capabilities(&caps, c.connections, c.sources));
        ZelVector_ZelJingleContent contents;
        // A null result means that no contents were constructed, so that branch has nothing to
        // destroy. Otherwise the contents are destroyed at its end.
        const ZelVector_ZelJingleContent *made = ZelJingleContentsConstructFromCapabilities(&contents, &caps, ledger);
        if (c.contents == nullptr) {
            EXPECT_EQ(made, nullptr);
        } else {
            ASSERT_NE(made, nullptr);
            std::string got;
            // The generated types are nested, so each content is unwrapped from its sequence to
            // the description and from there to its sources. Contents are joined by blanks and
            // source names by commas, for example "2:video:cam,screen 1:audio:mic,music".
            for (const ZelJingleContent *k = contents.begin; k != contents.end; ++k) {
                const ZelJingleContentImpl *ci = ZelJingleContentGetImpl_(k);
                const ZelJingleRtpDescriptionImpl *d = ZelJingleRtpDescriptionGetImpl_(&ZelJingleContentS0GetImpl_(&ci->S0)->description);
                const ZelJingleRtpDescriptionS0Impl *ds = ZelJingleRtpDescriptionS0GetImpl_(&d->S0);
                got.append(got.empty() ? "" : " ").append(Text(ZelJingleContentAttrsGetImpl_(&ci->attrs)->name)).append(":");
                got.append(Text(ZelJingleRtpDescriptionAttrsGetImpl_(&d->attrs)->Media)).append(":");
                for (const ZelJingleSource *s = ds->Source.begin; s != ds->Source.end; ++s)
                    got.append(s == ds->Source.begin ? "" : ",").append(Text(ZelJingleSourceAttrsGetImpl_(&ZelJingleSourceGetImpl_(s)->attrs)->name));
            }
            EXPECT_EQ(got, c.contents);
            // Source-only contents read back as sources without connections.
            const std::string xml = WriteJingle(&contents, ledger);
            // Contents with a connection start with its id, as in "2:video:", so a leading
            // "video:" picks out the source-only cases. Their transport is an empty element, and
            // it must not come back as a connection.
            if (std::string(c.contents).starts_with("video:")) {
                EXPECT_NE(xml.find("<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\"></transport>"), std::string::npos) << xml;
                ZelCapabilities back;
                ASSERT_TRUE(Read(xml, &back, ledger));
                EXPECT_FALSE(back.hasConnections);
                // All four sources return although they were spread over two contents.
                EXPECT_EQ(back.sources.end - back.sources.begin, 4);
                ZelCapabilitiesDestruct(&back);
            }
            ZelVector_ZelJingleContentDestruct(&contents);
        }
        ZelCapabilitiesDestruct(&caps);
    }
}

// A red payload that carries nothing still has its bindings, one channel is not written, a key
// that fits no suite leaves an encryption element without it, and a description without
// feedback or header extensions writes none.
TEST_F(JingleContents, WrittenPayloadTypesAndKeysFollowTheirMedia)
{
    // The connection is put together by hand from the parts of Build, because Video and Audio do
    // not produce these edge cases. Multiplexing is left as constructed, which explains the
    // rtcp-mux element and the usertcpmux attribute in the expected text.
    Build b{ledger, &udp};
    ZelConnection c;
    ASSERT_NE(ZelConnectionConstruct(&c, 7, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVP, ledger), nullptr);
    ZelMedia red, rtx, g722;
    // The names are in capitals here and in small letters in Video and Audio: "RED" still gets its
    // bindings, empty as it carries nothing. "RTX" carries nothing either and gets no parameter at
    // all.
    ASSERT_TRUE(b.Media(&red, ZEL_MEDIATYPE_Audio, "RED", 8000, 1, {}, {}));
    ASSERT_TRUE(b.Media(&rtx, ZEL_MEDIATYPE_Audio, "RTX", 8000, 1, {}, {}));
    // A clock rate of 0 means unknown, so G722 is written without a clockrate attribute.
    ASSERT_TRUE(b.Media(&g722, ZEL_MEDIATYPE_Audio, "G722", 0, 1, {}, {}));
    ASSERT_TRUE(Build::Payloads(&c, {{98, &red}, {99, &rtx}, {9, &g722}}));
    ASSERT_TRUE(b.Key(&c, 16, 1u << 10, 0, 0, nullptr));
    // The media are released before anything is written, so what is encoded below is what the
    // connection itself holds.
    ZelMediaDestruct(&red);
    ZelMediaDestruct(&rtx);
    ZelMediaDestruct(&g722);
    // The RTP component's cipher is one no suite has.
    ZelComponent rtp;
    ASSERT_NE(ZelComponentConstruct(&rtp, ZEL_COMPONENT_RTP, nullptr, ledger), nullptr);
    // The authentication is not set, so the logged suite has empty names after the comma. The key
    // added above has no suite to be written under, and the encryption element stays empty.
    ASSERT_TRUE(ZelComponentSetEncryption(&rtp, "AES", "F8", 128));
    ASSERT_TRUE(ZelVector_ZelComponentPushBack(&c.components, &rtp));
    ZelComponentDestruct(&rtp);

    ZelJingleContent content;
    ZelLogCapture log;
    // The two null arguments stand for "no sources", so the description ends with rtcp-mux.
    ASSERT_TRUE(ZelJingleContentConstructFromConnection(&c, nullptr, nullptr, &content, ledger));
    EXPECT_EQ(log.Count("Unsupported crypto suite: AES/F8/128, /"), 1u);
    EXPECT_EQ(zeltest::XsdWritten(ledger, ZelJingleContentEncode, &content, "content", "", "urn:xmpp:jingle:1"),
              "<content creator=\"initiator\" name=\"7\"><description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"audio\">"
              "<payload-type clockrate=\"8000\" id=\"98\" name=\"RED\"><parameter name=\"bindings\" value=\"\"></parameter></payload-type>"
              "<payload-type clockrate=\"8000\" id=\"99\" name=\"RTX\"></payload-type>"
              "<payload-type id=\"9\" name=\"G722\"></payload-type>"
              "<encryption></encryption><rtcp-mux></rtcp-mux></description>"
              "<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\" usertcpmux=\"true\"></transport></content>");
    ZelJingleContentDestruct(&content);
    ZelConnectionDestruct(&c);
}

// What received contents give, case by case: ids, channels, bindings that would close a cycle,
// over-long bindings, senders, unknown suites, contents that translate to nothing.
TEST_F(JingleContents, ReceivedContentsTranslateOrAreLoggedAndLeftOut)
{
    // The 40 base64 characters stand for 30 bytes, 16 of key and 14 of salt, which the expected
    // text of the KDR and WSH case shows in hex. Cutting the last four characters leaves 27 bytes,
    // too few for the suite, and makes the truncated case.
    const std::string k128 = "inline:" + std::string("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk");
    // Component 1 on the wire is component 0 in Describe, the RTP one. Where RTCP is multiplexed,
    // the expected text lists this same address under component 1 as well.
    const std::string cand = "<candidate component='1' foundation='1' generation='0' id='c' ip='192.0.2.1' network='0' port='9'"
                             " priority='1' protocol='udp' type='host'/>";
    // In the cycle case "98/x//100" keeps just 98: "x" and the empty entry are no numbers and 100
    // is no payload type of the content. Payload 98 then asks for 97, which already carries 98, so
    // that binding is refused. In the KDR and WSH case 25 and 63 are dropped and read as 0, while
    // a window of 64 is the accepted value next to it.
    struct Case {
        const char *what;
        std::string contents;
        const char *expected;  // Describe() of what is read
        const char *log;       // a line that must be logged, or nullptr
    } cases[] = {
        {"a content named by its media reads as connection 0; channels 1 is kept",
         Content("audio", "audio", "<payload-type id='0' name='PCMU' clockrate='8000' channels='1'/>"),
         "connection 0 audio ufrag=- pwd=- mux=0\n payload 0 audio PCMU/8000/1 mapped\n feedback absent\n extensions absent\n", nullptr},
        {"ICE credentials alone make a connection; usertcpmux gives RTCP the RTP candidates",
         Content("12", "video", "", " ufrag='u' pwd='p' usertcpmux='true'", cand),
         "connection 12 video ufrag=u pwd=p mux=1\n component 0\n  address 192.0.2.1:9 f=1 p=1 t=1\n component 1\n"
         "  address 192.0.2.1:9 f=1 p=1 t=1\n feedback absent\n extensions absent\n",
         nullptr},
        {"a standard peer's <rtcp-mux/> in the description gives RTCP the RTP candidates as usertcpmux does",
         Content("12", "audio", "<payload-type id='0' name='PCMU' clockrate='8000'/><rtcp-mux/>", " ufrag='u' pwd='p'", cand),
         "connection 12 audio ufrag=u pwd=p mux=1\n component 0\n  address 192.0.2.1:9 f=1 p=1 t=1\n component 1\n"
         "  address 192.0.2.1:9 f=1 p=1 t=1\n payload 0 audio PCMU/8000/1 mapped\n feedback absent\n extensions absent\n",
         nullptr},
        {"a standard peer's XEP-0339 sources and description ssrc become sources of the content's media, each SSRC once",
         Content("1", "audio",
                 "<payload-type id='111' name='opus' clockrate='48000' channels='2'/>"
                 "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='305441741'><parameter name='cname' value='peer@gst'/></source>"
                 "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='305441741'/>"
                 "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='x'/>",
                 " ufrag='u' pwd='p'", cand, " ssrc='7'"),
         "connection 1 audio ufrag=u pwd=p mux=0\n component 0\n  address 192.0.2.1:9 f=1 p=1 t=1\n payload 111 audio opus/48000/2 mapped\n"
         " feedback absent\n extensions absent\nsource audio-305441741 peer@gst interactive audio signal= dyn=1 ssrc=305441741\n"
         "source audio-7  interactive audio signal= dyn=1 ssrc=7\n",
         nullptr},
        {"an rtx of itself and red bindings that would close a cycle are refused",
         Content("1", "video",
                 "<payload-type id='96' name='rtx'><parameter name='apt' value='96'/></payload-type>"
                 "<payload-type id='97' name='red'><parameter name='bindings' value='98/x//100'/></payload-type>"
                 "<payload-type id='98' name='red'><parameter name='bindings' value='97'/></payload-type>"),
         "connection 1 video ufrag=- pwd=- mux=0\n payload 96 video rtx/0/1 mapped\n payload 97 video red/0/1 carries=98 mapped\n"
         " payload 98 video red/0/1 mapped\n feedback absent\n extensions absent\n",
         "Payload type 98 cannot carry payload type 97"},
        {"a bindings value of 128 characters ends the parameters of its payload type",
         Content("1", "audio",
                 "<payload-type id='63' name='red'><parameter name='a' value='1'/><parameter name='bindings' value='" +
                     std::string(128, '1') + "'/><parameter name='b' value='2'/></payload-type>"),
         "connection 1 audio ufrag=- pwd=- mux=0\n payload 63 audio red/0/1 a=1 mapped\n feedback absent\n extensions absent\n", nullptr},
        {"header extensions take their direction from senders; description feedback is the connection's",
         Content("1", "video",
                 "<payload-type id='100' name='VP8'/>"
                 "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='1' uri='a'/>"
                 "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='2' uri='b' senders='both'/>"
                 "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='3' uri='c' senders='none'/>"
                 "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='4' uri='d' senders='responder'/>"
                 "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='5' uri='e' senders='initiator'/>"
                 "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' subtype='pli'/>"),
         "connection 1 video ufrag=- pwd=- mux=0\n payload 100 video VP8/0/1 mapped\n feedback  nack pli\n"
         " extensions  1:a:0 2:b:0 3:c:1 4:d:2 5:e:3\n",
         nullptr},
        {"an unknown suite is refused and logged; the rest of the content is read",
         Content("1", "audio",
                 "<payload-type id='8' name='PCMA' clockrate='8000'/><encryption><crypto crypto-suite='F8_128_HMAC_SHA1_80' key-params='" +
                     k128 + "' tag='1'/></encryption>"),
         "connection 1 audio ufrag=- pwd=- mux=0\n component 0\n component 1\n payload 8 audio PCMA/8000/1 mapped\n feedback absent\n"
         " extensions absent\n",
         "Unsupported crypto suite: F8_128_HMAC_SHA1_80"},
        {"a truncated inline key is refused",
         Content("1", "audio",
                 "<payload-type id='8' name='PCMA'/><encryption><crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='" +
                     k128.substr(0, k128.size() - 4) + "|2^31' tag='1'/></encryption>"),
         "connection 1 audio ufrag=- pwd=- mux=0\n component 0\n component 1\n payload 8 audio PCMA/0/1 mapped\n feedback absent\n"
         " extensions absent\n",
         "malformed key parameters"},
        {"KDR and WSH out of range are ignored",
         Content("1", "audio",
                 "<payload-type id='8' name='PCMA'/><encryption><crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='" + k128 +
                     "' session-params='KDR=25 WSH=63' tag='1'/><crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='" + k128 +
                     "' session-params='KDR=0 WSH=64' tag='2'/></encryption>"),
         "connection 1 audio ufrag=- pwd=- mux=0\n component 0 enc=AES/CM/128 auth=SHA-1/HMAC/160/80\n"
         " component 1 enc=AES/CM/128 auth=SHA-1/HMAC/160/80\n"
         " key 4142434445464748494a4b4c4d4e4f50 salt 5152535455565758595a61626364 kdr=0 wsh=0 life=0 mki=-\n"
         " key 4142434445464748494a4b4c4d4e4f50 salt 5152535455565758595a61626364 kdr=0 wsh=64 life=0 mki=-\n"
         " payload 8 audio PCMA/0/1 mapped\n feedback absent\n extensions absent\n",
         nullptr},
        {"a content with nothing that translates is refused with its line; its neighbour is read",
         Content("9", "video", "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='s' cname='c' content='video'><ssrc id='1'/></source>") +
             Content("video", "video",
                     "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='cam' cname='c' content='interactive video'>"
                     "<ssrc id='3'/></source>"),
         "source cam c interactive video signal= dyn=1 ssrc=3\n", "Content 9 refused"},
        {"payload types past 127 are no RTP payload types: without another one the content is refused",
         Content("1", "audio", "<payload-type id='200' name='X'/>") + Content("2", "audio", "<payload-type id='128' name='Y'/><payload-type id='9' name='G722'/>"),
         "connection 2 audio ufrag=- pwd=- mux=0\n payload 9 audio G722/0/1 mapped\n feedback absent\n extensions absent\n", "Content 1 refused"},
        {"no content at all", "", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so that a count of 1 refers to this case alone.
        ZelLogCapture log;
        ZelCapabilities caps;
        // Reading succeeds in every case, including those where a content is refused and the one
        // without content. Refusal leaves out a part and does not fail the whole.
        ASSERT_TRUE(Read(Jingle(c.contents), &caps, ledger));
        EXPECT_EQ(Describe(caps), c.expected);
        // A null log means that the case makes no claim about logging, not that the log must be
        // empty.
        if (c.log != nullptr) {
            EXPECT_EQ(log.Count(c.log), 1u);
        }
        EXPECT_EQ(caps.bandwidth, 100000000u);
        EXPECT_EQ(caps.limit, 0xffffffffu);
        // Source selection only for a peer that describes its sources the system's way.
        EXPECT_EQ(caps.complete, caps.hasSources && c.contents.find("src-desc") != std::string::npos);
        ZelCapabilitiesDestruct(&caps);
    }
    ZelCapabilities none;
    // Null contents are what ContentsOf gives for a jingle without any. They still give
    // constructed capabilities with the usual limits, which have to be destroyed.
    ASSERT_NE(ZelCapabilitiesConstructFromJingle(&none, nullptr, &manager, ledger), nullptr);
    EXPECT_FALSE(none.hasConnections);
    EXPECT_FALSE(none.hasSources);
    EXPECT_EQ(none.bandwidth, 100000000u);
    ZelCapabilitiesDestruct(&none);
}

// Every refused allocation in writing a video and audio offer and reading it back leaves nothing
// behind; a write that succeeds is whole, so it reads back as the same text.
TEST_F(JingleContents, RefusedAllocationsLeaveNothingBehind)
{
    std::string xml;
    {
        // A run without refusals produces the text that every successful write below must equal.
        // It is also the input of the reading rounds at the end.
        Build b{ledger, &udp};
        ZelCapabilities caps;
        ASSERT_TRUE(b.Capabilities(&caps, "va", true));
        ZelVector_ZelJingleContent contents;
        ASSERT_NE(ZelJingleContentsConstructFromCapabilities(&contents, &caps, ledger), nullptr);
        xml = WriteJingle(&contents, ledger);
        ZelVector_ZelJingleContentDestruct(&contents);
        ZelCapabilitiesDestruct(&caps);
    }
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        // Everything in the round is built from the ledger of that round, not from the fixture's,
        // so each allocation counts. The fake transport is shared, as it is only referred to.
        Build b{l, &udp};
        ZelCapabilities caps;
        // Leaving early is right here: Build has already released whatever it had made before the
        // refusal.
        if (!b.Capabilities(&caps, "va", true)) return;
        ZelVector_ZelJingleContent contents;
        if (ZelJingleContentsConstructFromCapabilities(&contents, &caps, l) != nullptr) {
            bool ok = false;
            // Passing ok turns a refused write into a normal outcome. The text is compared only if
            // the write reports success, so a refusal that was swallowed and shortened the output
            // would show as a difference.
            const std::string written = WriteJingle(&contents, l, &ok);
            if (ok) {
                EXPECT_EQ(written, xml);
            }
            ZelVector_ZelJingleContentDestruct(&contents);
        }
        ZelCapabilitiesDestruct(&caps);
    });
    // The lower bound guards against an empty run: if the round ended early for some other reason,
    // few refusals would be tried and the test would prove little.
    EXPECT_GT(rounds, 100u);
    // Source-only contents.
    rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        Build b{l, &udp};
        ZelCapabilities caps;
        if (!b.Capabilities(&caps, "", true)) return;
        ZelVector_ZelJingleContent contents;
        if (ZelJingleContentsConstructFromCapabilities(&contents, &caps, l) != nullptr) {
            // The construction gives both contents or none: a refusal in the second one must not
            // leave the first behind as a success.
            EXPECT_EQ(contents.end - contents.begin, 2);
            ZelVector_ZelJingleContentDestruct(&contents);
        }
        ZelCapabilitiesDestruct(&caps);
    });
    EXPECT_GT(rounds, 20u);
    rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        // The document is parsed from the round's ledger too, so refusals fall in the parser as
        // well as in the translation. A document that failed to parse has no root and is cleaned
        // up by its own destructor.
        XsdDoc doc(&ZelJingleJingleSchema, xml, l);
        if (doc.root == nullptr) return;
        ZelCapabilities caps;
        // The manager belongs to the fixture and was built before the round, so its own
        // construction is not among the refused allocations.
        if (ZelCapabilitiesConstructFromJingle(&caps, ContentsOf(doc.as<ZelJingle>()), &manager, l) == nullptr) return;
        ZelCapabilitiesDestruct(&caps);
    });
    EXPECT_GT(rounds, 100u);
}

}  // namespace
