// ZelXsdParser: turns XML into values of generated schema types. It drives the tokenizer,
// matches each element against the descriptor records (particles, model groups, element and
// attribute declarations, types), creates values through the records' callbacks and hands each
// completed value to its parent until the document element's value is complete.
//
// Two uses: one whole document (ZelXsdParserSynchronizedParse, ZelXsdParseBuffer), and an
// endless stream parsed as bytes arrive (ZelXsdParserParse), where each stream unit (a stanza)
// goes to a registered element handler as soon as its end tag is read, a stream-opening element
// is announced to a stream handler at its start tag, and after a failure inside one unit parsing
// resumes at that unit's end tag.
#ifndef ZEL_XML_XSD_PARSER_H
#define ZEL_XML_XSD_PARSER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelString.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"
#include "Xml/ZelXmlParser.h"
#include "Xml/ZelXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_XSDPARSERFLAG_TreatSeqAsAll 2u     /* sequences are matched in any order */
#define ZEL_XSDPARSERFLAG_Validate 4u          /* simple values are validated before conversion */
#define ZEL_XSDPARSERFLAG_ValidationIsError 8u /* a failed validation fails the element */

#define ZEL_XSDPARSER_STACK 200u      /* frame slots; entries 1 to 198 are used; slots above the
                                         innermost frame keep finished frames for reuse */
#define ZEL_XSDPARSER_MAX_FRAMES 198u
#define ZEL_XSDPARSER_MAX_TEXT (1024u * 1024u) /* character data collected in one frame */
#define ZEL_XSDPARSER_SPARE_STRINGS 8u
#define ZEL_XSDPARSER_SPARE_BLOCKS 8u

typedef enum ZelXsdParserState {
    ZEL_XSDPARSERSTATE_Ready = 0,
    ZEL_XSDPARSERSTATE_Error = 1,
    ZEL_XSDPARSERSTATE_ResetRequested = 2,
    ZEL_XSDPARSERSTATE_Recovering = 3
} ZelXsdParserState;

typedef struct ZelXsdParser ZelXsdParser;

/* The log category "ZelXsdParser" of the parser and the builtin types; -1 until registered. */
extern ZelInt zelXsdParserLogCategory;

/* (parser, root value, user data): the document element completed during ZelXsdParserParse;
   the value is destroyed after the call. */
typedef ZelBool (*ZelXsdParserRootCallback)(ZelXsdParser *parser, void *value, void *userData);
/* (parser, element name, namespace, type name, value, keep flag, user data): a completed stream
   unit; clearing *keep stops the value from being stored into its parent. The value is
   destroyed afterwards in any case. */
typedef ZelBool (*ZelXsdParserElementHandler)(ZelXsdParser *parser, const char *name, const char *ns,
                                              const char *typeName, void *value, ZelBool *keep, void *userData);
/* (parser, element name, type name, value under construction, user data): a stream-opening
   element whose attributes were read. */
typedef ZelBool (*ZelXsdParserStreamHandler)(ZelXsdParser *parser, const char *name, const char *typeName, void *value,
                                             void *userData);

struct ZelXsdParser {
    ZelUint32 state; /* ZelXsdParserState */
    void *stack[ZEL_XSDPARSER_STACK];
    ZelUint32 stackTop; /* index of the innermost frame; 0 when empty */
    ZelXmlParser tokenizer;
    ZelUint32 nonStrict;
    ZelAllocator *allocator;
    void *rootValue;
    ZelXsdParserRootCallback rootCallback;
    void *rootCallbackData;
    const ZelXsdSchema *schema;
    void *userData;
    ZelUnordered_ZelString__ZelVoidPtr elementHandlers; /* "namespace#name" -> handler */
    ZelUnordered_ZelString__ZelVoidPtr streamHandlers;  /* element name -> handler */
    ZelUint32 flags;
    void *currentElement; /* the element whose start tag is being read */
    ZelMutex mutex; /* recursive; guards the two handler maps */
    /* Counts registrations (atomic): the handler lookups that the parser remembers per
       descriptor hold while it is unchanged, so that a stanza takes neither the mutex nor a
       formatted key. */
    ZelUint32 handlerVersion;
    struct ZelXsdParserHandlerMemo {
        const void *key; /* the particle (element handlers) or declaration name (stream handlers) */
        void *handler;
        ZelUint32 version;
        ZelUint32 kind;
    } handlerMemo[8];
    void *spareElements; /* element records kept for the next start tags */
    ZelUint32 spareCount;
    /* String values of finished simple-typed elements and attributes, cleared and kept with
       their buffers for the next ones. */
    void *spareStrings[ZEL_XSDPARSER_SPARE_STRINGS];
    ZelUint32 spareStringCount;
    /* Text blocks of the strings that particles and attribute uses of string type hold between
       their child and their parent (which copies them): taken back before such a value is
       destroyed and given to the next one, so that its assign copies without an allocation. */
    char *spareBlocks[ZEL_XSDPARSER_SPARE_BLOCKS];
    ZelUint spareBlockCapacity[ZEL_XSDPARSER_SPARE_BLOCKS];
    ZelUint32 spareBlockCount;
};

ZelXsdParser *ZelXsdParserConstruct(ZelXsdParser *parser, const ZelXsdSchema *schema, ZelUint32 flags,
                                    ZelAllocator *allocator);
void ZelXsdParserDestruct(ZelXsdParser *parser);
/* Streaming parse of what the source has; false once the parser is in error (until Reset). */
ZelBool ZelXsdParserParse(ZelXsdParser *parser, ZelXmlByteSource *source);
/* One whole document; the root value (made by the first schema particle's create callback, to
   be released with its destroy callback) or NULL. A text without any '<' is read as escaped XML
   ("&lt;", "&amp;" and "&quot;" turned back). */
void *ZelXsdParserSynchronizedParse(ZelXsdParser *parser, const char *text, ZelSizeT length);
void *ZelXsdParseBuffer(const char *text, ZelSizeT length, const ZelXsdSchema *schema, ZelAllocator *allocator);
/* ZelXsdParseBuffer with the parser's flags: one document read by a parser built for it alone
   (NULL, too, when the parser cannot be built). */
void *ZelXsdParseBufferWithFlags(const char *text, ZelSizeT length, const ZelXsdSchema *schema, ZelUint32 flags,
                                 ZelAllocator *allocator);
/* Forgets the document: the tokenizer is reset now, the frames at the next callback or Parse. */
void ZelXsdParserReset(ZelXsdParser *parser);
void ZelXsdParserSetRootCallback(ZelXsdParser *parser, ZelXsdParserRootCallback callback, void *data);
void ZelXsdParserSetNonStrict(ZelXsdParser *parser, ZelBool nonStrict);
void ZelXsdParserSetUserData(ZelXsdParser *parser, void *data);
ZelBool ZelXsdParserRegisterElementHandler(ZelXsdParser *parser, const char *name, const char *ns,
                                           ZelXsdParserElementHandler handler);
ZelBool ZelXsdParserRegisterStreamHandler(ZelXsdParser *parser, const char *name, ZelXsdParserStreamHandler handler);

#ifdef __cplusplus
}
#endif

#endif
