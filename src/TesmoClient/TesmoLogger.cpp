// The endpoint's log sinks and the debug log server's answer.
#include "TesmoClient/Internal/TesmoLoggerInternal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "Transport/ZelIpAddress.h"
#include "Transport/ZelSocketAddress.h"
#include "Transport/ZelTransportAddress.h"
#include "Web/ZelJson.h"

namespace {

// First filter of a sink, set in Start: a record below warning does not pass until
// TesmoLoggerSetFilter or TesmoLoggerSetLevelAndCategory changes it.
constexpr const char *kStartFilter = "warning";

ZelAllocator *OrDefault(ZelAllocator *a) { return a != nullptr ? a : ZelMallocAllocatorGetDefault(); }

// Starts a sink's listener with the first filter and adds it to the log; false, with the
// listener not added, when either fails.
bool Start(TesmoLogger *logger, ZelLogListener *listener, ZelAllocator *allocator)
{
    // Both fields are kept for later calls: the filter setters and destructors go through
    // logger->listener, and TesmoFileLoggerCompress and TesmoDebugLoggerDestruct use
    // logger->allocator. The filter is set before the listener is added, so that no record reaches
    // the sink under another filter.
    logger->allocator = allocator;
    logger->listener = listener;
    return ZelLogListenerSetLevelsAndCategories(listener, kStartFilter, false) && ZelLogAddListener(listener);
}

// Indexed by the numeric level of a cached record, so the order must stay that of the level
// enumeration: entry 2 is ZEL_LOGLEVEL_WARNING. These texts are what a client of the debug server
// reads in "level".
constexpr const char *kLevelNames[] = {
    "ZEL_LOGLEVEL_FATAL", "ZEL_LOGLEVEL_ERROR", "ZEL_LOGLEVEL_WARNING", "ZEL_LOGLEVEL_INFO",    "ZEL_LOGLEVEL_DEBUG",
    "ZEL_LOGLEVEL_SENT",  "ZEL_LOGLEVEL_RECEIVED", "ZEL_LOGLEVEL_ENTER", "ZEL_LOGLEVEL_LEAVE", "ZEL_LOGLEVEL_INVALID",
};

// A JSONP function name: a script identifier, possibly dotted, of at most 64 characters, so
// that nothing of the request can run as script beside the call.
bool ValidCallback(const char *name)
{
    const auto first = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; };
    // Digits and dots are allowed from the second character on: "app.onRecords" passes, while
    // "1abc" fails on its first character and "a;b" on its second.
    const auto next = [&](char c) { return first(c) || (c >= '0' && c <= '9') || c == '.'; };
    const std::size_t n = std::strlen(name);
    if (n == 0 || n > 64 || !first(name[0])) return false;
    for (std::size_t i = 1; i < n; ++i)
        if (!next(name[i])) return false;
    return true;
}

// Decimal digits only; anything else counts as 0.
ZelUint64 Decimal(const char *text)
{
    // Built digit by digit: "12" gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12. A sign, a space or a
    // letter anywhere gives 0 for the whole text, not the digits read so far.
    ZelUint64 value = 0;
    if (text == nullptr || *text == '\0') return 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + ZelUint64(*p - '0');
    }
    return value;
}

const char *Text(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : ""; }

// Builds one record as a JSON object and appends it to `records`. The additions are chained with
// &&, so the first failure stops the rest and the result is false; TesmoDebugLoggerAnswer_ then
// turns the whole answer into a 500.
bool AddRecord(ZelJson *records, const ZelCachedLogRecord *r, ZelAllocator *allocator)
{
    ZelJson o;
    if (ZelJsonConstructObject(&o, allocator) == nullptr) return false;
    const ZelUint level = ZelCachedLogRecordGetLevel(r);
    ZelThreadId thread = ZelCachedLogRecordGetThreadId(r);
    // A level beyond kLevelNames leaves the "level" member out instead of reading past the table;
    // a text that is null is sent as "" through Text, so those members are present either way.
    bool ok = ZelJsonObjectAddUint64(&o, "index", ZelCachedLogRecordGetIndex(r)) &&
              ZelJsonObjectAddUint64(&o, "category", ZelUint64(ZelCachedLogRecordGetCategory(r))) &&
              ZelJsonObjectAddString(&o, "categoryName", Text(ZelCachedLogRecordGetCategoryName(r))) &&
              ZelJsonObjectAddUint64(&o, "eventTime", ZelUint64(ZelCachedLogRecordGetEventTime(r))) &&
              ZelJsonObjectAddString(&o, "file", Text(ZelCachedLogRecordGetFile(r))) &&
              ZelJsonObjectAddString(&o, "functionName", Text(ZelCachedLogRecordGetFunctionName(r))) &&
              (level >= std::size(kLevelNames) || ZelJsonObjectAddString(&o, "level", kLevelNames[level])) &&
              ZelJsonObjectAddInt64(&o, "line", ZelInt64(ZelCachedLogRecordGetLine(r))) &&
              ZelJsonObjectAddString(&o, "message", Text(ZelCachedLogRecordGetMessage(r))) &&
              ZelJsonObjectAddString(&o, "threadName", Text(ZelCachedLogRecordGetThreadName(r))) &&
              ZelJsonObjectAddUint64(&o, "threadId", ZelUint64(thread)) && ZelJsonArrayAppend(records, &o);
    // Runs on success and on failure alike, as the object was constructed in both cases.
    ZelJsonDestruct(&o);
    return ok;
}

// The handler given to ZelHttpServerConstruct. `data` is the TesmoDebugLogger passed there, so
// that object must stay at its address for as long as the server runs.
void Answer(ZelHttpServer *, const ZelHttpRequest *request, ZelHttpResponse *response, void *data)
{
    TesmoDebugLoggerAnswer_(static_cast<TesmoDebugLogger *>(data), request, response);
}

// The sizes are compared first because strncasecmp takes a single length and a view need not end
// in a NUL: without that check a prefix would count as equal.
bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0; }

// An authority "host[:port]" (an IPv6 literal in brackets) that names this server: "localhost"
// or the address it listens on (any address literal when it listens on all of them), and its
// port (no port: 80). A name other than "localhost" never passes, whatever it resolves to, so
// that a page whose name a foreign DNS turns to this machine reads nothing.
bool NamesServer(const TesmoDebugLogger *d, std::string_view authority)
{
    std::string_view host = authority, port;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        port = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!port.empty() && port.front() != ':') return false;
    } else {
        // An IPv6 literal without brackets does not get through: "::1" splits at its first colon
        // into an empty host and "::1", and the colon left in the port fails the digit check
        // below.
        const std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon);
            host = host.substr(0, colon);
        }
    }
    if (!port.empty()) port.remove_prefix(1);
    // Five digits give at most 99999, so portValue cannot overflow in the loop below.
    if (port.size() > 5) return false;
    // The default of 80 stands only when no digits follow; otherwise counting starts at 0.
    ZelUint portValue = port.empty() ? 80 : 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        portValue = portValue * 10 + ZelUint(c - '0');
    }
    // After the colon is cut off, "host" and "host:" both have an empty port. The last character
    // tells them apart, and the second is refused instead of being read as port 80.
    if (port.empty() && !authority.empty() && authority.back() == ':') return false;
    // Port 0 asked the system for one: the port is then not known here and not compared.
    if (d->port != 0 && portValue != d->port) return false;
    if (EqualNoCase(host, "localhost")) return true;
    // 63 characters and the terminating NUL fill `text`. The copy is needed because the address
    // parser takes a C string and the view may be followed by the port or a bracket.
    if (host.empty() || host.size() > 63) return false;
    char text[64];
    std::memcpy(text, host.data(), host.size());
    text[host.size()] = '\0';
    ZelIpAddress ip;
    // The host must parse as an address literal, which is what keeps out every name but
    // "localhost". The addresses are then compared in parsed form, not as text.
    if (ZelIpAddressConstructFromString(&ip, text) == nullptr) return false;
    return ZelIpAddressIsUnspecified(&d->address) || ZelIpAddressEqual(&ip, &d->address);
}

// A browser sends Origin with a script's cross-site and non-GET requests: a page of this server
// itself ("http://" and a Host that names it) may read, any other origin, "null" included, not.
bool OriginAllowed(const TesmoDebugLogger *d, const char *origin)
{
    // No Origin header is accepted, as with a plain curl call or a page opened directly; the Host
    // check in TesmoDebugLoggerAnswer_ still applies to such a request.
    if (origin == nullptr) return true;
    constexpr std::string_view kScheme = "http://";
    const std::string_view o(origin);
    return o.size() > kScheme.size() && EqualNoCase(o.substr(0, kScheme.size()), kScheme) &&
           NamesServer(d, o.substr(kScheme.size()));
}

// The same answer whatever the position of a first difference.
bool SameToken(const char *given, const char *token)
{
    if (given == nullptr) return false;
    const std::size_t n = std::strlen(token);
    if (std::strlen(given) != n) return false;
    unsigned char diff = 0;
    // Differing bits are gathered over the whole length with no early exit. A single unequal
    // character leaves a bit in `diff` that later equal ones do not clear.
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

void Plain(ZelHttpResponse *response, ZelUint32 status, const char *text, ZelAllocator *allocator)
{
    // The status is set before the body is built, so that a failed allocation still leaves the
    // response with the right code, only without text.
    ZelHttpResponseSetStatusCode(response, status);
    ZelString body;
    if (ZelStringConstructCStr(&body, text, allocator) == nullptr) return;
    ZelHttpResponseSetContent(response, "text/plain", &body);
    ZelStringDestruct(&body);
}

} // namespace

// Fills the application's view of a log record without copying text: the pointers are those of
// `record` and of the category registry, which is why the result is used inside the listener's
// callback only.
TesmoLogRecord *TesmoLogRecordConstruct(TesmoLogRecord *r, const ZelLogRecord *record)
{
    // The cast relies on both enumerations counting alike from FATAL to LEAVE: a warning is 2 in
    // each. A value above LEAVE becomes TESMO_LOGLEVEL_INVALID.
    r->level = record->level <= ZEL_LOGLEVEL_LEAVE ? TesmoLogLevel(record->level) : TESMO_LOGLEVEL_INVALID;
    r->category = record->category;
    r->categoryName = ZelLogCategoryGetName(record->category);
    r->file = record->file;
    r->line = record->line;
    r->functionName = record->function;
    r->message = record->message;
    r->threadName = record->threadName;
    r->threadId = record->threadId;
    r->eventTime = record->time;
    return r;
}

// Nothing to release, as TesmoLogRecordConstruct stores values and borrowed pointers only.
void TesmoLogRecordDestruct(TesmoLogRecord *) {}

ZelBool TesmoLoggerSetFilter(TesmoLogger *logger, const char *filter)
{
    return ZelLogListenerSetLevelsAndCategories(logger->listener, filter, false);
}

// Switches one level of one category, both given by name, where TesmoLoggerSetFilter takes a whole
// filter text. The names are resolved on each call, so a category has to be registered before it
// can be found.
ZelBool TesmoLoggerSetLevelAndCategory(TesmoLogger *logger, const char *levelName, const char *categoryName, ZelBool on)
{
    return ZelLogListenerSetLevelCategory(logger->listener, ZelLogLevelFromString(levelName), ZelLogCategoryFind(categoryName), on);
}

TesmoConsoleLogger *TesmoConsoleLoggerConstruct(TesmoConsoleLogger *c, ZelAllocator *allocator)
{
    allocator = OrDefault(allocator);
    if (ZelAndroidLogListenerConstruct(&c->console, allocator) == nullptr) return nullptr;
    // Only the presence of these variables counts, so an empty value or "0" works like "1". They
    // are read once, here: a later change of the environment does not reach an existing sink.
    if (std::getenv("ZEL_LOG_COLUMNS") != nullptr) ZelAndroidLogListenerSetColumns(&c->console, true);
    if (std::getenv("ZEL_LOG_COLORING") != nullptr)
        ZelAndroidLogListenerSetPlain(&c->console, true);
    else if (std::getenv("ZEL_LOG_ANSICOLORING") != nullptr)
        ZelAndroidLogListenerSetColour(&c->console, true);
    // A failed Start has not added the listener to the log, so destructing it is enough here, with
    // no removal.
    if (!Start(&c->logger, ZelAndroidLogListenerGetListener(&c->console), allocator)) {
        ZelAndroidLogListenerDestruct(&c->console);
        return nullptr;
    }
    return c;
}

void TesmoConsoleLoggerDestruct(TesmoConsoleLogger *c)
{
    // Removed before it is destructed, as the process-wide log would otherwise still hold a
    // listener that is gone. The other sinks' destructors keep the same order.
    ZelLogRemoveListener(c->logger.listener);
    ZelAndroidLogListenerDestruct(&c->console);
}

TesmoLogger *TesmoConsoleLoggerGetLogger(TesmoConsoleLogger *c) { return &c->logger; }

TesmoLogEventLogger *TesmoLogEventLoggerConstruct(TesmoLogEventLogger *l, TesmoLogEventCallback callback, void *data,
                                                  ZelAllocator *allocator)
{
    allocator = OrDefault(allocator);
    // Set before Start adds the listener, because any thread may log, and so run the lambda below,
    // from that moment on.
    l->callback = callback;
    l->data = data;
    ZelLogListenerConstruct(
        &l->listener,
        [](ZelLogListener *listener, const ZelLogRecord *record) {
            // The listener carries `l` as its data, which leads back to the sink. A null callback
            // is allowed: its records are dropped.
            auto *self = static_cast<TesmoLogEventLogger *>(listener->data);
            TesmoLogRecord r;
            TesmoLogRecordConstruct(&r, record);
            if (self->callback != nullptr) self->callback(self->data, &r);
            TesmoLogRecordDestruct(&r);
        },
        l, allocator);
    if (!Start(&l->logger, &l->listener, allocator)) {
        ZelLogListenerDestruct(&l->listener);
        return nullptr;
    }
    return l;
}

void TesmoLogEventLoggerDestruct(TesmoLogEventLogger *l)
{
    ZelLogRemoveListener(&l->listener);
    ZelLogListenerDestruct(&l->listener);
}

TesmoLogger *TesmoLogEventLoggerGetLogger(TesmoLogEventLogger *l) { return &l->logger; }

TesmoFileLogger *TesmoFileLoggerConstruct(TesmoFileLogger *f, const char *path, ZelAllocator *allocator)
{
    allocator = OrDefault(allocator);
    // The limits are 20,000,000 bytes, 86,400,000,000,000 ns / 1,000,000,000 = 86,400 s = 24
    // hours, and five files. The path is tested first, so that a null one does not reach the file
    // listener.
    if (path == nullptr ||
        ZelFileLogListenerConstruct(&f->file, path, 20000000, ZelTime(86400000000000LL), 5, allocator) == nullptr)
        return nullptr;
    if (!Start(&f->logger, ZelFileLogListenerGetListener(&f->file), allocator)) {
        ZelFileLogListenerDestruct(&f->file);
        return nullptr;
    }
    return f;
}

void TesmoFileLoggerDestruct(TesmoFileLogger *f)
{
    ZelLogRemoveListener(f->logger.listener);
    ZelFileLogListenerDestruct(&f->file);
}

TesmoLogger *TesmoFileLoggerGetLogger(TesmoFileLogger *f) { return &f->logger; }

namespace {

// Deflates everything read from `in` into the stream, writing what comes out to `out`; false
// on a read, deflate or write error.
bool DeflateFile(z_stream *z, int in, int out, bool last)
{
    unsigned char input[16384], output[16384];
    for (;;) {
        // With a negative `in` nothing is read and `got` stays 0, which looks like the end of a
        // file. TesmoFileLoggerCompress uses that for its last call, with `last` true, to finish
        // the stream without more input.
        ssize_t got = 0;
        if (in >= 0) {
            do got = ::read(in, input, sizeof input);
            while (got < 0 && errno == EINTR);
            if (got < 0) return false;
        }
        const int flush = got == 0 ? (last ? Z_FINISH : Z_NO_FLUSH) : Z_NO_FLUSH;
        // The end of a file that is not the last leaves the stream open. Text deflate still holds
        // comes out with a later call, so several files become one stream.
        if (got == 0 && flush == Z_NO_FLUSH) return true;
        z->next_in = input;
        z->avail_in = static_cast<uInt>(got);
        int status;
        do {
            z->next_out = output;
            z->avail_out = sizeof output;
            status = deflate(z, flush);
            // Only Z_STREAM_ERROR is fatal. When the output before was filled exactly and nothing
            // is left, the next call reports Z_BUF_ERROR, writes 0 bytes and ends the loop through
            // avail_out.
            if (status == Z_STREAM_ERROR) return false;
            const std::size_t n = sizeof output - z->avail_out;
            // write may take fewer bytes than asked, so the loop goes on from `done` until the
            // whole output buffer is out.
            for (std::size_t done = 0; done < n;) {
                const ssize_t put = ::write(out, output + done, n - done);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return false;
                done += std::size_t(put);
            }
        } while (z->avail_out == 0);
        if (flush == Z_FINISH) return status == Z_STREAM_END;
    }
}

} // namespace

ZelBool TesmoFileLoggerCompress(TesmoFileLogger *f, const char *name)
{
    if (name == nullptr || *name == '\0') return false;
    ZelVector_ZelString names;
    ZelVector_ZelStringConstruct(&names, f->logger.allocator);
    ZelFileLogListenerGetFileNames(&f->file, &names);
    // The current name first, then the numbered ones from the newest: the archive holds the text
    // in the order it was written, the oldest file first.
    std::vector<std::string> files;
    // Walked backwards: client.log, client-0.log, client-1.log become client-1.log, client-0.log,
    // client.log. The current file is therefore files.back(), which the code below relies on.
    for (const ZelString *n = names.end; n != names.begin;) {
        --n;
        files.emplace_back(ZelStringCStr(n), ZelStringLength(n));
    }
    ZelVector_ZelStringDestruct(&names);
    if (files.empty()) return false;
    // A relative name is placed beside the log files.
    const std::string &current = files.back();
    std::string target = name;
    if (target.front() != '/') {
        // "logs.gz" beside "/data/client.log" becomes "/data/logs.gz". A log path without a slash
        // leaves the name as it is, relative to the working directory like the log itself.
        const std::size_t slash = current.rfind('/');
        if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
    }
    for (const std::string &file : files)
        if (file == target) return false; // never over a log file
    // Written under a temporary name beside the target and renamed over it once complete, so
    // that a failure leaves nothing and a reader never sees half an archive.
    std::string temporary = target + ".XXXXXX";
    // mkstemp needs the six X's at the end, replaces them in place and creates the file for its
    // owner alone. Being in the target's directory keeps the later rename within one file system.
    const int out = ::mkstemp(temporary.data());
    if (out < 0) return false;
    z_stream z{};
    // Window bits of 15, plus 16 to have zlib write a gzip header and trailer in place of its own.
    bool ok = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    // Kept apart from `ok`, which later steps change: deflateEnd must run exactly when the
    // initialisation succeeded.
    const bool deflating = ok;
    bool any = false;
    for (const std::string &file : files) {
        if (!ok) break;
        // O_NOFOLLOW makes the open fail when the log's name is a symbolic link. That is an error
        // other than ENOENT, so the whole archive is given up.
        const int in = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) {
            ok = errno == ENOENT; // a numbered file not made yet
            continue;
        }
        struct stat st;
        // The type is checked on the open descriptor, so it is that of the very file being read,
        // even if the name is replaced meanwhile.
        ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && DeflateFile(&z, in, out, false);
        any = true;
        ::close(in);
    }
    // `any` refuses an archive when none of the files could be found; otherwise this call writes
    // the end of the gzip stream.
    ok = ok && any && DeflateFile(&z, -1, out, true);
    if (deflating) deflateEnd(&z);
    // The calls stand left of && so that they run after a failure too: the descriptor must be
    // closed in any case. The sync comes before the rename, so that the target name is not given
    // to text still unwritten.
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

TesmoDebugLogger *TesmoDebugLoggerConstruct(TesmoDebugLogger *d, const ZelSharedPtr *transportSet, const char *address,
                                            ZelUint16 port, ZelAllocator *allocator)
{
    allocator = OrDefault(allocator);
    if (transportSet == nullptr || ZelSharedPtrIsEmpty(transportSet)) return nullptr;
    ZelIpAddress ip;
    if (ZelIpAddressConstructFromString(&ip, address != nullptr ? address : "127.0.0.1") == nullptr) return nullptr;
    unsigned char random[TESMO_DEBUG_LOGGER_TOKEN_LENGTH / 2];
    if (!ZelRandomGetBytes(random, sizeof random)) return nullptr;
    // Each random byte gives two hexadecimal digits: 167 has 167 >> 4 = 10, "a", and 167 & 15 = 7,
    // "7". Half the token's length in bytes thus fills it, leaving the last place for the NUL.
    for (std::size_t i = 0; i < sizeof random; ++i) {
        d->token[2 * i] = "0123456789abcdef"[random[i] >> 4];
        d->token[2 * i + 1] = "0123456789abcdef"[random[i] & 15];
    }
    d->token[TESMO_DEBUG_LOGGER_TOKEN_LENGTH] = '\0';
    // What NamesServer compares a request with. The port is stored as given, so 0 stays 0
    // whichever port the system picks.
    d->address = ip;
    d->port = port;
    d->server = static_cast<ZelHttpServer *>(ZelAllocatorAllocate(allocator, sizeof(ZelHttpServer)));
    if (d->server == nullptr) return nullptr;
    ZelTransport *tcp = TesmoTransportGetTcpTransport(transportSet);
    ZelTransportAddress local;
    bool up = false;
    if (TesmoTransportBuildTransportAddressFromIpAddress(transportSet, &local, &ip, port, false, nullptr, false) != nullptr) {
        up = ZelHttpServerConstruct(d->server, tcp, &local, Answer, d, allocator) != nullptr;
        // The address is needed for the construction alone and is released whether or not the
        // server came up.
        ZelTransportAddressDestruct(&local);
    }
    if (up && ZelCachedLogListenerConstruct(&d->cache, 1000, allocator) != nullptr) {
        if (Start(&d->logger, ZelCachedLogListenerGetListener(&d->cache), allocator)) return d;
        ZelCachedLogListenerDestruct(&d->cache);
    }
    // Reached after any failure from the allocation's success on: what was made is undone and the
    // memory goes back to the allocator it came from.
    if (up) ZelHttpServerDestruct(d->server);
    ZelAllocatorDeallocate(allocator, d->server, sizeof(ZelHttpServer));
    d->server = nullptr;
    return nullptr;
}

void TesmoDebugLoggerDestruct(TesmoDebugLogger *d)
{
    // The server first, so that no request reads the cache while it goes.
    ZelHttpServerDestruct(d->server);
    // Start stored the allocator that provided this memory, and the same size has to be given
    // back.
    ZelAllocatorDeallocate(d->logger.allocator, d->server, sizeof(ZelHttpServer));
    ZelLogRemoveListener(d->logger.listener);
    ZelCachedLogListenerDestruct(&d->cache);
}

TesmoLogger *TesmoDebugLoggerGetLogger(TesmoDebugLogger *d) { return &d->logger; }

const char *TesmoDebugLoggerGetToken(const TesmoDebugLogger *d) { return d->token; }

void TesmoDebugLoggerAnswer_(TesmoDebugLogger *d, const ZelHttpRequest *request, ZelHttpResponse *response)
{
    ZelCachedLogListener *cache = &d->cache;
    ZelAllocator *allocator = cache->allocator;
    const char *host = ZelHttpRequestGetHeader(request, "Host");
    // Checked before anything else, so that a foreign page learns nothing, not even which paths
    // exist: it gets 403 where a local request would get 404.
    if (host == nullptr || !NamesServer(d, host) || !OriginAllowed(d, ZelHttpRequestGetHeader(request, "Origin")))
        return Plain(response, 403, "Forbidden", allocator);
    const ZelUri *uri = &request->uri;
    const ZelString *first = ZelUriGetNumPathSegments(uri) > 0 ? ZelUriGetPathSegment(uri, 0) : nullptr;
    // Only the first path segment is compared, without regard to case.
    if (first == nullptr || strcasecmp(ZelStringCStr(first), "logRecords") != 0) return Plain(response, 404, "Not Found", allocator);
    const char *callback = ZelUriGetQueryParamCStr(uri, "callback");
    // Tested before the token, so a malformed name gives 400 with or without one. A request
    // without a callback needs no token and gets plain JSON.
    if (callback != nullptr && !ValidCallback(callback)) return Plain(response, 400, "Bad Request", allocator);
    // A script tag of any page may load a JSONP answer: only a URL with the token, which the
    // application alone was given, gets one.
    if (callback != nullptr && !SameToken(ZelUriGetQueryParamCStr(uri, "token"), d->token))
        return Plain(response, 403, "Forbidden", allocator);
    const char *indexText = ZelUriGetQueryParamCStr(uri, "index");
    const char *maxText = ZelUriGetQueryParamCStr(uri, "maxRecords");
    const char *body = ZelUriGetQueryParamCStr(uri, "bodyFilter");
    const char *notInBody = ZelUriGetQueryParamCStr(uri, "notInBodyFilter");
    const char *levelCategory = ZelUriGetQueryParamCStr(uri, "levelCategoryFilter");
    const ZelUint64 index = Decimal(indexText);
    // A missing maxRecords means the largest 64-bit value, in effect no limit, whereas
    // "maxRecords=y" counts as 0 and asks for no records.
    const ZelUint64 maxRecords = maxText != nullptr ? Decimal(maxText) : ~ZelUint64(0);

    ZelVector_ZelCachedLogRecord records;
    ZelVector_ZelCachedLogRecordConstruct(&records, allocator);
    // nextIndex goes back to the client, which passes it as `index` in its next request to go on
    // where this answer ended.
    const ZelUint64 nextIndex = ZelCachedLogListenerGetRecords(cache, index, maxRecords, body, notInBody, levelCategory, &records);
    ZelJson answer, list;
    ZelString text, wrapped;
    ZelStringConstructDefault(&text, allocator);
    ZelStringConstructDefault(&wrapped, allocator);
    // The two flags remember what was constructed, so that the end of the function destructs just
    // that. The list is tried only once the object exists.
    const bool answerMade = ZelJsonConstructObject(&answer, allocator) != nullptr;
    const bool listMade = answerMade && ZelJsonConstructArray(&list, allocator) != nullptr;
    // Filters are echoed only when the request had them, and maxRecords as the text received, not
    // as the number used.
    bool ok = listMade && ZelJsonObjectAddUint64(&answer, "index", index) && ZelJsonObjectAddUint64(&answer, "nextIndex", nextIndex) &&
         (body == nullptr || ZelJsonObjectAddString(&answer, "bodyFilter", body)) &&
         (maxText == nullptr || ZelJsonObjectAddString(&answer, "maxRecords", maxText)) &&
         (notInBody == nullptr || ZelJsonObjectAddString(&answer, "notInBodyFilter", notInBody)) &&
         (levelCategory == nullptr || ZelJsonObjectAddString(&answer, "levelCategoryFilter", levelCategory));
    for (ZelSizeT k = 0; ok && k < ZelVector_ZelCachedLogRecordSize(&records); ++k)
        ok = AddRecord(&list, ZelVector_ZelCachedLogRecordAt(&records, k), allocator);
    ok = ok && ZelJsonObjectAddMember(&answer, "records", &list) && ZelJsonSerialize(&answer, &text);
    // The whole JSON text becomes the one argument of a call: callback "f" gives "f({...})".
    if (ok && callback != nullptr)
        ok = ZelStringAppendFormatted(&wrapped, "%s(%s)", callback, ZelStringCStr(&text)) != nullptr;
    if (ok) {
        ZelHttpResponseSetStatusCode(response, 200);
        ok = ZelHttpResponseSetContent(response, callback != nullptr ? "text/javascript" : "application/json",
                                       callback != nullptr ? &wrapped : &text) &&
             ZelHttpResponseAddHeader(response, "Cache-Control", "no-cache");
    }
    // Any failure above ends here, also one after the status was set to 200, which Plain then
    // replaces with 500.
    if (!ok) Plain(response, 500, "Internal Server Error", allocator);
    ZelStringDestruct(&wrapped);
    ZelStringDestruct(&text);
    if (listMade) ZelJsonDestruct(&list);
    if (answerMade) ZelJsonDestruct(&answer);
    ZelVector_ZelCachedLogRecordDestruct(&records);
}

// ---- The application's reading of a log record --------------------------------------------

namespace {
// Lets an application print what the accessors return without a null test: a record may lack a
// text, such as the name of its category.
const char *OrEmpty(const char *text) { return text != nullptr ? text : ""; }
} // namespace

TesmoLogLevel TesmoLogRecordGetLevel(const TesmoLogRecord *r) { return r != nullptr ? r->level : TESMO_LOGLEVEL_INVALID; }
ZelInt TesmoLogRecordGetCategory(const TesmoLogRecord *r) { return r != nullptr ? r->category : -1; }
const char *TesmoLogRecordGetCategoryName(const TesmoLogRecord *r) { return r != nullptr ? OrEmpty(r->categoryName) : ""; }
const char *TesmoLogRecordGetFile(const TesmoLogRecord *r) { return r != nullptr ? OrEmpty(r->file) : ""; }
ZelUint TesmoLogRecordGetLine(const TesmoLogRecord *r) { return r != nullptr ? r->line : 0; }
const char *TesmoLogRecordGetFunctionName(const TesmoLogRecord *r) { return r != nullptr ? OrEmpty(r->functionName) : ""; }
const char *TesmoLogRecordGetMessage(const TesmoLogRecord *r) { return r != nullptr ? OrEmpty(r->message) : ""; }
const char *TesmoLogRecordGetThreadName(const TesmoLogRecord *r) { return r != nullptr ? OrEmpty(r->threadName) : ""; }
// A null record gives a value-initialised id.
ZelThreadId TesmoLogRecordGetThreadId(const TesmoLogRecord *r) { return r != nullptr ? r->threadId : ZelThreadId{}; }
ZelInt64 TesmoLogRecordGetEventTime(const TesmoLogRecord *r) { return r != nullptr ? r->eventTime : 0; }
