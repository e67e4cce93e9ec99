/*
 * Runs TLS over an existing transport connection by letting OpenSSL work on two memory BIOs
 * instead of a network socket. Received bytes go into the read BIO and are consumed by the next
 * handshake, read or write call; whatever OpenSSL produces collects in the write BIO, and the
 * flush passes it to the base connection's Send. The ex-data index has to be set up first, then a
 * socket's context, then its connections, because each step uses the one before. OpenSSL's
 * callbacks find their connection through that index, and a refused renegotiation is remembered in
 * the connection and makes later calls fail.
 */
#include "ConferenceServer/Tls/ZelCsTlsEngine.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "ConferenceServer/Tls/ZelCsTlsCert.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelLog.h"
#include "Transport/ZelTcpTransport.h"
#include "Utils/ZelStdCLib.h"

namespace {

constexpr const char *kFile = "ConferenceServer/Tls/ZelCsTlsEngine";
// The line break belongs to the marker, so a certificate is recognised as complete only when its
// END line is terminated by one.
constexpr char kCertificateEnd[] = "-----END CERTIFICATE-----\n";
constexpr int kVerifyDepth = 10;

// Shared by all connections of the process and negative until ZelCsTlsTransportOpenSslInitialize
// succeeds.
int gConnectionIndex = -1;

#define CAT ZelCsTlsGetLogCategory()
#define S_PTRS(s) static_cast<void *>(s), static_cast<void *>(s)

// The OpenSSL error text: the last code of the drained queue.
struct ErrorText {
    char text[256];
    ErrorText()
    {
        text[0] = '\0';
        unsigned long last = 0;
        for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) last = e;
        if (last != 0) ERR_error_string_n(last, text, sizeof text);
    }
};

// Null when the index was not set up or the SSL object has no connection attached; the callbacks
// check for this before they touch the connection.
ZelCsTlsConnection *ConnectionOf(const SSL *ssl)
{
    return gConnectionIndex < 0 ? nullptr : static_cast<ZelCsTlsConnection *>(SSL_get_ex_data(ssl, gConnectionIndex));
}

// Turns a null buffer into "", so that C string functions can be called on a string without
// content. The callers read up to the first zero byte, not up to size.
const char *Text(const ZelString &s) { return s.buf != nullptr ? s.buf : ""; }

// Shared by the failure path of the socket's creation and by its normal destruction. The SSL
// context is left to the caller.
void DestructCopies(ZelCsTlsSocket *s)
{
    ZelStringDestruct(&s->pskHint);
    ZelStringDestruct(&s->pskIdentity);
    ZelDataBufferDestruct(&s->preSharedKey);
    ZelStringDestruct(&s->cipherList);
}

// The certificate-chain check: a chain deeper than ten certificates fails whatever OpenSSL said.
int VerifyCb(int preverifyOk, X509_STORE_CTX *store)
{
    const int depth = X509_STORE_CTX_get_error_depth(store);
    // Depth 0 is the peer's own certificate, so depths 0 to 9 make ten certificates and depth 10
    // is the first refused. The error is set by hand because OpenSSL may have accepted this
    // certificate and would otherwise have no reason on record.
    if (depth > kVerifyDepth - 1) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_CHAIN_TOO_LONG);
    } else if (preverifyOk != 0) {
        return preverifyOk;
    }
    char subject[256] = "";
    char issuer[256] = "";
    X509 *current = X509_STORE_CTX_get_current_cert(store);
    // A failure need not concern a particular certificate, in which case both names stay empty in
    // the log.
    if (current != nullptr) {
        X509_NAME_oneline(X509_get_subject_name(current), subject, sizeof subject);
        X509_NAME_oneline(X509_get_issuer_name(current), issuer, sizeof issuer);
    }
    const int err = X509_STORE_CTX_get_error(store);
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // Under SSL_VERIFY_NONE a client handshake goes on in spite of the 0 returned below, so the
    // failure is logged as information; in the other modes it ends the handshake and is logged as
    // an error.
    const int mode = ssl != nullptr ? SSL_get_verify_mode(ssl) : SSL_VERIFY_NONE;
    ZelLogPrintf(mode != SSL_VERIFY_NONE ? ZEL_LOGLEVEL_ERROR : ZEL_LOGLEVEL_INFO, CAT, kFile, __LINE__, __func__,
                 "Certificate verification failed: %s (subjectName=%s, issuerName=%s, depth=%d, err=%d)",
                 X509_verify_cert_error_string(err), subject, issuer, depth, err);
    return 0;
}

// The socket's key into OpenSSL's buffer: its length, or 0 (logged) without a key or room.
unsigned int CopyKey(ZelCsTlsConnection *c, const char *callback, unsigned char *key, unsigned int maxKeyLength)
{
    const ZelUint keyLength = c->socket->preSharedKey.length;
    // Both PSK callbacks end here, and a result of 0 tells OpenSSL that there is no key, which
    // fails the handshake.
    if (keyLength == 0) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) %s - no key", S_PTRS(c), callback);
        return 0;
    }
    // A key that exactly fills the buffer is accepted: it is bytes with a length and needs no
    // terminator.
    if (keyLength > maxKeyLength) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) %s - key too big (%u) for OpenSSL buffer (%d)", S_PTRS(c), callback,
                      keyLength, static_cast<int>(maxKeyLength));
        return 0;
    }
    std::memcpy(key, c->socket->preSharedKey.data, keyLength);
    return keyLength;
}

unsigned int PskClientCb(SSL *ssl, const char *hint, char *identity, unsigned int maxIdentityLength, unsigned char *key,
                         unsigned int maxKeyLength)
{
    ZelCsTlsConnection *c = ConnectionOf(ssl);
    if (c == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "OpenSslPskClientCallback - no connection app data in SSL object, failed");
        return 0;
    }
    const ZelCsTlsSocket *s = c->socket;
    // The hints are compared only when the server sent one and the socket has one configured; if
    // either is missing, the handshake goes on without this check.
    if (hint != nullptr && s->pskHint.size != 0 && std::strcmp(hint, Text(s->pskHint)) != 0) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) OpenSslPskClientCallback - server hint (%s) did not match ours (%s), failed",
                      S_PTRS(c), hint, Text(s->pskHint));
        return 0;
    }
    // The copy's result is compared as the full length of the identity, and a result equal to the
    // buffer size already means that the terminator had no room: an identity of 10 characters
    // needs a buffer of 11. A shortened identity would name somebody else to the server, so it
    // fails instead.
    if (ZelStrLCpy(identity, Text(s->pskIdentity), maxIdentityLength) >= maxIdentityLength) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) OpenSslPskClientCallback - identity too long (%u) for OpenSSL buffer (%u), failed",
                      S_PTRS(c), s->pskIdentity.size + 1, maxIdentityLength);
        return 0;
    }
    return CopyKey(c, "OpenSslPskClientCallback", key, maxKeyLength);
}

unsigned int PskServerCb(SSL *ssl, const char *identity, unsigned char *key, unsigned int maxKeyLength)
{
    ZelCsTlsConnection *c = ConnectionOf(ssl);
    if (c == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "OpenSslPskServerCallback - no connection app data in SSL object, failed");
        return 0;
    }
    const ZelCsTlsSocket *s = c->socket;
    if (identity == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) OpenSslPskServerCallback - client did not send indentity, failed", S_PTRS(c));
        return 0;
    }
    // The socket holds a single identity and a single key, so a client has to present exactly that
    // identity, case included, before the key is handed out.
    if (std::strcmp(identity, Text(s->pskIdentity)) != 0) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) OpenSslPskServerCallback - client indentity (%s) did not match ours (%s), failed",
                      S_PTRS(c), identity, Text(s->pskIdentity));
        return 0;
    }
    return CopyKey(c, "OpenSslPskServerCallback", key, maxKeyLength);
}

// Refuses a client-initiated renegotiation: a client hello read after the first handshake.
void ServerInfoCb(const SSL *ssl, int where, int ret)
{
    ZelCsTlsConnection *c = ConnectionOf(ssl);
    if (c == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ZelCsTlsTransportOpenSslServerInfoCb - no connection app data in SSL object, failed");
        return;
    }
    const OSSL_HANDSHAKE_STATE state = SSL_get_state(ssl);
    ZEL_LOG_DEBUG(CAT, kFile, "InfoCb: tlsConnection=%p, where=%x, ret=%x(%s:%s), state=%x(%s)", static_cast<void *>(c), where,
                  ret, SSL_alert_type_string_long(ret), SSL_alert_desc_string_long(ret), static_cast<unsigned>(state),
                  SSL_state_string_long(ssl));
    // Until the first handshake is done a client hello is expected, and a second one during the
    // same handshake, as after a TLS 1.3 retry request, is let through as well. Once the flag has
    // been cleared here, the next client hello is a renegotiation.
    if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
        ZEL_LOG_DEBUG(CAT, kFile, "InfoCb: Initial negotiation complete");
        c->initialNegotiation = false;
    } else if ((where & (SSL_ST_ACCEPT | SSL_CB_LOOP)) != 0 && state == TLS_ST_SR_CLNT_HELLO && !c->initialNegotiation) {
        ZEL_LOG_DEBUG(CAT, kFile, "InfoCb: Client hello rejected as a client initiated renegotiation");
        c->renegotiationRefused = true;
    }
}

// Whether every suite that a TLS 1.2 handshake (the most a pre-shared key is used with) may
// pick authenticates the server by the key alone.
bool OnlyPskSuites(const SSL *ssl)
{
    STACK_OF(SSL_CIPHER) *ciphers = SSL_get_ciphers(ssl);
    bool any = false;
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const SSL_CIPHER *cipher = sk_SSL_CIPHER_value(ciphers, i);
        const int auth = SSL_CIPHER_get_auth_nid(cipher);
        if (auth == NID_auth_any) continue; // a TLS 1.3 suite, not negotiated with a key
        if (auth != NID_auth_psk) return false;
        any = true;
    }
    return any;
}

// After a handshake, read or write call: flush, then decide by the call's result.
enum class After { Done, Retry, WantRead, WantWriteStuck, Failed, FlushFailed };

// The SSL error is read before the flush, because SSL_get_error looks at the state and the
// thread's error queue as the call just made left them, and Send may disturb them. The flush comes
// before any decision on the result, so that an alert written by a failed call still reaches the
// peer.
After Settle(ZelCsTlsConnection *c, int result, int *sslError)
{
    const int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, result);
    *sslError = error;
    ZelUint sent = 0;
    if (!ZelCsTlsTransportOpenSslFlushOutputBuf(c, &sent)) return After::FlushFailed;
    if (result > 0) return After::Done;
    // Having sent something means that the write BIO was emptied and the same call can make
    // progress. If nothing was sent, repeating it would loop forever.
    if (error == SSL_ERROR_WANT_WRITE) return sent != 0 ? After::Retry : After::WantWriteStuck;
    if (error == SSL_ERROR_WANT_READ) return After::WantRead;
    return After::Failed;
}

} // namespace

extern "C" {

ZelBool ZelCsTlsTransportOpenSslInitialize(void)
{
    // A repeated call keeps the index it has, and a failed one leaves it negative so that a later
    // call tries again. This has to succeed before the first connection is created, which stores
    // its pointer under the index.
    if (gConnectionIndex < 0) gConnectionIndex = SSL_get_ex_new_index(0, const_cast<char *>("ConnPtr index"), nullptr, nullptr, nullptr);
    return gConnectionIndex >= 0;
}

ZelCsTlsDhParameters *ZelCsTlsTransportOpenSslDhCreate(void)
{
    // The 4096-bit safe prime of RFC 3526, generator 5.
    BIGNUM *p = BN_get_rfc3526_prime_4096(nullptr);
    BIGNUM *g = BN_new();
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    OSSL_PARAM *params = nullptr;
    EVP_PKEY_CTX *ctx = nullptr;
    EVP_PKEY *dh = nullptr;
    // The chain stops at the first step that fails and leaves the later pointers null. The free
    // functions below accept null, so one cleanup serves every outcome.
    if (p != nullptr && g != nullptr && build != nullptr && BN_set_word(g, 5) == 1 &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_FFC_P, p) == 1 &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_FFC_G, g) == 1 && (params = OSSL_PARAM_BLD_to_param(build)) != nullptr &&
        (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr)) != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
        // EVP_PKEY_KEY_PARAMETERS builds an object holding the group alone, without a key pair.
        // The temporary key of each handshake is generated from it.
        if (EVP_PKEY_fromdata(ctx, &dh, EVP_PKEY_KEY_PARAMETERS, params) != 1) dh = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(g);
    BN_free(p);
    return dh;
}

void ZelCsTlsTransportOpenSslDhFree(ZelCsTlsDhParameters *dh) { EVP_PKEY_free(dh); }

// OpenSSL calls this while it reads an encrypted private key, with the address's password as
// userdata. The result is the number of characters placed in the buffer, without the terminator.
int ZelCsTlsTransportOpenSslPasswordCallback(char *buffer, int size, int, void *userdata)
{
    if (size <= 0) return 0;
    const auto *password = static_cast<const ZelString *>(userdata);
    if (password == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    const ZelSizeT length = ZelStrLCpy(buffer, Text(*password), static_cast<ZelSizeT>(size));
    // The copy reports the length of the whole password even when it was cut, so the result is
    // limited to what is in the buffer: a password of 10 characters with size 8 leaves 7
    // characters and returns 7.
    return static_cast<int>(length < static_cast<ZelSizeT>(size) ? length : static_cast<ZelSizeT>(size - 1));
}

// Cuts the text behind each END marker and parses every piece on its own. A piece that does not
// parse makes the result false, yet the loop goes on and the certificates after it are still
// added. A certificate that parses but is turned down by the store is merely logged. The text must
// be zero-terminated, as the search runs on it as a C string.
ZelBool ZelCsTlsTransportAddCertificateStringToCtx(ZelCsTlsSslContext *context, const ZelString *text)
{
    bool result = true;
    const char *at = Text(*text);
    const char *end = at + text->size;
    X509_STORE *store = SSL_CTX_get_cert_store(context);
    for (;;) {
        const char *marker = std::strstr(at, kCertificateEnd);
        // The search is bounded by the terminator rather than by size, so a marker found beyond
        // the string's own length is ignored.
        if (marker == nullptr || marker >= end) break;
        // The marker has 26 characters and sizeof counts 27 with its terminator, hence the minus
        // one; next is the first byte after the line break.
        const char *next = marker + sizeof kCertificateEnd - 1;
        BIO *bio = BIO_new_mem_buf(at, static_cast<int>(next - at));
        X509 *certificate = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        if (certificate == nullptr) {
            ERR_clear_error();
            result = false;
        } else {
            const int added = X509_STORE_add_cert(store, certificate);
            if (added < 1) {
                ERR_clear_error();
                ZEL_LOG_WARNING(CAT, kFile, "TLS X509_STORE_add_cert() failed (return value:%d, CA:%.*s)", added,
                                static_cast<int>(next - at), at);
            }
            // The store takes a reference of its own when it accepts a certificate, so this one is
            // released whether or not the addition worked.
            X509_free(certificate);
        }
        at = next;
    }
    return result;
}

// Copies the address's settings into the socket and builds the SSL context that its connections
// share. The result is 0 or the status of the first step that failed. The four members are
// constructed before anything can fail, so that DestructCopies is valid on every error path.
ZelUint32 ZelCsTlsTransportOpenSslSocketCreate(ZelCsTlsSocket *s, const ZelCsTlsAddressData *a)
{
    ZelAllocator *allocator = s->transport->allocator;
    ZelStringConstructDefault(&s->cipherList, allocator);
    ZelDataBufferConstruct(&s->preSharedKey, 0, allocator);
    ZelStringConstructDefault(&s->pskIdentity, allocator);
    ZelStringConstructDefault(&s->pskHint, allocator);
    // TLS_method serves both roles; whether a connection acts as client or server is decided later
    // by the handshake call.
    s->context = SSL_CTX_new(TLS_method());
    ZelUint32 status = 0;
    if (s->context == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Socket %p (base %p) SSL_CTX_new failed (err:%s)", S_PTRS(s), ErrorText().text);
        DestructCopies(s);
        return ZEL_CSTLS_STATUS_ContextFailed;
    }
    SSL_CTX *ctx = s->context;
    // A server without secure renegotiation is refused.
    SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT);
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_SINGLE_DH_USE |
                                 SSL_OP_SINGLE_ECDH_USE | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION |
                                 SSL_OP_NO_COMPRESSION);
    // TLS 1.2 is the floor of every connection, whatever the address asks (tls12Only stays as a
    // setting that asks no more than that) and whatever the security level of the process's
    // OpenSSL configuration or of a caller's cipher list would still let through.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // A pre-shared key identifies both ends only up to TLS 1.2: the hint and the PSK suites have
    // no TLS 1.3 meaning.
    if (a->preSharedKey.length != 0) SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    s->requireClientCertificate = a->requireClientCertificate;
    s->verifyServerCertificate = a->verifyServerCertificate;
    s->verifyHostName = a->verifyHostName;
    // One chain of conditions, so a failed copy skips the steps after it. The last four branches
    // pick the source of trusted authorities: a file comes first, then certificates given as text,
    // which are not looked at when a file is named. With neither, demanding a client certificate
    // is an error, and otherwise the system's store is loaded.
    if (ZelStringAssign(&s->cipherList, &a->cipherList) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Socket %p (base %p) could not construct cipher list string", S_PTRS(s));
        status = ZEL_CSTLS_STATUS_StringOrMutexFailed;
    } else if (ZelDataBufferDestruct(&s->preSharedKey), ZelDataBufferConstructCopy(&s->preSharedKey, &a->preSharedKey),
               s->preSharedKey.impl != nullptr && !ZelDataBufferMakeExclusive(&s->preSharedKey)) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Socket %p (base %p) could not construct preSharedKey buffer because ZelDataBufferMakeExclusive failed",
                      S_PTRS(s));
        status = ZEL_CSTLS_STATUS_StringOrMutexFailed;
    } else if (ZelStringAssign(&s->pskIdentity, &a->pskIdentity) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Socket %p (base %p) could not construct pskIdentity string", S_PTRS(s));
        status = ZEL_CSTLS_STATUS_StringOrMutexFailed;
    } else if (ZelStringAssign(&s->pskHint, &a->pskHint) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Socket %p (base %p) could not construct pskHint string", S_PTRS(s));
        status = ZEL_CSTLS_STATUS_StringOrMutexFailed;
    } else if (a->authorityList.size != 0) {
        if (SSL_CTX_load_verify_locations(ctx, Text(a->authorityList), nullptr) != 1) {
            ZEL_LOG_ERROR(CAT, kFile, "TLS Socket %p (base %p) could not load specified certificate authority list from %s (err:%s)",
                          S_PTRS(s), Text(a->authorityList), ErrorText().text);
            status = ZEL_CSTLS_STATUS_AuthorityLoadFailed;
        }
    } else if (a->authorityString.size != 0) {
        if (!ZelCsTlsTransportAddCertificateStringToCtx(ctx, &a->authorityString)) {
            ZEL_LOG_ERROR(CAT, kFile, "TLS Socket %p (base %p) could not load certificate authority string: %s", S_PTRS(s),
                          Text(a->authorityString));
            status = ZEL_CSTLS_STATUS_AuthorityLoadFailed;
        }
    } else if (a->requireClientCertificate) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Socket %p (base %p) requires certificate authority list when remote certificate required",
                      S_PTRS(s));
        status = ZEL_CSTLS_STATUS_AuthorityMissing;
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        // Without a configured authority an outgoing connection checks against the system's
        // trust store, never against nothing.
        ZEL_LOG_ERROR(CAT, kFile, "TLS Socket %p (base %p) could not load the system certificate authorities (err:%s)",
                      S_PTRS(s), ErrorText().text);
        status = ZEL_CSTLS_STATUS_AuthorityLoadFailed;
    }
    // The system's store vouches for a great many unrelated hosts, so a valid chain alone would
    // not tell which server answered. The host-name check is therefore switched on here even if
    // the address switched it off.
    if (status == 0 && a->authorityList.size == 0 && a->authorityString.size == 0) s->verifyHostName = true;
    if (status == 0 && a->certificate.size != 0) {
        // The certificate is loaded before the private key, so that OpenSSL can compare the two
        // and reject a key that does not belong to it.
        if (SSL_CTX_use_certificate_chain_file(ctx, Text(a->certificate)) != 1) {
            ZEL_LOG_ERROR(CAT, kFile, "TLS Socket %p (base %p) could not load specified certificate from %s (err:%s)", S_PTRS(s),
                          Text(a->certificate), ErrorText().text);
            status = ZEL_CSTLS_STATUS_CertificateLoadFailed;
        } else {
            SSL_CTX_set_default_passwd_cb(ctx, &ZelCsTlsTransportOpenSslPasswordCallback);
            SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<ZelString *>(&a->privateKeyPassword));
            const int loaded = SSL_CTX_use_PrivateKey_file(ctx, Text(a->privateKey), SSL_FILETYPE_PEM);
            // The password lives on the address, which may go before the context.
            SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
            if (loaded != 1) {
                ZEL_LOG_ERROR(CAT, kFile, "TLS Socket %p (base %p) could not load specified private key from %s (err:%s)",
                              S_PTRS(s), Text(a->privateKey), ErrorText().text);
                status = ZEL_CSTLS_STATUS_PrivateKeyLoadFailed;
            }
        }
    }
    // A failed creation releases everything here and leaves the context null, so
    // ZelCsTlsSocketDestructTlsData is meant for sockets whose creation succeeded.
    if (status != 0) {
        SSL_CTX_free(ctx);
        s->context = nullptr;
        DestructCopies(s);
    }
    return status;
}

// SSL objects hold their own reference to the context and survive this call. The PSK callbacks,
// however, read the key, identity and hint from the socket during a handshake, so the copies must
// not go before the handshakes that use them.
void ZelCsTlsSocketDestructTlsData(ZelCsTlsSocket *s)
{
    DestructCopies(s);
    SSL_CTX_free(s->context);
    s->context = nullptr;
}

// Builds the SSL object with its two memory BIOs and sets verification, cipher list, PSK and
// server options by the connection's direction. The connection receives its three pointers only
// after all of this has succeeded; on failure they stay as they were and the result is the status.
ZelUint32 ZelCsTlsTransportOpenSslConnectionCreate(ZelCsTlsConnection *c, ZelBool incoming)
{
    const ZelCsTlsSocket *s = c->socket;
    SSL *ssl = SSL_new(s->context);
    if (ssl == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) SSL_new failed (err:%s)", S_PTRS(c), ErrorText().text);
        return ZEL_CSTLS_STATUS_SslFailed;
    }
    ZelUint32 status = 0;
    BIO *readBio = nullptr;
    BIO *writeBio = nullptr;
    const bool withKey = s->preSharedKey.length != 0;
    if (SSL_set_ex_data(ssl, gConnectionIndex, c) != 1) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) SSL_set_ex_data failed", S_PTRS(c));
        status = ZEL_CSTLS_STATUS_ExDataFailed;
    } else if ((readBio = BIO_new(BIO_s_mem())) == nullptr || (writeBio = BIO_new(BIO_s_mem())) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) BIO_new failed (err:%s)", S_PTRS(c), ErrorText().text);
        // The BIOs are not yet attached to the SSL object, so the first one has to be freed by
        // hand when the second cannot be made. If the first failed, this frees null, which does
        // nothing.
        BIO_free(readBio);
        status = ZEL_CSTLS_STATUS_BioFailed;
    } else {
        // An empty memory BIO would otherwise report the end of the stream. With -1 it asks for a
        // retry, which OpenSSL reports as SSL_ERROR_WANT_READ, and the connection waits for more
        // bytes.
        BIO_set_mem_eof_return(readBio, -1);
        BIO_set_mem_eof_return(writeBio, -1);
        // From here the SSL object owns both BIOs, and SSL_free releases them with it.
        SSL_set_bio(ssl, readBio, writeBio);
        // An incoming connection without a required client certificate stays at SSL_VERIFY_NONE
        // and does not ask the client for one.
        int mode = SSL_VERIFY_NONE;
        if (incoming) {
            if (s->requireClientCertificate) mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE;
        } else if (!withKey) {
            // An outgoing connection always checks the server's chain (against the configured
            // authorities or the system's); a pre-shared key authenticates both ends itself.
            mode = SSL_VERIFY_PEER;
        }
        // OpenSSL does not count the peer's certificate or the trust anchor against this limit, so
        // VerifyCb is the stricter of the two.
        SSL_set_verify_depth(ssl, kVerifyDepth);
        const char *list = s->cipherList.size != 0 ? Text(s->cipherList)
                           : withKey                ? "PSK+AES"
                           : ZelCsUtilsIsFipsMode() ? "FIPS+AES256:!aNULL:!eNULL"
                                                    : "HIGH+AES256:!aNULL:!eNULL";
        // Whatever a caller configured, suites without authentication or encryption stay out.
        ZelString guarded;
        // A "!" entry removes suites for good, wherever it stands in the list: "PSK+AES" becomes
        // "PSK+AES:!aNULL:!eNULL". The list governs suites up to TLS 1.2; those of TLS 1.3 are
        // configured separately in OpenSSL.
        ZelStringConstructFormatted(&guarded, c->allocator, "%s:!aNULL:!eNULL", list);
        if (guarded.allocator == nullptr || guarded.buf == nullptr || SSL_set_cipher_list(ssl, guarded.buf) != 1) {
            ERR_clear_error();
            ZEL_LOG_ERROR(CAT, kFile, "SSL_set_cipher_list of %s resulted in no available ciphers", list);
            status = ZEL_CSTLS_STATUS_NoCipher;
        }
        ZelStringDestruct(&guarded);
        // The key authenticates the server only in a PSK suite: a list that also admits
        // certificate suites has the server's chain checked as without a key, so that a server
        // without the key cannot pick such a suite and go unauthenticated.
        if (status == 0 && !incoming && withKey && !OnlyPskSuites(ssl)) mode = SSL_VERIFY_PEER;
        // Set after the cipher list, because the mode may just have been raised on the strength of
        // the suites that the list admits.
        SSL_set_verify(ssl, mode, &VerifyCb);
        if (status == 0 && withKey) {
            if (!incoming) {
                SSL_set_psk_client_callback(ssl, &PskClientCb);
            } else {
                // The hint is optional and is sent to the client to help it choose an identity. An
                // empty one is not set at all.
                if (s->pskHint.size != 0 && SSL_use_psk_identity_hint(ssl, Text(s->pskHint)) != 1) {
                    ERR_clear_error();
                    ZEL_LOG_ERROR(CAT, kFile, "SSL_use_psk_identity_hint of %s failed", Text(s->pskHint));
                    status = ZEL_CSTLS_STATUS_PskHintFailed;
                }
                SSL_set_psk_server_callback(ssl, &PskServerCb);
            }
        }
        if (status == 0 && incoming) {
            EVP_PKEY *dh = c->transport->dhParameters;
            // On success SSL_set0_tmp_dh_pkey takes over the reference added here, and the
            // transport keeps its own for other connections. If it refuses, the added reference is
            // dropped again and the connection goes on without these parameters.
            if (dh != nullptr && EVP_PKEY_up_ref(dh) == 1 && SSL_set0_tmp_dh_pkey(ssl, dh) != 1) EVP_PKEY_free(dh);
            // OpenSSL 3 offers elliptic-curve key exchange by itself. Renegotiation by the client is
            // let into the state machine so that the info callback sees it and the connection is
            // closed, rather than the request being ignored.
            SSL_set_options(ssl, SSL_OP_ALLOW_CLIENT_RENEGOTIATION);
            SSL_set_info_callback(ssl, &ServerInfoCb);
        }
    }
    // SSL_free also releases the BIOs if they were attached, so neither is freed separately here.
    if (status != 0) {
        SSL_free(ssl);
        return status;
    }
    c->ssl = ssl;
    c->readBio = readBio;
    c->writeBio = writeBio;
    return 0;
}

// The BIOs belong to the SSL object and go with it, so their pointers are just cleared. A second
// call finds null and does nothing.
void ZelCsTlsTransportOpenSslConnectionFree(ZelCsTlsConnection *c)
{
    SSL_free(c->ssl);
    c->ssl = nullptr;
    c->readBio = nullptr;
    c->writeBio = nullptr;
}

// Has to run before the first handshake step, since the name travels in the client hello. The
// server name extension carries DNS names and no addresses, so an IP literal or an empty host
// counts as success with nothing set. The buffer is passed as a C string and must be
// zero-terminated.
ZelBool ZelCsTlsTransportOpenSslSetServerName(ZelCsTlsConnection *c, const ZelString *hostName)
{
    char ip[64];
    if (hostName->size == 0 || ZelCsTlsCertHostIsIpLiteral(hostName->buf, hostName->size, ip, sizeof ip)) return true;
    return SSL_set_tlsext_host_name(c->ssl, hostName->buf) == 1;
}

// Sends everything OpenSSL has written so far in a single Send. A true result with *sent at 0
// means that nothing was waiting, which is how callers notice that repeating a call would not
// help.
ZelBool ZelCsTlsTransportOpenSslFlushOutputBuf(ZelCsTlsConnection *c, ZelUint *sent)
{
    *sent = 0;
    // Failing here keeps the answer to a refused client hello from reaching the peer.
    if (c->renegotiationRefused) {
        ZEL_LOG_WARNING(CAT, kFile, "TLS Connection %p (base %p) FlushOutputBuf - forcing fail due to renegotiation attempt", S_PTRS(c));
        return false;
    }
    char *data = nullptr;
    // This gives a view into the BIO's own memory and removes nothing. The bytes are dropped by
    // the reset after Send has succeeded; without it they would go out again at the next flush.
    // Send must be finished with the pointer when it returns, since the memory is reused.
    const long pending = BIO_get_mem_data(c->writeBio, &data);
    if (pending <= 0) return true;
    ZelTransportConnection *base = c->baseConnection;
    if (base == nullptr || !base->plugIn->Send(base, data, static_cast<ZelUint>(pending))) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) FlushOutputBuf - ConnectionSend failed", S_PTRS(c));
        return false;
    }
    (void)BIO_reset(c->writeBio);
    *sent = static_cast<ZelUint>(pending);
    return true;
}

} // extern "C"

namespace {

// One handshake step of either side; the texts name the side's attempt.
ZelCsTlsStep Handshake(ZelCsTlsConnection *c, bool client, ZelUint32 *status)
{
    const char *attempt = client ? "connection" : "accept";
    *status = 0;
    for (;;) {
        const int result = client ? SSL_connect(c->ssl) : SSL_accept(c->ssl);
        int error = 0;
        switch (Settle(c, result, &error)) {
        case After::FlushFailed:
            ZEL_LOG_INFO(CAT, kFile, "TLS Connection %p (base %p) OpenSslFlushOutputBuf failed, aborting %s attempt", S_PTRS(c), attempt);
            *status = ZEL_CSTLS_STATUS_SendFailed;
            return ZEL_CSTLS_STEP_Failed;
        case After::Done: return ZEL_CSTLS_STEP_Completed;
        case After::Retry: continue;
        case After::WantRead: return ZEL_CSTLS_STEP_InProgress;
        case After::WantWriteStuck:
            ZEL_LOG_INFO(CAT, kFile, "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting %s attempt",
                         S_PTRS(c), attempt);
            *status = ZEL_CSTLS_STATUS_SendFailed;
            return ZEL_CSTLS_STEP_Failed;
        case After::Failed:
            ZEL_LOG_INFO(CAT, kFile, "TLS Connection %p (base %p) - %s attempt failed (%sResult:%d, sslErr=%d, err:%s)", S_PTRS(c),
                         attempt, client ? "connect" : "accept", result, error, ErrorText().text);
            *status = ZEL_CSTLS_STATUS_HandshakeFailed;
            return ZEL_CSTLS_STEP_Failed;
        }
    }
}

} // namespace

extern "C" {

ZelCsTlsStep ZelCsTlsTransportOpenSslConnect(ZelCsTlsConnection *c, ZelUint32 *status) { return Handshake(c, true, status); }

ZelCsTlsStep ZelCsTlsTransportOpenSslAccept(ZelCsTlsConnection *c)
{
    ZelUint32 status = 0; // the server side reports no status of its own
    return Handshake(c, false, &status);
}

// Queues the received bytes and decrypts nothing; a following handshake step or read does the
// work. The bytes may end in the middle of a record, as the BIO keeps them until the rest arrives.
ZelUint32 ZelCsTlsTransportOpenSslProcessData(ZelCsTlsConnection *c, const ZelUint8 *bytes, ZelUint length)
{
    if (c->renegotiationRefused) {
        ZEL_LOG_WARNING(CAT, kFile, "TLS Connection %p (base %p) OpenSslProcessData - forcing fail due to renegotiation attempt", S_PTRS(c));
        return ZEL_CSTLS_STATUS_RenegotiationRefused;
    }
    if (length == 0) return 0;
    if (BIO_write(c->readBio, bytes, static_cast<int>(length)) != static_cast<int>(length)) {
        ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) OpenSslProcessData - BIO_write failed", S_PTRS(c));
        return ZEL_CSTLS_STATUS_BioWriteFailed;
    }
    return 0;
}

// The buffer must hold ZEL_CSTLS_READ_PIECE bytes. One call delivers at most one such piece, so a
// caller repeats it until it gets ZEL_CSTLS_READ_Nothing or an end.
ZelCsTlsRead ZelCsTlsTransportOpenSslReadData(ZelCsTlsConnection *c, ZelUint8 *buffer, ZelUint *count, ZelUint32 *status)
{
    *count = 0;
    *status = 0;
    for (;;) {
        const int n = SSL_read(c->ssl, buffer, ZEL_CSTLS_READ_PIECE);
        const int error = n > 0 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, n);
        if (n <= 0 && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_ZERO_RETURN) {
            ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) OpenSslReadData - SSL_read was not successful, err:%d", S_PTRS(c), error);
        }
        // A refused renegotiation has its own status, before the flush that it makes fail.
        if (c->renegotiationRefused) {
            *status = ZEL_CSTLS_STATUS_RenegotiationRefused;
            return ZEL_CSTLS_READ_Failed;
        }
        ZelUint sent = 0;
        // Flushed even after a successful read, because SSL_read may have answered a handshake
        // message along the way. If the flush fails, the bytes just read are not reported: *count
        // stays 0.
        if (!ZelCsTlsTransportOpenSslFlushOutputBuf(c, &sent)) {
            ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) OpenSslReadData - OpenSslFlushOutputBuf failed", S_PTRS(c));
            *status = ZEL_CSTLS_STATUS_SendFailed;
            return ZEL_CSTLS_READ_Failed;
        }
        if (n > 0) {
            *count = static_cast<ZelUint>(n);
            return ZEL_CSTLS_READ_Bytes;
        }
        if (error == SSL_ERROR_WANT_WRITE) {
            if (sent != 0) continue;
            ZEL_LOG_INFO(CAT, kFile, "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting read attempt", S_PTRS(c));
            *status = ZEL_CSTLS_STATUS_SendFailed;
            return ZEL_CSTLS_READ_Failed;
        }
        // Tested before SSL_ERROR_WANT_READ, so that a connection whose peer has sent its close
        // notice is reported as closed and not as waiting for more.
        if (error == SSL_ERROR_ZERO_RETURN || (SSL_get_shutdown(c->ssl) & SSL_RECEIVED_SHUTDOWN) != 0) {
            *status = ZEL_CSTLS_STATUS_ClosedByPeer;
            return ZEL_CSTLS_READ_Closed;
        }
        if (error == SSL_ERROR_WANT_READ) return ZEL_CSTLS_READ_Nothing;
        ZEL_LOG_INFO(CAT, kFile, "TLS Connection %p (base %p) - read attempt failed (readResult:%d, sslErr=%d, err:%s)", S_PTRS(c), n, error,
                     ErrorText().text);
        *status = ZEL_CSTLS_STATUS_ReadFailed;
        return ZEL_CSTLS_READ_Failed;
    }
}

// Looks at decrypted bytes left over from the current record and at received bytes not yet taken
// from the read BIO. The latter may be part of a record, so true does not promise that the next
// read delivers anything.
ZelBool ZelCsTlsTransportOpenSslHasPending(ZelCsTlsConnection *c)
{
    return SSL_pending(c->ssl) > 0 || BIO_ctrl_pending(c->readBio) > 0;
}

// Estimates from above whether length bytes, spread over the given number of writes, fit into the
// base connection's send room once encrypted. It is of use before
// ZelCsTlsTransportOpenSslSendData, which learns of a refused Send only after OpenSSL has already
// taken the bytes. If no send room can be obtained, the answer is true.
ZelBool ZelCsTlsTransportOpenSslFits(ZelCsTlsConnection *c, ZelUint64 length, ZelUint writes)
{
    ZelUint32 room = 0;
    if (!ZelTcpConnectionGetSendRoom(c->baseConnection, &room)) return true;
    // A record carries at most 16 KiB (less when the peer asked for shorter fragments). Its
    // overhead: with an AEAD cipher a header, an explicit nonce or inner type and the tag (30
    // bytes at most); otherwise a header, an IV, a MAC and up to 256 bytes of padding.
    ZelUint64 fragment = SSL3_RT_MAX_PLAIN_LENGTH;
    if (SSL_SESSION *session = SSL_get_session(c->ssl)) {
        const ZelUint8 code = SSL_SESSION_get_max_fragment_length(session);
        // The codes 1 to 4 stand for 512, 1024, 2048 and 4096 bytes: code 3 gives 512 << 2 = 2048.
        // Other values leave the full record size.
        if (code >= TLSEXT_max_fragment_length_512 && code <= TLSEXT_max_fragment_length_4096) fragment = 512u << (code - 1);
    }
    const SSL_CIPHER *cipher = SSL_get_current_cipher(c->ssl);
    // Without an AEAD cipher this comes to 5 + 16 + 64 + 256 = 341 bytes a record. The same larger
    // figure is used while no cipher has been agreed.
    const ZelUint64 overhead = cipher != nullptr && SSL_CIPHER_is_aead(cipher) ? 30 : 5 + EVP_MAX_IV_LENGTH + EVP_MAX_MD_SIZE + 256;
    // Each write may end in a short record, and one record more: room for a key update.
    const ZelUint64 records = length / fragment + writes + 1;
    const ZelUint64 waiting = BIO_ctrl_pending(c->writeBio);
    return waiting + length + records * overhead <= room;
}

// True with *written at 0 means that OpenSSL needs input from the peer before it can write. The
// caller then has to keep the bytes and repeat the write with the same buffer and length, as
// OpenSSL expects of a retried SSL_write.
ZelBool ZelCsTlsTransportOpenSslSendData(const void *bytes, ZelCsTlsConnection *c, ZelUint length, ZelUint *written)
{
    *written = 0;
    for (;;) {
        const int r = SSL_write(c->ssl, bytes, static_cast<int>(length));
        int error = 0;
        switch (Settle(c, r, &error)) {
        case After::FlushFailed:
            ZEL_LOG_ERROR(CAT, kFile, "TLS Connection %p (base %p) OpenSslSendData - OpenSslFlushOutputBuf failed", S_PTRS(c));
            return false;
        case After::Done: *written = static_cast<ZelUint>(r); return true;
        case After::Retry: continue;
        case After::WantRead: return true;
        case After::WantWriteStuck:
            ZEL_LOG_INFO(CAT, kFile, "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting write attempt", S_PTRS(c));
            return false;
        case After::Failed:
            ZEL_LOG_INFO(CAT, kFile, "TLS Connection %p (base %p) - write attempt failed (writeResult:%d, sslErr=%d, err:%s)", S_PTRS(c), r,
                         error, ErrorText().text);
            return false;
        }
    }
}

// The returned certificate carries a reference of its own, to be released with ZelCsTlsCertFree,
// and stays valid after the connection is freed. A *verifyResult of 0 means a verified chain only
// together with a certificate, because it is also 0 when the peer sent none or the SSL object is
// gone.
ZelCsTlsCertificate *ZelCsTlsTransportOpenSslPeerCertificate(ZelCsTlsConnection *c, ZelInt32 *verifyResult)
{
    X509 *certificate = c->ssl != nullptr ? SSL_get1_peer_certificate(c->ssl) : nullptr;
    if (verifyResult != nullptr) {
        *verifyResult = 0;
        if (certificate != nullptr) *verifyResult = static_cast<ZelInt32>(SSL_get_verify_result(c->ssl));
    }
    return certificate;
}

} // extern "C"
