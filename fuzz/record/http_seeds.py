"""Records real HTTP traffic as seeds of ZelHttpSocket_fuzz: the answers of the client's test peer
(tests/web/http_peer.py, Python's http.server) to the client's requests, and curl's requests to a
server. Each seed is the target's script: the flags byte (bit 0: the server side), then per piece
of traffic the op 0 with its bytes (at most 65535 a piece), op 3 where the peer closed, op 4 (the
client's user sends its request) before each answer. Usage: http_seeds.py OUTDIR."""
import os
import socket
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "..", "tests", "web", "http_peer.py")


def sends(data):
    out = b""
    for at in range(0, max(len(data), 1), 65535):
        piece = data[at:at + 65535]
        out += bytes([0]) + len(piece).to_bytes(2, "big") + piece
    return out


def read_all(c):
    c.settimeout(2)
    data = b""
    try:
        while True:
            d = c.recv(65536)
            if not d:
                break
            data += d
    except socket.timeout:
        pass
    return data


def client_seeds(out):
    p = subprocess.Popen([sys.executable, PEER], stdout=subprocess.PIPE, text=True)
    try:
        port = int(p.stdout.readline().split()[1])
        for path in ("split", "chunked", "sized", "missing"):
            c = socket.create_connection(("127.0.0.1", port))
            c.sendall(b"GET /%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (path.encode(), port))
            answer = read_all(c)
            c.close()
            open(os.path.join(out, "client-" + path), "wb").write(bytes([0]) + bytes([4]) + sends(answer) + bytes([3]))
    finally:
        p.terminate()
        p.wait()


def serve_recording(listener, record):
    """Answers each request on each connection with an empty 200 (keep-alive) until the client
    leaves; every byte received goes to record."""
    listener.settimeout(3)
    try:
        c, _ = listener.accept()
    except socket.timeout:
        return
    c.settimeout(3)
    pending = b""
    try:
        while True:
            while b"\r\n\r\n" not in pending:
                d = c.recv(65536)
                if not d:
                    return
                record.append(d)
                pending += d
            head, pending = pending.split(b"\r\n\r\n", 1)
            length = 0
            for line in head.split(b"\r\n")[1:]:
                k, _, v = line.partition(b":")
                if k.strip().lower() == b"content-length":
                    length = int(v)
            while len(pending) < length:
                d = c.recv(65536)
                if not d:
                    return
                record.append(d)
                pending += d
            pending = pending[length:]
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
    except (socket.timeout, ConnectionResetError):
        pass
    finally:
        c.close()


def server_seeds(out):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    base = "http://127.0.0.1:%d" % port
    cases = {
        "server-get": [base + "/index.html"],
        "server-keepalive": [base + "/a", base + "/b"],
        "server-post": ["-d", "user=1&name=tesmo", base + "/form"],
        "server-put-expect": ["-T", "-", "-H", "Content-Length: 5", "-H", "Expect:", base + "/upload"],
    }
    for name, args in cases.items():
        record = []
        t = threading.Thread(target=serve_recording, args=(listener, record))
        t.start()
        subprocess.run(["curl", "-s", "-m", "3", "-o", "/dev/null"] + args, input=b"12345", check=False)
        t.join()
        # The server answers each with a body; the client then leaves.
        open(os.path.join(out, name), "wb").write(bytes([1, 0x13]) + sends(b"".join(record)) + bytes([3]))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    client_seeds(out)
    server_seeds(out)


if __name__ == "__main__":
    main()
