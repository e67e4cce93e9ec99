// The XML writers: tags and the text of builtin values appended to an output string. Every
// generated Encode writes its element through them. The double quote, the ampersand and the
// less-than sign are escaped in text and attribute values alike, and so is a '>' that follows
// "]]"; a carriage return is written as "&#13;", and in an attribute value a tab and a line
// feed as "&#9;" and "&#10;", so that a reader gets them back instead of normalising them; a character that XML 1.0 does not allow (a control character other than tab, line feed
// and carriage return) fails the write, so that what is written is always well-formed. Every
// writer returns false when a tag or the value could not be appended; the output then holds
// what was appended before.
#ifndef ZEL_XML_XSD_ENCODE_H
#define ZEL_XML_XSD_ENCODE_H

#include "Os/ZelDataBuffer.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "<", "prefix:" when both prefix and namespace are given, the name, and for a namespace
   " xmlns" (":prefix" with a prefix) "=\"namespace\"", without the closing '>'. An empty or
   NULL name writes nothing and succeeds. */
ZelBool ZelXsdEncodeStartTagBegin(const char *name, const char *prefix, const char *ns, ZelString *out);
/* The same and '>'. */
ZelBool ZelXsdEncodeStartTag(const char *name, const char *prefix, const char *ns, ZelString *out);
/* "</", "prefix:" with a prefix, the name and '>'; nothing for an empty name. */
ZelBool ZelXsdEncodeEndTag(const char *name, const char *prefix, ZelString *out);

/* Appends the text escaped; NULL when a character is not allowed in XML or the output cannot
   grow (the output then holds the part written before). */
ZelString *ZelXsdAppendEscaped(const ZelString *text, ZelString *out);
ZelString *ZelXsdAppendEscapedCStrLen(const char *text, ZelUint length, ZelString *out);
/* Rewrites the tab, line feed and carriage return bytes that the output holds from `from` on
   (an attribute value just written) as character references; false when it cannot grow. */
ZelBool ZelXsdEscapeAttributeTail(ZelString *out, ZelUint from);

/* Element writers: (value, element name, prefix, namespace, namespace in scope, flag, output).
   Start tag when the name is not empty, the value's text, end tag when the name is not empty.
   The namespace in scope and the flag are not used by the builtin writers. */
#define ZEL_XSD_ENCODE_DECLARE(Name, T)                                                                   \
    ZelBool ZelXsdEncode##Name(const T *value, const char *name, const char *prefix, const char *ns,     \
                               const char *nsInScope, ZelUint32 flag, ZelString *out);

ZEL_XSD_ENCODE_DECLARE(RawString, ZelString)          /* copied unchanged: raw XML */
ZEL_XSD_ENCODE_DECLARE(RawStringVector, ZelVector_ZelString)
/* Raw XML that an application handed over: copied unchanged when it is well-formed XML content
   (balanced elements, text, references, comments; no closing tag of an element it did not open),
   otherwise the write fails, so that it can never break the document it is placed in. */
ZEL_XSD_ENCODE_DECLARE(WellFormedRawString, ZelString)
ZEL_XSD_ENCODE_DECLARE(String, ZelString)             /* escaped */
ZEL_XSD_ENCODE_DECLARE(StringVector, ZelVector_ZelString)
ZEL_XSD_ENCODE_DECLARE(Int, ZelInt)                   /* "%d" */
ZEL_XSD_ENCODE_DECLARE(Uint, ZelUint)                 /* "%u" */
ZEL_XSD_ENCODE_DECLARE(UintVector, ZelVector_ZelUint)
ZEL_XSD_ENCODE_DECLARE(Int8, ZelInt8)
ZEL_XSD_ENCODE_DECLARE(Uint8, ZelUint8)
ZEL_XSD_ENCODE_DECLARE(Uint16, ZelUint16)
ZEL_XSD_ENCODE_DECLARE(Int64, ZelInt64)               /* "%lld" */
ZEL_XSD_ENCODE_DECLARE(Uint64, ZelUint64)             /* "%llu" */
ZEL_XSD_ENCODE_DECLARE(Float64, ZelFloat64)           /* "%f" */
ZEL_XSD_ENCODE_DECLARE(Bool, ZelBool)                 /* "true" / "false" */
/* Base64 of the bytes (standard alphabet), made in a scratch buffer of 4 x ceil(length / 3) + 1
   bytes from the output's allocator; false when the scratch buffer cannot be had. */
ZEL_XSD_ENCODE_DECLARE(DataBuffer, ZelDataBuffer)

/* Elements that readers match by their local name alone (the children a stanza declares for
   itself: error, body, subject, thread, show, status, priority) are written in the namespace in
   scope, their parent's, so that other entities, offline storage and room history read them as
   their own. Set true, writers declare their schema's namespace on them instead. False at
   start; meant to be set before writing begins. */
void ZelXsdSetLocalNameElementsInSchemaNamespace(ZelBool inSchemaNamespace);
ZelBool ZelXsdGetLocalNameElementsInSchemaNamespace(void);

#ifdef __cplusplus
}
#endif

#endif
