// The content groups of the three component messages built from their topic and message, as the
// messages' own constructors take them.
#include "Xsd/ZelXmppComponentMessageXsd.h"

namespace {

// One body for the three groups, which differ only in their names.
template <typename G, G *(*Construct)(G *, ZelAllocator *), ZelString *(*SetTopic)(G *, const char *),
          ZelString *(*SetMessage)(G *, const char *), void (*Destruct)(G *)>
G *GroupWithValues(G *x, const char *topic, const char *message, ZelAllocator *allocator)
{
    // The functions are template arguments, fixed at compile time for each group. When Construct
    // fails there is nothing to destruct, so this return skips Destruct.
    if (Construct(x, allocator) == nullptr) return nullptr;
    // The topic is stored first, and a failure there skips the message. Both texts reach the
    // setters as they came, with no replacement for null.
    if (SetTopic(x, topic) == nullptr || SetMessage(x, message) == nullptr) {
        // Either setter may have failed, so a topic that was already stored is given back here
        // along with the group. The caller gets null and must not destruct x again.
        Destruct(x);
        return nullptr;
    }
    return x;
}

} // namespace

// SetTopic and SetMessage have the same type, so swapping the two setters in this list would still
// compile and would exchange the texts. Keep the topic's setter first.
extern "C" ZelXmppComponentMessageRequestS0 *ZelXmppComponentMessageRequestS0ConstructWithValues(
    ZelXmppComponentMessageRequestS0 *x, const char *topic, const char *message, ZelAllocator *allocator)
{
    return GroupWithValues<ZelXmppComponentMessageRequestS0, ZelXmppComponentMessageRequestS0Construct,
                           ZelXmppComponentMessageRequestS0SetTopicCStr, ZelXmppComponentMessageRequestS0SetMessageCStr,
                           ZelXmppComponentMessageRequestS0Destruct>(x, topic, message, allocator);
}

extern "C" ZelXmppComponentMessageReplyS0 *ZelXmppComponentMessageReplyS0ConstructWithValues(
    ZelXmppComponentMessageReplyS0 *x, const char *topic, const char *message, ZelAllocator *allocator)
{
    return GroupWithValues<ZelXmppComponentMessageReplyS0, ZelXmppComponentMessageReplyS0Construct,
                           ZelXmppComponentMessageReplyS0SetTopicCStr, ZelXmppComponentMessageReplyS0SetMessageCStr,
                           ZelXmppComponentMessageReplyS0Destruct>(x, topic, message, allocator);
}

// Returns x itself on success, so the result is the caller's own storage and not a new object.
extern "C" ZelXmppComponentMessageNotifyS0 *ZelXmppComponentMessageNotifyS0ConstructWithValues(
    ZelXmppComponentMessageNotifyS0 *x, const char *topic, const char *message, ZelAllocator *allocator)
{
    return GroupWithValues<ZelXmppComponentMessageNotifyS0, ZelXmppComponentMessageNotifyS0Construct,
                           ZelXmppComponentMessageNotifyS0SetTopicCStr, ZelXmppComponentMessageNotifyS0SetMessageCStr,
                           ZelXmppComponentMessageNotifyS0Destruct>(x, topic, message, allocator);
}
