// The CONNECT exchange's decoder module: request, answer recogniser and answer parser.
#include "ConferenceServer/WebProxy/ZelCsWebProxyConnect.h"

#include <cstring>
#include <string_view>

#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "Os/ZelLog.h"
#include "Utils/ZelBase64.h"
#include "Utils/ZelText.h"

namespace {

constexpr const char *kFile = "ConferenceServer/WebProxy/ZelCsWebProxyConnect";
#define CAT ZelCsWebProxyGetLogCategory()

constexpr char kHttp[] = "HTTP";
constexpr char kEnd[] = "\r\n\r\n";
constexpr char kMask[] = "********";

bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool StartsNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && zel::text::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view SkipBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

void Release(ZelCsWebProxyResponseRecognizer *r)
{
    if (r->savedInUse) ZelDataBufferDestruct(&r->saved);
    r->savedInUse = false;
}

bool Save(ZelCsWebProxyResponseRecognizer *r, const ZelUint8 *bytes, ZelUint length)
{
    if (length == 0) return true;
    if (!r->savedInUse) {
        if (ZelDataBufferConstruct(&r->saved, length > 128 ? length : 128, r->allocator) == nullptr) {
            ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportResponseProcessorWrite: DataBufferConstruct failed.");
            return false;
        }
        r->savedInUse = true;
    } else if (!ZelDataBufferReserveExclusive(&r->saved, static_cast<ZelSizeT>(r->saved.length) + length, r->allocator)) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportResponseProcessorWrite: DataBufferEnsureExclusiveCapacity failed.");
        return false;
    }
    ZelDataBufferWriteBytes(&r->saved, bytes, length);
    return true;
}

// The value of a header line "Name: value" when the name matches (without regard to case).
bool HeaderValue(std::string_view line, std::string_view name, std::string_view *value)
{
    if (!StartsNoCase(line, name)) return false;
    std::string_view rest = SkipBlanks(line.substr(name.size()));
    if (rest.empty() || rest.front() != ':') return false;
    *value = SkipBlanks(rest.substr(1));
    return true;
}

bool TokenIs(std::string_view value, std::string_view scheme, std::string_view *rest)
{
    if (!StartsNoCase(value, scheme)) return false;
    const std::string_view after = value.substr(scheme.size());
    if (!after.empty() && after.front() != ' ' && after.front() != '\t') return false;
    *rest = SkipBlanks(after);
    return true;
}

} // namespace

extern "C" {

ZelBool ZelCsWebProxyDestinationIsValid(const char *text, ZelSizeT length)
{
    if (text == nullptr || length == 0) return false;
    const std::string_view s(text, length);
    std::size_t colon;
    if (s.front() == '[') {
        const std::size_t close = s.find(']');
        if (close == std::string_view::npos || close < 2) return false;
        for (char c : s.substr(1, close - 1))
            if (!IsHostChar(c) && c != ':' && c != '%') return false;
        colon = close + 1;
        if (colon >= s.size() || s[colon] != ':') return false;
    } else {
        colon = s.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        for (char c : s.substr(0, colon))
            if (!IsHostChar(c)) return false;
    }
    const std::string_view port = s.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

ZelUint32 ZelCsWebProxyBuildConnectRequest(ZelString *request, ZelString *masked, const ZelString *destination, const char *schemeName,
                                           const void *credential, ZelSizeT credentialLength, ZelAllocator *allocator)
{
    if (request == nullptr || destination == nullptr || allocator == nullptr ||
        !ZelCsWebProxyDestinationIsValid(ZelStringCStr(destination), destination->size)) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportSendConnectRequest: Can not construct basic connect command.");
        return ZEL_CSWEBPROXY_STATUS_BuildFailed;
    }
    std::string_view scheme = schemeName != nullptr ? schemeName : "";
    for (char c : scheme)
        if (!IsHostChar(c)) return ZEL_CSWEBPROXY_STATUS_BuildFailed;
    ZelString encoded;
    if (ZelStringConstructDefault(&encoded, allocator) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportSendConnectRequest: StringConstructDefault failed.");
        return ZEL_CSWEBPROXY_STATUS_BuildFailed;
    }
    if (!scheme.empty()) {
        const ZelSizeT size = ZEL_BASE64_ENCODED_SIZE(credentialLength);
        if (size > 0xFFFFFFF0u || !ZelStringReserve(&encoded, static_cast<ZelUint>(size))) {
            ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportSendConnectRequest: StringReserve of encoded buffer failed.");
            ZelStringDestruct(&encoded);
            return ZEL_CSWEBPROXY_STATUS_BuildFailed;
        }
        ZelStringAddLength(&encoded, static_cast<ZelUint>(ZelBase64Encode(credential, credentialLength, encoded.buf, false)));
    }
    const auto build = [&](ZelString *out, const char *credentialText) {
        if (ZelStringConstructFormatted(out, allocator, "CONNECT %s HTTP/1.0\r\nProxy-Connection: keep-alive\r\n", ZelStringCStr(destination)) ==
            nullptr) {
            ZelStringDestruct(out);
            return false;
        }
        const bool ok = (scheme.empty() || ZelStringAppendFormatted(out, "Proxy-Authorization: %.*s %s\r\n", static_cast<int>(scheme.size()),
                                                                   scheme.data(), credentialText) != nullptr) &&
                        ZelStringAppendCStr(out, "\r\n") != nullptr;
        if (!ok) {
            ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportSendConnectRequest: Could not append authorization info.");
            ZelStringDestruct(out);
        }
        return ok;
    };
    bool ok = build(request, ZelStringCStr(&encoded));
    if (ok && masked != nullptr && !build(masked, kMask)) {
        ZelStringDestruct(request);
        ok = false;
    }
    ZelStringDestruct(&encoded);
    return ok ? 0 : ZEL_CSWEBPROXY_STATUS_BuildFailed;
}

ZelBool ZelCsWebProxyAuthInfoSplit(const ZelString *authInfo, ZelString *domain, ZelString *user, ZelString *password,
                                   ZelAllocator *allocator)
{
    if (authInfo == nullptr || domain == nullptr || user == nullptr || password == nullptr || allocator == nullptr) return false;
    const std::string_view s(ZelStringCStr(authInfo), authInfo->size);
    // A backslash after the first colon belongs to the password: the domain is then empty.
    std::size_t slash = s.find('\\');
    if (slash != std::string_view::npos && slash > s.find(':')) slash = std::string_view::npos;
    const std::size_t userStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t colon = s.find(':', userStart);
    if (colon == std::string_view::npos) return false;
    const std::string_view d = slash == std::string_view::npos ? std::string_view{} : s.substr(0, slash);
    const std::string_view u = s.substr(userStart, colon - userStart), p = s.substr(colon + 1);
    if (ZelStringConstructCStrLen(domain, d.data(), static_cast<ZelUint>(d.size()), allocator) == nullptr) return false;
    if (ZelStringConstructCStrLen(user, u.data(), static_cast<ZelUint>(u.size()), allocator) == nullptr) {
        ZelStringDestruct(domain);
        return false;
    }
    if (ZelStringConstructCStrLen(password, p.data(), static_cast<ZelUint>(p.size()), allocator) == nullptr) {
        ZelStringDestruct(user);
        ZelStringDestruct(domain);
        return false;
    }
    return true;
}

void ZelCsWebProxyResponseRecognizerConstruct(ZelCsWebProxyResponseRecognizer *r, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->allocator = allocator;
}

void ZelCsWebProxyResponseRecognizerDestruct(ZelCsWebProxyResponseRecognizer *r) { Release(r); }

void ZelCsWebProxyResponseRecognizerReset(ZelCsWebProxyResponseRecognizer *r, ZelUint64 skip)
{
    Release(r);
    r->counts = ZelCsWebProxyResponseCounts{};
    r->skip = skip;
}

ZelCsWebProxyRecv ZelCsWebProxyTransportRecvConnectResponse(ZelCsWebProxyResponseRecognizer *r, const ZelUint8 *bytes, ZelUint length,
                                                            ZelString *answer, ZelUint *used)
{
    ZelCsWebProxyResponseCounts &n = r->counts;
    ZelUint from = 0; // first byte of this chunk after "HTTP"
    for (ZelUint i = 0; i < length; ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (r->skip != 0) {
            --r->skip;
            from = i + 1;
            continue;
        }
        bool completes = false;
        if (n.httpMatched < 4) {
            // A mismatch may itself begin the word again.
            n.httpMatched = c == kHttp[n.httpMatched] ? n.httpMatched + 1 : (c == 'H' ? 1 : 0);
            if (n.httpMatched == 4) {
                completes = true;
                from = i + 1;
            }
        } else {
            n.endMatched = c == kEnd[n.endMatched] ? n.endMatched + 1 : (c == '\r' ? 1 : 0);
            completes = n.endMatched == 4;
        }
        if (!completes && ++n.examined > ZEL_CSWEBPROXY_RESPONSE_LIMIT) {
            ZEL_LOG_WARNING(CAT, kFile, "WebProxyTransportRecvConnectResponse: Too much data, saftey limit reached. Aborting response wait.");
            Release(r);
            return ZEL_CSWEBPROXY_RECV_Failed;
        }
        if (n.endMatched == 4) {
            const ZelUint saved = r->savedInUse ? r->saved.length : 0;
            const ZelUint piece = i + 1 - from;
            const std::uint64_t total = 4 + static_cast<std::uint64_t>(saved) + piece;
            bool ok = ZelStringConstructDefault(answer, r->allocator) != nullptr;
            if (!ok) ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportRecvConnectResponse: StringConstructDefault failed.");
            if (ok && !(ok = total < 0xFFFFFFF0u && ZelStringReserve(answer, static_cast<ZelUint>(total))))
                ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportRecvConnectResponse: StringReserve failed.");
            if (ok) {
                ZelStringAppendCStrLen(answer, kHttp, 4);
                if (saved != 0) ZelStringAppendCStrLen(answer, reinterpret_cast<const char *>(r->saved.data), saved);
                ZelStringAppendCStrLen(answer, reinterpret_cast<const char *>(bytes + from), piece);
            } else if (answer->allocator != nullptr) {
                ZelStringDestruct(answer);
            }
            Release(r);
            n = ZelCsWebProxyResponseCounts{};
            if (!ok) return ZEL_CSWEBPROXY_RECV_Failed;
            *used = i + 1;
            return ZEL_CSWEBPROXY_RECV_Complete;
        }
    }
    if (n.httpMatched == 4 && !Save(r, bytes + from, length - from)) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportRecvConnectResponse: WebProxyTransportResponseProcessorWrite failed.");
        Release(r);
        return ZEL_CSWEBPROXY_RECV_Failed;
    }
    *used = length;
    return ZEL_CSWEBPROXY_RECV_Incomplete;
}

ZelUint32 ZelCsWebProxyTransportParseConnectResponse(const ZelString *answer, const ZelCsWebProxyChoice *choice, ZelCsWebProxyParsed *parsed,
                                                     ZelAllocator *allocator)
{
    if (answer == nullptr || choice == nullptr || parsed == nullptr || allocator == nullptr) return ZEL_CSWEBPROXY_STATUS_BuildFailed;
    std::memset(static_cast<void *>(parsed), 0, sizeof *parsed);
    const std::string_view text(ZelStringCStr(answer), answer->size);
    const std::size_t lineEnd = text.find("\r\n");
    if (lineEnd == std::string_view::npos) return ZEL_CSWEBPROXY_STATUS_MalformedResponse;
    // "HTTP/1.x" SP three digits, then the end of the line or SP and a reason phrase.
    const std::string_view status = text.substr(0, lineEnd);
    if (status.size() < 12 || status.substr(0, 7) != "HTTP/1." || status[7] < '0' || status[7] > '9' || status[8] != ' ' ||
        (status.size() > 12 && status[12] != ' '))
        return ZEL_CSWEBPROXY_STATUS_MalformedResponse;
    for (int i = 9; i < 12; ++i)
        if (status[i] < '0' || status[i] > '9') return ZEL_CSWEBPROXY_STATUS_MalformedResponse;
    parsed->status = static_cast<ZelUint>((status[9] - '0') * 100 + (status[10] - '0') * 10 + (status[11] - '0'));

    // The header lines up to the empty line.
    std::string_view headers = text.substr(lineEnd + 2);
    const std::size_t headersEnd = headers.find("\r\n\r\n");
    headers = headersEnd == std::string_view::npos ? std::string_view{} : headers.substr(0, headersEnd + 2);
    struct Field {
        ZelInt32 scheme;
        std::string_view challenge;
    };
    Field basic{0, {}}, ntlm{0, {}}, negotiate{0, {}};
    bool ntlmOffered = false, credentialsMissing = false, anyField = false;
    for (std::size_t at = 0; at < headers.size();) {
        const std::size_t end = headers.find("\r\n", at);
        const std::string_view line = headers.substr(at, end - at);
        at = end + 2;
        std::string_view value;
        if (HeaderValue(line, "Content-Length", &value)) {
            ZelUint64 v = 0;
            if (value.empty()) return ZEL_CSWEBPROXY_STATUS_MalformedResponse;
            for (char c : value) {
                if (c == ' ' || c == '\t') break;
                if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return ZEL_CSWEBPROXY_STATUS_MalformedResponse;
                v = v * 10 + static_cast<ZelUint64>(c - '0');
            }
            parsed->contentLength = v;
            continue;
        }
        if (parsed->status != 407 || !HeaderValue(line, "Proxy-Authenticate", &value)) continue;
        anyField = true;
        if (value.empty()) {
            ZEL_LOG_WARNING(CAT, kFile, "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have any data.");
            return ZEL_CSWEBPROXY_STATUS_MalformedResponse;
        }
        std::string_view rest;
        Field found{0, {}};
        if (TokenIs(value, "basic", &rest)) {
            if (choice->basicEnabled && choice->authInfoPresent) found = Field{ZEL_CSWEBPROXY_SCHEME_Basic, {}};
            else credentialsMissing = true;
        } else if (TokenIs(value, "ntlm", &rest)) {
            ntlmOffered = true;
            if (choice->ntlmEnabled && choice->authInfoPresent) found = Field{ZEL_CSWEBPROXY_SCHEME_Ntlm, rest};
            else if (ZelCsWebProxyNtlmIsSupported()) credentialsMissing = true;
        } else if (choice->negotiateEnabled && TokenIs(value, "negotiate", &rest)) {
            found = Field{ZEL_CSWEBPROXY_SCHEME_Negotiate, rest};
        }
        if (found.scheme == 0) {
            ZEL_LOG_INFO(CAT, kFile, "WebProxyTransportParseConnectResponse: Skipping unsupported authentication scheme: %.*s",
                         static_cast<int>(line.size()), line.data());
            continue;
        }
        if (found.scheme == ZEL_CSWEBPROXY_SCHEME_Basic && basic.scheme == 0) basic = found;
        if (found.scheme == ZEL_CSWEBPROXY_SCHEME_Ntlm && ntlm.scheme == 0) ntlm = found;
        if (found.scheme == ZEL_CSWEBPROXY_SCHEME_Negotiate && negotiate.scheme == 0) negotiate = found;
    }
    if (parsed->status == 200) {
        if (ZelStringConstructDefault(&parsed->challenge, allocator) == nullptr) return ZEL_CSWEBPROXY_STATUS_BuildFailed;
        return 0;
    }
    if (parsed->status != 407) {
        ZEL_LOG_WARNING(CAT, kFile, "WebProxyTransportParseConnectResponse: Unexpected response: %.*s", static_cast<int>(status.size()),
                        status.data());
        return parsed->status == 401 ? ZEL_CSWEBPROXY_STATUS_CredentialsRefused : ZEL_CSWEBPROXY_STATUS_UnexpectedStatus;
    }
    // The strongest scheme offered, whatever the proxy's order: Basic gives the proxy (and over
    // a plain connection anyone on the way) the password itself. Over a plain connection a proxy
    // that offered NTLM never gets the password in the clear, even when NTLM is not ours to use.
    Field chosen = negotiate.scheme != 0 ? negotiate : ntlm.scheme != 0 ? ntlm : basic;
    if (!choice->secure && ntlmOffered && chosen.scheme == ZEL_CSWEBPROXY_SCHEME_Basic) chosen = Field{0, {}};
    if (chosen.scheme == ZEL_CSWEBPROXY_SCHEME_Basic && choice->strongerOffered) {
        // Someone on the way to the proxy, or the proxy itself, answers with Basic alone where
        // the proxy asked for NTLM or Negotiate before, to have the password sent: the connect
        // ends without it.
        ZEL_LOG_ERROR(CAT, kFile,
                      "WebProxyTransportParseConnectResponse: The proxy asked for NTLM or Negotiate before and now offers only Basic; "
                      "refusing to send the credentials.");
        return ZEL_CSWEBPROXY_STATUS_SchemeDowngrade;
    }
    if (chosen.scheme == ZEL_CSWEBPROXY_SCHEME_Basic && choice->basicRefused && !choice->secure) {
        ZEL_LOG_ERROR(CAT, kFile,
                      "WebProxyTransportParseConnectResponse: The proxy offers only Basic authentication, which would send the credentials "
                      "in the clear; refused by the application's setting.");
        return ZEL_CSWEBPROXY_STATUS_BasicRefused;
    }
    if (chosen.scheme == 0) {
        if (credentialsMissing) {
            ZEL_LOG_WARNING(CAT, kFile, "WebProxyTransportParseConnectResponse: Could not connect. authorization info required.");
            return ZEL_CSWEBPROXY_STATUS_CredentialsNeeded;
        }
        (void)anyField;
        ZEL_LOG_WARNING(CAT, kFile, "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not found in 407 response.");
        return ZEL_CSWEBPROXY_STATUS_NoScheme;
    }
    if (ZelStringConstructDefault(&parsed->challenge, allocator) == nullptr) return ZEL_CSWEBPROXY_STATUS_BuildFailed;
    parsed->scheme = chosen.scheme;
    if (!chosen.challenge.empty()) {
        std::string_view token = chosen.challenge;
        const std::size_t blank = token.find_first_of(" \t");
        if (blank != std::string_view::npos) token = token.substr(0, blank);
        ZelString copy;
        if (ZelStringConstructCStrLen(&copy, token.data(), static_cast<ZelUint>(token.size()), allocator) == nullptr) {
            ZelStringDestruct(&parsed->challenge);
            return ZEL_CSWEBPROXY_STATUS_BuildFailed;
        }
        const ZelSizeT room = ZEL_BASE64_DECODED_SIZE(token.size()) + 3;
        ZelSizeT decoded = 0;
        bool ok = ZelStringReserve(&parsed->challenge, static_cast<ZelUint>(room));
        if (!ok) ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportParseConnectResponse: StringReserve failed for challengeInfo.");
        if (ok && !(ok = ZelBase64Decode(ZelStringCStr(&copy), parsed->challenge.buf, &decoded) && decoded <= room))
            ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportParseConnectResponse: Base64Decode failed for challengeInfo.");
        ZelStringDestruct(&copy);
        if (!ok) {
            const bool memory = parsed->challenge.capacity < room;
            ZelStringDestruct(&parsed->challenge);
            return memory ? ZEL_CSWEBPROXY_STATUS_BuildFailed : ZEL_CSWEBPROXY_STATUS_MalformedResponse;
        }
        ZelStringAddLength(&parsed->challenge, static_cast<ZelUint>(decoded));
    }
    return 0;
}

} // extern "C"
