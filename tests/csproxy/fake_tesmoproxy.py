"""A fake TesmoProxy server on loopback for the TesmoProxy transports' tests.

Every message, both ways, is one "QZ" frame whose payload is a 16-byte header (type and
parameter as 32-bit big-endian numbers, eight zero bytes) and a body. The fake answers:
  2001 Open TCP      connects to the destination text and relays it (20010; 20011 when that
                     fails); bytes from the destination come back as 20020, its close as 20032
  2002 TcpData       written to the destination
  2004 Create Udp    binds a UDP socket on 127.0.0.1 at the requested port (20040 with
                     "127.0.0.1:<port>"; 20041 when the bind fails)
  2005 Start Udp     20050; from then on datagrams reaching the socket come back as 2007
  2007 Udp Data      the datagram sent to the destination text
  20091 Ping         20092 with the same sequence number
  20042 Replace Udp  moves the UDP socket of that port onto this connection (20043)
Knobs: --open refuse|wrong|silent, --create refuse|wrong|silent, --replace fail, --ping hold|silent
(hold: answers wait for the PONG command), --hold-open (the answer to Open TCP, whichever it is,
waits for the OPEN command; the destination is connected at once), --granted PORT (Create Udp answers name the requested
port, or PORT for none, whatever port was bound), --tls CERT KEY (TLS towards the client).
It also runs an echo server. It prints "PORT <n>", then "ECHO <n>", then one JSON line per
message received ({"conn", "type", "param", "body" in hex}) and per connection event
({"conn", "event": "open"|"closed"}). Commands on standard input, one per line, act on the
newest client connection:
  MSG <type> <param> [hex body]   send a message     RAW <hex>   write raw bytes
  PONG                            send the held ping answers
  OPEN                            send the held Open TCP answer
  CLOSE                           close cleanly      RESET       close with a reset
--quiet leaves the reports out (for a reader that does not read them). It ends after
--lifetime seconds."""

import argparse
import json
import os
import socket
import ssl
import struct
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from qz_framing import QzReader, frame  # noqa: E402

lock = threading.Lock()
out_lock = threading.Lock()


QUIET = False


def report(**fields):
    if QUIET:
        return
    with out_lock:
        print(json.dumps(fields, sort_keys=True), flush=True)


def message(mtype, param=0, body=b""):
    return frame(struct.pack(">II", mtype, param) + b"\x00" * 8 + body)


class Client:
    counter = 0

    def __init__(self, sock, args):
        Client.counter += 1
        self.id = Client.counter
        self.sock = sock
        self.args = args
        self.reader = QzReader()
        self.dest = None
        self.held = []
        self.open_answer = None
        self.open_released = False
        self.send_lock = threading.Lock()

    def send(self, data):
        with self.send_lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def run(self):
        report(conn=self.id, event="open")
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                for m in self.reader.packets(data):
                    if m is None:
                        report(conn=self.id, event="malformed")
                        return
                    self.handle(m)
        except OSError:
            pass
        finally:
            report(conn=self.id, event="closed")
            if self.dest is not None:
                try:
                    self.dest.close()
                except OSError:
                    pass

    def answer_open(self, answer):
        if self.args.hold_open:
            # An OPEN that came before the answer was ready lets it go at once.
            with lock:
                if not self.open_released:
                    self.open_answer = answer
                    return
        self.send(answer)

    def release_open(self):
        with lock:
            answer, self.open_answer = self.open_answer, None
            self.open_released = answer is None
        if answer is not None:
            self.send(answer)

    def relay_from_dest(self):
        try:
            while True:
                data = self.dest.recv(65536)
                if not data:
                    break
                self.send(message(20020, 0, data))
        except OSError:
            pass
        self.send(message(20032))

    def handle(self, m):
        if len(m) < 16:
            report(conn=self.id, event="short", body=m.hex())
            return
        mtype, param = struct.unpack(">II", m[:8])
        body = m[16:]
        a = self.args
        if mtype == 20091 and a.ping == "hold":
            # Held before it is reported: a PONG sent on the report finds it.
            with lock:
                self.held.append(param)
        report(conn=self.id, type=mtype, param=param, body=body.hex())
        if mtype == 2001:
            if a.open == "refuse":
                self.answer_open(message(20011))
            elif a.open == "wrong":
                self.answer_open(message(20045))
            elif a.open == "silent":
                pass
            else:
                host, _, port = body.decode("latin1").rpartition(":")
                try:
                    self.dest = socket.create_connection((host.strip("[]"), int(port)), timeout=5)
                    self.dest.settimeout(None)
                except (OSError, ValueError):
                    self.answer_open(message(20011))
                    return
                self.answer_open(message(20010))
                threading.Thread(target=self.relay_from_dest, daemon=True).start()
        elif mtype == 2002:
            if self.dest is not None:
                self.dest.sendall(body)
        elif mtype == 2004:
            if a.create == "refuse":
                self.send(message(20041))
                return
            if a.create == "wrong":
                self.send(message(20046))
                return
            if a.create == "silent":
                return
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                requested = int(body.decode("latin1"))
                # With --granted the socket is bound anywhere and named by the requested port,
                # or the granted one when none was requested.
                udp.bind(("127.0.0.1", 0 if a.granted else requested))
            except (OSError, ValueError):
                self.send(message(20041))
                return
            port = (requested or a.granted) if a.granted else udp.getsockname()[1]
            with lock:
                UDP[port] = {"sock": udp, "owner": self, "started": False}
            self.send(message(20040, 0, b"127.0.0.1:%d" % port))
        elif mtype == 2005:
            with lock:
                mine = [p for p, u in UDP.items() if u["owner"] is self and not u["started"]]
                for p in mine:
                    UDP[p]["started"] = True
            for p in mine:
                threading.Thread(target=udp_relay, args=(p,), daemon=True).start()
            self.send(message(20050))
        elif mtype == 2007:
            text = body[:param].decode("latin1")
            host, _, port = text.rpartition(":")
            with lock:
                mine = [u["sock"] for u in UDP.values() if u["owner"] is self]
            if mine:
                mine[0].sendto(body[param:], (host.strip("[]"), int(port)))
        elif mtype == 20091:
            if a.ping == "silent":
                return
            if a.ping == "hold":
                return
            self.send(message(20092, param))
        elif mtype == 20042:
            if a.replace == "fail":
                self.send(message(20044))
                return
            with lock:
                u = UDP.get(param)
                if u is not None:
                    u["owner"] = self
            self.send(message(20043 if u is not None else 20044))


UDP = {}
CLIENTS = []


def udp_relay(port):
    udp = UDP[port]["sock"]
    while True:
        try:
            data, (host, sport) = udp.recvfrom(65536)
        except OSError:
            return
        src = b"%s:%d" % (host.encode(), sport)
        with lock:
            owner = UDP[port]["owner"]
        owner.send(message(2007, len(src), src + data))


def echo_server(listener):
    def serve(conn):
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                conn.sendall(data)
        except OSError:
            pass
        conn.close()

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def commands():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        with lock:
            client = CLIENTS[-1] if CLIENTS else None
        if client is None:
            continue
        if words[0] == "MSG":
            body = bytes.fromhex(words[3]) if len(words) > 3 else b""
            client.send(message(int(words[1]), int(words[2]), body))
        elif words[0] == "RAW":
            client.send(bytes.fromhex(words[1]))
        elif words[0] == "OPEN":
            client.release_open()
        elif words[0] == "PONG":
            with lock:
                held, client.held = client.held, []
            for seq in held:
                client.send(message(20092, seq))
        elif words[0] in ("CLOSE", "RESET"):
            if words[0] == "RESET":
                # A zero linger time makes the close send a reset instead of a FIN; shutting
                # the reading side first (which sends nothing) wakes the connection's reader.
                client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                try:
                    client.sock.shutdown(socket.SHUT_RD)
                except OSError:
                    pass
            else:
                try:
                    client.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            client.sock.close()
        report(command=words[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--open", default="ok")
    ap.add_argument("--create", default="ok")
    ap.add_argument("--replace", default="ok")
    ap.add_argument("--ping", default="answer")
    ap.add_argument("--hold-open", action="store_true")
    ap.add_argument("--granted", type=int, default=0)
    ap.add_argument("--tls", nargs=2)
    ap.add_argument("--lifetime", type=float, default=60.0)
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args()
    global QUIET
    QUIET = args.quiet
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    echo = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    echo.bind(("127.0.0.1", 0))
    echo.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    print("ECHO %d" % echo.getsockname()[1], flush=True)
    threading.Thread(target=echo_server, args=(echo,), daemon=True).start()
    threading.Thread(target=commands, daemon=True).start()
    while True:
        raw, _ = listener.accept()
        try:
            sock = context.wrap_socket(raw, server_side=True) if context else raw
        except (ssl.SSLError, OSError):
            raw.close()
            continue
        client = Client(sock, args)
        with lock:
            CLIENTS.append(client)
        threading.Thread(target=client.run, daemon=True).start()


if __name__ == "__main__":
    main()
