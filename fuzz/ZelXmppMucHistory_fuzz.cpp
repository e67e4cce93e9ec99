// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base
// The system's own room extensions and delivery receipts over arbitrary input: the room history
// and message cursor queries, the receipt and its request, the component request, reply and
// notify, and the disco update (the first byte picks the element and the parser's flags). Each
// is read, written, copied and written again, and what is written reads back to the same text
// (ZelXmppFuzz.h); the history type and the receipts' empty conversion meet the input too.
#include "Xsd/ZelXmppComponentMessageXsd.h"
#include "Xsd/ZelXmppMessageCursorXsd.h"
#include "Xsd/ZelXmppMessageReceiptsXsd.h"
#include "Xsd/ZelXmppMucHistoryXsd.h"
#include "Xsd/ZelXmppUpdateDiscoXsd.h"
#include "ZelXmppFuzz.h"

namespace {

using namespace zelfuzz;

const XmppElement kElements[] = {
    ZEL_XMPP_ELEMENT(ZelXmppMucHistoryQuerySchema, ZelXmppMucHistoryQuery, ZelXmppMucHistoryQuery),
    ZEL_XMPP_ELEMENT(ZelXmppMessageCursorQuerySchema, ZelXmppMessageCursorQuery, ZelXmppMessageCursorQuery),
    ZEL_XMPP_ELEMENT(ZelXmppMessageReceiptsReceivedSchema, ZelXmppMessageReceiptsReceived, ZelXmppMessageReceiptsReceived),
    ZEL_XMPP_ELEMENT(ZelXmppMessageReceiptsRequestSchema, ZelXmppMessageReceiptsRequest, ZelXmppMessageReceiptsEmpty),
    ZEL_XMPP_ELEMENT(ZelXmppComponentMessageRequestSchema, ZelXmppComponentMessageRequest, ZelXmppComponentMessageRequest),
    ZEL_XMPP_ELEMENT(ZelXmppComponentMessageReplySchema, ZelXmppComponentMessageReply, ZelXmppComponentMessageReply),
    ZEL_XMPP_ELEMENT(ZelXmppComponentMessageNotifySchema, ZelXmppComponentMessageNotify, ZelXmppComponentMessageNotify),
    ZEL_XMPP_ELEMENT(ZelXmppUpdateDiscoUpdateDiscoSchema, ZelXmppUpdateDiscoUpdateDisco, ZelXmppUpdateDiscoUpdateDisco),
};

ZelBool (*const kConversions[])(void *, const ZelString *) = {ZelXmppMucHistoryMessageTypeConvXml2C,
                                                              ZelXmppMessageReceiptsEmptyConvXml2C};
const ZelUint32 kCounts[] = {3, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    XmppConvert(kConversions, kCounts, sizeof kCounts / sizeof kCounts[0], data, size);
    XmppRoundTrip(kElements, sizeof kElements / sizeof kElements[0], data, size);
    return 0;
}
