"""Records what real proxies answer to the web-proxy transport's requests, as seeds of
ZelCsWebProxyTransport_fuzz: tinyproxy (open, with Basic, a refused destination) and the NTLM
test proxy (tests/csproxy/fake_ntlm_proxy.py, v2 and v1only), with an echo server as the far end.
The client sends what the transport sends (CONNECT ... HTTP/1.0, then the Basic or NTLM
answers); each seed is the target's script: the flags byte (the auth information), then per
proxy answer the op 0 with its bytes, op 3 where the proxy closed, op 4 with the bytes the user
sends. Usage: webproxy_seeds.py OUTDIR (needs tinyproxy and python3-ntlm-auth)."""
import base64
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

# MD4 for the NTLM answers comes from OpenSSL's legacy provider, read when OpenSSL first loads.
_conf = tempfile.NamedTemporaryFile("w", suffix=".cnf", delete=False)
_conf.write("openssl_conf = init\n[init]\nproviders = prov\n[prov]\ndefault = def\nlegacy = leg\n"
            "[def]\nactivate = 1\n[leg]\nactivate = 1\n")
_conf.close()
os.environ["OPENSSL_CONF"] = _conf.name

from ntlm_auth.ntlm import NtlmContext  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NTLM_PROXY = os.path.join(HERE, "..", "..", "tests", "csproxy", "fake_ntlm_proxy.py")


def echo_server():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)

    def run():
        while True:
            c, _ = s.accept()

            def one(c=c):
                while True:
                    d = c.recv(65536)
                    if not d:
                        return
                    c.sendall(d)
            threading.Thread(target=one, daemon=True).start()
    threading.Thread(target=run, daemon=True).start()
    return s.getsockname()[1]


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def read_answer(c):
    """The answer's head and whatever body its Content-Length names (or until the close)."""
    data = b""
    c.settimeout(5)
    while b"\r\n\r\n" not in data:
        d = c.recv(65536)
        if not d:
            return data, True
        data += d
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    length = 0
    for line in head.split("\r\n")[1:]:
        k, _, v = line.partition(":")
        if k.strip().lower() == "content-length":
            length = int(v)
    closes = "connection: close" in head.lower() or not head.split(" ")[1].startswith("200")
    want = len(head) + 4 + length
    try:
        while len(data) < want or (closes and length == 0):
            d = c.recv(65536)
            if not d:
                return data, True
            data += d
    except socket.timeout:
        pass
    return data, closes and b" 200 " not in data[:20]


class Seed:
    def __init__(self, flags):
        self.out = bytes([flags])

    def answer(self, b):
        self.out += bytes([0]) + len(b).to_bytes(2, "big") + b

    def close(self):
        self.out += bytes([3])

    def send(self, b):
        self.out += bytes([4, len(b)]) + b


def connect_request(dest, auth=None):
    r = "CONNECT %s HTTP/1.0\r\n" % dest
    if auth:
        r += "Proxy-Authorization: %s\r\n" % auth
    return (r + "Proxy-Connection: keep-alive\r\n\r\n").encode()


def tunnel(seed, c, first):
    """After a 200: the user's bytes and their echo."""
    seed.answer(first)
    c.sendall(b"ping over the tunnel")
    seed.send(b"ping over the tunnel")
    c.settimeout(5)
    seed.answer(c.recv(65536))


def tinyproxy(out, dest):
    d = tempfile.mkdtemp()
    for name, basic in (("open", False), ("basic", True)):
        port = free_port()
        conf = os.path.join(d, name + ".conf")
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n" % port)
            if basic:
                f.write("BasicAuth user pass\n")
        p = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(200):
                try:
                    socket.create_connection(("127.0.0.1", port)).close()
                    break
                except OSError:
                    time.sleep(0.02)
            seed = Seed(1 if basic else 0)
            c = socket.create_connection(("127.0.0.1", port))
            c.sendall(connect_request(dest))
            a, closed = read_answer(c)
            if basic:
                seed.answer(a)
                seed.close()
                c.close()
                c = socket.create_connection(("127.0.0.1", port))
                c.sendall(connect_request(dest, "Basic " + base64.b64encode(b"user:pass").decode()))
                a, closed = read_answer(c)
            tunnel(seed, c, a)
            c.close()
            open(os.path.join(out, "tinyproxy-" + name), "wb").write(seed.out)
            if not basic:
                # A destination nobody listens on.
                seed = Seed(0)
                c = socket.create_connection(("127.0.0.1", port))
                c.sendall(connect_request("127.0.0.1:%d" % free_port()))
                a, _ = read_answer(c)
                seed.answer(a)
                seed.close()
                c.close()
                open(os.path.join(out, "tinyproxy-refused"), "wb").write(seed.out)
        finally:
            p.terminate()
            p.wait()


def ntlm(out, dest, mode):
    p = subprocess.Popen(["/usr/bin/python3", NTLM_PROXY, "user", "Se:cret", "DOM", "30", mode], stdout=subprocess.PIPE, text=True)
    try:
        port = int(p.stdout.readline().split()[1])
        seed = Seed(2)
        c = socket.create_connection(("127.0.0.1", port))
        c.sendall(connect_request(dest))
        a, _ = read_answer(c)
        seed.answer(a)
        seed.close()
        c.close()
        ctx = NtlmContext("user", "Se:cret", "DOM", ntlm_compatibility=3 if mode == "v2" else 1)
        c = socket.create_connection(("127.0.0.1", port))
        c.sendall(connect_request(dest, "NTLM " + base64.b64encode(ctx.step()).decode()))
        a, _ = read_answer(c)
        seed.answer(a)
        token = [l for l in a.split(b"\r\n") if l.lower().startswith(b"proxy-authenticate: ntlm ")][0].split()[2]
        c.sendall(connect_request(dest, "NTLM " + base64.b64encode(ctx.step(base64.b64decode(token))).decode()))
        a, _ = read_answer(c)
        if a.startswith(b"HTTP/1.1 200"):
            tunnel(seed, c, a)
        else:
            seed.answer(a)
            seed.close()
        c.close()
        open(os.path.join(out, "ntlm-" + mode), "wb").write(seed.out)
    finally:
        p.terminate()
        p.wait()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    dest = "127.0.0.1:%d" % echo_server()
    tinyproxy(out, dest)
    ntlm(out, dest, "v2")
    ntlm(out, dest, "v1only")


if __name__ == "__main__":
    main()
