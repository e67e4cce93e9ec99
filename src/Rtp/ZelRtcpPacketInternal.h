// What the files of the RTCP packet model share (C++ only): the octet writer and reader, the
// copy helpers for strings and vectors on a chosen allocator, and the row lookups.
#ifndef ZEL_RTP_RTCP_PACKET_INTERNAL_H
#define ZEL_RTP_RTCP_PACKET_INTERNAL_H

#include <algorithm>

#include "Os/ZelAssert.h"
#include "Rtp/ZelRtcpPacket.h"

#define ZEL_RTCP_FILE "Rtp/ZelRtcpPacket"
#define ZEL_RTCP_ASSERT(cond, text) ZEL_ASSERT_TEXT(cond, text, __func__, ZEL_RTCP_FILE)

namespace zel::rtcp {

inline bool Put8(ZelString *out, ZelUint v) { return ZelStringAppendChar(out, static_cast<char>(v & 0xFF)) != nullptr; }
inline bool Put16(ZelString *out, ZelUint v)
{
    char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
    return ZelStringAppendCStrLen(out, b, 2) != nullptr;
}
inline bool Put32(ZelString *out, ZelUint32 v)
{
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    return ZelStringAppendCStrLen(out, b, 4) != nullptr;
}
inline bool PutBytes(ZelString *out, const ZelString *s)
{
    return s->size == 0 || ZelStringAppendCStrLen(out, ZelStringCStr(s), s->size) != nullptr;
}
inline bool PutZeros(ZelString *out, ZelUint n) { return n == 0 || ZelStringAppendN(out, n, '\0') != nullptr; }
inline ZelUint RoundUp4(ZelUint n) { return (n + 3u) & ~3u; }

// Reads fields between pos and the nearer of the subpacket's end and the buffer's end.
struct Reader {
    const ZelString *in;
    ZelUint pos;
    ZelUint limit;
    Reader(const ZelString *input, ZelUint begin, ZelUint end)
        : in(input), pos(begin), limit(std::min<ZelUint>(end, input->size))
    {
    }
    const ZelUint8 *At(ZelUint p) const { return reinterpret_cast<const ZelUint8 *>(ZelStringCStr(in)) + p; }
    bool Has(ZelUint n) const { return pos <= limit && limit - pos >= n; }
    bool U8(ZelUint8 *v)
    {
        if (!Has(1)) return false;
        *v = *At(pos);
        pos += 1;
        return true;
    }
    bool U16(ZelUint16 *v)
    {
        if (!Has(2)) return false;
        const ZelUint8 *p = At(pos);
        *v = static_cast<ZelUint16>((p[0] << 8) | p[1]);
        pos += 2;
        return true;
    }
    bool U32(ZelUint32 *v)
    {
        if (!Has(4)) return false;
        const ZelUint8 *p = At(pos);
        *v = (ZelUint32(p[0]) << 24) | (ZelUint32(p[1]) << 16) | (ZelUint32(p[2]) << 8) | p[3];
        pos += 4;
        return true;
    }
    bool Bytes(ZelString *s, ZelUint n)
    {
        if (!Has(n)) return false;
        if (ZelStringAssignCStrLen(s, ZelStringCStr(in) + pos, n) == nullptr) return false;
        pos += n;
        return true;
    }
    bool Skip(ZelUint n)
    {
        if (!Has(n)) return false;
        pos += n;
        return true;
    }
    ZelUint Left() const { return pos <= limit ? limit - pos : 0; }
};

// The header every kind writes first; a count of 32 or more or an impossible length is a
// programming error.
bool WriteSubpacketHeader(ZelBool padding, ZelString *output, ZelUint count, ZelUint type, ZelUint length);

// A string or vector for a copy: directly on its own allocator, else empty on the given one and
// assigned.
inline bool CopyString(ZelString *x, const ZelString *src, ZelAllocator *a)
{
    if (a == src->allocator) return ZelStringConstructCopy(x, src) != nullptr;
    ZelStringConstructDefault(x, a);
    if (ZelStringAssign(x, src) != nullptr) return true;
    ZelStringDestruct(x);
    return false;
}
#define ZEL_RTCP_COPY_VECTOR(T, x, src, a)                                                   \
    ([&]() -> bool {                                                                         \
        if ((a) == (src)->allocator) return ZelVector_##T##ConstructCopy((x), (src)) != nullptr; \
        ZelVector_##T##Construct((x), (a));                                                  \
        if (ZelVector_##T##Assign((x), (src)) != nullptr) return true;                       \
        ZelVector_##T##Destruct(x);                                                          \
        return false;                                                                        \
    }())

const ZelRtcpSubpacketFunctions *GetSubpacketFunctionsByType(ZelUint type);
extern const ZelRtcpSubpacketFunctions kRtpfbRow;
extern const ZelRtcpSubpacketFunctions kPsfbRow;

} // namespace zel::rtcp

#endif
