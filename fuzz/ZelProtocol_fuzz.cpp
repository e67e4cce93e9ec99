// link: zel_signalingroots zel_signaling zel_xml zel_base
// The parser of the signalling schemas over arbitrary documents of each type root (the twelve
// protocol types and the component properties' "props"); peers send these documents, so every
// byte is outside input. The first input byte picks the root (its low bits) and the writer's
// short-names flag (its high bit); the rest, up to its first zero byte, is the document. Nothing
// may crash, leak or read out of bounds. A value read is written; the written text reads back
// into a value that writes the same text again from the second writing on
// (ZelFuzzCheckRewriteFixedPoint).
#include <cstdint>
#include <cstring>
#include <string>

#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelPropsXsd.h"
#include "Xsd/ZelProtocolRootsXsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

template <class T>
using Encoder = ZelBool (*)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *);

template <class T, Encoder<T> encode>
bool WriteAs(const void *value, const char *name, ZelUint32 flag, ZelString *out)
{
    return encode(static_cast<const T *>(value), name, "", "", ZELPROTOCOL_NAMESPACE, flag, out);
}

bool WriteProps(const void *value, const char *, ZelUint32 flag, ZelString *out)
{
    return ZelPropsPropsEncodeRoot(static_cast<const ZelComponentProperties *>(value), flag, out);
}

struct Root {
    const ZelXsdSchema *schema;
    const char *name;
    bool (*write)(const void *, const char *, ZelUint32, ZelString *);
};

const Root kRoots[] = {
    {&ZelProtocolRootsDialogIdSchema, "dialogId", WriteAs<ZelProtocolDialogId, ZelProtocolDialogIdEncode>},
    {&ZelProtocolRootsAuthinfoSchema, "authinfo", WriteAs<ZelProtocolAuthenticationInfo, ZelProtocolAuthenticationInfoEncode>},
    {&ZelProtocolRootsHeaderSchema, "header", WriteAs<ZelProtocolHeaderInfo, ZelProtocolHeaderInfoEncode>},
    {&ZelProtocolRootsParameterSchema, "parameter",
     WriteAs<ZelProtocolRemoteControlParameter, ZelProtocolRemoteControlParameterEncode>},
    {&ZelProtocolRootsRcSchema, "rc", WriteAs<ZelProtocolRemoteControl, ZelProtocolRemoteControlEncode>},
    {&ZelProtocolRootsResolutionSchema, "resolution", WriteAs<ZelProtocolResolution, ZelProtocolResolutionEncode>},
    {&ZelProtocolRootsParamsSchema, "params", WriteAs<ZelProtocolShowParameters, ZelProtocolShowParametersEncode>},
    {&ZelProtocolRootsSsrcMapSchema, "ssrcMap", WriteAs<ZelProtocolSsrcMap, ZelProtocolSsrcMapEncode>},
    {&ZelProtocolRootsPropertySchema, "property", WriteAs<ZelProtocolProperty, ZelProtocolPropertyEncode>},
    {&ZelProtocolRootsSourceSchema, "source", WriteAs<ZelProtocolSource, ZelProtocolSourceEncode>},
    {&ZelProtocolRootsIdentitySchema, "identity", WriteAs<ZelProtocolIdentity, ZelProtocolIdentityEncode>},
    {&ZelProtocolRootsVersionMismatchSchema, "versionMismatch",
     WriteAs<ZelProtocolVersionMismatch, ZelProtocolVersionMismatchEncode>},
    {&ZelPropsPropsSchema, "props", WriteProps},
};
constexpr std::size_t kRootCount = sizeof kRoots / sizeof kRoots[0];

// The text of the document read as the root, written again; false when it does not read.
bool Rewrite(const Root &root, const std::string &document, ZelUint32 flag, std::string *written)
{
    void *value = ZelXsdParseBuffer(document.data(), document.size(), root.schema, ZelFuzzHeap());
    if (value == nullptr) return false;
    ZelString out;
    ZelStringConstructDefault(&out, ZelFuzzHeap());
    const bool ok = root.write(value, root.name, flag, &out);
    *written = ok ? std::string(ZelStringCStr(&out), ZelStringLength(&out)) : std::string();
    ZelStringDestruct(&out);
    root.schema->elements[0]->destroy(value, ZelFuzzHeap());
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    const Root &root = kRoots[(data[0] & 0x7F) % kRootCount];
    const ZelUint32 flag = (data[0] & 0x80) != 0 ? 1u : 0u;
    const std::string document(reinterpret_cast<const char *>(data + 1),
                               strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    ZelFuzzCheckRewriteFixedPoint(
        document, [&](const std::string &text, std::string *out) { return Rewrite(root, text, flag, out); });
    return 0;
}
