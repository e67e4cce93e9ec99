#!/usr/bin/env python3
"""A websocket server for the client's tests, on the python3-websockets package (run it with the
distribution's /usr/bin/python3). It listens on 127.0.0.1 on a free port, prints "PORT <n>", then
serves until killed. Sub-protocols offered: "xmpp" and "chat" (none is chosen when the client
offers none). Every line it prints is flushed at once.

Paths (the query is ignored):
  /fragments       sends a text message in three fragments (100, 300 and 70000 bytes of "t"),
                   then a binary one in two (3 and 200 bytes of the byte pattern below), then
                   echoes like /echo
  /ping            pings with payload "server-ping", waits (5 s at most) for the pong and reports
                   it, then echoes like /echo
  /close           closes with code 4321 and reason "server closing"
  /bad-long-ping   writes a raw ping frame with a 126-byte payload (16-bit length form)
  /bad-fragmented-ping  writes a raw ping frame without FIN
  /bad-opcode      writes a raw frame with the reserved opcode 3
  /flood           sends text messages "flood <n>" without pause until the connection closes
  /missing         refuses the upgrade: 404 with the body "no such path\n"
  anything else    echoes every message back as it came (text as text, binary as binary); this
                   is the path for xmpp users too
The /bad-* paths write their frame straight on the transport after a real handshake and then
wait for the client's close frame.

Report lines, in this order for a connection:
  PATH <path with query>
  HEADER <name as received>: <value>     one per request header, in arrival order
  HEADERS END
  ACCEPT <Sec-WebSocket-Accept value returned>
  SUBPROTOCOL <chosen one, or "none">
then, as they happen:
  FRAME <opcode> <fin 0|1> <length>      every frame read from the client (all are masked: the
                                         library fails the connection on an unmasked one)
  PONG-SENT <payload>                    a pong answering the client's ping
  PONG-RECEIVED <payload>                the pong answering /ping's ping, or PONG-TIMEOUT
  MESSAGE text|binary <length>           a whole message read from the client
  CLOSED <code> <reason>                 the close code and reason the client sent (1006 and an
                                         empty reason when the connection dropped without one)
"""
import asyncio
import http
import sys

import websockets
import websockets.legacy.server


def report(line):
    print(line, flush=True)


def pattern(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))


class Protocol(websockets.legacy.server.WebSocketServerProtocol):
    async def process_request(self, path, request_headers):
        if path.split("?", 1)[0] == "/missing":
            return http.HTTPStatus.NOT_FOUND, [], b"no such path\n"
        return None

    async def read_frame(self, max_size):
        frame = await super().read_frame(max_size)
        report("FRAME %d %d %d" % (frame.opcode, 1 if frame.fin else 0, len(frame.data)))
        return frame

    async def pong(self, data=b""):
        if isinstance(data, str):
            data = data.encode()
        report("PONG-SENT %s" % data.decode(errors="replace"))
        await super().pong(data)


async def echo(ws):
    try:
        async for message in ws:
            if isinstance(message, str):
                report("MESSAGE text %d" % len(message.encode()))
            else:
                report("MESSAGE binary %d" % len(message))
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass


async def wait_for_close(ws):
    try:
        while True:
            await ws.recv()
    except websockets.ConnectionClosed:
        pass


RAW_FRAMES = {
    "/bad-long-ping": bytes([0x89, 126, 0, 126]) + b"p" * 126,
    "/bad-fragmented-ping": bytes([0x09, 3]) + b"abc",
    "/bad-opcode": bytes([0x83, 3]) + b"abc",
}


async def handler(ws, path):
    report("PATH %s" % path)
    for name, value in ws.request_headers.raw_items():
        report("HEADER %s: %s" % (name, value))
    report("HEADERS END")
    report("ACCEPT %s" % ws.response_headers.get("Sec-WebSocket-Accept", ""))
    report("SUBPROTOCOL %s" % (ws.subprotocol or "none"))
    route = path.split("?", 1)[0]
    if route == "/fragments":
        await ws.send(["t" * 100, "t" * 300, "t" * 70000])
        await ws.send([pattern(3), pattern(200)])
        await echo(ws)
    elif route == "/ping":
        waiter = await ws.ping(b"server-ping")
        try:
            await asyncio.wait_for(waiter, 5)
            report("PONG-RECEIVED server-ping")
        except asyncio.TimeoutError:
            report("PONG-TIMEOUT")
        await echo(ws)
    elif route == "/flood":
        try:
            n = 0
            while True:
                await ws.send("flood %d" % n)
                n += 1
                await asyncio.sleep(0)  # lets the reader see the close
        except websockets.ConnectionClosed:
            pass
    elif route == "/close":
        await ws.close(4321, "server closing")
    elif route in RAW_FRAMES:
        ws.transport.write(RAW_FRAMES[route])
        await wait_for_close(ws)
    else:
        await echo(ws)
    try:
        await asyncio.wait_for(ws.wait_closed(), 10)
    except asyncio.TimeoutError:
        pass
    report("CLOSED %s %s" % (ws.close_code, ws.close_reason or ""))


async def main():
    async with websockets.serve(handler, "127.0.0.1", 0, create_protocol=Protocol,
                                subprotocols=["xmpp", "chat"], ping_interval=None,
                                max_size=1 << 20) as server:
        port = next(iter(server.sockets)).getsockname()[1]
        report("PORT %d" % port)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
