/*
 * Tests the log sinks from outside: each test constructs a sink, logs through the process-wide log
 * and reads back what came out, as HTTP answers fetched with curl, as files on disk, as callback
 * calls or as the console listener's settings. The fixture starts the client library once for the
 * suite and registers a log category, which the tests use to tell their records from those of
 * other threads. Scoped takes most sinks out of the log again, and Served and MemberNames read the
 * JSON answers. The tests log from the test's own thread, so a record has been handled when the
 * logging call returns.
 */
#include "TesmoClient/Internal/TesmoLoggerInternal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "Web/ZelJson.h"
#include "Os/ZelMemory.h"
#include "Xmpp/PlugIn/ZelXmppProtocolStream.h"
#include "common/ZelFreePort.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace {

// The suite's records go under a category of its own, and each sink is told to keep that category
// only: the library's threads (a socket engine that waits long on a loaded machine, for one) log
// WARNINGs of their own at any time, which would otherwise land among the records counted here.
ZelInt gCategory = -1;
// Part of the filter that OwnRecords builds as well as the registered name, so both follow a
// change made here.
constexpr char kCategory[] = "TesmoLoggerTest";

class TesmoLoggerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The library comes up first; the category's index is then written to gCategory, which is
        // -1 until then and is used by Warn in the tests.
        ASSERT_TRUE(TesmoEndpointInitialize());
        ASSERT_TRUE(ZelLogRegisterCategoryInto(&gCategory, kCategory, "the logger suite's own records"));
    }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
};

// The text goes through "%s", so that a percent sign in it is not taken for a format.
void Warn(const char *text) { ZEL_LOG_WARNING(gCategory, "TesmoClient/TesmoLogger_test", "%s", text); }

// A sink is a listener of the process-wide log: it is taken out when its test ends, also when an
// assertion ends the test early, so that no later test logs into it.
template <class Sink, void (*Destruct)(Sink *)>
class Scoped {
public:
    Scoped() = default;
    ~Scoped() { Reset(); }
    // A copy would destruct the same listener twice, and the log holds the address of the one
    // inside sink_, so a sink must not move either.
    Scoped(const Scoped &) = delete;
    Scoped &operator=(const Scoped &) = delete;
    Sink *get() { return &sink_; }
    // Records a construction's result: the sink is destructed at the end only when it was made.
    Sink *Made(Sink *made)
    {
        made_ = made != nullptr;
        return made;
    }
    void Reset()
    {
        // Clearing made_ makes a second Reset, or the destructor after one, do nothing. It also
        // allows the same object to be constructed again, as the file tests do for a further run.
        if (made_) Destruct(&sink_);
        made_ = false;
    }

private:
    Sink sink_{};
    // Stays false when a construction gives null, so a sink that cleaned up after itself is not
    // destructed again.
    bool made_ = false;
};
using ScopedDebugLogger = Scoped<TesmoDebugLogger, TesmoDebugLoggerDestruct>;
using ScopedFileLogger = Scoped<TesmoFileLogger, TesmoFileLoggerDestruct>;
using ScopedLogEventLogger = Scoped<TesmoLogEventLogger, TesmoLogEventLoggerDestruct>;

// Gives "warning@TesmoLoggerTest", the filter form of a level, an at sign and a category.
std::string OwnRecords() { return std::string("warning@") + kCategory; }

std::string Curl(const std::string &arguments)
{
    // The arguments are shell text, so callers put URLs in single quotes: an unquoted & would end
    // the command. -S with 2>&1 brings curl's error message into the returned text, where a failed
    // expectation shows it, and the time limit keeps a silent server from hanging the suite.
    return zeltest::RunProgram({"/bin/sh", "-c", "curl -s -S --max-time 10 " + arguments + " 2>&1"}).out;
}

// The member names of a JSON object, sorted (the JSON writer keeps no member order).
std::vector<std::string> MemberNames(const std::string &json)
{
    std::vector<std::string> names;
    // `depth` counts open objects and arrays, and `key` tells whether the next string is a name or
    // a value. In {"a":"b","c":[{"d":1}]} the names "a" and "c" are kept: "b" follows a colon, and
    // "d" stands at depth 3.
    int depth = 0;
    bool inString = false, key = true;
    std::string current;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\') {
                // The character after a backslash is taken as it is, so that an escaped quote does
                // not end the string.
                current += json[++i];
            } else if (c == '"') {
                inString = false;
                // Only the outermost object's names are collected. A string value at the same
                // depth, such as that of "maxRecords", is left out because `key` is false after
                // its colon.
                if (depth == 1 && key) names.push_back(current);
            } else {
                current += c;
            }
        } else if (c == '"') {
            inString = true;
            current.clear();
        } else if (c == '{' || c == '[') {
            ++depth;
            key = true;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ':') {
            key = false;
        } else if (c == ',') {
            key = true;
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Lets the expected names be written in a readable order and still compare equal with the sorted
// result of MemberNames.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Parses an answer and owns the resulting JSON. The accessors need `parsed` to be true, so the
// tests assert it before they read any member.
struct Served {
    ZelJson json;
    bool parsed;
    explicit Served(const std::string &text) : parsed(ZelJsonConstruct(&json, text.c_str(), ZelMallocAllocatorGetDefault()) != nullptr) {}
    ~Served()
    {
        // A text that did not parse left no JSON value to destruct.
        if (parsed) ZelJsonDestruct(&json);
    }
    double Number(const char *name) const { return ZelJsonGetNumber(ZelJsonObjectGetMember(&json, name)); }
    const ZelJson *Records() const { return ZelJsonObjectGetMember(&json, "records"); }
    // Needs an index below the number of records and a member that is a string; the tests assert
    // the array's size first.
    std::string RecordText(std::size_t i, const char *name) const
    {
        return ZelStringCStr(ZelJsonGetString(ZelJsonObjectGetMember(ZelJsonArrayAt(Records(), i), name)));
    }
};

TEST_F(TesmoLoggerTest, TheDebugServerAnswersCurlWithTheRecordsAsJsonOrJsonp)
{
    ZEL_REQUIRE_PEER(system("curl --version > /dev/null 2>&1") == 0, "curl on PATH (Debian package curl)");
    // A free port is picked beforehand because the URL has to name it and the server compares it
    // with the Host header.
    const int port = zeltest::FreeLoopbackTcpPort();
    ASSERT_GT(port, 0);
    ScopedDebugLogger debug;
    ASSERT_NE(debug.Made(TesmoDebugLoggerConstruct(debug.get(), TesmoTransportGetDefault(), nullptr, ZelUint16(port), nullptr)),
              nullptr);
    // Replaces the start filter, which would admit warnings of other categories and upset the
    // counts below.
    ASSERT_TRUE(TesmoLoggerSetFilter(TesmoDebugLoggerGetLogger(debug.get()), OwnRecords().c_str()));
    ZEL_LOG_INFO(gCategory, "TesmoClient/TesmoLogger_test", "below the first filter");
    // The records are numbered like their indexes in the cache, counted from 0, which is why
    // index=5 below begins with "record 5".
    for (int i = 0; i < 8; ++i) Warn(("record " + std::to_string(i)).c_str());
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // Everything kept, with its headers.
    const std::string all = Curl("-i '" + base + "/logRecords'");
    EXPECT_NE(all.find("HTTP/1.1 200"), std::string::npos) << all;
    EXPECT_NE(all.find("Content-Type: application/json"), std::string::npos) << all;
    EXPECT_NE(all.find("Cache-Control: no-cache"), std::string::npos) << all;
    const std::string body = Curl("'" + base + "/LOGRECORDS'"); // the path is matched without case
    Served served(body);
    ASSERT_TRUE(served.parsed) << body;
    // Without filters in the request none are echoed, so only these three members appear.
    EXPECT_EQ(MemberNames(body), Sorted({"index", "nextIndex", "records"}));
    ASSERT_EQ(ZelJsonArrayGetSize(served.Records()), 8u) << body;
    EXPECT_EQ(served.RecordText(0, "message"), "record 0");
    EXPECT_EQ(served.RecordText(0, "level"), "ZEL_LOGLEVEL_WARNING");
    EXPECT_EQ(served.RecordText(0, "categoryName"), kCategory);
    EXPECT_EQ(served.RecordText(0, "file"), "TesmoClient/TesmoLogger_test");
    const std::string first = body.substr(body.find("\"records\":[{"));
    // Cuts the first record out of the array, from its opening brace to the first closing one, and
    // puts braces round it again. This works because no value in the record contains a brace.
    EXPECT_EQ(MemberNames("{" + first.substr(first.find('{') + 1, first.find('}') - first.find('{') - 1) + "}"),
              Sorted({"index", "category", "categoryName", "eventTime", "file", "functionName", "level", "line", "message",
                      "threadName", "threadId"}));

    // A window of two from index 5, then what came after it.
    const std::string window = Curl("'" + base + "/logRecords?index=5&maxRecords=2&notInBodyFilter=record%207'");
    Served w(window);
    ASSERT_TRUE(w.parsed) << window;
    EXPECT_EQ(MemberNames(window), Sorted({"index", "nextIndex", "maxRecords", "notInBodyFilter", "records"}));
    // The filter comes back with a space, which shows that %20 was decoded before it was used and
    // echoed.
    EXPECT_STREQ(ZelStringCStr(ZelJsonGetString(ZelJsonObjectGetMember(&w.json, "notInBodyFilter"))), "record 7");
    // Index 5 with at most two records gives 5 and 6; "record 7" is shut out by the filter and by
    // the limit.
    ASSERT_EQ(ZelJsonArrayGetSize(w.Records()), 2u);
    EXPECT_EQ(w.RecordText(0, "message"), "record 5");
    EXPECT_EQ(w.RecordText(1, "message"), "record 6");
    Warn("record 8");
    // Goes on from the nextIndex of the window before. "record 7" and the new "record 8" must both
    // come, which proves that the window's end neither skips nor repeats a record.
    const std::string later = Curl("'" + base + "/logRecords?index=" + std::to_string(ZelUint64(w.Number("nextIndex"))) +
                                   "&bodyFilter=record'");
    Served l(later);
    ASSERT_TRUE(l.parsed) << later;
    ASSERT_EQ(ZelJsonArrayGetSize(l.Records()), 2u) << later;
    EXPECT_EQ(l.RecordText(0, "message"), "record 7");
    EXPECT_EQ(l.RecordText(1, "message"), "record 8");

    // JSONP with a plain function name and the server's token; anything else that could run as
    // script is refused.
    const std::string token = TesmoDebugLoggerGetToken(debug.get());
    ASSERT_EQ(token.size(), std::size_t(TESMO_DEBUG_LOGGER_TOKEN_LENGTH));
    // curl's -i puts the headers into the text, so that the content type and the start of the body
    // can be checked together.
    const std::string jsonp = Curl("-i '" + base + "/logRecords?callback=app.onRecords&maxRecords=1&token=" + token + "'");
    EXPECT_NE(jsonp.find("Content-Type: text/javascript"), std::string::npos) << jsonp;
    EXPECT_NE(jsonp.find("\r\n\r\napp.onRecords({"), std::string::npos) << jsonp;
    // "app.onRecords(" has 14 characters. The length takes off one more for the closing
    // parenthesis, which leaves the bare JSON between them.
    Served inner(jsonp.substr(jsonp.find("app.onRecords(") + 14, jsonp.size() - jsonp.find("app.onRecords(") - 15));
    EXPECT_TRUE(inner.parsed) << jsonp;
    EXPECT_EQ(jsonp.back(), ')');
    // A parenthesis, a leading digit, an encoded semicolon, an encoded space and encoded angle
    // brackets. None of these requests has a token, so the 400 also shows that the name is checked
    // before the token.
    for (const char *bad : {"alert(1)//", "1abc", "a%3Bb", "x%20y", "%3Cscript%3E"}) {
        const std::string refused = Curl("-o /dev/null -w '%{http_code}' '" + base + "/logRecords?callback=" + bad + "'");
        EXPECT_EQ(refused, "400") << bad;
    }
    // 65 characters are one too many; the next request has 64, the longest name accepted, and with
    // the token it gets its answer.
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' '" + base + "/logRecords?callback=" + std::string(65, 'a') + "'"), "400");
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' '" + base + "/logRecords?callback=" + std::string(64, 'a') + "&token=" + token + "'"),
              "200");
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' '" + base + "/other'"), "404");
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' '" + base + "/'"), "404");
    // Non-numeric windows count as 0.
    Served z(Curl("'" + base + "/logRecords?index=x&maxRecords=y'"));
    ASSERT_TRUE(z.parsed);
    // "x" and "y" both become 0, and a limit of 0 records gives an empty list, although records
    // are cached.
    EXPECT_EQ(ZelJsonArrayGetSize(z.Records()), 0u);
}

// A page that the device's browser opens can reach the loopback server too: as a script (JSONP
// needs no permission to be read across sites) or, by pointing its own name at 127.0.0.1, as
// same-site JSON. Only requests that name the server itself, from no origin or its own, are
// answered, and JSONP only with the token that the application was given.
TEST_F(TesmoLoggerTest, TheDebugServerRefusesForeignHostsAndOriginsAndJsonpWithoutItsToken)
{
    ZEL_REQUIRE_PEER(system("curl --version > /dev/null 2>&1") == 0, "curl on PATH (Debian package curl)");
    const int port = zeltest::FreeLoopbackTcpPort();
    ASSERT_GT(port, 0);
    ScopedDebugLogger debug;
    ASSERT_NE(debug.Made(TesmoDebugLoggerConstruct(debug.get(), TesmoTransportGetDefault(), nullptr, ZelUint16(port), nullptr)),
              nullptr);
    ASSERT_TRUE(TesmoLoggerSetFilter(TesmoDebugLoggerGetLogger(debug.get()), OwnRecords().c_str()));
    // The text looked for in the answers below: it must be in those with 200 and missing from
    // those with 403.
    Warn("a record a foreign page must not read");
    const std::string p = std::to_string(port), base = "http://127.0.0.1:" + p;
    const std::string token = TesmoDebugLoggerGetToken(debug.get());
    struct Case {
        std::string name, query, headers, code;
    } cases[] = {
        {"own address", "", "", "200"},
        {"localhost", "", "-H 'Host: localhost:" + p + "'", "200"},
        {"localhost in capitals", "", "-H 'Host: LocalHost:" + p + "'", "200"},
        {"own origin", "", "-H 'Origin: http://localhost:" + p + "'", "200"},
        {"own address as origin", "", "-H 'Origin: http://127.0.0.1:" + p + "'", "200"},
        {"JSONP with the token", "?callback=f&token=" + token, "", "200"},
        {"rebound name", "", "-H 'Host: attacker.example:" + p + "'", "403"},
        {"name ending in localhost", "", "-H 'Host: evil-localhost:" + p + "'", "403"},
        {"other loopback address", "", "-H 'Host: 127.0.0.2:" + p + "'", "403"},
        {"other port", "", "-H 'Host: 127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1) + "'", "403"},
        {"no port", "", "-H 'Host: 127.0.0.1'", "403"},
        {"port with a tail", "", "-H 'Host: 127.0.0.1:" + p + ".attacker.example'", "403"},
        {"no Host", "", "-H 'Host:'", "403"},
        {"foreign origin", "", "-H 'Origin: http://attacker.example'", "403"},
        {"opaque origin", "", "-H 'Origin: null'", "403"},
        {"own host over another scheme", "", "-H 'Origin: https://localhost:" + p + "'", "403"},
        {"JSONP without a token", "?callback=steal", "", "403"},
        {"JSONP with another token", "?callback=steal&token=" + std::string(token.size(), '0'), "", "403"},
        {"JSONP with a cut token", "?callback=steal&token=" + token.substr(1), "", "403"},
        {"the page's own request", "?callback=steal",
         "-H 'Host: attacker.example:" + p + "' -H 'Origin: http://attacker.example'", "403"},
    };
    for (const Case &c : cases) {
        const std::string answer = Curl("-i " + c.headers + " '" + base + "/logRecords" + c.query + "'");
        // "HTTP/1.1 200" is 12 characters long, so the comparison covers the version and the code
        // but not the reason phrase.
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.code) << c.name << "\n" << answer;
        // The code alone would not show that a refusal carries no record. The accepted cases, in
        // turn, prove that the record was there to be read.
        if (c.code == "403") EXPECT_EQ(answer.find("a record a foreign page"), std::string::npos) << c.name;
        else EXPECT_NE(answer.find("a record a foreign page"), std::string::npos) << c.name;
    }
}

// A token-auth answer that the XMPP stream receives reaches the debug server with its tokens
// left out, whatever markup the server wrapped them in.
TEST_F(TesmoLoggerTest, TheDebugServerShowsReceivedPacketsWithTheirSecretsLeftOut)
{
    ZEL_REQUIRE_PEER(system("curl --version > /dev/null 2>&1") == 0, "curl on PATH (Debian package curl)");
    const int port = zeltest::FreeLoopbackTcpPort();
    ASSERT_GT(port, 0);
    ScopedDebugLogger debug;
    ASSERT_NE(debug.Made(TesmoDebugLoggerConstruct(debug.get(), TesmoTransportGetDefault(), nullptr, ZelUint16(port), nullptr)),
              nullptr);
    // Opens every level of the ZelSignaling category, where the received packet is logged; the
    // start filter would hold back anything below a warning.
    ASSERT_TRUE(TesmoLoggerSetFilter(TesmoDebugLoggerGetLogger(debug.get()), "all@ZelSignaling"));
    // Does nothing with what the stream reports, as no connection is involved: the test is about
    // what gets logged when data is fed in by hand.
    struct Sink {
        static void OnUnit(void *, ZelXmppStreamUnit, const char *, void *) {}
        static ZelBool Send(void *, const char *, ZelSizeT) { return true; }
        static void Close(void *) {}
    };
    const ZelXmppProtocolStreamSink sink = {Sink::OnUnit, Sink::Send, Sink::Close, nullptr};
    ZelXmppProtocolStream stream;
    ASSERT_NE(ZelXmppProtocolStreamConstruct(&stream, true, false, &sink, ZelAllocatorGetDefault()), nullptr);
    // The first token stands in a CDATA section. The second follows a comment and has its first
    // secret letter written as a character reference: hexadecimal 53 is 83, the letter S.
    const std::string text = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' id='s1' "
                             "from='localhost' version='1.0'><iq type='result' id='t1'><query xmlns='urn:tesmo:xmpp:token-auth:0'>"
                             "<access_token><![CDATA[at-S3CRET]]></access_token>"
                             "<refresh_token><!-- rotated -->rt-&#x53;3CRET</refresh_token></query></iq>";
    ZelXmppProtocolStreamProcessData(&stream, reinterpret_cast<const ZelUint8 *>(text.data()), text.size());
    ZelXmppProtocolStreamDestruct(&stream);
    // bodyFilter picks the record of this packet out of whatever else the stream logged.
    const std::string body = Curl("'http://127.0.0.1:" + std::to_string(port) + "/logRecords?bodyFilter=access_token'");
    Served served(body);
    ASSERT_TRUE(served.parsed) << body;
    ASSERT_EQ(ZelJsonArrayGetSize(served.Records()), 1u) << body;
    // Both elements must still be there with their contents replaced, so the packet remains
    // readable in the log.
    EXPECT_NE(served.RecordText(0, "message")
                  .find("<access_token>[redacted]</access_token><refresh_token>[redacted]</refresh_token>"),
              std::string::npos)
        << body;
    // Searches for the secrets' common tail, not for "S3CRET": in the raw packet the second token
    // has its S as a reference, so the full word would not find it.
    EXPECT_EQ(body.find("3CRET"), std::string::npos) << body;
}

TEST_F(TesmoLoggerTest, TheDebugServerListensOnLoopbackUnlessAnotherAddressIsNamed)
{
    const int port = zeltest::FreeLoopbackTcpPort();
    ASSERT_GT(port, 0);
    {
        // The inner scope takes this sink out and closes its server before the second construction
        // is tried on the same port.
        ScopedDebugLogger debug;
        ASSERT_NE(debug.Made(TesmoDebugLoggerConstruct(debug.get(), TesmoTransportGetDefault(), nullptr, ZelUint16(port), nullptr)),
                  nullptr);
        const std::string listening = zeltest::RunProgram({"/bin/sh", "-c", "ss -Hltn 'sport = :" + std::to_string(port) + "'"}).out;
        // GTEST_SKIP leaves the test at this point; Scoped still destructs the sink on the way
        // out.
        if (listening.empty()) GTEST_SKIP() << "ss (iproute2) cannot list the listening sockets";
        EXPECT_NE(listening.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << listening;
    }
    ScopedDebugLogger bad;
    // An address that does not parse is refused before a server is made, and Made records the null
    // so that nothing is destructed.
    EXPECT_EQ(bad.Made(TesmoDebugLoggerConstruct(bad.get(), TesmoTransportGetDefault(), "not an address", ZelUint16(port), nullptr)),
              nullptr);
}

// A file that cannot be opened reads as "", so that the expectations on its text fail instead of
// the reading itself.
std::string Read(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rotated at every construction, by size and by the 24-hour period: five files at most, each
// older one closed with the marker of what ended it, all readable by their owner only.
TEST_F(TesmoLoggerTest, TheFileSinkKeepsFiveFilesAndEndsEachWithWhatClosedIt)
{
    ZelTempDir dir("tesmolog");
    const std::string path = dir.path() + "/client.log";
    // The rotated names: client-0.log is the newest closed file, and higher numbers are older.
    auto name = [&](int n) { return dir.path() + "/client-" + std::to_string(n) + ".log"; };
    ScopedFileLogger f;
    ASSERT_NE(f.Made(TesmoFileLoggerConstruct(f.get(), path.c_str(), nullptr)), nullptr);
    Warn("first run");
    // Ends the first run. The construction that follows moves its file to client-0.log and starts
    // a new client.log.
    f.Reset(); // "### END ###"
    ASSERT_NE(f.Made(TesmoFileLoggerConstruct(f.get(), path.c_str(), nullptr)), nullptr);
    // A record of the next 24-hour period, handed to the listener as the log would.
    ZelLogListener *listener = TesmoFileLoggerGetLogger(f.get())->listener;
    ZelLogRecord record{ZEL_LOGLEVEL_WARNING, gCategory, "file", 1, "function", "next day", "thread", {}, 0};
    // One nanosecond past 24 hours after the file was started, so the period is over without any
    // waiting.
    record.time = f.get()->file.startTime + ZelTime(86400000000000LL) + 1;
    listener->callback(listener, &record); // written, then "### END TIME LIMIT ###"
    // Past 20,000,000 bytes: "### END FILE SIZE LIMIT ###".
    const std::string big(4000, 'x');
    while (!std::filesystem::exists(name(2))) Warn(big.c_str());
    // Goes to the file opened after the size limit. client-2.log appearing ended the loop above,
    // since it takes three rotations: the second construction, the time limit and the size limit.
    // At 4,000 characters a record, 5,000 records are enough for 20,000,000 bytes.
    Warn("after the size limit");
    // Two more runs push the oldest file out.
    f.Reset();
    // This run logs nothing, so its file shows that an empty one is closed with the marker and
    // rotated like the others.
    ASSERT_NE(f.Made(TesmoFileLoggerConstruct(f.get(), path.c_str(), nullptr)), nullptr);
    f.Reset();
    ASSERT_NE(f.Made(TesmoFileLoggerConstruct(f.get(), path.c_str(), nullptr)), nullptr);
    Warn("the live run");

    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    // There were six files: first run, time limit, size limit, the run after it, the empty run and
    // the live one. With five kept, the first run's is gone and the one closed by the time limit
    // is now client-3.log.
    EXPECT_EQ(files, (std::vector<std::string>{"client-0.log", "client-1.log", "client-2.log", "client-3.log", "client.log"}));
    auto endsWith = [](const std::string &text, const std::string &tail) {
        // The size is tested first, as the subtraction would wrap for a text shorter than the
        // tail.
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_NE(Read(path).find("the live run"), std::string::npos);
    EXPECT_TRUE(endsWith(Read(name(0)), "### END ###\n"));             // the empty run before
    EXPECT_TRUE(endsWith(Read(name(1)), "### END ###\n"));             // the run after the size limit
    EXPECT_NE(Read(name(1)).find("after the size limit"), std::string::npos);
    EXPECT_TRUE(endsWith(Read(name(2)), "### END FILE SIZE LIMIT ###\n"));
    EXPECT_TRUE(endsWith(Read(name(3)), "### END TIME LIMIT ###\n"));
    EXPECT_NE(Read(name(3)).find("next day"), std::string::npos);
    for (const std::string &file : files) {
        struct stat st {};
        ASSERT_EQ(stat((dir.path() + "/" + file).c_str(), &st), 0);
        // The mask keeps the permission bits alone, without the file type that st_mode also holds.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    f.Reset();
    ScopedFileLogger none;
    // The directory does not exist, so the file cannot be opened and the construction gives null.
    EXPECT_EQ(none.Made(TesmoFileLoggerConstruct(none.get(), (dir.path() + "/missing/dir/x.log").c_str(), nullptr)), nullptr);
}

// Returns the unpacked text of a gzip file. "(none)" stands for a file that cannot be opened and a
// trailing "(broken)" for a read error, so either one makes a comparison with the expected text
// fail visibly.
std::string Gunzip(const std::string &path)
{
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) return "(none)";
    std::string text;
    char buffer[8192];
    int n;
    while ((n = gzread(in, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
    if (n < 0) text += "(broken)";
    gzclose(in);
    return text;
}

std::vector<std::string> Listing(const std::string &directory)
{
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(directory)) files.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(files.begin(), files.end());
    return files;
}

// The archive is one gzip stream of the log files' text, the oldest file first, beside the logs
// for a relative name or where an absolute one says, readable by its owner only; a name it
// cannot write, the name of a log file itself or logs that are gone give false and leave no file
// behind, neither the archive nor a half-written one.
TEST_F(TesmoLoggerTest, CompressWritesTheLogsAsOneGzipStream)
{
    ZelTempDir dir("tesmolog");
    ZelTempDir elsewhere("tesmologarchive");
    const std::string path = dir.path() + "/client.log";
    ScopedFileLogger f;
    ASSERT_NE(f.Made(TesmoFileLoggerConstruct(f.get(), path.c_str(), nullptr)), nullptr);
    // The archive is compared byte for byte with what is read here, so a warning from another
    // thread between the reading and the compression would break the test. The filter has to be
    // set again after each construction.
    ASSERT_TRUE(TesmoLoggerSetFilter(TesmoFileLoggerGetLogger(f.get()), OwnRecords().c_str()));
    Warn("the first run");
    f.Reset();
    ASSERT_NE(f.Made(TesmoFileLoggerConstruct(f.get(), path.c_str(), nullptr)), nullptr);
    ASSERT_TRUE(TesmoLoggerSetFilter(TesmoFileLoggerGetLogger(f.get()), OwnRecords().c_str()));
    Warn("the live run");
    // The older file comes first, in the same order in which the archive is written.
    const std::string written = Read(dir.path() + "/client-0.log") + Read(path);
    ASSERT_NE(written.find("the first run"), std::string::npos);
    ASSERT_NE(written.find("the live run"), std::string::npos);

    ASSERT_TRUE(TesmoFileLoggerCompress(f.get(), "logs.gz"));
    EXPECT_EQ(Gunzip(dir.path() + "/logs.gz"), written);
    const std::string absolute = elsewhere.path() + "/archive.gz";
    ASSERT_TRUE(TesmoFileLoggerCompress(f.get(), absolute.c_str()));
    EXPECT_EQ(Gunzip(absolute), written);
    for (const std::string &archive : {dir.path() + "/logs.gz", absolute}) {
        struct stat st {};
        ASSERT_EQ(stat(archive.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << archive;
    }
    // Also shows that the temporary file is gone: its name would appear beside logs.gz.
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"client-0.log", "client.log", "logs.gz"}));

    // A second compression replaces the archive.
    Warn("later");
    // The rename puts the new archive over the old one under the same name.
    ASSERT_TRUE(TesmoFileLoggerCompress(f.get(), "logs.gz"));
    EXPECT_NE(Gunzip(dir.path() + "/logs.gz").find("later"), std::string::npos);

    // A directory in the target's place makes the rename fail once the archive is already written,
    // which tests that the temporary file is removed.
    std::filesystem::create_directory(elsewhere.path() + "/taken");
    // An empty name is refused at once. "client.log" becomes the log's own path when placed beside
    // it, and `path` is that already. In a missing directory no temporary file can be made, and
    // "taken" fails at the rename.
    const std::vector<std::string> refused = {"", "client.log", path, dir.path() + "/missing/x.gz", elsewhere.path() + "/taken"};
    // Both directories are recorded because the names lead to either one, and neither may gain or
    // lose a file.
    const std::vector<std::string> before = Listing(dir.path()), beforeElsewhere = Listing(elsewhere.path());
    for (const std::string &name : refused) {
        EXPECT_FALSE(TesmoFileLoggerCompress(f.get(), name.c_str())) << name;
        EXPECT_EQ(Listing(dir.path()), before) << name;
        EXPECT_EQ(Listing(elsewhere.path()), beforeElsewhere) << name;
    }
    EXPECT_FALSE(TesmoFileLoggerCompress(f.get(), nullptr));
    EXPECT_NE(Read(path).find("the live run"), std::string::npos); // the log itself untouched

    // Logs removed under the logger: nothing to archive.
    std::filesystem::remove(path);
    std::filesystem::remove(dir.path() + "/client-0.log");
    // Each log file is now missing, which alone is no error, but with none of them read the
    // archive is not made.
    EXPECT_FALSE(TesmoFileLoggerCompress(f.get(), "gone.gz"));
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"logs.gz"}));
}

TEST_F(TesmoLoggerTest, TheConsoleSinkReadsOnlyWhetherItsVariablesExist)
{
    // A null pointer stands for a variable that is not set, as opposed to "", which is set but
    // empty. Columns are expected in each case, also without ZEL_LOG_COLUMNS, as the listener has
    // them on from the start.
    const struct {
        const char *columns, *coloring, *ansi;
        bool wantColumns, wantPlain, wantColour;
    } cases[] = {
        {nullptr, nullptr, nullptr, true, false, false},
        {"", nullptr, nullptr, true, false, false},
        {nullptr, "", nullptr, true, true, false},
        {nullptr, nullptr, "0", true, false, true},
        {nullptr, "1", "1", true, true, false}, // only the first of the two takes effect
    };
    for (const auto &c : cases) {
        auto set = [](const char *name, const char *value) { value != nullptr ? setenv(name, value, 1) : unsetenv(name); };
        set("ZEL_LOG_COLUMNS", c.columns);
        set("ZEL_LOG_COLORING", c.coloring);
        set("ZEL_LOG_ANSICOLORING", c.ansi);
        // Constructed anew for each case and after the variables are set, because the constructor
        // is what reads them.
        TesmoConsoleLogger console;
        ASSERT_NE(TesmoConsoleLoggerConstruct(&console, nullptr), nullptr);
        EXPECT_EQ(console.console.columns != 0, c.wantColumns);
        EXPECT_EQ(console.console.plain != 0, c.wantPlain);
        EXPECT_EQ(console.console.colour != 0, c.wantColour);
        TesmoConsoleLoggerDestruct(&console);
    }
    // Removes the variables so that a console sink made later in this process does not pick them
    // up.
    unsetenv("ZEL_LOG_COLUMNS");
    unsetenv("ZEL_LOG_COLORING");
    unsetenv("ZEL_LOG_ANSICOLORING");
}

TEST_F(TesmoLoggerTest, TheLogEventSinkHandsTheApplicationWhatPassesItsFilter)
{
    // Only the suite's own records are kept: the sink's filter admits every category's WARNINGs,
    // which other threads may log meanwhile.
    std::vector<std::string> seen;
    // Declared after `seen`, so it is destructed first and no callback can write to a vector that
    // is gone.
    ScopedLogEventLogger sink;
    ASSERT_NE(sink.Made(TesmoLogEventLoggerConstruct(
                  sink.get(),
                  [](void *data, const TesmoLogRecord *r) {
                      // The callback may run on whichever thread logs. Records of other categories
                      // return here, before the vector is touched, so it is changed by the test's
                      // own thread only.
                      if (r->categoryName == nullptr || std::strcmp(r->categoryName, kCategory) != 0) return;
                      static_cast<std::vector<std::string> *>(data)->push_back(std::string(r->categoryName) + " " +
                                                                               std::to_string(r->level) + " " + r->message);
                  },
                  &seen, nullptr)),
              nullptr);
    // Below the start filter, so it must be missing from `seen`; the same level gets through once
    // it is switched on for the category.
    ZEL_LOG_INFO(gCategory, "f", "info before");
    Warn("warning");
    EXPECT_TRUE(TesmoLoggerSetLevelAndCategory(TesmoLogEventLoggerGetLogger(sink.get()), "info", kCategory, true));
    ZEL_LOG_INFO(gCategory, "f", "info after");
    // Replaces the filter as a whole, including the info level switched on before, so the warning
    // that follows is held back.
    EXPECT_TRUE(TesmoLoggerSetFilter(TesmoLogEventLoggerGetLogger(sink.get()), "error"));
    Warn("filtered");
    // A text that names no level is reported to the caller as false.
    EXPECT_FALSE(TesmoLoggerSetFilter(TesmoLogEventLoggerGetLogger(sink.get()), "no such level"));
    // Takes the listener out of the log, after which "removed" must not reach the callback.
    sink.Reset();
    Warn("removed");
    // The numbers are the values of TesmoLogLevel counted from FATAL as 0: WARNING is 2 and INFO
    // is 3. An application sees these values, so a change in the enumeration's order would show
    // here.
    EXPECT_EQ(seen, (std::vector<std::string>{std::string(kCategory) + " 2 warning", std::string(kCategory) + " 3 info after"}));
}

} // namespace
