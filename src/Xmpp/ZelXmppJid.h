// ZelXmppJid: XMPP addresses (JIDs: node "@" domain "/" resource) split into their parts and
// brought to one canonical form, so that addresses can be compared and used as keys.
//
// The resource starts at the first "/" of the text and the node ends at the first "@" before
// it, so an address whose resource holds "@" keeps its own domain. Node and domain are
// lower-cased when ASCII and otherwise case-folded and put in Unicode form C (the node folded
// first, the domain normalised first); the resource keeps its letter case, is put in form C,
// its non-ASCII spaces become U+0020 and its leading and trailing blanks are trimmed. A
// resource of blanks alone is refused.
#ifndef ZEL_XMPP_JID_H
#define ZEL_XMPP_JID_H

#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Splits jid into the requested parts (each output NULL or a constructed string, which keeps
   its own allocator and whose content is replaced), produced in the order node, domain, bare
   form (node "@" domain), resource. False when jid is NULL or holds a zero byte, when memory
   runs out, when a non-ASCII part is not UTF-8 or prepares into a separator, or when a
   requested non-empty resource is blank only; outputs
   produced before the failure keep their new content, later ones are untouched. */
ZelBool ZelXmppJidSplit(const ZelString *jid, ZelString *bare, ZelString *node, ZelString *domain, ZelString *resource);

/* Rewrites jid in its canonical form: node "@" domain "/" resource, the node with its "@" left
   out when empty (the "@" stays before a domain that starts with one, so that the result splits
   into the same parts), the "/" when the resource is empty. False in the cases of ZelXmppJidSplit
   (jid then unchanged) or when the rebuilt text cannot be stored (jid then partly rebuilt). */
ZelBool ZelXmppJidNormalize(ZelString *jid);

/* Constructs target as the canonical form of source; NULL, with nothing constructed, when that
   fails. */
ZelString *ZelXmppJidConstructNormalized(ZelString *target, const ZelString *source);

/* Cuts jid at its first "/" and lower-cases it (ASCII), or normalises it when a byte left is
   not ASCII. False, with jid unchanged, when it holds a zero byte, or when the normalisation
   fails. */
ZelBool ZelXmppJidToBare(ZelString *jid);

/* Node and domain preparation of non-ASCII text: the bytes src[pos, pos + count) read as
   UTF-8, case-folded then put in form C (node), or put in form C, case-folded and put in form C
   again (domain: folding may leave what form C composes), and written into out as UTF-8. False when the bytes are not UTF-8, when memory runs out, or when the
   prepared text holds a separator that no address carries there (a slash in either, an at
   sign in a node: the full-width forms fold to them). */
ZelBool ZelXmppJidPrepNode(ZelString *out, const ZelString *src, ZelUint pos, ZelUint count);
ZelBool ZelXmppJidPrepDomain(ZelString *out, const ZelString *src, ZelUint pos, ZelUint count);

#ifdef __cplusplus
}
#endif

#endif
