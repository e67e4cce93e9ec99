// The TLS engine of the transport: one OpenSSL context per socket, built from its address's
// settings, and one SSL object per connection over two memory BIOs. Every step runs with the
// connection's lock held and ends with a flush of what OpenSSL wrote onto the base connection.
#ifndef ZEL_CONFERENCESERVER_TLS_CS_TLS_ENGINE_H
#define ZEL_CONFERENCESERVER_TLS_CS_TLS_ENGINE_H

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelCsTlsStep {
    ZEL_CSTLS_STEP_InProgress = 0,
    ZEL_CSTLS_STEP_Completed = 1,
    ZEL_CSTLS_STEP_Failed = 2,
} ZelCsTlsStep;

typedef enum ZelCsTlsRead {
    ZEL_CSTLS_READ_Bytes = 0,
    ZEL_CSTLS_READ_Nothing = 1,
    ZEL_CSTLS_READ_Closed = 2,
    ZEL_CSTLS_READ_Failed = 3,
} ZelCsTlsRead;

ZelBool ZelCsTlsTransportOpenSslInitialize(void);
ZelCsTlsDhParameters *ZelCsTlsTransportOpenSslDhCreate(void);
void ZelCsTlsTransportOpenSslDhFree(ZelCsTlsDhParameters *dh);

ZelUint32 ZelCsTlsTransportOpenSslSocketCreate(ZelCsTlsSocket *socket, const ZelCsTlsAddressData *addressData);
ZelBool ZelCsTlsTransportAddCertificateStringToCtx(ZelCsTlsSslContext *context, const ZelString *text);
void ZelCsTlsSocketDestructTlsData(ZelCsTlsSocket *socket);
int ZelCsTlsTransportOpenSslPasswordCallback(char *buffer, int size, int rwflag, void *userdata);

ZelUint32 ZelCsTlsTransportOpenSslConnectionCreate(ZelCsTlsConnection *connection, ZelBool incoming);
/* Frees the SSL object with its BIOs. */
void ZelCsTlsTransportOpenSslConnectionFree(ZelCsTlsConnection *connection);
/* Server name indication for an outgoing connection; an IP literal sends none. */
ZelBool ZelCsTlsTransportOpenSslSetServerName(ZelCsTlsConnection *connection, const ZelString *hostName);

ZelCsTlsStep ZelCsTlsTransportOpenSslConnect(ZelCsTlsConnection *connection, ZelUint32 *status);
ZelCsTlsStep ZelCsTlsTransportOpenSslAccept(ZelCsTlsConnection *connection);
ZelUint32 ZelCsTlsTransportOpenSslProcessData(ZelCsTlsConnection *connection, const ZelUint8 *bytes, ZelUint length);
/* Up to ZEL_CSTLS_READ_PIECE bytes into buffer; *count gets their number, *status the failure. */
ZelCsTlsRead ZelCsTlsTransportOpenSslReadData(ZelCsTlsConnection *connection, ZelUint8 *buffer, ZelUint *count,
                                              ZelUint32 *status);
/* Whether decrypted or undecrypted bytes wait in the engine. */
ZelBool ZelCsTlsTransportOpenSslHasPending(ZelCsTlsConnection *connection);
/* Whether the base connection's queue has room for the records that `length` bytes, written in
   `writes` calls, encrypt to (an upper bound), with what already waits in the engine: a send is refused before it is encrypted,
   since an encrypted record cannot be taken back without breaking the stream. True when the base
   does not tell its room. */
ZelBool ZelCsTlsTransportOpenSslFits(ZelCsTlsConnection *connection, ZelUint64 length, ZelUint writes);
ZelBool ZelCsTlsTransportOpenSslSendData(const void *bytes, ZelCsTlsConnection *connection, ZelUint length,
                                         ZelUint *written);
ZelBool ZelCsTlsTransportOpenSslFlushOutputBuf(ZelCsTlsConnection *connection, ZelUint *sent);
ZelCsTlsCertificate *ZelCsTlsTransportOpenSslPeerCertificate(ZelCsTlsConnection *connection, ZelInt32 *verifyResult);

#ifdef __cplusplus
}
#endif

#endif
