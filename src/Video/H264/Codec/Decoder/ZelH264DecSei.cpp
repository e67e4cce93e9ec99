// SEI messages into the decoder record. Each payload is read from a reader of exactly its own
// bytes, so a payload parser never sees the next message, and must consume all of them.
#include "Video/H264/Codec/Decoder/ZelH264DecSei.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Os/ZelLog.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

// Walks the messages of one SEI unit in a loop and stores what they carry in the decoder record.
// The loop checks a message's header against the unit's length, hands the payload to a parser
// through a second reader, and accepts the result when the parser's bit count matches the payload
// size. Scalability information and layers not present also rebuild the layer table, so their
// order matters. User data goes to the codec-version function, whose refusal ends the unit like an
// invalid message does.
constexpr const char *kFile = "Video/H264/Codec/Decoder/ZelH264DecSei";

#define ZEL_SEI_LOG(...) ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelH264DecoderLogCategory, kFile, __VA_ARGS__)

// Text from the peer as a log line may show it: printable ASCII kept (a backslash doubled),
// every other byte as \xNN, at most `cap` bytes of the input, "..." when more follow.
std::string Escaped(const ZelUint8 *text, ZelUint32 length, ZelUint32 cap)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // The cap counts input bytes, not output characters: a byte can grow to four characters, so 64
    // bytes give at most 256 characters plus the dots.
    const ZelUint32 n = length < cap ? length : cap;
    for (ZelUint32 i = 0; i < n; ++i) {
        const ZelUint8 c = text[i];
        if (c == '\\') {
            // Doubling keeps a literal backslash in the text distinct from the start of an escape
            // written below.
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (length > cap) out += "...";
    return out;
}

// The version before the colon as the C library reads an unsigned number with base 0
// (decimal, 0x hexadecimal, 0 octal); a value past the 64-bit range reads as the largest.
unsigned long long ParseVersion(const ZelUint8 *text, ZelUint32 length)
{
    // The payload text has no terminating zero, which strtoull needs, so the digits are copied
    // into a string first.
    const std::string digits(reinterpret_cast<const char *>(text), length);
    // strtoull sets errno on a range error but does not clear it on success, so an old ERANGE
    // would otherwise turn a valid number into the largest one.
    errno = 0;
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 0);
    return errno == ERANGE ? ~0ull : v;
}

// A payload parser's verdict: it read exactly the payload's bits.
bool Exact(ZelUint bits, ZelUint size) { return bits != 0 && bits == 8u * size; }

} // namespace

extern "C" {

ZelH264Status ZelH264DecoderGetTesmoCodecVersionNumberFromSei(ZelH264Decoder *d, const ZelUint8 *uuid,
                                                              const ZelUint8 *text, ZelUint32 length)
{
    // User data under another identifier is legal in a stream, so it is passed over without a log
    // line or an error.
    if (std::memcmp(uuid, ZEL_H264_CODEC_VERSION_UUID, 16) != 0) return ZEL_H264_STATUS_Success;
    ZEL_SEI_LOG("Received unregistered SEI message (id %s, value: %s) from bitstream", Escaped(uuid, 16, 16).c_str(),
                Escaped(text, length, ZEL_H264_DEC_SEI_LOG_TEXT_MAX).c_str());
    const void *colon = std::memchr(text, ':', length);
    if (colon == nullptr) return ZEL_H264_STATUS_Success;
    // The colon's offset is the number's length: "3:encoder 7.1" passes one character, "3".
    const unsigned long long version = ParseVersion(text, ZelUint32(static_cast<const ZelUint8 *>(colon) - text));
    // Compared at full width and before the store: 4294967297 would become 1 if narrowed first,
    // and a refused version leaves the old one in place.
    if (version >= 6) return ZEL_H264_STATUS_UnsupportedCodecVersion;
    d->codecVersion = version == 0 ? 2u : ZelUint32(version);
    ZEL_SEI_LOG("Setting codec version to %d", int(d->codecVersion));
    return ZEL_H264_STATUS_Success;
}

// Returns from inside the loop at the first failure or at the end of the unit. Most parsers write
// straight into the decoder record, so their failure branches clear the half-filled field before
// returning.
ZelH264Status ZelDecodeSei(ZelH264Decoder *d, ZelH264DecContext *ctx)
{
    ZelBitstream *bs = &ctx->slice.bitstream;
    const ZelUint8 *rbsp = bs->buf;
    const ZelUint len = bs->size;
    for (;;) {
        ZelUint type = 0, size = 0;
        // The position is compared with the length before the subtraction, which is unsigned and
        // would wrap to a huge value if the header had run past the end.
        if (ZelH264HighLevelGetSeiPayloadType(bs, &type) == 0 || ZelH264HighLevelGetSeiPayloadSize(bs, &size) == 0 ||
            (bs->bitPos & 7u) != 0 || bs->bytePos > len || size > len - bs->bytePos) {
            ZEL_SEI_LOG("Invalid SEI message header");
            return ZEL_H264_STATUS_InvalidSei;
        }
        const ZelUint at = bs->bytePos;
        ZelBitstream payload;
        // This reader starts at bit 0 of the payload, so the parser's bit count can be compared
        // with the size directly, and the outer reader stays at the payload's start.
        ZelBitstreamConstruct(&payload, const_cast<ZelUint8 *>(rbsp) + at, size, 0);
        switch (type) {
        case ZEL_H264_SEI_ScalabilityInfo:
            if (!Exact(ZelH264HighLevelGetScalabilityInfo(&d->scalabilityInfo, &payload), size)) {
                ZelH264ScalabilityInfoDestruct(&d->scalabilityInfo);
                ZEL_SEI_LOG("Invalid ScalabilityInfo SEI");
                return ZEL_H264_STATUS_InvalidSei;
            }
            d->scalabilityInfoPresent = 1;
            d->scalabilityInfoReceived = 1;
            // An earlier list of missing layers belongs to the previous scalability information,
            // so it is emptied and the table is built without exclusions.
            std::memset(&d->layersNotPresent, 0, sizeof d->layersNotPresent);
            ZelH264ScalabilityInfoBuildLayerMap(&d->scalabilityInfo, nullptr, &d->layerTable);
            break;
        case ZEL_H264_SEI_LayersNotPresent:
            if (!Exact(ZelH264HighLevelGetLayersNotPresent(&d->layersNotPresent, &payload), size)) {
                std::memset(&d->layersNotPresent, 0, sizeof d->layersNotPresent);
                ZEL_SEI_LOG("Invalid ScalabilityInfoLyrsNotPresent SEI");
                return ZEL_H264_STATUS_InvalidSei;
            }
            // The received flag is left alone here, which keeps a unit with just this message
            // distinguishable from one that brought real scalability information.
            d->scalabilityInfoPresent = 1;
            ZelH264ScalabilityInfoBuildLayerMap(&d->scalabilityInfo, &d->layersNotPresent, &d->layerTable);
            break;
        case ZEL_H264_SEI_ScalableNesting:
            if (!Exact(ZelH264HighLevelGetScalableNesting(&d->scalableNesting, &payload), size)) {
                std::memset(&d->scalableNesting, 0, sizeof d->scalableNesting);
                ZEL_SEI_LOG("Invalid ScalableNesting SEI");
                return ZEL_H264_STATUS_InvalidSei;
            }
            break;
        case ZEL_H264_SEI_Tl0DepRepIndex: {
            ZelUint8 record[2] = {0, 0};
            // Parsing goes to a local pair, so a bad message leaves the stored index untouched.
            if (size != 1 || !Exact(ZelH264HighLevelGetTl0PicIdx(record, &payload), size)) {
                ZEL_SEI_LOG("Invalid Tl0PicIdx SEI");
                return ZEL_H264_STATUS_InvalidSei;
            }
            d->tl0PicIdx = record[1];
            break;
        }
        case ZEL_H264_SEI_TlSwitchingPoint:
            if (!Exact(ZelH264HighLevelGetTlSwitchingPoint(&d->tlSwitchingPoint, &payload), size)) {
                std::memset(&d->tlSwitchingPoint, 0, sizeof d->tlSwitchingPoint);
                ZEL_SEI_LOG("Invalid TL-Switching Point SEI");
                return ZEL_H264_STATUS_InvalidSei;
            }
            break;
        case ZEL_H264_SEI_DisplayOrientation: {
            ZelH264DisplayOrientation &dor = d->displayOrientation;
            if (!Exact(ZelH264HighLevelGetDisplayOrientation(&dor, &payload), size)) {
                std::memset(&dor, 0, sizeof dor);
                ZEL_SEI_LOG("Invalid Display Orientation SEI");
                return ZEL_H264_STATUS_InvalidSei;
            }
            ZelDecodedImageInfo &info = d->decodedImageInfo;
            if (dor.display_orientation_cancel_flag) {
                info.rotation = 0;
                info.rotationFlag = 0;
            } else {
                // Units of 1/65536 turn become whole degrees, rounded down: 16384 * 360 / 65536 is
                // 90, and 65535 gives 359, so 360 is never reached. The product fits 32 bits.
                info.rotation = ZelUint16(ZelUint32(dor.anticlockwise_rotation) * 360u / 65536u);
                info.rotationFlag = dor.display_orientation_repetition_period == 0;
            }
            break;
        }
        case ZEL_H264_SEI_UserDataUnregistered:
            // Only a payload that holds its identifier can be a codec version.
            if (size >= 16) {
                // A payload of exactly 16 bytes passes a text length of 0, in which no colon is
                // found.
                const ZelH264Status st =
                    ZelH264DecoderGetTesmoCodecVersionNumberFromSei(d, rbsp + at, rbsp + at + 16, ZelUint32(size - 16));
                if (st != ZEL_H264_STATUS_Success) return st;
            }
            break;
        default:
            return ZEL_H264_STATUS_UnsupportedSei;
        }
        const ZelUint next = at + size;
        // The payload was read through its own reader, so the outer one is moved past it by hand,
        // with bit and byte positions kept in step.
        bs->bitPos = 8 * next;
        bs->bytePos = next;
        bs->lastByteBit = 0;
        // The unit ends at its last byte, or one byte earlier when that byte is the 0x80 trailer;
        // anything else is read as another header.
        if (next >= len || (next == len - 1 && rbsp[next] == 0x80)) return ZEL_H264_STATUS_Success;
    }
}

} // extern "C"
