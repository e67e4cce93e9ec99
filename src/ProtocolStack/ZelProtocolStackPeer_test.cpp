// The protocol stack with the toy owner against the python peer (tests/protocolstack/toy_peer.py)
// on loopback UDP and TCP: requests answered, retransmitted, timed out; duplicates, acks and
// batching; the peer's own requests; bad packets and frames; remotes found, released and deleted.
// Retransmission timing runs on the real clock with the parameters scaled to 1/100.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "protocolstack/ZelToyOwner.h"

namespace protocol_stack_peer_test {
namespace {

using zeltest::PeerProcess;
using zeltest::WaitUntil;
using zeltest::toy::Bed;
using zeltest::toy::Message;

// A limit for one read from the peer or for its exit, not a delay: a test that passes goes on as
// soon as the line is there.
constexpr auto kPatience = std::chrono::seconds(10);

// The datagram defaults unscaled: no retransmission comes between a request and its answer.
ZelProtocolStackParams Unscaled()
{
    ZelProtocolStackParams p;
    ZelProtocolStackTransactionParamsConstructDefault(&p);
    return p;
}

// Divides the durations listed below by 100: the datagram request timeout goes from 30 s to 300
// ms, the retransmission window from 20 s to 200 ms and the first round-trip estimate from 2 s to
// 20 ms. batchDelay is left out and stays at 20 ms, as do the counts and sizes. Fields that are
// zero stay zero, so the stream set still retransmits nothing.
ZelProtocolStackParams Scaled(bool datagram)
{
    ZelProtocolStackParams p;
    if (datagram) {
        ZelProtocolStackTransactionParamsConstructDefault(&p);
    } else {
        ZelProtocolStackParamsConstructDefault(&p);
    }
    for (ZelTime *t : {&p.retransmitWindow, &p.requestTimeout, &p.slowResponseThreshold, &p.initialRtt, &p.minRetransTimeout,
                       &p.maxRetransTimeout, &p.applicationTimeout, &p.slowProcessingThreshold, &p.responseLifetime})
        *t /= 100;
    return p;
}

// Collects up to n lines with the prefix and gives up at the first read that runs out of patience.
// The result can therefore be shorter than n, and callers have to assert its size before they
// index it.
std::vector<std::string> Lines(PeerProcess &peer, const std::string &prefix, std::size_t n)
{
    std::vector<std::string> lines;
    while (lines.size() < n) {
        std::optional<std::string> line = peer.ReadUntil(prefix, kPatience);
        if (!line) break;
        lines.push_back(*line);
    }
    return lines;
}

PeerProcess Peer(const char *transport, const char *mode)
{
    return PeerProcess(ZEL_TOY_PEER_SCRIPT, {"--transport", transport, "--mode", mode, "--lifetime", "30"});
}

// Follows one request and its answer, then a second request that carries the acknowledgement. The
// packets are compared as whole lines, so the unscaled timers matter: a resend would put an extra
// RECV line between the expected ones.
TEST(ProtocolStackPeer, UdpRequestAnsweredAndTheResponseAcknowledgedWithTheNextPacket)
{
    Bed bed;
    zeltest::SharedLog log("+info@ZelSignaling");
    bed.Listen(bed.udp(), Unscaled(), "me");
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    // A stack that is already running refuses to start again, and the refusal leaves it running
    // for the rest of the test.
    EXPECT_FALSE(ZelProtocolStackStart(bed.stack()));
    PeerProcess peer = Peer("udp", "answer");
    ASSERT_GT(peer.port(), 0);
    const std::string uri = "peer";
    ZelRemoteEntity *r = bed.RemoteAt(bed.udp(), peer.port(), uri);
    ASSERT_NE(r, nullptr);
    // The same URI finds the same remote.
    ZelRemoteEntity *again = ZelProtocolStackCreateRemote(bed.stack(), uri.c_str(), false, nullptr, nullptr, nullptr);
    EXPECT_EQ(again, r);
    // The lookup handed out a reference of its own, even though it found an existing remote, so it
    // is given back here; r keeps the one from RemoteAt.
    ZelRemoteEntityRemoveReference(again);

    ASSERT_NE(bed.Send(r, "hello <&>"), nullptr);
    // The count is waited for before the response is read, and it also makes sure that response 1
    // has been processed before the second request leaves. Otherwise there might be nothing to
    // acknowledge yet.
    ASSERT_TRUE(WaitUntil([&] { return bed.outcome.count.load() == 1; }));
    EXPECT_EQ(bed.outcome.responses[0], "re:hello <&>");
    EXPECT_FALSE(ZelRemoteEntityIsSecure(r)); // plain UDP
    std::vector<std::string> got = Lines(peer, "RECV", 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "RECV from=me to=" + uri + " req=1:hello <&> rsp= ack=");
    // The acknowledgement leaves with the next packet.
    ASSERT_NE(bed.Send(r, "second"), nullptr);
    got = Lines(peer, "RECV", 1);
    ASSERT_EQ(got.size(), 1u);
    // Request 2 and the acknowledgement of response 1 share one packet; the first packet had an
    // empty ack because no response had arrived by then.
    EXPECT_EQ(got[0], "RECV from=me to=" + uri + " req=2:second rsp= ack=1");
    ASSERT_TRUE(WaitUntil([&] { return bed.outcome.count.load() == 2; }));
    ZelRemoteEntityRemoveReference(r);
}

// Lets a request to a silent peer run its whole course with scaled timers, then compares three
// views of it: the callback, the peer's own output and the remote's statistics.
TEST(ProtocolStackPeer, UdpUnansweredRequestIsSentAtMostFourTimesWithinTheWindowAndEndsWithANullCallback)
{
    Bed bed;
    zeltest::SharedLog log("+info@ZelSignaling");
    const ZelProtocolStackParams p = Scaled(true);
    bed.Listen(bed.udp(), p, "me");
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    PeerProcess peer = Peer("udp", "silent");
    ZelRemoteEntity *r = bed.RemoteAt(bed.udp(), peer.port(), "peer");
    ASSERT_NE(r, nullptr);
    // Taken before the send, so the measured time cannot come out shorter than the life of the
    // request.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(bed.Send(r, "anyone?"), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return bed.outcome.count.load() == 1; }));
    EXPECT_EQ(bed.outcome.responses[0], "<null>");
    EXPECT_EQ(log.Count("No response received for request #1"), 1u);
    // The null callback must not come early: with scaled parameters the request has to live for at
    // least 300 ms. There is no upper bound, because a loaded machine may be late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(p.requestTimeout / 1000000));
    // Everything the peer received was sent within the retransmission window.
    peer.CloseInput();
    const zeltest::ProgramResult result = peer.Finish("", kPatience);
    std::size_t sends = 0;
    // Moving one character past each match keeps the search from finding the same one again; the
    // loop ends when find returns npos.
    for (std::size_t at = 0; (at = result.out.find("req=1:anyone?", at)) != std::string::npos; ++at) ++sends;
    EXPECT_GE(sends, 2u);
    // One first send plus at most three retransmissions makes four. The lower bound of two shows
    // that at least one retransmission really happened.
    EXPECT_LE(sends, 4u);
    EXPECT_EQ(result.out.find("BAD"), std::string::npos);
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&r->transactions, &s);
    EXPECT_EQ(s.requestsSent, 1u);
    // The statistics count the repeats apart from the first send: if the peer saw four copies,
    // requestsSent is 1 and requestResends is 3.
    EXPECT_EQ(s.requestResends + 1, sends);
    EXPECT_EQ(s.requestsTimedOut, 1u);
    ZelRemoteEntityRemoveReference(r);
}

// Covers the two ways an exchange can repeat itself: the request goes out again because its first
// copy got no answer, or the answer comes twice. In both cases the application must see exactly
// one result.
TEST(ProtocolStackPeer, DroppedThenAnsweredAndDuplicatedResponses)
{
    struct Case {
        const char *mode;
        const char *logged;
    };
    // A null logged text marks the case that is judged by the peer's output instead of the log.
    // Each case gets a fresh Bed and peer, so request numbers start at 1 again.
    for (const Case &c : {Case{"drop:1", nullptr}, Case{"duplicate", "Received response to unknown request #1"}}) {
        SCOPED_TRACE(c.mode);
        Bed bed;
        zeltest::SharedLog log("+info@ZelSignaling +info@ZelProtocolStackRtt");
        bed.Listen(bed.udp(), Scaled(true), "me");
        ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
        PeerProcess peer = Peer("udp", c.mode);
        ZelRemoteEntity *r = bed.RemoteAt(bed.udp(), peer.port(), "peer");
        ASSERT_NE(r, nullptr);
        ASSERT_NE(bed.Send(r, "x"), nullptr);
        ASSERT_TRUE(WaitUntil([&] { return bed.outcome.count.load() == 1; }));
        EXPECT_EQ(bed.outcome.responses[0], "re:x");
        if (c.logged != nullptr) {
            // The second response arrives after the callback of the first has ended the request,
            // so the log entry may come later than the count and has to be waited for.
            ASSERT_TRUE(WaitUntil([&] { return log.Count(c.logged) >= 1; }));
        } else {
            // The answer to the resend can complete the transaction before the sending thread
            // reports the resend (a late report of a finished transaction is ignored, so the
            // estimate's bump may never be logged): the peer's own record shows both sends.
            peer.CloseInput();
            const zeltest::ProgramResult result = peer.Finish("", kPatience);
            std::size_t sends = 0;
            for (std::size_t at = 0; (at = result.out.find("req=1:x", at)) != std::string::npos; ++at) ++sends;
            // Exactly two: the first copy was dropped, the second was answered, and an answered
            // request is not sent again.
            EXPECT_EQ(sends, 2u);
        }
        // Checked again at the end, so that a second response which called the application once
        // more would show up here.
        EXPECT_EQ(bed.outcome.count.load(), 1);
        ZelRemoteEntityRemoveReference(r);
    }
}

// Sends three requests back to back, once with a 20 ms batch delay and once with none, and counts
// the packets they travel in.
TEST(ProtocolStackPeer, MessagesAreBatchedWithinTheDelayOrSentAtOnceWithoutIt)
{
    for (ZelTime delay : {ZelTime{20} * 1000000, ZelTime{0}}) {
        SCOPED_TRACE(delay);
        Bed bed;
        // The peer is silent, so scaled timers would soon resend the requests and add packets to
        // the count; with the unscaled ones the first resend is far away.
        ZelProtocolStackParams p = Unscaled();
        p.batchDelay = delay;
        bed.Listen(bed.udp(), p, "me");
        ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
        PeerProcess peer = Peer("udp", "silent");
        ZelRemoteEntity *r = bed.RemoteAt(bed.udp(), peer.port(), "peer");
        ASSERT_NE(r, nullptr);
        for (const char *text : {"a", "b", "c"}) ASSERT_NE(bed.Send(r, text), nullptr);
        // The delay gathers all three requests into one packet, while a delay of zero gives each
        // its own.
        const std::vector<std::string> got = Lines(peer, "RECV", delay != 0 ? 1 : 3);
        if (delay != 0) {
            ASSERT_EQ(got.size(), 1u);
            // The blank after c closes the request list, so the match also shows that nothing
            // follows the third request in the packet.
            EXPECT_NE(got[0].find("req=1:a,2:b,3:c "), std::string::npos) << got[0];
        } else {
            ASSERT_EQ(got.size(), 3u);
            EXPECT_NE(got[2].find("req=3:c "), std::string::npos) << got[2];
        }
        ZelRemoteEntityRemoveReference(r);
    }
}

// Sends the same request three times: the first is handed to the application, the second gets the
// kept response, and the third comes after the acknowledgement and is ignored.
TEST(ProtocolStackPeer, ThePeersRequestIsAnsweredItsDuplicateGetsTheKeptResponseAndItsAckEndsIt)
{
    Bed bed;
    zeltest::SharedLog log("+info@ZelSignaling");
    // Real timers: the kept response must outlive the duplicate's round trip through the peer
    // process, which a loaded machine can stretch past a hundredth of its lifetime.
    const int port = bed.Listen(bed.udp(), Unscaled(), "me");
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    // The peer is told not to acknowledge by itself, so the test decides when response 5 is
    // acknowledged and can put a duplicate before and after that moment.
    PeerProcess peer = PeerProcess(ZEL_TOY_PEER_SCRIPT, {"--transport", "udp", "--name", "caller", "--lifetime", "30", "--no-ack"});
    const std::string to = "127.0.0.1:" + std::to_string(port);
    const std::string request = "<packet xmlns=\"urn:tesmo:toy\" from=\"caller\" to=\"me\"><req id=\"5\">hi</req></packet>";
    ASSERT_TRUE(peer.Write("SEND " + to + " " + request + "\n"));
    std::vector<std::string> got = Lines(peer, "RECV", 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "RECV from=me to=caller req= rsp=5:ok:hi ack=");
    // The duplicate: the kept response goes out again, the application is not asked twice.
    ASSERT_TRUE(peer.Write("SEND " + to + " " + request + "\n"));
    got = Lines(peer, "RECV", 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "RECV from=me to=caller req= rsp=5:ok:hi ack=");
    // Acknowledged: a later duplicate is ignored.
    ASSERT_TRUE(peer.Write("SEND " + to + " <packet xmlns=\"urn:tesmo:toy\" from=\"caller\" to=\"me\"><ack>5</ack></packet>\n"));
    // The incoming request has already made this remote, so the lookup is told not to create one;
    // a null result would mean that the remote is gone.
    ZelRemoteEntity *r = ZelProtocolStackCreateRemote(bed.stack(), "caller", false, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    // The acknowledgement has to be counted before the last duplicate is sent; a duplicate handled
    // earlier would be answered from the kept response.
    ASSERT_TRUE(WaitUntil([&] {
        ZelTransactionStatistics s;
        ZelTransactionManagerGetStatistics(&r->transactions, &s);
        return s.responsesAcked == 1;
    }));
    ASSERT_TRUE(peer.Write("SEND " + to + " " + request + "\n"));
    ASSERT_TRUE(WaitUntil([&] { return log.Count("Ignoring duplicate request #5 from caller. Response already acked.") == 1; }));
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&r->transactions, &s);
    // Of the three copies one counts as received and one caused a resend; the ignored copy changes
    // neither number.
    EXPECT_EQ(s.requestsReceived, 1u);
    EXPECT_EQ(s.responsesResent, 1u);
    ZelRemoteEntityRemoveReference(r);
}

// Sends a datagram that does not parse, one with a zero byte inside and one that names a remote
// living elsewhere. The first two must leave the map empty, the third must not reach the remote's
// transactions.
TEST(ProtocolStackPeer, BadDatagramsCreateNoRemoteAndAStrangerCannotSpeakForARemoteWithAnAddress)
{
    Bed bed;
    zeltest::SharedLog log("+info@ZelSignaling");
    const int port = bed.Listen(bed.udp(), Scaled(true), "me");
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    PeerProcess peer = PeerProcess(ZEL_TOY_PEER_SCRIPT, {"--transport", "udp", "--lifetime", "30"});
    const std::string to = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(peer.Write("SEND " + to + " <packet from='x'>\n"));
    ASSERT_TRUE(WaitUntil([&] { return log.Count("Could not parse received message.") == 1; }));
    // A zero byte inside a datagram refuses it, whatever follows.
    const std::string good = "<packet xmlns=\"urn:tesmo:toy\" from=\"nul\" to=\"me\"/>";
    std::string hex;
    // The zero byte is added as a string of length one, since appending it as a C string would add
    // nothing. Reading the bytes as unsigned char keeps values from 80 hex upwards at two digits.
    for (unsigned char ch : good + std::string(1, '\0') + "tail") {
        char b[3];
        // The width of two matters for small values: the zero byte becomes 00, and a single digit
        // would shift every byte after it. The buffer holds two digits and the terminator.
        std::snprintf(b, sizeof b, "%02x", ch);
        hex += b;
    }
    ASSERT_TRUE(peer.Write("RAW " + to + " " + hex + "\n"));
    ASSERT_TRUE(WaitUntil([&] { return log.Count("Zero byte in") == 1; }));
    // The text before the zero byte is a complete packet from "nul", so an empty map shows that
    // the datagram was refused as a whole and not read up to the zero.
    EXPECT_EQ(ZelProtocolStackGetRemoteCount(bed.stack()), 0u);

    // "known" lives at another address: the peer's datagram naming it is dropped.
    ZelRemoteEntity *known = bed.RemoteAt(bed.udp(), 9, "known");
    ASSERT_NE(known, nullptr);
    ASSERT_TRUE(peer.Write("SEND " + to + " <packet xmlns=\"urn:tesmo:toy\" from=\"known\" to=\"me\"><req id=\"1\">x</req></packet>\n"));
    ASSERT_TRUE(WaitUntil([&] { return log.Count("Dropped datagram naming known") == 1; }));
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&known->transactions, &s);
    // The log entry alone would not prove that the request was stopped before the transactions, so
    // the count is checked as well.
    EXPECT_EQ(s.requestsReceived, 0u);
    ZelRemoteEntityRemoveReference(known);
}

// Sends a broken frame and then a good one on the same connection, which shows that a parse error
// costs one message and not the stream. A request in the other direction follows.
TEST(ProtocolStackPeer, TcpBadFrameThenAGoodOneIsAnsweredWithFraming)
{
    Bed bed;
    zeltest::SharedLog log("+info@ZelSignaling");
    const int port = bed.Listen(bed.tcp(), Scaled(false), "me");
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    // The owner keeps the remote of the connection that speaks to it: a remote lives while someone
    // holds it, and its connection with it.
    std::atomic<ZelRemoteEntity *> kept{nullptr};
    // The handler may run on another thread than the test, hence the atomic pointer. It takes its
    // extra reference before it publishes the pointer, so whoever reads kept finds the remote
    // already held.
    bed.onRequest = [&kept](ZelRemoteEntity *r, ZelTransaction *t, const std::string &text) {
        if (kept.load() == nullptr) {
            ZelRemoteEntityAddReference(r);
            kept.store(r);
        }
        Message m("rsp", "ok:" + text);
        ZelRemoteEntitySendResponse(r, m.get(), t);
    };
    PeerProcess peer = PeerProcess(ZEL_TOY_PEER_SCRIPT, {"--transport", "tcp", "--name", "caller", "--lifetime", "30"});
    const std::string to = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(peer.Write("CONNECT " + to + "\n"));
    ASSERT_TRUE(peer.ReadUntil("CONNECTED", kPatience));
    // The end tag does not match its start tag, so the frame is complete as a unit of the stream
    // but its XML is not well-formed. Waiting for the log entry makes sure it was handled before
    // the next frame.
    ASSERT_TRUE(peer.Write("SEND " + to + " <packet xmlns=\"urn:tesmo:toy\" from=\"caller\" to=\"me\"><req id=\"1\">a</rsq></packet>\n"));
    ASSERT_TRUE(WaitUntil([&] { return log.Count("Could not parse received message. Line 1, Column") == 1; }));
    ASSERT_TRUE(peer.Write("SEND " + to + " <packet xmlns=\"urn:tesmo:toy\" from=\"caller\" to=\"me\"><req id=\"2\">b</req></packet>\n"));
    const std::vector<std::string> got = Lines(peer, "RECV", 1);
    ASSERT_EQ(got.size(), 1u);
    // The first line the peer gets answers request 2: request 1 sat in the broken frame and was
    // not answered.
    EXPECT_EQ(got[0], "RECV from=me to=caller req= rsp=2:ok:b ack=");
    // On a reliable transport the peer's response to our request is not acknowledged.
    ZelRemoteEntity *r = ZelProtocolStackCreateRemote(bed.stack(), "caller", false, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    // The name leads back to the remote that the inbound connection was bound to, not to a second
    // one.
    EXPECT_EQ(r, kept.load());
    ASSERT_NE(bed.Send(r, "back"), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return bed.outcome.count.load() == 1; }));
    EXPECT_EQ(bed.outcome.responses[0], "re:back");
    // Nothing acknowledges on a reliable transport.
    const std::vector<std::string> more = Lines(peer, "RECV", 1);
    ASSERT_EQ(more.size(), 1u);
    // Our request is number 1 although the peer has already used 1 and 2: each side numbers its
    // own requests.
    EXPECT_EQ(more[0], "RECV from=me to=caller req=1:back rsp= ack=");
    ZelRemoteEntityRemoveReference(r);
    // Two references are open by now, one from the lookup and one taken in the request handler,
    // and each needs its own release.
    ZelRemoteEntityRemoveReference(kept.load());
}

// Gives up the last reference of the caller while the remote is still running the callback, so the
// remote cannot be destroyed on the spot and has to go through the delete queue.
TEST(ProtocolStackPeer, ARemoteReleasedFromItsOwnCallbackIsDeletedOnTheDeleteThread)
{
    Bed bed;
    bed.Listen(bed.udp(), Scaled(true), "me");
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    PeerProcess peer = Peer("udp", "answer");
    ZelRemoteEntity *r = bed.RemoteAt(bed.udp(), peer.port(), "peer");
    ASSERT_NE(r, nullptr);
    // Lives on the test's stack, so the test must not end before the callback has finished with
    // it; the wait for done takes care of that.
    struct Context {
        ZelRemoteEntity *remote;
        std::atomic<bool> done{false};
        std::string text;
    } context{r, {}, {}};
    Message m("req", "bye");
    ASSERT_NE(ZelRemoteEntitySendRequest(
                  r, m.get(),
                  [](ZelTransaction *, void *response, void *data) {
                      auto *c = static_cast<Context *>(data);
                      c->text = zeltest::toy::TextOf(response);
                      // The caller's last reference goes inside the remote's own callback.
                      ZelRemoteEntityRemoveReference(c->remote);
                      // Set last: the test reads text only after it has seen done, so this store
                      // must follow the write to text and the release.
                      c->done.store(true);
                  },
                  &context),
              nullptr);
    // From here on r may point to a deleted remote. The rest of the test therefore asks the stack
    // for its count and does not touch r.
    ASSERT_TRUE(WaitUntil([&] { return context.done.load(); }));
    EXPECT_EQ(context.text, "re:bye");
    // The transaction's hold goes when it ends; then the remote leaves the map and is deleted.
    ASSERT_TRUE(WaitUntil([&] { return ZelProtocolStackGetRemoteCount(bed.stack()) == 0; }));
}

// Each form a secret takes in the packet (CDATA, a comment inside it, references, blanks around
// '=') is left out of the log, while the peer reads the packet whole.
TEST(ProtocolStackPeer, SentPacketsAreLoggedWithSecretsLeftOutWhileThePeerGetsThemWhole)
{
    Bed bed;
    bed.Listen(bed.udp(), Scaled(true), "me");
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    PeerProcess peer = Peer("udp", "silent");
    ZelRemoteEntity *r = bed.RemoteAt(bed.udp(), peer.port(), "peer");
    ASSERT_NE(r, nullptr);
    const struct {
        const char *token, *shown;
    } forms[] = {
        {"<token>abc123</token>", "<token>[redacted]</token>"},
        {"<token><![CDATA[abc123]]></token>", "<token>[redacted]</token>"},
        {"<token><!-- x -->abc123</token>", "<token>[redacted]</token>"},
        {"<token>&#x61;bc123</token>", "<token>[redacted]</token>"},
        {"<token x:key = 'abc123' xmlns:x='urn:x'/>", "<token x:key = '[redacted]' xmlns:x='urn:x'/>"},
    };
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        SCOPED_TRACE(forms[i].token);
        // A new capture for each form keeps the records of earlier forms out of the checks below.
        zeltest::SharedLog log("+sent@ZelSignaling");
        // The password in the comment is a second secret, outside the token, and must be missing
        // from the log for every form.
        const std::string packet = "<ack>7</ack><!-- password=\"hunter2\" --><rsp id=\"9\">" + std::string(forms[i].token) + "</rsp>";
        // Goes out as ready-made text without a request behind it, so there is no callback to wait
        // for; the peer's RECV line shows that it arrived.
        ZelRemoteEntitySendMessage(r, packet.c_str());
        const std::vector<std::string> got = Lines(peer, "RECV", 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].find("rsp=9: ack=7"), std::string::npos) << got[0]; // well-formed and whole
        ASSERT_GE(log.Matching("").size(), 2u);
        bool sawPacket = false;
        for (const auto &rec : log.Matching("")) {
            EXPECT_EQ(rec.message.find("hunter2"), std::string::npos) << rec.message;
            // Searches for bc123 and not abc123, because one form writes the letter a as the
            // reference &#x61; and a leak of it would not contain the full word.
            EXPECT_EQ(rec.message.find("bc123"), std::string::npos) << rec.message;
            // The expected text includes the surrounding rsp element, so it also shows that just
            // the secret was replaced and the markup around it stayed as sent.
            sawPacket = sawPacket || rec.message.find(std::string("<rsp id=\"9\">") + forms[i].shown + "</rsp>") != std::string::npos;
        }
        // Without this the loop could pass on records that do not contain the packet at all.
        EXPECT_TRUE(sawPacket);
    }
    ZelRemoteEntityRemoveReference(r);
}

// The counterpart for incoming packets: the secret stands in an attribute, with varied blanks,
// quotes and a character reference, and in two of the forms also in a child element.
TEST(ProtocolStackPeer, ReceivedPacketsAreLoggedWithSecretsLeftOut)
{
    Bed bed;
    const int port = bed.Listen(bed.udp(), Unscaled(), "me");
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    PeerProcess peer = PeerProcess(ZEL_TOY_PEER_SCRIPT, {"--transport", "udp", "--name", "caller", "--lifetime", "30"});
    const std::string to = "127.0.0.1:" + std::to_string(port);
    const struct {
        const char *attribute, *shown, *child;
    } forms[] = {
        {"accessToken=\"t0k3n\"", "accessToken=\"[redacted]\"", "<req id=\"1\">x</req>"},
        {"accessToken = 't0k3n'", "accessToken = '[redacted]'", "<req id=\"1\"><password><![CDATA[t0k3n]]></password></req>"},
        {"accessToken\t=\"&#x74;0k3n\"", "accessToken\t=\"[redacted]\"", "<req id=\"1\"><pwd><!-- -->t0k3n</pwd></req>"},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.attribute);
        zeltest::SharedLog log("+received@ZelSignaling");
        ASSERT_TRUE(peer.Write("SEND " + to + " <packet xmlns=\"urn:tesmo:toy\" from=\"caller\" to=\"me\" " + f.attribute + ">" +
                               f.child + "</packet>\n"));
        // Logged as it arrives, before it is read (the toy schema then refuses the unknown attribute).
        ASSERT_TRUE(log.WaitFor("<packet"));
        const std::vector<zeltest::SharedLog::Record> records = log.Matching("<packet");
        // An empty list would let the loop below pass without checking anything.
        ASSERT_FALSE(records.empty());
        for (const auto &rec : records) {
            // The first letter is left off the search because the third form writes it as &#x74;,
            // which would hide a leak from a search for the whole word.
            EXPECT_EQ(rec.message.find("0k3n"), std::string::npos) << rec.message;
            EXPECT_NE(rec.message.find(f.shown), std::string::npos) << rec.message;
        }
    }
}

// Sends to a remote right after creating it, so the request has to wait for the connect; then does
// the same towards a port where nobody listens any more.
TEST(ProtocolStackPeer, ARequestWaitsForItsTcpConnectionThenGoesOrEndsWhenTheConnectFails)
{
    Bed bed;
    bed.Listen(bed.tcp(), Scaled(false), "me");
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    PeerProcess peer = PeerProcess(ZEL_TOY_PEER_SCRIPT, {"--transport", "tcp", "--name", "peer", "--lifetime", "30"});
    ZelRemoteEntity *r = bed.RemoteAt(bed.tcp(), peer.port(), "peer");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(bed.Send(r, "over tcp"), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return bed.outcome.count.load() == 1; }));
    EXPECT_EQ(bed.outcome.responses[0], "re:over tcp");
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&r->transactions, &s);
    // The request opened one connection, and its response came back without a second one being
    // counted.
    EXPECT_EQ(s.connections, 1u);
    ZelRemoteEntityRemoveReference(r);

    // Nobody listens on the port the peer used for its own (closed) probe socket: the connect fails.
    int closedPort = 0;
    {
        // This peer exists to supply a port number that was free on this machine a moment ago;
        // with a lifetime of 0 it ends by itself.
        PeerProcess gone = PeerProcess(ZEL_TOY_PEER_SCRIPT, {"--transport", "tcp", "--lifetime", "0"});
        closedPort = gone.port();
        ASSERT_GT(closedPort, 0);
        // The process has to be gone before the connect, or its socket could still take the
        // connection and the failure would not happen.
        ASSERT_GE(gone.Wait(kPatience), 0);
    }
    ZelRemoteEntity *nobody = bed.RemoteAt(bed.tcp(), closedPort, "nobody");
    ASSERT_NE(nobody, nullptr);
    ZelTransaction *t = bed.Send(nobody, "anyone?");
    if (t != nullptr) { // refused at once or after the connect's failure: either way a null outcome
        // The count is two because the answered request above already made it one; the same Bed
        // collects both outcomes.
        ASSERT_TRUE(WaitUntil([&] { return bed.outcome.count.load() == 2; }));
        EXPECT_EQ(bed.outcome.responses[1], "<null>");
        // The failure is counted once the transactions have been told.
        EXPECT_TRUE(WaitUntil([&] {
            ZelTransactionManagerGetStatistics(&nobody->transactions, &s);
            return s.connectionFailures == 1u;
        }));
    }
    ZelRemoteEntityRemoveReference(nobody);
}

// Drives the ten-second limit for silent connections with a virtual clock. Three connections
// arrive at 0, 9999 and 10001 ms, and the age of the oldest is judged when another one arrives.
TEST(ProtocolStackPeer, ASilentConnectionIsClosedOnlyWhenAnotherArrivesTenSecondsLater)
{
    zeltest::VirtualClock clock; // before the stack: the stack's clock
    Bed bed;
    zeltest::SharedLog log("+warning@ZelSignaling");
    const int port = bed.Listen(bed.tcp(), Scaled(false), "me");
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    PeerProcess peer = PeerProcess(ZEL_TOY_PEER_SCRIPT, {"--transport", "tcp", "--lifetime", "30"});
    const std::string to = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(peer.Write("CONNECT " + to + "\n"));
    ASSERT_TRUE(peer.ReadUntil("CONNECTED", kPatience));
    // The connection must be in the list before the clock moves, since its creation time is what
    // its age is measured from. If it were entered after the step it would look 9999 ms younger.
    ASSERT_TRUE(WaitUntil([&] { return bed.stack()->oldestNew != nullptr; }));
    // One millisecond short of ten seconds, so the second arrival finds the first still within its
    // limit.
    clock.Advance(ZelTime{9999} * 1000000);
    ASSERT_TRUE(peer.Write("CONNECT " + to + "\n"));
    ASSERT_TRUE(peer.ReadUntil("CONNECTED", kPatience));
    // A newer neighbour behind the oldest entry means that both connections are in the list and
    // the first was not closed.
    ASSERT_TRUE(WaitUntil([&] { return bed.stack()->oldestNew != nullptr && bed.stack()->oldestNew->newer != nullptr; }));
    EXPECT_EQ(log.Count("No data received on connection from"), 0u);
    // Ten seconds after the first, nothing happens until a third arrives; then the first goes.
    clock.Advance(ZelTime{2} * 1000000);
    EXPECT_EQ(log.Count("No data received on connection from"), 0u);
    ASSERT_TRUE(peer.Write("CONNECT " + to + "\n"));
    ASSERT_TRUE(peer.ReadUntil("CONNECTED", kPatience));
    ASSERT_TRUE(peer.ReadUntil("CLOSED", kPatience));
    // Exactly one entry: the third arrival closes the first connection, while the second is far
    // below the limit and stays.
    EXPECT_EQ(log.Count("No data received on connection from 127.0.0.1:"), 1u);
}

// Connects twice under the same name and expects both connections to end up at one remote, with
// the newer taking the place of the older.
TEST(ProtocolStackPeer, ANewConnectionNamingAKnownRemoteFromItsAddressReplacesItsInboundConnection)
{
    Bed bed;
    std::atomic<ZelRemoteEntity *> kept{nullptr};
    bed.onRequest = [&kept](ZelRemoteEntity *r, ZelTransaction *t, const std::string &text) {
        if (kept.load() == nullptr) {
            // Keeps the remote alive between the two rounds; without a holder it could be deleted
            // after the first answer, and the second connection would then be bound to a new
            // remote.
            ZelRemoteEntityAddReference(r);
            kept.store(r);
        }
        Message m("rsp", "ok:" + text);
        ZelRemoteEntitySendResponse(r, m.get(), t);
    };
    const int port = bed.Listen(bed.tcp(), Scaled(false), "me");
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    zeltest::SharedLog dbg("+info@ZelTransport");
    PeerProcess peer = PeerProcess(ZEL_TOY_PEER_SCRIPT, {"--transport", "tcp", "--name", "caller", "--lifetime", "30"});
    const std::string to = "127.0.0.1:" + std::to_string(port);
    // The ids differ so that the second request counts as new and not as a repeat of the first.
    for (const char *id : {"1", "2"}) {
        ASSERT_TRUE(peer.Write("CONNECT " + to + "\n"));
        ASSERT_TRUE(peer.ReadUntil("CONNECTED", kPatience));
        ASSERT_TRUE(peer.Write("SEND " + to + " <packet xmlns=\"urn:tesmo:toy\" from=\"caller\" to=\"me\"><req id=\"" + id +
                               "\">x</req></packet>\n"));
        const std::optional<std::string> line = peer.ReadUntil("RECV", kPatience);
        ASSERT_TRUE(line);
        EXPECT_NE(line->find(std::string("rsp=") + id + ":ok:x"), std::string::npos) << *line;
    }
    // The first connection was replaced: the transport was told to destroy it.
    ASSERT_TRUE(WaitUntil([&] { return dbg.Count("destroying") == 1; }));
    ZelRemoteEntity *r = kept.load();
    ASSERT_NE(r, nullptr);
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&r->transactions, &s);
    // kept holds the remote of the first round, so a count of two on it shows that the second
    // connection was bound to the same remote.
    EXPECT_EQ(s.connections, 2u);
    ZelRemoteEntityRemoveReference(r);
}

} // namespace
} // namespace protocol_stack_peer_test
