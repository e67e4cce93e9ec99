// Packet texts in the log: the secret fields left out by what the tokenizer reads of them,
// whatever their markup; a packet longer than one record goes out whole, in records of the log's
// own size, none of them cut (and so no truncation warning), never splitting a UTF-8 sequence.
#include <gtest/gtest.h>

#include <string>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelPacketLog.h"
#include "common/ZelLogCapture.h"

namespace {

constexpr char kSasl[] = "urn:ietf:params:xml:ns:xmpp-sasl";

std::string Shown(const std::string &text) { return zel::stack::Redacted(text.data(), text.size()); }

// Every form a secret field may take in XML: the field's value is left out, the rest of the
// packet stays as it was written.
TEST(ZelPacketLog, SecretFieldsAreLeftOutWhateverTheirMarkup)
{
    const std::string sasl = kSasl;
    const struct {
        const char *name;
        std::string text, secret, shown;
    } cases[] = {
        {"token as CDATA",
         "<iq type='result' id='t1'><query xmlns='urn:x:auth'><access_token><![CDATA[AT-S3CRET]]></access_token>"
         "<refresh_token><![CDATA[RT-S3CRET]]></refresh_token></query></iq>",
         "S3CRET",
         "<iq type='result' id='t1'><query xmlns='urn:x:auth'><access_token>[redacted]</access_token>"
         "<refresh_token>[redacted]</refresh_token></query></iq>"},
        {"comment before the text", "<password><!-- set by the user -->PW-S3CRET</password>", "PW-S3CRET",
         "<password>[redacted]</password>"},
        {"comment inside the text", "<token>TK-S3C<!-- x -->RET</token>", "RET", "<token>[redacted]</token>"},
        {"text after a child", "<password>PW-<b/>S3CRET</password>", "S3CRET", "<password>[redacted]<b/>[redacted]</password>"},
        {"comment beside a secret", "<ack>7</ack><!-- password=\"hunter2\" --><rsp id='9'/>", "hunter2",
         "<ack>7</ack><!--[redacted]--><rsp id='9'/>"},
        {"character references in the text", "<handshake xmlns='jabber:component:accept'>&#x61;a0f&#51;c9d</handshake>", "0f&#51;c9d",
         "<handshake xmlns='jabber:component:accept'>[redacted]</handshake>"},
        {"SASL behind a reference in its namespace",
         "<auth xmlns='urn:ietf:params:xml:ns:xmpp&#x2d;sasl' mechanism='PLAIN'>AGFsaWNlAHMzY3JldA==</auth>", "AGFsaWNl",
         "<auth xmlns='urn:ietf:params:xml:ns:xmpp&#x2d;sasl' mechanism='PLAIN'>[redacted]</auth>"},
        {"SASL as CDATA", "<response xmlns='" + sasl + "'><![CDATA[cj1zZWNyZXQ=]]></response>", "cj1zZWNyZXQ",
         "<response xmlns='" + sasl + "'>[redacted]</response>"},
        {"SASL under a declared prefix", "<s:auth xmlns:s='" + sasl + "' mechanism='PLAIN'>AGFsaWNl</s:auth>", "AGFsaWNl",
         "<s:auth xmlns:s='" + sasl + "' mechanism='PLAIN'>[redacted]</s:auth>"},
        {"SASL under a prefix the stream declared", "<s:response>cj1zZWNyZXQ=</s:response>", "cj1zZWNyZXQ",
         "<s:response>[redacted]</s:response>"},
        {"blanks around =", "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd = 'Ic3S3cret' ufrag='Uf'/>", "Ic3S3cret",
         "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd = '[redacted]' ufrag='Uf'/>"},
        {"tab and line feed around =", "<transport ufrag=\"Uf\"\n pwd\t=\n\"Ic3S3cret\"/>", "Ic3S3cret",
         "<transport ufrag=\"Uf\"\n pwd\t=\n\"[redacted]\"/>"},
        {"double quotes holding a single one", "<transport pwd=\"Ic3'S3cret\" ufrag='Uf'/>", "S3cret",
         "<transport pwd=\"[redacted]\" ufrag='Uf'/>"},
        {"single quotes with references", "<transport pwd='Ic3&apos;S3&#99;ret'/>", "S3&#99;ret", "<transport pwd='[redacted]'/>"},
        {"SRTP key with blanks", "<crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params= \"inline:c2VjcmV0a2V5\" tag='1'/>",
         "c2VjcmV0a2V5", "<crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params= \"[redacted]\" tag='1'/>"},
        {"prefixed attribute", "<packet xmlns:t='urn:x' t:accessToken = \"t0k3n\" to='me'/>", "t0k3n",
         "<packet xmlns:t='urn:x' t:accessToken = \"[redacted]\" to='me'/>"},
        {"prefixed element", "<t:password xmlns:t='urn:x'><![CDATA[hunter2]]></t:password>", "hunter2",
         "<t:password xmlns:t='urn:x'>[redacted]</t:password>"},
        // Text that is not a whole document: the stream's own tags, a stanza cut short.
        {"a stanza cut in its text", "<auth xmlns='" + sasl + "' mechanism='PLAIN'>AGFsaWNl", "AGFsaWNl",
         "<auth xmlns='" + sasl + "' mechanism='PLAIN'>[redacted]"},
        {"a stanza cut in a CDATA section", "<token><![CDATA[TK-S3C", "TK-S3C", "<token>[redacted]"},
        {"a stanza cut in a value", "<transport ufrag='Uf' pwd = 'Ic3S3c", "Ic3S3c", "<transport ufrag='Uf' pwd = '[redacted]"},
        {"a start tag that does not read", "<transport x=1 pwd='Ic3S3cret'/><iq id='2'/>", "Ic3S3cret", "<transport[redacted]"},
        {"a value quoted across its field", "<transport x=' pwd='Ic3S3cret'/>", "Ic3S3cret", "<transport x=' pwd='[redacted]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = Shown(c.text);
        EXPECT_EQ(shown.find(c.secret), std::string::npos) << shown;
        EXPECT_EQ(shown, c.shown);
    }
}

// What holds no secret field is logged byte for byte as it was written, in every markup: the
// stream's header and closing tag, comments, CDATA, references, processing instructions, names
// that hold a secret's word in their prefix only.
TEST(ZelPacketLog, PacketsWithoutSecretsAreShownAsWritten)
{
    const std::string sasl = kSasl;
    const std::string texts[] = {
        "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
        "to='example.com' version='1.0'>",
        "</stream:stream>",
        "<message to='a@b' type='chat'><body>x &amp; y &#x3C; <![CDATA[<z>]]></body><!-- a note --></message>",
        "<stream:features><mechanisms xmlns='" + sasl + "'><mechanism>PLAIN</mechanism><mechanism>SCRAM-SHA-1</mechanism>"
        "</mechanisms></stream:features>",
        "<failure xmlns='" + sasl + "'>\n  <not-authorized/>\n  <text xml:lang='en'>Bad user or password</text>\n</failure>",
        "<iq type='get' id='p1'><ping xmlns='urn:xmpp:ping'/></iq>",
        "<x a=\"pwd='y'\" b='&lt;token&gt;s&lt;/token&gt;'>pwd=\"z\"</x>",
        " ",
        "<ack>7</ack><rsp id='9'>\n</rsp>",
        "<iq id='2'/></stream:stream>",
    };
    for (const auto &t : texts) EXPECT_EQ(Shown(t), t);
}

TEST(ZelPacketLog, ALongPacketGoesOutWholeInRecordsOfTheLogsSize)
{
    ASSERT_TRUE(ZelLogInitialize());
    const ZelInt category = ZelLogRegisterCategory("ZelPacketLogTest", "packet log test");
    constexpr std::size_t kPiece = ZEL_LOG_MESSAGE_SIZE - 1;
    // "é" is two bytes: one falls across the first record's end.
    std::string accented(kPiece - 1, 'a');
    accented += "\xC3\xA9";
    accented += std::string(20, 'b');
    const struct {
        const char *name;
        std::string text;
        std::size_t records;
    } cases[] = {
        {"short", "<iq type='get'/>", 1},
        {"empty", "", 1},
        {"exactly one record", std::string(kPiece, 'x'), 1},
        {"one byte more", std::string(kPiece + 1, 'y'), 2},
        {"three records", std::string(2 * kPiece + 5, 'z'), 3},
        {"a sequence across the cut", accented, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLogCapture log("all@ZelPacketLogTest");
        ZelLogCapture warnings("warning");
        ZEL_LOG_PACKET(ZEL_LOGLEVEL_SENT, category, "ProtocolStack/ZelPacketLog_test", c.text);
        ASSERT_EQ(log.records.size(), c.records);
        std::string joined;
        for (const ZelCapturedRecord &r : log.records) {
            EXPECT_EQ(r.level, ZEL_LOGLEVEL_SENT);
            EXPECT_LE(r.message.size(), kPiece);
            // Each record starts on a character, not inside one.
            if (!r.message.empty()) EXPECT_NE(static_cast<unsigned char>(r.message[0]) & 0xC0u, 0x80u);
            joined += r.message;
        }
        EXPECT_EQ(joined, c.text);
        EXPECT_EQ(warnings.Count("Formatted log message truncated"), 0u);
    }
    ZelLogUninitialize();
}

} // namespace
