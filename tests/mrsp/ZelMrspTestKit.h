// Media router signalling messages in tests: writing values and packets to text, and checking
// what was written with readers that are not ours: xmllint against the generator's validation
// copies of the test roots (schemas/Mrsp/mrsproots.xsd, whose import brings the packet element of
// the media router namespace), through the conference control kit's reader of copies.
#ifndef ZEL_TESTS_MRSP_MRSP_TEST_KIT_H
#define ZEL_TESTS_MRSP_MRSP_TEST_KIT_H

#include <gtest/gtest.h>

#include <string>

#include "Mrsp/ZelMrsp.h"
#include "cncp/ZelCncpTestKit.h"
#include "common/ZelTestText.h"

namespace zeltest::mrsp {

inline constexpr const char *kMrspNs = ZELMRSP_NAMESPACE;

// A packet as its own document (EncodeRoot); "!" when the writer reports a failure.
inline std::string PacketText(const ZelMrspPacket *p, bool compact, ZelAllocator *a = ZelAllocatorGetDefault())
{
    ZelString out;
    ZelStringConstructDefault(&out, a);
    const bool ok = ZelMrspPacketEncodeRoot(p, compact ? 1u : 0u, &out);
    std::string text = ok ? zeltest::Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

// xmllint's verdict on a document whose element is one of the test roots in no namespace, or a
// packet in the media router namespace.
inline ::testing::AssertionResult XmllintAccepts(const std::string &document, bool compact, bool packet)
{
    return zeltest::cncp::XmllintAcceptsCopy(ZEL_MRSP_GENERATOR, ZEL_MRSP_SCHEMA, packet ? "mrsp" : "mrsproots",
                                             document, compact);
}

} // namespace zeltest::mrsp

#endif
