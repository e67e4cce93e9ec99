// The conference message functions on a given allocator: the public ones pass the process-wide
// default; tests pass a refusing one.
#ifndef ZEL_CONFERENCESERVER_CONFMSG_ZELCSCONFMSGINTERNAL_H
#define ZEL_CONFERENCESERVER_CONFMSG_ZELCSCONFMSGINTERNAL_H

#include "ConferenceServer/ConfMsg/ZelCsConfMsg.h"

#ifdef __cplusplus
extern "C" {
#endif

ZelString *ZelCsConfMsgEncodeToXmlOn_(ZelString *out, const ZelCsConfMsgParserMessage *message, ZelAllocator *allocator);
ZelCsConfMsgParserMessage *ZelCsConfMsgDecodeFromXmlOn_(const char *text, ZelSizeT length, ZelAllocator *allocator);
ZelCsConfMsgParserMessage *ZelCsConfMsgConstructTextOn_(ZelCsConfMsgParserMessage *out, ZelUint messageId,
                                                        const ZelString *text, ZelBool broadcast, ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
