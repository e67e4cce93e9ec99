// The TesmoProxy protocol's messages: builders of the client's messages and parsers of the
// proxy's replies. A message is a 16-byte header (type and parameter as 32-bit big-endian
// numbers, eight reserved zero bytes) followed by its body; it travels as the payload of one
// "QZ" packet-stream frame, which gives the body its length. Builders and parsers log nothing:
// they report failure by their result.
#ifndef ZEL_CONFERENCESERVER_TESMOPROXY_CS_TESMO_PROXY_MSG_H
#define ZEL_CONFERENCESERVER_TESMOPROXY_CS_TESMO_PROXY_MSG_H

#include "Os/ZelDataBuffer.h"
#include "Transport/ZelStreamFramer.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_TESMOPROXYMSG_HEADER_SIZE 16

/* From the client. */
#define ZEL_TESMOPROXYMSG_OpenTcp 2001u
#define ZEL_TESMOPROXYMSG_TcpData 2002u
#define ZEL_TESMOPROXYMSG_CreateUdp 2004u
#define ZEL_TESMOPROXYMSG_StartUdp 2005u
#define ZEL_TESMOPROXYMSG_UdpData 2007u /* both directions */
#define ZEL_TESMOPROXYMSG_ReplaceUdp 20042u
#define ZEL_TESMOPROXYMSG_Ping 20091u
/* From the proxy. */
#define ZEL_TESMOPROXYMSG_OpenTcpSuccess 20010u
#define ZEL_TESMOPROXYMSG_OpenTcpFailure 20011u
#define ZEL_TESMOPROXYMSG_TcpDataFromProxy 20020u
#define ZEL_TESMOPROXYMSG_TcpClosed 20032u
#define ZEL_TESMOPROXYMSG_CreateUdpSuccess 20040u
#define ZEL_TESMOPROXYMSG_CreateUdpFailure 20041u
#define ZEL_TESMOPROXYMSG_ReplaceUdpSuccess 20043u
#define ZEL_TESMOPROXYMSG_ReplaceUdpFailure 20044u
#define ZEL_TESMOPROXYMSG_StartUdpSuccess 20050u
#define ZEL_TESMOPROXYMSG_StartUdpFailure 20051u
#define ZEL_TESMOPROXYMSG_PingResponse 20092u
#define ZEL_TESMOPROXYMSG_UdpDataSendFailure 20100u
/* What the builders write with the client flag clear. */
#define ZEL_TESMOPROXYMSG_PingFromProxy 20097u

/* ---- Module ---- */
/* Counted; brings up Utils, Os, the transport library and the conference-server utilities and
   registers the "ZelCsTesmoProxy" category. */
ZelBool ZelCsTesmoProxyInitialize(void);
void ZelCsTesmoProxyUninitialize(void);
ZelInt ZelCsTesmoProxyGetLogCategory(void);

/* ---- Builders: the filled buffer (capacity exactly 16 + body, default allocator), or NULL ---- */
ZelDataBuffer *TesmoProxyOpenTcpConstruct(ZelDataBuffer *buffer, const ZelString *destination);
ZelDataBuffer *TesmoProxyTcpDataConstruct(ZelDataBuffer *buffer, const ZelUint8 *data, ZelUint length, ZelBool client);
ZelDataBuffer *TesmoProxyCreateUdpConstruct(ZelDataBuffer *buffer, ZelUint16 port);
ZelDataBuffer *TesmoProxyStartUdpConstruct(ZelDataBuffer *buffer);
/* NULL for port 0. */
ZelDataBuffer *TesmoProxyReplaceUdpConstruct(ZelDataBuffer *buffer, ZelUint16 port);
ZelDataBuffer *TesmoProxyUdpDataConstruct(ZelDataBuffer *buffer, const ZelUint8 *data, ZelUint length,
                                          const ZelString *destination);
/* The pieces' bytes in order after the address; empty pieces are skipped. */
ZelDataBuffer *TesmoProxyUdpDataConstructFromBufs(ZelDataBuffer *buffer, const ZelGatherBuffer *pieces, ZelUint count,
                                                  const ZelString *destination);
ZelDataBuffer *TesmoProxyPingConstruct(ZelDataBuffer *buffer, ZelUint32 sequence, ZelBool client);

/* ---- Parsers of a received message ---- */
/* 0 (no type) for fewer than 16 bytes. */
ZelUint32 TesmoProxyGetMessageType(const ZelUint8 *message, ZelUint length);
/* The body, or NULL when there is none. */
const ZelUint8 *TesmoProxyGetTcpData(const ZelUint8 *message, ZelUint length, ZelUint *bodyLength);
/* Constructs *address (default allocator) from the whole body. */
ZelBool TesmoProxyGetUdpCreateSuccess(const ZelUint8 *message, ZelUint length, ZelString *address);
/* The datagram after the source address, which is cut at its first blank; *address is
   constructed only on success. */
const ZelUint8 *TesmoProxyGetUdpData(const ZelUint8 *message, ZelUint length, ZelUint *datagramLength,
                                     ZelString *address);
ZelBool TesmoProxyGetPingResponse(const ZelUint8 *message, ZelUint length, ZelUint32 *sequence);

#ifdef __cplusplus
}
#endif

#endif
