// link: zel_jingle zel_signaling zel_xml zel_base
// The parser of the Jingle schemas over arbitrary documents (a peer sends every byte): the
// session element with its contents and reasons, RTP descriptions, header extensions, RTCP
// feedback and report intervals, DTLS fingerprints, conference information, ICE-UDP transports,
// source descriptions and views. The first input byte picks the root; the rest, up to its first
// zero byte, is the document. Nothing may crash, leak or read out of bounds. A value read is written; the written text reads back into a value
// that writes the same text again from the second writing on (ZelFuzzCheckRewriteFixedPoint).
#include <cstdint>
#include <cstring>
#include <string>

#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelJingleConfInfoXsd.h"
#include "Xsd/ZelJingleDtlsXsd.h"
#include "Xsd/ZelJingleIceUdpXsd.h"
#include "Xsd/ZelJingleRtcpFeedbackXsd.h"
#include "Xsd/ZelJingleRtpHeaderExtXsd.h"
#include "Xsd/ZelJingleRtpXsd.h"
#include "Xsd/ZelJingleSourceDescXsd.h"
#include "Xsd/ZelJingleSourceViewXsd.h"
#include "Xsd/ZelJingleXsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

template <class T, ZelBool (*Root)(const T *, ZelUint32, ZelString *)>
bool WriteRoot(const void *value, ZelString *out)
{
    return Root(static_cast<const T *>(value), 0, out);
}

struct Root {
    const ZelXsdSchema *schema;
    bool (*write)(const void *, ZelString *);
};

const Root kRoots[] = {
    {&ZelJingleJingleSchema, WriteRoot<ZelJingle, ZelJingleJingleEncodeRoot>},
    {&ZelJingleRtpDescriptionSchema, WriteRoot<ZelJingleRtpDescription, ZelJingleRtpDescriptionEncodeRoot>},
    {&ZelJingleRtpHdrExtRtpHdrextSchema, WriteRoot<ZelJingleRtpHdrExtRtpHdrext, ZelJingleRtpHdrExtRtpHdrextEncodeRoot>},
    {&ZelJingleRtpFeedbackRtcpFbSchema, WriteRoot<ZelJingleRtpFeedbackRtcpFb, ZelJingleRtpFeedbackRtcpFbEncodeRoot>},
    {&ZelJingleRtpFeedbackRtcpFbTrrIntSchema, WriteRoot<ZelJingleRtpFeedbackRtcpFbTrrInt, ZelJingleRtpFeedbackRtcpFbTrrIntEncodeRoot>},
    {&ZelJingleDtlsFingerprintSchema, WriteRoot<ZelJingleDtlsFingerprint, ZelJingleDtlsFingerprintEncodeRoot>},
    {&ZelJingleConferenceInfoSchema, WriteRoot<ZelJingleConferenceInfo, ZelJingleConferenceInfoEncodeRoot>},
    {&ZelJingleTransportSchema, WriteRoot<ZelJingleTransport, ZelJingleTransportEncodeRoot>},
    {&ZelJingleSourceSchema, WriteRoot<ZelJingleSource, ZelJingleSourceEncodeRoot>},
    {&ZelJingleViewSchema, WriteRoot<ZelJingleView, ZelJingleViewEncodeRoot>},
};
constexpr std::size_t kRootCount = sizeof kRoots / sizeof kRoots[0];

// The text of the document read as the root, written again; false when it does not read.
bool Rewrite(const Root &root, const std::string &document, std::string *written)
{
    void *value = ZelXsdParseBuffer(document.data(), document.size(), root.schema, ZelFuzzHeap());
    if (value == nullptr) return false;
    ZelString out;
    ZelStringConstructDefault(&out, ZelFuzzHeap());
    const bool ok = root.write(value, &out);
    *written = ok ? std::string(ZelStringCStr(&out), ZelStringLength(&out)) : std::string();
    ZelStringDestruct(&out);
    root.schema->elements[0]->destroy(value, ZelFuzzHeap());
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    const Root &root = kRoots[data[0] % kRootCount];
    const std::string document(reinterpret_cast<const char *>(data + 1),
                               strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    ZelFuzzCheckRewriteFixedPoint(document,
                                  [&](const std::string &text, std::string *out) { return Rewrite(root, text, out); });
    return 0;
}
