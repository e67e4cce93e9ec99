// ZelXmlParser: the streaming XML tokenizer under the schema-driven parser. Bytes go from a byte
// source through a table-driven state machine; a source whose bytes lie in memory hands them over
// as runs, and text, attribute values and names are then scanned in tight loops up to their
// delimiters (a source of single bytes goes through the machine byte by byte, with the same
// results). Start tags, attributes, the end of each start tag, runs of text and end tags go to
// five callbacks. A run stops when the
// source has no byte for the moment and the next run continues where it stopped, so streams are
// tokenised as they arrive. End tags are checked against start tags; the five predefined
// entities and numeric character references are resolved; comments, processing instructions and
// the XML declaration are checked for form and skipped. Namespaces and DTDs are not its
// business: names pass as written, prefix included. The input is UTF-8: a byte sequence that is
// not, and a character that XML 1.0 does not allow (a control character other than tab, line
// feed and carriage return, a surrogate, U+FFFE, U+FFFF), written or referenced, is refused
// wherever it stands, so that nothing read can carry it into a written document.
#ifndef ZEL_XML_XML_PARSER_H
#define ZEL_XML_XML_PARSER_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Limits of the buffers, in bytes. A reference, a name or an attribute value that would grow
   beyond its limit is refused with its "Maximum ... exceeded" error, never cut. */
#define ZEL_XMLPARSER_MAX_REFERENCE 32u
#define ZEL_XMLPARSER_MAX_NAME 64u
#define ZEL_XMLPARSER_MAX_ATTRIBUTE_VALUE 2048u
#define ZEL_XMLPARSER_MAX_COMMENT 2048u
#define ZEL_XMLPARSER_MAX_PI 2048u
#define ZEL_XMLPARSER_TEXT_CHUNK 1024u
#define ZEL_XMLPARSER_MAX_DEPTH 128u
#define ZEL_XMLPARSER_STATE_ERROR 255u

/* What a get-byte function returns. */
#define ZEL_XMLBYTESOURCE_BYTE 0      /* a byte was stored */
#define ZEL_XMLBYTESOURCE_WOULD_BLOCK 1 /* none at present (any value other than 0 and 2) */
#define ZEL_XMLBYTESOURCE_END 2       /* the input has ended for good */

typedef struct ZelXmlByteSource ZelXmlByteSource;
typedef int (*ZelXmlByteSourceGetByteFn)(ZelXmlByteSource *source, ZelUint8 *byte);
/* The bytes at hand as one run (*length at least 1 when it returns ZEL_XMLBYTESOURCE_BYTE),
   left in place until consumed; otherwise what a get-byte function returns. */
typedef int (*ZelXmlByteSourceGetSpanFn)(ZelXmlByteSource *source, const ZelUint8 **bytes, ZelSizeT *length);
typedef void (*ZelXmlByteSourceConsumeFn)(ZelXmlByteSource *source, ZelSizeT count);

struct ZelXmlByteSource {
    ZelXmlByteSourceGetByteFn getByte;
    void *data;
    /* Optional, both or neither: a source whose bytes lie in memory hands them over as runs,
       which the tokenizer scans in place; it consumes what it used. Without them the tokenizer
       takes one byte at a time through getByte. */
    ZelXmlByteSourceGetSpanFn getSpan;
    ZelXmlByteSourceConsumeFn consume;
};

/* A source of single bytes (no runs). */
ZelXmlByteSource *ZelXmlByteSourceConstruct(ZelXmlByteSource *source, ZelXmlByteSourceGetByteFn getByte, void *data);
static inline int ZelXmlByteSourceGetByte(ZelXmlByteSource *source, ZelUint8 *byte)
{
    return source->getByte(source, byte);
}

/* A byte source over bytes in memory (with runs): gives them in order, then reports the end of input when
   `final` is set, or that no byte is there at present otherwise (so that more bytes may be
   handed over with ZelXmlBufferSourceFeed before the next run). */
typedef struct ZelXmlBufferSource {
    ZelXmlByteSource base;
    const ZelUint8 *bytes;
    ZelSizeT length;
    ZelSizeT position;
    ZelBool final;
} ZelXmlBufferSource;

ZelXmlBufferSource *ZelXmlBufferSourceConstruct(ZelXmlBufferSource *source, const void *bytes, ZelSizeT length,
                                                ZelBool final);
void ZelXmlBufferSourceFeed(ZelXmlBufferSource *source, const void *bytes, ZelSizeT length, ZelBool final);

typedef struct ZelXmlParser ZelXmlParser;

/* Every callback gets the tokenizer first; false stops tokenizing with an error. The strings are
   valid only during the call. */
typedef ZelBool (*ZelXmlParserStartElementHandler)(ZelXmlParser *parser, const ZelString *name);
typedef ZelBool (*ZelXmlParserEndOfStartElementHandler)(ZelXmlParser *parser, const ZelString *name);
typedef ZelBool (*ZelXmlParserEndElementHandler)(ZelXmlParser *parser, const ZelString *name);
typedef ZelBool (*ZelXmlParserAttributeHandler)(ZelXmlParser *parser, const ZelString *name, const ZelString *value);
typedef ZelBool (*ZelXmlParserCharacterDataHandler)(ZelXmlParser *parser, const ZelString *text);

struct ZelXmlParser {
    ZelInt tabWidth;           /* columns a tab advances */
    ZelUint line;              /* from 1 */
    ZelUint column;            /* from 1 */
    ZelUint8 state;            /* 0 to 28, or ZEL_XMLPARSER_STATE_ERROR */
    ZelString error;           /* the last error, "XML: " and the message */
    ZelString referenceName;   /* name or digits of the reference being read */
    ZelString name;            /* element or attribute name, or the keyword after "<![" */
    ZelString text;            /* character data not yet delivered */
    ZelString attributeValue;
    ZelString comment;
    ZelString processingInstruction;
    /* The element stack: the names of the open elements in one buffer, innermost last, each
       ended by a zero byte, and where each begins. */
    ZelString stackNames;
    ZelUint32 stackDepth;
    ZelUint32 stackStarts[ZEL_XMLPARSER_MAX_DEPTH];
    ZelUint8 quote;            /* the quote that opened the current attribute value */
    void *owner;
    ZelXmlParserStartElementHandler startElement;
    ZelXmlParserEndOfStartElementHandler endOfStartElement;
    ZelXmlParserEndElementHandler endElement;
    ZelXmlParserAttributeHandler attribute;
    ZelXmlParserCharacterDataHandler characterData;
    ZelUint32 resets; /* counts resets, so that a run notices one made by its own callback */
    /* Empty text is not handed to the character data handler while *quietWord equals quietValue
       (see ZelXmlParserSetQuietEmptyText); NULL: every delivery is made. */
    const ZelUint32 *quietWord;
    ZelUint32 quietValue;
    /* The UTF-8 sequence being read: continuation bytes still due, the range the next one must
       lie in, and the character so far. */
    ZelUint8 utf8Need;
    ZelUint8 utf8Low;
    ZelUint8 utf8High;
    ZelUint32 utf8Code;
};

/* Line and column 1, state 0, no callbacks; NULL (nothing held) when a buffer cannot be had. */
ZelXmlParser *ZelXmlParserConstruct(ZelXmlParser *parser, ZelInt tabWidth, void *owner, ZelAllocator *allocator);
void ZelXmlParserDestruct(ZelXmlParser *parser);
/* Line 1, column 1, state 0; every buffer (the error included) and the element stack emptied. */
void ZelXmlParserReset(ZelXmlParser *parser);
/* Tokenises until the source has no byte at present (true, everything kept for the next run),
   the input ends (true when every element was closed) or an error occurs (false; the error
   text, line and column stay readable until the next run, which starts a new document). */
ZelBool ZelXmlParserRun(ZelXmlParser *parser, ZelXmlByteSource *source);
const ZelString *ZelXmlParserGetError(const ZelXmlParser *parser);

ZelXmlParserStartElementHandler ZelXmlParserSetStartElementHandler(ZelXmlParser *parser, ZelXmlParserStartElementHandler h);
ZelXmlParserEndOfStartElementHandler ZelXmlParserSetEndOfStartElementHandler(ZelXmlParser *parser,
                                                                             ZelXmlParserEndOfStartElementHandler h);
ZelXmlParserEndElementHandler ZelXmlParserSetEndElementHandler(ZelXmlParser *parser, ZelXmlParserEndElementHandler h);
ZelXmlParserAttributeHandler ZelXmlParserSetAttributeHandler(ZelXmlParser *parser, ZelXmlParserAttributeHandler h);
ZelXmlParserCharacterDataHandler ZelXmlParserSetCharacterDataHandler(ZelXmlParser *parser, ZelXmlParserCharacterDataHandler h);
/* The text before and between most tags is empty, and is delivered as such. An owner whose
   character data handler does nothing at all with empty text while a word of its own holds a
   value (its state) names that word and value here: while *word == value, no empty text is
   delivered; at any other value every delivery is made as before. NULL delivers everything (the
   default). The word is read at each delivery and must outlive the tokenizer's runs. */
void ZelXmlParserSetQuietEmptyText(ZelXmlParser *parser, const ZelUint32 *word, ZelUint32 value);

static inline void *ZelXmlParserGetOwner(const ZelXmlParser *parser) { return parser->owner; }
static inline ZelUint ZelXmlParserGetLine(const ZelXmlParser *parser) { return parser->line; }
static inline ZelUint ZelXmlParserGetColumn(const ZelXmlParser *parser) { return parser->column; }

#ifdef __cplusplus
}
#endif

#endif
