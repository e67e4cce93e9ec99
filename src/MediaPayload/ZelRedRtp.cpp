/*
 * Encodes and decodes payloads that carry several audio blocks, with the last block in the vector
 * treated as the primary. Each block owns a reference to its data buffer, which the vector's
 * element traits take and drop as blocks are copied and destroyed. Encoding measures the payload
 * first, then finds room for it, then writes all headers and after them all data. Decoding walks
 * the headers first, appending blocks whose buffers have the announced size, and fills those
 * buffers in a second pass, because the data begins only where the last header ends.
 */
#include "MediaPayload/ZelRedRtp.h"

#include <cstring>

#include "MediaPayload/ZelMediaPayload.h"
#include "Os/ZelLog.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"

#define ZEL_FILE_ "MediaPayload/ZelRedRtp"

namespace {

// Gives the vector's elements reference semantics: a plain struct copy would duplicate the data
// handle without taking a reference of its own.
struct BlockTraits {
    using Type = ZelRedRtpBlock;
    static bool Copy(ZelRedRtpBlock *slot, const ZelRedRtpBlock *src)
    {
        *slot = *src;
        // Replaces the handle just copied bit for bit with one that has its own reference; without
        // this, two blocks would release the same one.
        ZelDataBufferConstructCopy(&slot->data, &src->data);
        return true;
    }
    static bool Assign(ZelRedRtpBlock *x, const ZelRedRtpBlock *src)
    {
        ZelRedRtpBlockAssign(x, src);
        return true;
    }
    static void Destroy(ZelRedRtpBlock *x) { ZelRedRtpBlockDestruct(x); }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelRedRtpBlock, BlockTraits, "MediaPayload/ZelRedRtp")

namespace {

// Appends a block that already holds its data reference (taken over by the vector's copy).
bool Append(ZelRedRtp *red, ZelRedRtpBlock *block)
{
    // The vector makes its own copy, so the caller's block is released whether or not the push
    // succeeds; callers must not destruct it again.
    const bool ok = ZelVector_ZelRedRtpBlockPushBack(&red->blocks, block);
    ZelRedRtpBlockDestruct(block);
    return ok;
}

} // namespace

extern "C" {

ZelRedRtpBlock *ZelRedRtpBlockConstruct(ZelRedRtpBlock *block, ZelUint8 payloadType, ZelUint16 timestampOffset,
                                        const ZelDataBuffer *data, ZelAllocator *allocator)
{
    // Checked before any reference is taken, so a caller that gets NULL has nothing to destruct.
    if (data->length > ZEL_RED_RTP_MaxBlockLength) return nullptr;
    block->payloadType = payloadType;
    block->timestampOffset = timestampOffset;
    ZelDataBufferConstructCopy(&block->data, data);
    block->allocator = allocator;
    return block;
}

ZelRedRtpBlock *ZelRedRtpBlockAssign(ZelRedRtpBlock *block, const ZelRedRtpBlock *other)
{
    if (block == other) return block;
    // The new reference is taken before the old one is dropped, so storage that both blocks share
    // stays alive throughout.
    ZelDataBuffer copy;
    ZelDataBufferConstructCopy(&copy, &other->data);
    ZelDataBufferDestruct(&block->data);
    block->data = copy;
    block->payloadType = other->payloadType;
    block->timestampOffset = other->timestampOffset;
    block->allocator = other->allocator;
    return block;
}

void ZelRedRtpBlockDestruct(ZelRedRtpBlock *block) { ZelDataBufferDestruct(&block->data); }

ZelRedRtp *ZelRedRtpConstruct(ZelRedRtp *red, ZelAllocator *allocator)
{
    red->allocator = allocator;
    ZelVector_ZelRedRtpBlockConstruct(&red->blocks, allocator);
    ZelDataBufferConstruct(&red->output, 0, allocator);
    return red;
}

void ZelRedRtpDestruct(ZelRedRtp *red)
{
    ZelDataBufferDestruct(&red->output);
    ZelVector_ZelRedRtpBlockDestruct(&red->blocks);
}

ZelRedRtp *ZelRedRtpAssign(ZelRedRtp *red, const ZelRedRtp *other)
{
    if (red == other) return red;
    // The blocks go first because only this step can fail; the allocator changes after it
    // succeeds. The output buffer is not copied.
    if (ZelVector_ZelRedRtpBlockAssign(&red->blocks, &other->blocks) == nullptr) return nullptr;
    red->allocator = other->allocator;
    return red;
}

void ZelRedRtpClear(ZelRedRtp *red) { ZelVector_ZelRedRtpBlockClear(&red->blocks); }

ZelBool ZelRedRtpAddBlock(ZelRedRtp *red, ZelUint8 payloadType, ZelUint16 timestampOffset, const ZelDataBuffer *data)
{
    ZelRedRtpBlock block;
    if (ZelRedRtpBlockConstruct(&block, payloadType, timestampOffset, data, red->allocator) == nullptr) {
        ZEL_LOG_WARNING(zelRedRtpLogCategory, ZEL_FILE_, "RED Data size %u exceeds maximum 1024 bytes", data->length);
        return false;
    }
    return Append(red, &block);
}

ZelDataBuffer *ZelRedRtpEncodeToBuf(ZelRedRtp *red, ZelUint maxBlocks)
{
    // Taking n from the end keeps the newest blocks: with three blocks and maxBlocks 2, the oldest
    // is skipped. An empty record and maxBlocks 0 both give n = 0.
    const ZelSizeT count = ZelSizeT(red->blocks.end - red->blocks.begin);
    const ZelSizeT n = count < maxBlocks ? count : maxBlocks;
    const ZelRedRtpBlock *first = red->blocks.end - n;
    if (n == 0) {
        ZEL_LOG_WARNING(zelRedRtpLogCategory, ZEL_FILE_, "RED encoding without a block");
        return nullptr;
    }
    // Starts at 1 for the primary header. Blocks of 10, 20 and 30 bytes give 1 + (10 + 4) + (20 +
    // 4) + 30 = 69.
    ZelSizeT size = 1;
    for (const ZelRedRtpBlock *b = first; b != red->blocks.end; ++b) {
        if (b->data.length > ZEL_RED_RTP_MaxBlockLength) {
            ZEL_LOG_WARNING(zelRedRtpLogCategory, ZEL_FILE_, "RED Payload size %u exceeds 1024 bytes", b->data.length);
            return nullptr;
        }
        const bool primary = b + 1 == red->blocks.end;
        if (!primary && b->data.length > ZEL_RED_RTP_MaxRedundantLength) {
            ZEL_LOG_WARNING(zelRedRtpLogCategory, ZEL_FILE_,
                            "RED redundant block of %u bytes exceeds the length field's 1023 bytes, left out",
                            b->data.length);
            // Only a redundant block of exactly 1024 bytes gets here. The header and data loops
            // below repeat this test, and all three must agree or the bytes written would not
            // match size.
            continue;
        }
        size += b->data.length + (primary ? 0 : 4);
    }
    // Rewritten in place only while nobody else holds the last payload.
    if (!ZelDataBufferIsExclusive(&red->output) || ZelDataBufferGetCapacity(&red->output) < size) {
        ZelDataBuffer fresh;
        // The old output is released only after this succeeds, so a refused allocation leaves the
        // record with a valid buffer.
        if (ZelDataBufferConstruct(&fresh, size, red->allocator) == nullptr) return nullptr;
        ZelDataBufferDestruct(&red->output);
        red->output = fresh;
    }
    ZelUint8 *out = red->output.data;
    for (const ZelRedRtpBlock *b = first; b + 1 != red->blocks.end; ++b) {
        const ZelUint len = b->data.length;
        if (len > ZEL_RED_RTP_MaxRedundantLength) continue;
        // Offset 100 with length 10 is written as 0x01, 0x90, 0x0A: 100 >> 6 is 1, and the low six
        // bits, 36, shifted left by 2 are 0x90. The two bits left free there take the top of the
        // length.
        const ZelUint ts = b->timestampOffset & 0x3FFFu;
        *out++ = ZelUint8(0x80u | (b->payloadType & 0x7Fu));
        *out++ = ZelUint8(ts >> 6);
        *out++ = ZelUint8(((ts & 0x3Fu) << 2) | (len >> 8));
        *out++ = ZelUint8(len & 0xFFu);
    }
    *out++ = ZelUint8((red->blocks.end - 1)->payloadType & 0x7Fu);
    for (const ZelRedRtpBlock *b = first; b != red->blocks.end; ++b) {
        const bool primary = b + 1 == red->blocks.end;
        if (!primary && b->data.length > ZEL_RED_RTP_MaxRedundantLength) continue;
        if (b->data.length != 0) std::memcpy(out, b->data.data, b->data.length);
        out += b->data.length;
    }
    red->output.length = ZelUint(size);
    red->output.bitPos = 0;
    // Points into the record, so the next encode may change it. A caller that keeps the payload
    // must take its own reference, which also makes the next encode use a fresh buffer.
    return &red->output;
}

ZelBool ZelRedRtpDecodeFromBuf(ZelRedRtp *red, const ZelDataBuffer *payload)
{
    const ZelUint8 *p = payload->data;
    ZelUint r = payload->length; // bytes not yet accounted for
    ZelUint read = 0;            // header bytes read
    bool primarySeen = false;
    // Kept as a count, not a pointer, since appending may move the vector's storage.
    const ZelSizeT before = ZelSizeT(red->blocks.end - red->blocks.begin);
    // Two bytes are the least a primary block needs here: its header and one byte of data.
    while (r >= 2 && !primarySeen) {
        const ZelUint8 first = p[read];
        ZelRedRtpBlock block;
        block.payloadType = first & 0x7Fu;
        block.allocator = red->allocator;
        ZelUint length;
        if ((first & 0x80u) != 0) {
            if (r < 4) break; // a redundant header needs 4 bytes
            // Reverses the encoder's packing: 0x01, 0x90 gives 64 + 36 = 100.
            block.timestampOffset = ZelUint16((ZelUint(p[read + 1]) << 6) | (p[read + 2] >> 2));
            length = ((ZelUint(p[read + 2]) & 0x3u) << 8) | p[read + 3];
            read += 4;
            r -= 4;
        } else {
            block.timestampOffset = 0;
            length = r - 1;
            read += 1;
            r -= 1;
            primarySeen = true;
        }
        if (length > r) {
            ZEL_LOG_WARNING(zelRedRtpLogCategory, ZEL_FILE_, "RED Block payload size %u exceeds remaining packet size %u", length,
                            r);
            return false;
        }
        if (ZelDataBufferConstruct(&block.data, length, red->allocator) == nullptr) return false;
        if (!Append(red, &block)) return false;
        // Reserves the data although read moves over headers only. Headers and data together
        // therefore stay within the payload, which is what bounds the copies below.
        r -= length;
    }
    // Reached when the bytes run out or a header is cut short. Blocks already appended stay in the
    // record with their data not yet copied.
    if (!primarySeen) return false;
    // Private copies of the data, which follows the headers in block order.
    const ZelUint8 *data = p + read;
    for (ZelRedRtpBlock *b = red->blocks.begin + before; b != red->blocks.end; ++b) {
        // The first pass recorded the announced length only as the buffer's capacity, so this
        // relies on the capacity being exactly the size requested.
        const ZelUint length = ZelDataBufferGetCapacity(&b->data);
        if (length != 0) std::memcpy(b->data.data, data, length);
        b->data.length = length;
        data += length;
    }
    return true;
}

} // extern "C"
