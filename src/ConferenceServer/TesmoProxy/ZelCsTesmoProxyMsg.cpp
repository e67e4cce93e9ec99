// The TesmoProxy module and its messages.
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyMsg.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtils.h"

namespace {

ZelInt gInitCount = 0;
ZelInt gLogCategory = -1;

constexpr ZelUint kHeader = ZEL_TESMOPROXYMSG_HEADER_SIZE;

void Put32(ZelUint8 *at, ZelUint32 value)
{
    at[0] = static_cast<ZelUint8>(value >> 24);
    at[1] = static_cast<ZelUint8>(value >> 16);
    at[2] = static_cast<ZelUint8>(value >> 8);
    at[3] = static_cast<ZelUint8>(value);
}

ZelUint32 Get32(const ZelUint8 *at)
{
    return (static_cast<ZelUint32>(at[0]) << 24) | (static_cast<ZelUint32>(at[1]) << 16) |
           (static_cast<ZelUint32>(at[2]) << 8) | static_cast<ZelUint32>(at[3]);
}

struct Piece {
    const void *data;
    ZelUint length;
};

// One message of exactly its size: the header in one write, then the pieces in order. The sum
// is taken in 64 bits so that no body length wraps the 32-bit buffer capacity.
ZelDataBuffer *Build(ZelDataBuffer *buffer, ZelUint32 type, ZelUint32 parameter, const Piece *pieces, ZelUint count)
{
    if (buffer == nullptr) return nullptr;
    std::uint64_t size = kHeader;
    for (ZelUint i = 0; i < count; ++i) size += pieces[i].length;
    if (size > UINT32_MAX) return nullptr;
    if (ZelDataBufferConstruct(buffer, static_cast<ZelSizeT>(size), ZelAllocatorGetDefault()) == nullptr) return nullptr;
    ZelUint8 header[kHeader] = {};
    Put32(header, type);
    Put32(header + 4, parameter);
    ZelDataBufferWriteBytes(buffer, header, kHeader);
    for (ZelUint i = 0; i < count; ++i)
        if (pieces[i].data != nullptr && pieces[i].length != 0) ZelDataBufferWriteBytes(buffer, pieces[i].data, pieces[i].length);
    return buffer;
}

bool HasText(const ZelString *s) { return s != nullptr && s->size != 0 && s->buf != nullptr; }

} // namespace

extern "C" {

ZelBool ZelCsTesmoProxyInitialize(void)
{
    if (!ZelCsModuleInitialize(&gInitCount)) return false;
    gLogCategory = ZelLogRegisterCategory("ZelCsTesmoProxy", "Tesmo Proxy Client");
    return true;
}

void ZelCsTesmoProxyUninitialize(void) { ZelCsModuleUninitialize(&gInitCount); }

ZelInt ZelCsTesmoProxyGetLogCategory(void) { return gLogCategory; }

ZelDataBuffer *TesmoProxyOpenTcpConstruct(ZelDataBuffer *buffer, const ZelString *destination)
{
    if (!HasText(destination)) return nullptr;
    const Piece body{destination->buf, destination->size};
    return Build(buffer, ZEL_TESMOPROXYMSG_OpenTcp, 0, &body, 1);
}

ZelDataBuffer *TesmoProxyTcpDataConstruct(ZelDataBuffer *buffer, const ZelUint8 *data, ZelUint length, ZelBool client)
{
    if (data == nullptr || length == 0) return nullptr;
    const Piece body{data, length};
    return Build(buffer, client ? ZEL_TESMOPROXYMSG_TcpData : ZEL_TESMOPROXYMSG_TcpDataFromProxy, 0, &body, 1);
}

ZelDataBuffer *TesmoProxyCreateUdpConstruct(ZelDataBuffer *buffer, ZelUint16 port)
{
    char digits[8];
    const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(port));
    const Piece body{digits, static_cast<ZelUint>(n)};
    return Build(buffer, ZEL_TESMOPROXYMSG_CreateUdp, 0, &body, 1);
}

ZelDataBuffer *TesmoProxyStartUdpConstruct(ZelDataBuffer *buffer)
{
    return Build(buffer, ZEL_TESMOPROXYMSG_StartUdp, 0, nullptr, 0);
}

ZelDataBuffer *TesmoProxyReplaceUdpConstruct(ZelDataBuffer *buffer, ZelUint16 port)
{
    if (port == 0) return nullptr;
    return Build(buffer, ZEL_TESMOPROXYMSG_ReplaceUdp, port, nullptr, 0);
}

ZelDataBuffer *TesmoProxyUdpDataConstruct(ZelDataBuffer *buffer, const ZelUint8 *data, ZelUint length,
                                          const ZelString *destination)
{
    if (data == nullptr || length == 0) return nullptr;
    const ZelGatherBuffer piece{data, length};
    return TesmoProxyUdpDataConstructFromBufs(buffer, &piece, 1, destination);
}

ZelDataBuffer *TesmoProxyUdpDataConstructFromBufs(ZelDataBuffer *buffer, const ZelGatherBuffer *pieces, ZelUint count,
                                                  const ZelString *destination)
{
    if (pieces == nullptr || count == 0 || !HasText(destination)) return nullptr;
    // The address and every non-empty piece; a datagram of no byte is not built.
    constexpr ZelUint kMaxPieces = 64;
    Piece stack[kMaxPieces + 1];
    Piece *body = stack;
    if (count > kMaxPieces) {
        body = static_cast<Piece *>(ZelAllocatorAllocate(ZelAllocatorGetDefault(), sizeof(Piece) * (static_cast<ZelSizeT>(count) + 1)));
        if (body == nullptr) return nullptr;
    }
    body[0] = Piece{destination->buf, destination->size};
    ZelUint used = 1;
    std::uint64_t datagram = 0;
    for (ZelUint i = 0; i < count; ++i) {
        if (pieces[i].data == nullptr || pieces[i].length == 0) continue;
        body[used++] = Piece{pieces[i].data, pieces[i].length};
        datagram += pieces[i].length;
    }
    ZelDataBuffer *result =
        datagram == 0 ? nullptr : Build(buffer, ZEL_TESMOPROXYMSG_UdpData, destination->size, body, used);
    if (body != stack) ZelAllocatorDeallocate(ZelAllocatorGetDefault(), body, sizeof(Piece) * (static_cast<ZelSizeT>(count) + 1));
    return result;
}

ZelDataBuffer *TesmoProxyPingConstruct(ZelDataBuffer *buffer, ZelUint32 sequence, ZelBool client)
{
    return Build(buffer, client ? ZEL_TESMOPROXYMSG_Ping : ZEL_TESMOPROXYMSG_PingFromProxy, sequence, nullptr, 0);
}

ZelUint32 TesmoProxyGetMessageType(const ZelUint8 *message, ZelUint length)
{
    return message != nullptr && length >= kHeader ? Get32(message) : 0;
}

const ZelUint8 *TesmoProxyGetTcpData(const ZelUint8 *message, ZelUint length, ZelUint *bodyLength)
{
    if (message == nullptr || bodyLength == nullptr || length <= kHeader) return nullptr;
    *bodyLength = length - kHeader;
    return message + kHeader;
}

ZelBool TesmoProxyGetUdpCreateSuccess(const ZelUint8 *message, ZelUint length, ZelString *address)
{
    if (message == nullptr || address == nullptr || length <= kHeader) return false;
    return ZelStringConstructCStrLen(address, reinterpret_cast<const char *>(message + kHeader), length - kHeader,
                                     ZelAllocatorGetDefault()) != nullptr;
}

const ZelUint8 *TesmoProxyGetUdpData(const ZelUint8 *message, ZelUint length, ZelUint *datagramLength,
                                     ZelString *address)
{
    if (message == nullptr || datagramLength == nullptr || address == nullptr || length <= kHeader) return nullptr;
    const ZelUint32 textLength = Get32(message + 4);
    // In 64 bits: a text length near 2^32 must not wrap past the check.
    if (static_cast<std::uint64_t>(kHeader) + textLength >= length) return nullptr;
    const char *text = reinterpret_cast<const char *>(message + kHeader);
    if (ZelStringConstructCStrLen(address, text, textLength, ZelAllocatorGetDefault()) == nullptr) return nullptr;
    const void *blank = std::memchr(text, ' ', textLength);
    if (blank != nullptr) {
        const ZelUint at = static_cast<ZelUint>(static_cast<const char *>(blank) - text);
        if (!ZelStringEraseN(address, at, textLength - at)) {
            ZelStringDestruct(address);
            return nullptr;
        }
    }
    *datagramLength = length - kHeader - textLength;
    return message + kHeader + textLength;
}

ZelBool TesmoProxyGetPingResponse(const ZelUint8 *message, ZelUint length, ZelUint32 *sequence)
{
    if (message == nullptr || sequence == nullptr || length < kHeader) return false;
    *sequence = Get32(message + 4);
    return true;
}

} // extern "C"
