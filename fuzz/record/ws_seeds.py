"""Records what a real websocket server (tests/web/ws_peer.py, on python3-websockets) writes to a
client, as seeds of ZelWsTransport_fuzz: per path the upgrade answer and the frames after it,
with the client's own masked text message where the path echoes. Each seed is the target's
script: the flags byte, then per arrival op 0 with its bytes (at most 65535 a piece), op 4 with
the bytes the user sends, op 3 where the server closed. Usage: ws_seeds.py OUTDIR."""
import base64
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "..", "tests", "web", "ws_peer.py")
KEY = base64.b64encode(b"tesmo-fuzz-key!!").decode()


def sends(data):
    out = b""
    for at in range(0, len(data), 65535):
        piece = data[at:at + 65535]
        out += bytes([0]) + len(piece).to_bytes(2, "big") + piece
    return out


def masked_text(payload):
    mask = b"\x01\x02\x03\x04"
    return bytes([0x81, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def read_for(c, seconds):
    c.settimeout(0.3)
    data = b""
    end = time.time() + seconds
    while time.time() < end:
        try:
            d = c.recv(65536)
        except socket.timeout:
            continue
        if not d:
            return data, True
        data += d
    return data, False


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = subprocess.Popen(["/usr/bin/python3", PEER], stdout=subprocess.PIPE, text=True)
    try:
        port = int(p.stdout.readline().split()[1])
        for path in ("xmpp-websocket", "fragments", "ping", "close", "bad-opcode", "bad-long-ping", "missing"):
            c = socket.create_connection(("127.0.0.1", port))
            c.sendall(("GET /%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: xmpp\r\n\r\n"
                       % (path, port, KEY)).encode())
            seed = bytes([0])
            first, closed = read_for(c, 1.0)
            seed += sends(first)
            if not closed:
                message = b"<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' to='example.com' version='1.0'/>"
                c.sendall(masked_text(message))
                seed += bytes([4, len(message)]) + message
                more, closed = read_for(c, 1.0)
                seed += sends(more)
            if closed:
                seed += bytes([3])
            c.close()
            open(os.path.join(out, path), "wb").write(seed)
    finally:
        p.terminate()
        p.wait()


if __name__ == "__main__":
    main()
