// Setting up and running a schema parser: construction and destruction, the two ways of parsing
// (a whole document, a stream as it arrives), the escaped form of a document, and the
// registration of element and stream handlers, which the parser looks up as its stream units
// complete.
#include "Xml/ZelXsdParser.h"

#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Xml/ZelXsdBuiltinTypes.h"
#include "Xml/ZelXsdParserInternal.h"

// Turns XML bytes into a value built after a schema, by running a tokenizer whose events are
// installed when the parser is constructed. The buffer functions set up a temporary parser and go
// through the synchronized parse, which picks a byte source, calls the common parse routine and
// takes the root value out of the parser for the caller. The parser struct carries the state
// between calls: open frames, the root, the run state and spare memory that is kept until
// destruction. A reset is merely requested at first and carried out by the next parse. Handler
// registration changes two maps under the parser's mutex.
ZelInt zelXsdParserLogCategory = -1;

namespace zel::xsdparser {

// The root is destroyed through the schema's first element, so rootValue has to be a value of that
// element's type. Clearing the pointer makes a second call do nothing.
void DestroyRoot(ZelXsdParser *p)
{
    if (p->rootValue != nullptr && p->schema->elements[0] != nullptr)
        p->schema->elements[0]->destroy(p->rootValue, p->allocator);
    p->rootValue = nullptr;
}

} // namespace zel::xsdparser

namespace {

using namespace zel::xsdparser;

// Escaped XML: "&lt;", "&amp;" and "&quot;" become the characters again.
struct EscapedSource {
    // Has to stay the first member: EscapedGetByte receives a pointer to this base and casts it
    // back to the whole struct.
    ZelXmlByteSource base;
    const char *text;
    ZelSizeT length;
    ZelSizeT position;
};

// Undoes one level of escaping, since output is not scanned again. For "&amp;lt;" the first call
// yields '&' and moves to position 5, then "lt;" follows byte by byte, so the tokenizer sees
// "&lt;".
int EscapedGetByte(ZelXmlByteSource *source, ZelUint8 *byte)
{
    auto *s = reinterpret_cast<EscapedSource *>(source);
    if (s->position >= s->length) return ZEL_XMLBYTESOURCE_END;
    const char *at = s->text + s->position;
    ZelSizeT left = s->length - s->position;
    static constexpr struct {
        const char *entity;
        ZelSizeT length;
        char c;
    } kEntities[] = {{"&lt;", 4, '<'}, {"&amp;", 5, '&'}, {"&quot;", 6, '"'}};
    for (const auto &e : kEntities) {
        // The length test comes first so that the comparison stays inside the text, which need not
        // be terminated. A cut-off "&lt" at the end is passed on as three ordinary bytes.
        if (left >= e.length && std::memcmp(at, e.entity, e.length) == 0) {
            *byte = static_cast<ZelUint8>(e.c);
            s->position += e.length;
            return ZEL_XMLBYTESOURCE_BYTE;
        }
    }
    *byte = static_cast<ZelUint8>(*at);
    ++s->position;
    return ZEL_XMLBYTESOURCE_BYTE;
}

// Frees the frames kept in the stack slots and the spare element records.
void FreeKept(ZelXsdParser *p)
{
    // Goes over every slot rather than stopping at stackTop, because closed frames stay in their
    // slots for reuse.
    for (ZelUint32 i = 0; i < ZEL_XSDPARSER_STACK; ++i) {
        auto *f = static_cast<Frame *>(p->stack[i]);
        if (f == nullptr) continue;
        p->stack[i] = nullptr;
        FreeFrame(f, p->allocator);
    }
    while (p->spareElements != nullptr) {
        auto *e = static_cast<ElementRecord *>(p->spareElements);
        // The link is read before the record that holds it is freed.
        p->spareElements = e->nextSpare;
        FreeElement(e);
    }
    p->spareCount = 0;
    while (p->spareStringCount != 0) ZelXsdSimpleType_ZelString.destroy(p->spareStrings[--p->spareStringCount], p->allocator);
    while (p->spareBlockCount != 0) {
        --p->spareBlockCount;
        // The recorded capacity is one less than the size of the block: a capacity of 63 is given
        // back as 64 bytes.
        ZelAllocatorDeallocate(p->allocator, p->spareBlocks[p->spareBlockCount],
                               static_cast<ZelSizeT>(p->spareBlockCapacity[p->spareBlockCount]) + 1);
    }
}

bool HandlerMapInsert(ZelXsdParser *p, ZelUnordered_ZelString__ZelVoidPtr *map, ZelString *key, void *handler)
{
    // The lock covers both the map change and the version step that follows it.
    ZelMutexLock(&p->mutex);
    ZelPair_ZelString__ZelVoidPtr pair = {*key, handler};
    ZelUnorderedInsertResult_ZelString__ZelVoidPtr r = ZelUnordered_ZelString__ZelVoidPtrInsert(map, &pair);
    bool ok = r.iterator.node != nullptr;
    // Insertion leaves an existing entry as it was, so the new handler is written over the old one
    // here. Registering a name twice therefore succeeds, and the later handler wins.
    if (ok && !r.inserted) ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&r.iterator)->second = handler;
    // Lookups remembered before this registration are made again.
    __atomic_add_fetch(&p->handlerVersion, 1, __ATOMIC_RELEASE);
    ZelMutexUnlock(&p->mutex);
    return ok;
}

} // namespace

extern "C" {

ZelXsdParser *ZelXsdParserConstruct(ZelXsdParser *p, const ZelXsdSchema *schema, ZelUint32 flags, ZelAllocator *allocator)
{
    // Teardown relies on these zeros: an unused slot, spare list, spare count or root reads as
    // empty, so a parser that has parsed nothing can be destructed.
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    p->schema = schema;
    p->flags = flags;
    p->allocator = allocator;
    if (ZelXmlParserConstruct(&p->tokenizer, 4, p, allocator) == nullptr) return nullptr;
    // From here on, each failure destructs what was already built, in reverse order, so a null
    // result leaves the caller nothing to destruct.
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&p->elementHandlers, ZelStringHash, 0, allocator, allocator) == nullptr) {
        ZelXmlParserDestruct(&p->tokenizer);
        return nullptr;
    }
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&p->streamHandlers, ZelStringHash, 0, allocator, allocator) == nullptr) {
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&p->elementHandlers);
        ZelXmlParserDestruct(&p->tokenizer);
        return nullptr;
    }
    // Recursive, so a thread that already holds the mutex can register a handler without blocking
    // itself.
    if (ZelMutexConstruct(&p->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&p->streamHandlers);
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&p->elementHandlers);
        ZelXmlParserDestruct(&p->tokenizer);
        return nullptr;
    }
    InstallEvents(&p->tokenizer);
    return p;
}

void ZelXsdParserDestruct(ZelXsdParser *p)
{
    ZEL_ASSERT_TEXT(p != nullptr, "p", "ZelXsdParserDestruct", kXsdParserFile);
    // Frames and root go before FreeKept, so that anything their teardown puts back among the
    // spares is freed as well. The allocator must still be alive here.
    DestroyFrames(p);
    DestroyRoot(p);
    FreeKept(p);
    ZelXmlParserDestruct(&p->tokenizer);
    ZelMutexDestruct(&p->mutex);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&p->elementHandlers);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&p->streamHandlers);
}

ZelBool ZelXsdParserParse(ZelXsdParser *p, ZelXmlByteSource *source)
{
    // Without a requested reset, the root, the open frames and the state carry over from the
    // previous call into this one.
    if (p->state == ZEL_XSDPARSERSTATE_ResetRequested) {
        DestroyRoot(p);
        DestroyFrames(p);
        p->state = ZEL_XSDPARSERSTATE_Ready;
    }
    // The spare text blocks serve the records built and dropped during the run as well
    // (zel::xsd::TextBlocks); a parse run from a handler of another keeps its own.
    zel::xsd::TextBlocks blocks{p->allocator, p->spareBlocks, p->spareBlockCapacity, &p->spareBlockCount,
                                ZEL_XSDPARSER_SPARE_BLOCKS, kKeptText};
    // The previous pointer is remembered because runs can nest, and it is put back before either
    // return. Otherwise it would be left pointing at a local that is gone.
    zel::xsd::TextBlocks *outer = zel::xsd::tTextBlocks;
    zel::xsd::tTextBlocks = &blocks;
    // And the records' count blocks, kept for the run alone.
    ZelSharedPtrBlockCache_ records{p->allocator, 0, {}};
    ZelSharedPtrBlockCache_ *outerRecords = zelSharedPtrBlockCache_;
    zelSharedPtrBlockCache_ = &records;
    const bool ran = ZelXmlParserRun(&p->tokenizer, source);
    zelSharedPtrBlockCache_ = outerRecords;
    // Drained after the outer cache is back in place and before the local goes out of scope. The
    // text blocks need no such step, since they belong to the parser and FreeKept releases them.
    ZelSharedPtrBlockCacheDrain_(&records);
    zel::xsd::tTextBlocks = outer;
    if (!ran) {
        p->state = ZEL_XSDPARSERSTATE_Error;
        return false;
    }
    // The tokenizer can finish its run while the state has become Error, so both are checked.
    return p->state != ZEL_XSDPARSERSTATE_Error;
}

void *ZelXsdParserSynchronizedParse(ZelXsdParser *p, const char *text, ZelSizeT length)
{
    // Clears the callback for good, not just for this call; a caller that wants it for later
    // parses must set it again.
    p->rootCallback = nullptr;
    ZelXmlBufferSource plain;
    EscapedSource escaped;
    ZelXmlByteSource *source;
    // One literal '<' anywhere marks the text as plain XML. "<a>&lt;</a>" is read as it stands,
    // while "&lt;a/>" is unescaped first. Empty text takes the escaped source, which ends at once.
    if (std::memchr(text, '<', length) != nullptr) {
        ZelXmlBufferSourceConstruct(&plain, text, length, true);
        source = &plain.base;
    } else {
        ZelXmlByteSourceConstruct(&escaped.base, EscapedGetByte, &escaped);
        escaped.text = text;
        escaped.length = length;
        escaped.position = 0;
        source = &escaped.base;
    }
    bool ok = ZelXsdParserParse(p, source);
    void *root = p->rootValue;
    // Ownership moves to the local before any check, so neither a later reset nor the destructor
    // can destroy a root that was handed to the caller.
    p->rootValue = nullptr;
    if (!ok) {
        // A document that is not XML at all fails in the tokenizer, below every element
        // callback, and would otherwise be refused without a word. A refusing callback (the
        // tokenizer's "Semantic error") has already said why.
        const ZelString *error = ZelXmlParserGetError(&p->tokenizer);
        if (error != nullptr && ZelStringLength(error) != 0 && std::strstr(ZelStringCStr(error), "Semantic error") == nullptr) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Document not parsed at line %lu column %lu: %s",
                    static_cast<unsigned long>(ZelXmlParserGetLine(&p->tokenizer)),
                    static_cast<unsigned long>(ZelXmlParserGetColumn(&p->tokenizer)), ZelStringCStr(error));
        }
    }
    // A successful run is not enough. If a handler calls ZelXsdParserReset during the parse,
    // ZelXsdParserParse still returns true, but the state is ResetRequested, so the root is
    // destroyed and null returned.
    if (!ok || p->state != ZEL_XSDPARSERSTATE_Ready) {
        // DestroyRoot would find nothing here, as the field has already been cleared.
        if (root != nullptr) p->schema->elements[0]->destroy(root, p->allocator);
        return nullptr;
    }
    if (root == nullptr) XSD_LOG(ZEL_LOGLEVEL_ERROR, "Document holds no element");
    return root;
}

void *ZelXsdParseBuffer(const char *text, ZelSizeT length, const ZelXsdSchema *schema, ZelAllocator *allocator)
{
    return ZelXsdParseBufferWithFlags(text, length, schema, 0, allocator);
}

void *ZelXsdParseBufferWithFlags(const char *text, ZelSizeT length, const ZelXsdSchema *schema, ZelUint32 flags,
                                 ZelAllocator *allocator)
{
    ZelXsdParser parser;
    // A failed construction has already cleaned up after itself, so the parser must not be
    // destructed on this path.
    if (ZelXsdParserConstruct(&parser, schema, flags, allocator) == nullptr) return nullptr;
    void *root = ZelXsdParserSynchronizedParse(&parser, text, length);
    // The root outlives the parser because it was detached from it; the caller has to destroy it
    // with the same allocator.
    ZelXsdParserDestruct(&parser);
    return root;
}

// The tokenizer is reset at once, but the old root and frames stay until the next
// ZelXsdParserParse or the destructor.
void ZelXsdParserReset(ZelXsdParser *p)
{
    ZelXmlParserReset(&p->tokenizer);
    p->state = ZEL_XSDPARSERSTATE_ResetRequested;
}

void ZelXsdParserSetRootCallback(ZelXsdParser *p, ZelXsdParserRootCallback callback, void *data)
{
    p->rootCallback = callback;
    p->rootCallbackData = data;
}

void ZelXsdParserSetNonStrict(ZelXsdParser *p, ZelBool nonStrict) { p->nonStrict = nonStrict ? 1 : 0; }

void ZelXsdParserSetUserData(ZelXsdParser *p, void *data) { p->userData = data; }

ZelBool ZelXsdParserRegisterElementHandler(ZelXsdParser *p, const char *name, const char *ns,
                                           ZelXsdParserElementHandler handler)
{
    ZelString key;
    // A null namespace and an empty one give the same key: "item" becomes "#item" in both cases,
    // and "urn:a#item" under the namespace "urn:a".
    if (ZelStringConstructFormatted(&key, p->allocator, "%s#%s", ns != nullptr ? ns : "", name) == nullptr) return false;
    bool ok = HandlerMapInsert(p, &p->elementHandlers, &key, reinterpret_cast<void *>(handler));
    ZelStringDestruct(&key);
    return ok;
}

ZelBool ZelXsdParserRegisterStreamHandler(ZelXsdParser *p, const char *name, ZelXsdParserStreamHandler handler)
{
    ZelString key;
    // Stream handlers are keyed by the bare name, without a namespace part or '#'.
    if (ZelStringConstructCStr(&key, name, p->allocator) == nullptr) return false;
    bool ok = HandlerMapInsert(p, &p->streamHandlers, &key, reinterpret_cast<void *>(handler));
    ZelStringDestruct(&key);
    return ok;
}

} // extern "C"
