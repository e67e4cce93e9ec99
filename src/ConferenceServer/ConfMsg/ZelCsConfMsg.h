// Conference messages as the portal membership uses them: build a chat text message, write a
// message as XML, decode one, ask its kind and read its text. Failures are logged at ERROR in
// the category "ZelCsConfMsg"; a document that does not decode is left to the caller to log.
#ifndef ZEL_CONFERENCESERVER_CONFMSG_ZELCSCONFMSG_H
#define ZEL_CONFERENCESERVER_CONFMSG_ZELCSCONFMSG_H

#include "Utils/ZelString.h"
#include "Xsd/ZelCsConfMsgParserXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The version written into every message the system sends. */
#define ZEL_CSCONFMSG_VERSION "1.0.2"

/* Registers the log category (and brings up the XML runtime it stands on). */
ZelBool ZelCsConfMsgInitialize(void);
void ZelCsConfMsgUninitialize(void);
ZelInt ZelCsConfMsgGetLogCategory(void);

/* Constructs out as the document of message (destroyed by the caller); NULL on failure. */
ZelString *ZelCsConfMsgEncodeToXml(ZelString *out, const ZelCsConfMsgParserMessage *message);
/* The message of a document (release with ZelCsConfMsgParserMessageDestroy), or NULL. */
ZelCsConfMsgParserMessage *ZelCsConfMsgDecodeFromXml(const char *text, ZelSizeT length);
/* The kind of the message's alternative: 0 none, 1 Camera, 2 Visca, 3 TextMsg, 4 BlockMedia,
   5 MediaOff, 6 other elements. */
ZelUint ZelCsConfMsgGetKind(const ZelCsConfMsgParserMessage *message);
/* A text message of version ZEL_CSCONFMSG_VERSION; "Broadcast" is written only when true. */
ZelCsConfMsgParserMessage *ZelCsConfMsgConstructText(ZelCsConfMsgParserMessage *out, ZelUint messageId,
                                                     const ZelString *text, ZelBool broadcast);
/* The text (owned by the message) and broadcast flag of a text message. */
ZelBool ZelCsConfMsgGetText(const ZelCsConfMsgParserMessage *message, const ZelString **text, ZelBool *broadcast);

#ifdef __cplusplus
}
#endif

#endif
