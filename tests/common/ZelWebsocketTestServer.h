// A websocket server for tests, written from the protocol over the in-memory stream transport:
// it accepts one connection, records every byte the client sent, reads the client's frames and
// writes frames as a server does. Shared by the websocket connection's and transport's tests.
#ifndef ZEL_TESTS_WEBSOCKET_TEST_SERVER_H
#define ZEL_TESTS_WEBSOCKET_TEST_SERVER_H

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Transport/ZelTransport.h"
#include "common/ZelFakeTransport.h"

namespace zelwstest {

inline std::string Bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// The accept value computed with OpenSSL's SHA-1 and Base64.
inline std::string ReferenceAccept(const std::string &key)
{
    std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    unsigned char out[64];
    int n = EVP_EncodeBlock(out, digest, sizeof digest);
    return std::string(reinterpret_cast<char *>(out), static_cast<std::size_t>(n));
}

inline std::string HeaderValue(const std::string &head, const std::string &name)
{
    std::string needle = "\r\n" + name + ": ";
    std::size_t at = head.find(needle);
    if (at == std::string::npos) return {};
    at += needle.size();
    return head.substr(at, head.find("\r\n", at) - at);
}

// A frame as a client wrote it, read by the test's server.
struct Frame {
    bool fin;
    int opcode;
    bool masked;
    int form; // 7, 16 or 64: the length's encoding
    std::string key;
    std::string payload; // unmasked
};

// Reads whole frames from the stream; false when it ends inside one.
inline bool ParseFrames(const std::string &s, std::vector<Frame> *frames)
{
    std::size_t p = 0;
    while (p < s.size()) {
        if (s.size() - p < 2) return false;
        const auto b0 = static_cast<unsigned char>(s[p]), b1 = static_cast<unsigned char>(s[p + 1]);
        Frame f{(b0 & 0x80) != 0, b0 & 0x0f, (b1 & 0x80) != 0, 7, {}, {}};
        std::uint64_t length = b1 & 0x7f;
        std::size_t at = p + 2, ext = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (s.size() - at < ext) return false;
        if (ext != 0) {
            f.form = ext == 2 ? 16 : 64;
            length = 0;
            for (std::size_t i = 0; i < ext; ++i) length = (length << 8) | static_cast<unsigned char>(s[at + i]);
            at += ext;
        }
        if (f.masked) {
            if (s.size() - at < 4) return false;
            f.key = s.substr(at, 4);
            at += 4;
        }
        if (s.size() - at < length) return false;
        f.payload = s.substr(at, length);
        if (f.masked)
            for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ f.key[i % 4]);
        frames->push_back(f);
        p = at + length;
    }
    return true;
}

// A frame as a server writes it (unmasked unless a key is given).
inline std::string ServerFrame(int b0, const std::string &payload, const std::string &key = {})
{
    std::string s(1, static_cast<char>(b0));
    const char mask = key.empty() ? 0 : static_cast<char>(0x80);
    if (payload.size() <= 125) {
        s += static_cast<char>(mask | static_cast<char>(payload.size()));
    } else if (payload.size() <= 0xffff) {
        s += static_cast<char>(mask | 126);
        s += static_cast<char>(payload.size() >> 8);
        s += static_cast<char>(payload.size());
    } else {
        s += static_cast<char>(mask | 127);
        for (int i = 7; i >= 0; --i) s += static_cast<char>(static_cast<std::uint64_t>(payload.size()) >> (8 * i));
    }
    s += key;
    for (std::size_t i = 0; i < payload.size(); ++i) s += key.empty() ? payload[i] : static_cast<char>(payload[i] ^ key[i % 4]);
    return s;
}

// The test's websocket server: one listening socket on the fake network, one accepted connection.
struct Server;
struct ServerHook {
    ZelTransportReceiver receiver; // first: the hook's address is the receiver
    Server *server;
};

struct Server {
    ZelFakeTransport *fake = nullptr;
    ZelTransportReceiverPlugIn table{};
    ServerHook hook{};
    ZelTransportSocket *socket = nullptr;
    ZelTransportConnection *connection = nullptr;
    std::string in;         // every byte received
    bool closed = false;    // the client's side went away
    std::string greeting;   // sent at once when a connection is accepted

    static Server *From(ZelTransportReceiver *r) { return reinterpret_cast<ServerHook *>(r)->server; }

    explicit Server(ZelFakeTransport &f, ZelUint16 port = 5000) : fake(&f)
    {
        table.NewConnection = [](ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c,
                                 ZelTransport *) -> void * {
            Server *s = From(r);
            s->connection = c;
            if (!s->greeting.empty()) s->Send(s->greeting);
            return s;
        };
        table.ConnectionClosed = [](ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelSocketStatus) {
            From(r)->closed = true;
            From(r)->connection = nullptr;
        };
        table.ProcessData = [](ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *bytes,
                               ZelUint length, ZelBool, const ZelSocketPacketInfo *) {
            From(r)->in.append(reinterpret_cast<const char *>(bytes), length);
        };
        hook.receiver = &table;
        hook.server = this;
        socket = fake->CreateSocket(port);
        ZelSocketStatus status;
        EXPECT_TRUE(socket->plugIn->Start(socket, &hook.receiver, &status));
    }

    void Send(const std::string &bytes)
    {
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(connection->plugIn->Send(connection, bytes.data(), static_cast<ZelUint>(bytes.size())));
    }

    std::string Head() const { return in.substr(0, in.find("\r\n\r\n") + 4); }
    std::string AfterHead() const { return in.substr(Head().size()); }
    std::string Key() const { return HeaderValue(Head(), "Sec-Websocket-Key"); }

    std::string Response(const std::string &extra = {}, const std::string &status = "101 Switching Protocols") const
    {
        return "HTTP/1.1 " + status + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
               ReferenceAccept(Key()) + "\r\n" + extra + "\r\n";
    }

    std::vector<Frame> Frames() const
    {
        std::vector<Frame> frames;
        EXPECT_TRUE(ParseFrames(AfterHead(), &frames));
        return frames;
    }
};


} // namespace zelwstest

#endif
