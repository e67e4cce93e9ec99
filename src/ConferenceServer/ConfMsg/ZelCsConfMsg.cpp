/*
 * Turns conference messages into XML text and back, and builds and reads the text message kind.
 * The public calls pass the default allocator to variants ending in On_, which do the work on
 * whichever allocator they are given. Building nests a text value in a choice and the choice in a
 * message, and reading walks the same layers inward. Module start and stop share one table and one
 * counter, and a successful start also registers the log category that the error messages use.
 */
#include "ConferenceServer/ConfMsg/ZelCsConfMsgInternal.h"

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Xml/ZelXmlNamespace.h"

namespace {

constexpr const char *kFile = "ConferenceServer/ConfMsg/ZelCsConfMsg";

// Stays 0 until the first successful initialization and is not reset by uninitializing.
ZelInt gLogCategory = 0;
ZelInt gInitCount = 0;

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
};
// Start and stop must run over this same array with the same counter, or the libraries in the
// table would not be released in step with their start.
constexpr auto kRun = zel::inittable::Probed<kTable>();

#define CONFMSG_ERROR(...) ZEL_LOG_ERROR(gLogCategory, kFile, __VA_ARGS__)

// Walks from the message to its inner content and gives NULL as soon as a layer is missing, so
// callers need one check. The result points into the message and is valid no longer than that.
const ZelCsConfMsgParserMessageS0Impl *ContentOf(const ZelCsConfMsgParserMessage *message)
{
    if (message == nullptr) return nullptr;
    const ZelCsConfMsgParserMessageImpl *impl = ZelCsConfMsgParserMessageGetImpl_(message);
    return impl != nullptr ? ZelCsConfMsgParserMessageS0GetImpl_(&impl->content) : nullptr;
}

} // namespace

extern "C" {

ZelBool ZelCsConfMsgInitialize(void)
{
    // A failed start returns before the category is registered.
    if (!ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount)) return false;
    gLogCategory = ZelLogRegisterCategory("ZelCsConfMsg", "Conference Message");
    return true;
}

void ZelCsConfMsgUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

ZelInt ZelCsConfMsgGetLogCategory(void) { return gLogCategory; }

// On success the caller owns out and must destruct it. On NULL there is nothing to destruct, since
// a string that was already constructed is released here.
ZelString *ZelCsConfMsgEncodeToXmlOn_(ZelString *out, const ZelCsConfMsgParserMessage *message, ZelAllocator *allocator)
{
    if (out == nullptr || message == nullptr) return nullptr;
    if (ZelStringConstructDefault(out, allocator) == nullptr) {
        CONFMSG_ERROR("ConfMsgMessageEncodeToXml failed - StringConstructDefault failed.");
        return nullptr;
    }
    // Encoding may fail after part of the text was written, so the string is destructed and no
    // half document gets out.
    if (!ZelCsConfMsgParserMessageEncodeRoot(message, 0, out)) {
        ZelStringDestruct(out);
        CONFMSG_ERROR("ConfMsgMessageEncodeToXml failed - ConfMsgParserMessageEncodeRoot failed.");
        return nullptr;
    }
    return out;
}

ZelString *ZelCsConfMsgEncodeToXml(ZelString *out, const ZelCsConfMsgParserMessage *message)
{
    return ZelCsConfMsgEncodeToXmlOn_(out, message, ZelAllocatorGetDefault());
}

ZelCsConfMsgParserMessage *ZelCsConfMsgDecodeFromXmlOn_(const char *text, ZelSizeT length, ZelAllocator *allocator)
{
    // Outside input: nothing to parse is no message.
    if (text == nullptr || length == 0) return nullptr;
    return ZelCsConfMsgParserMessageCreateFromXml(text, length, allocator);
}

ZelCsConfMsgParserMessage *ZelCsConfMsgDecodeFromXml(const char *text, ZelSizeT length)
{
    return ZelCsConfMsgDecodeFromXmlOn_(text, length, ZelAllocatorGetDefault());
}

// Gives 0 when there is no message or no content to ask. A text message has kind 3, the value
// ZelCsConfMsgGetText tests for.
ZelUint ZelCsConfMsgGetKind(const ZelCsConfMsgParserMessage *message)
{
    const ZelCsConfMsgParserMessageS0Impl *content = ContentOf(message);
    return content != nullptr ? ZelUint(ZelCsConfMsgParserMsgGetChoice(&content->Msg)) : 0;
}

// Each layer is built from the one before, and a failure releases those already made. The
// broadcast field is set just for the value 1; otherwise it stays absent, which the reader reports
// as false.
ZelCsConfMsgParserMessage *ZelCsConfMsgConstructTextOn_(ZelCsConfMsgParserMessage *out, ZelUint messageId,
                                                        const ZelString *text, ZelBool broadcast, ZelAllocator *allocator)
{
    if (out == nullptr || text == nullptr) return nullptr;
    ZelCsConfMsgParserTextMsgType local;
    if (ZelCsConfMsgParserTextMsgTypeConstructWithString_(&local, text, allocator) == nullptr) {
        CONFMSG_ERROR("ConfMsgConstructText failed - ParserTextMsgTypeConstructWithString_ failed.");
        return nullptr;
    }
    if (broadcast == 1 && ZelCsConfMsgParserTextMsgTypeSetBroadcast(&local, 1) == nullptr) {
        // The value is exclusively held: setting it allocates nothing, but a failure must not
        // send a private message to the whole room.
        ZelCsConfMsgParserTextMsgTypeDestruct(&local);
        CONFMSG_ERROR("ConfMsgConstructText failed - ParserTextMsgTypeSetBroadcast failed.");
        return nullptr;
    }
    ZelCsConfMsgParserMsg choice;
    if (ZelCsConfMsgParserMsgConstructTextMsg(&choice, &local, allocator) == nullptr) {
        ZelCsConfMsgParserTextMsgTypeDestruct(&local);
        CONFMSG_ERROR("ConfMsgConstructText failed - ParserMsgConstructTextMsg failed.");
        return nullptr;
    }
    // The result may be NULL. The two locals are released either way, and the caller gets the
    // outcome unchanged.
    ZelCsConfMsgParserMessage *result =
        ZelCsConfMsgParserMessageConstruct(out, ZEL_CSCONFMSG_VERSION, messageId, &choice, allocator);
    // The message holds its own references.
    ZelCsConfMsgParserMsgDestruct(&choice);
    ZelCsConfMsgParserTextMsgTypeDestruct(&local);
    return result;
}

ZelCsConfMsgParserMessage *ZelCsConfMsgConstructText(ZelCsConfMsgParserMessage *out, ZelUint messageId,
                                                     const ZelString *text, ZelBool broadcast)
{
    return ZelCsConfMsgConstructTextOn_(out, messageId, text, broadcast, ZelAllocatorGetDefault());
}

// The text handed out is borrowed from the message and must not be destructed or used after it. An
// absent broadcast field, with bit 0 of presence clear, reads as false whatever the field holds.
ZelBool ZelCsConfMsgGetText(const ZelCsConfMsgParserMessage *message, const ZelString **text, ZelBool *broadcast)
{
    if (text == nullptr || broadcast == nullptr) return false;
    const ZelCsConfMsgParserMessageS0Impl *content = ContentOf(message);
    if (content == nullptr) return false;
    // Another kind of message is a normal answer, so this returns false without logging and leaves
    // both outputs untouched.
    if (ZelCsConfMsgParserMsgGetChoice(&content->Msg) != 3) return false;
    const ZelCsConfMsgParserMsgImpl *choice = ZelCsConfMsgParserMsgGetImpl_(&content->Msg);
    const ZelCsConfMsgParserTextMsgTypeImpl *impl =
        choice != nullptr ? ZelCsConfMsgParserTextMsgTypeGetImpl_(&choice->value.TextMsg) : nullptr;
    const ZelCsConfMsgParserTextMsgTypeS0Impl *textMsg =
        impl != nullptr ? ZelCsConfMsgParserTextMsgTypeS0GetImpl_(&impl->content) : nullptr;
    // The kind says text but its content is missing. This is logged as an error, and the text is
    // set to NULL while broadcast keeps the caller's value.
    if (textMsg == nullptr) {
        *text = nullptr;
        CONFMSG_ERROR("ConfMsgGetText failed - required parameter missing.");
        return false;
    }
    *text = &textMsg->Text;
    *broadcast = (textMsg->presence[0] & 1u) != 0 ? textMsg->Broadcast : false;
    return true;
}

} // extern "C"
