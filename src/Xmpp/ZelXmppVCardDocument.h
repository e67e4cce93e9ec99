// What the vCard unit offers beside its generated code: the version text of stream headers,
// and the user's own vCard as the connection publishes it once its resource is bound (read from
// the file named by ZEL_XMPP_MYVCARD, its photos' base64 text without white space, sent in an
// IQ "set" whose id is the connection's transaction number). Decoding a vCard document and
// releasing it (ZelXmppVCardCreateFromXml, ZelXmppVCardDestroy) are declared in the generated
// header.
#ifndef ZEL_XMPP_VCARD_DOCUMENT_H
#define ZEL_XMPP_VCARD_DOCUMENT_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Xsd/ZelXmppVCardXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The version of a stream header: major "." minor. */
typedef struct ZelXmppVersion {
    ZelUint32 major;
    ZelUint32 minor;
} ZelXmppVersion;

/* The major number is read as strtoul reads it (leading white space skipped); without a digit
   it becomes 9 and the minor number is left as it was. Otherwise the minor number is read the
   same way after a full stop directly behind the digits, and is 0 in every other case. */
ZelXmppVersion *ZelXmppVersionConstructFromString(ZelXmppVersion *version, const char *text);
/* "%u.%u" into buf of size bytes; the result of ZelSNPrintf. */
ZelInt ZelXmppVersionPrint(const ZelXmppVersion *version, char *buf, ZelSizeT size);

/* The name of the environment variable that names the user's own vCard document. */
#define ZEL_XMPP_MYVCARD_VARIABLE "ZEL_XMPP_MYVCARD"

/* The user's own vCard, ready to publish: the document named by ZEL_XMPP_MYVCARD (opened "rb"),
   decoded with sequences read in any order, unshared, with every blank, tab, carriage return and
   line feed removed from the BINVAL of each photo given by TYPE and BINVAL. Null when the
   variable is not set, the file cannot be opened (logged: "Could not open file: %s\n"), holds
   more than 8 MiB (logged), cannot be read whole, or is not a vCard; release it with
   ZelXmppVCardDestroy. */
ZelXmppVCard *ZelXmppVCardReadOwn(ZelAllocator *allocator);
/* The white-space removal above on a vCard: false when an unshare fails (the vCard then holds
   the photos compacted so far). */
ZelBool ZelXmppVCardCompactPhotos(ZelXmppVCard *vcard);
/* The IQ "set" that publishes the vCard, with the transaction number as its id ("%u"), written
   as a "jabber:client" iq without "to"; false when building or writing it fails. */
ZelBool ZelXmppVCardWriteOwnSet(const ZelXmppVCard *vcard, ZelUint32 transaction, ZelString *out);
/* The IQ "get" that asks for a contact's vCard (or, with to null or empty, the user's own),
   with the transaction number as its id; false when building or writing it fails. */
ZelBool ZelXmppVCardWriteRequest(const char *to, ZelUint32 transaction, ZelAllocator *allocator, ZelString *out);

#ifdef __cplusplus
}
#endif

#endif
