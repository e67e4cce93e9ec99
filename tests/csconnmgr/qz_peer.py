"""A conference-server peer for the connection and contact tests, on loopback TCP (TLS with
--cert/--key). It accepts connections, reads "QZ" framed messages (tests/common/qz_framing.py) and
prints one line per event:
    ACCEPT <n>            connection n accepted (n counts from 1)
    RECV <n> <hex>        a complete message on connection n, as hex
    BAD <n>               a malformed header on connection n (the connection is then closed)
    GONE <n>              connection n closed by the other side
Behaviour (--mode): echo (every message goes back framed), silent, close (every accepted
connection is closed at once), mute (what arrives is read and ignored, unparsed). Commands on standard input, one per line, for the newest
connection:
    RAW <hex>             write these bytes
    DRIBBLE <hex>         write these bytes one by one, each in its own write
    CLOSE                 close it
    MODE <mode>           switch the behaviour
It prints "PORT <n>" once it listens and ends at the end of its input.
"""

import argparse
import os
import select
import socket
import ssl
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from qz_framing import QzReader, frame  # noqa: E402


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="echo")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()
    mode = args.mode
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    say("PORT %d" % listener.getsockname()[1])
    conns = {}  # socket -> (number, reader)
    count = 0
    newest = None
    stdin_open = True
    while stdin_open or conns:
        watched = [listener] + list(conns) + ([sys.stdin] if stdin_open else [])
        ready, _, _ = select.select(watched, [], [], 0.5)
        for s in ready:
            if s is listener:
                c, _ = listener.accept()
                if context is not None:
                    try:
                        c = context.wrap_socket(c, server_side=True)
                    except (ssl.SSLError, OSError) as e:
                        say("TLSFAIL %s" % str(e).replace("\n", " "))
                        c.close()
                        continue
                count += 1
                say("ACCEPT %d" % count)
                if mode == "close":
                    c.close()
                    say("GONE %d" % count)
                    continue
                conns[c] = (count, QzReader())
                newest = c
            elif s is sys.stdin:
                line = sys.stdin.readline()
                if not line:
                    stdin_open = False
                    for c in list(conns):
                        c.close()
                    conns.clear()
                    continue
                parts = line.split()
                if not parts:
                    continue
                if parts[0] == "MODE":
                    mode = parts[1]
                elif newest is not None and newest in conns:
                    if parts[0] == "RAW":
                        newest.sendall(bytes.fromhex(parts[1]))
                    elif parts[0] == "DRIBBLE":
                        for b in bytes.fromhex(parts[1]):
                            newest.sendall(bytes([b]))
                            time.sleep(0.002)
                    elif parts[0] == "CLOSE":
                        n = conns.pop(newest)[0]
                        newest.close()
                        say("GONE %d" % n)
                say("DONE %s" % parts[0])
            else:
                n, reader = conns[s]
                try:
                    data = s.recv(65536)
                except (OSError, ssl.SSLError):
                    data = b""
                if not data:
                    del conns[s]
                    s.close()
                    say("GONE %d" % n)
                    continue
                if mode == "mute":
                    continue
                for packet in reader.packets(data):
                    if packet is None:
                        say("BAD %d" % n)
                        del conns[s]
                        s.close()
                        break
                    say("RECV %d %s" % (n, packet.hex()))
                    if mode == "echo":
                        s.sendall(frame(packet))


if __name__ == "__main__":
    main()
