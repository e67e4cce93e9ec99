"""A small HTTP proxy that asks for NTLM, for the web-proxy tunnel's tests.

Usage: fake_ntlm_proxy.py USER PASSWORD DOMAIN [CAP_SECONDS [v2|v1only|ntlm-first|basic-only|downgrade|downgrade-later]]

Listens on 127.0.0.1, prints "PORT <n>", and exits by itself after the cap. A CONNECT without
credentials gets a 407 offering Basic and NTLM and the connection is closed; a negotiate message
gets a 407 with a challenge (and a body, which the client must skip) on the same connection; an
authenticate message is checked with python3-ntlm-auth's key computation: a match gets "200"
and the tunnel then echoes, a mismatch a 407 with a bare "NTLM". Each decision is printed as a
line.

v2 (the default): the challenge carries target information with a timestamp, as current
servers send it, and the answer must be NTLMv2 (NTOWFv2, NTProofStr over the client's blob,
which must carry the timestamp and the target information; the LM field zero). v1only: the
challenge has no target information, and the answer is checked as NTLMv1 with extended session
security (the client challenge taken from the LM field).

The other modes check NTLMv2 and change the offers, as a proxy (or anyone on the plain link to it)
that wants the password itself would: ntlm-first offers NTLM before Basic; basic-only offers Basic
alone; downgrade answers every negotiate message with a 407 offering Basic alone, and once it has
seen one, every request without credentials too; downgrade-later answers negotiate messages so
once one client has authenticated. A Basic credential is printed decoded ("BASIC <text>")
and opens the tunnel when it is USER:PASSWORD (with "DOMAIN\" before it when DOMAIN is given).
"""
import base64
import os
import socket
import struct
import sys
import tempfile
import threading

# hashlib offers MD4 only with OpenSSL's legacy provider, read when OpenSSL first loads.
_conf = tempfile.NamedTemporaryFile("w", suffix=".cnf", delete=False)
_conf.write("openssl_conf = init\n[init]\nproviders = prov\n[prov]\ndefault = def\nlegacy = leg\n"
            "[def]\nactivate = 1\n[leg]\nactivate = 1\n")
_conf.close()
os.environ["OPENSSL_CONF"] = _conf.name

import hashlib  # noqa: E402
import hmac  # noqa: E402
import time  # noqa: E402
from ntlm_auth import compute_hash, des  # noqa: E402

USER, PASSWORD, DOMAIN = sys.argv[1], sys.argv[2], sys.argv[3]
CAP = float(sys.argv[4]) if len(sys.argv) > 4 else 60.0
MODE = sys.argv[5] if len(sys.argv) > 5 else "v2"
AUTHENTICATED = []  # set once a client has authenticated
NEGOTIATED = []  # set once a negotiate message came
SERVER_CHALLENGE = bytes(range(1, 9))
LOCK = threading.Lock()
NEGOTIATE_TARGET_INFO = 0x00800000
# The FILETIME of now: 100 ns units since 1601.
TIMESTAMP = struct.pack("<Q", int(time.time() * 10000000) + 116444736000000000)


def av_pair(av_id, value):
    return struct.pack("<HH", av_id, len(value)) + value


TARGET_INFO = (av_pair(2, "DOM".encode("utf-16-le")) + av_pair(1, "PROXY".encode("utf-16-le")) + av_pair(7, TIMESTAMP)
               + av_pair(0, b""))


def report(text):
    with LOCK:
        print(text, flush=True)


def challenge_message():
    flags = 0x00088205 | 0x00000200  # the client's flags with extended session security
    info = b"" if MODE == "v1only" else TARGET_INFO
    if info:
        flags |= NEGOTIATE_TARGET_INFO
    target = "DOM".encode("utf-16-le")
    header = b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), 48)
    header += struct.pack("<I", flags) + SERVER_CHALLENGE + b"\0" * 8 + struct.pack("<HHI", len(info), len(info), 48 + len(target))
    return header + target + info


def v2_matches(lm, nt):
    """NTLMv2: the proof over the blob under NTOWFv2, and the blob built from this challenge."""
    if len(nt) < 16 + 28 + len(TARGET_INFO) + 4 or lm != b"\0" * 24:
        return False
    proof, blob = nt[:16], nt[16:]
    if blob[:8] != b"\x01\x01" + b"\0" * 6 or blob[8:16] != TIMESTAMP or blob[24:28] != b"\0" * 4:
        return False
    if blob[28:28 + len(TARGET_INFO)] != TARGET_INFO:
        return False
    key = compute_hash._ntowfv2(USER, PASSWORD, DOMAIN)
    return hmac.compare_digest(proof, hmac.new(key, SERVER_CHALLENGE + blob, hashlib.md5).digest())


def field(msg, at):
    length, _, offset = struct.unpack_from("<HHI", msg, at)
    return msg[offset:offset + length]


def expected_nt(client_challenge):
    nt_hash = compute_hash._ntowfv1(PASSWORD)
    digest = hashlib.md5(SERVER_CHALLENGE + client_challenge).digest()[:8]
    key = nt_hash + b"\0" * 5
    out = b""
    for i in range(3):
        out += des.DES(des.DES.key56_to_key64(key[7 * i:7 * i + 7])).encrypt(digest)
    return out


def read_head(conn, pending):
    while b"\r\n\r\n" not in pending:
        data = conn.recv(4096)
        if not data:
            return None, b""
        pending += data
    head, rest = pending.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def answer_407(conn, fields, body=b"", close=False):
    lines = ["HTTP/1.1 407 Proxy Authentication Required"] + ["Proxy-Authenticate: " + f for f in fields]
    lines += ["Content-Length: %d" % len(body)]
    if close:
        lines += ["Connection: close"]
    conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)


def serve(conn):
    with conn:
        pending = b""
        while True:
            head, pending = read_head(conn, pending)
            if head is None:
                return
            auth = None
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "proxy-authorization":
                    auth = value.strip()
            if auth is None:
                report("NOAUTH")
                offers = {"ntlm-first": ["NTLM", "Basic realm=\"fake\""], "basic-only": ["Basic realm=\"fake\""]}
                if MODE == "downgrade" and NEGOTIATED:
                    offers[MODE] = ["Basic realm=\"fake\""]
                answer_407(conn, offers.get(MODE, ["Basic realm=\"fake\"", "NTLM"]), b"<html>auth</html>", close=True)
                return
            scheme, _, token = auth.partition(" ")
            if scheme == "Basic":
                text = base64.b64decode(token).decode("latin-1")
                report("BASIC " + text)
                if text != (DOMAIN + "\\" if DOMAIN else "") + USER + ":" + PASSWORD:
                    answer_407(conn, ["Basic realm=\"fake\""], close=True)
                    return
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n" + pending)
                echo(conn)
                return
            if scheme != "NTLM":
                report("SCHEME " + scheme)
                answer_407(conn, ["NTLM"], close=True)
                return
            msg = base64.b64decode(token)
            kind = struct.unpack_from("<I", msg, 8)[0] if msg.startswith(b"NTLMSSP\0") else 0
            if kind == 1:
                report("NEGOTIATE %d" % len(msg))
                NEGOTIATED.append(True)
                if MODE == "downgrade" or (MODE == "downgrade-later" and AUTHENTICATED):
                    report("OFFERING BASIC ONLY")
                    answer_407(conn, ["Basic realm=\"fake\""], close=True)
                    return
                answer_407(conn, ["NTLM " + base64.b64encode(challenge_message()).decode()], b"x" * 37)
                continue
            if kind != 3:
                report("BAD")
                return
            lm, nt = field(msg, 12), field(msg, 20)
            domain = field(msg, 28).decode("utf-16-le")
            user = field(msg, 36).decode("utf-16-le")
            if MODE == "v1only":
                ok = len(nt) == 24 and len(lm) == 24 and nt == expected_nt(lm[:8]) and user == USER and domain == DOMAIN
            else:
                ok = v2_matches(lm, nt) and user == USER and domain == DOMAIN
            report("AUTHENTICATE %s user=%s domain=%s" % ("ok" if ok else "mismatch", user, domain))
            if not ok:
                answer_407(conn, ["NTLM"], close=True)
                return
            AUTHENTICATED.append(True)
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n" + pending)
            echo(conn)
            return


def echo(conn):
    while True:
        data = conn.recv(65536)
        if not data:
            return
        conn.sendall(data)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    threading.Timer(CAP, lambda: os._exit(0)).start()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
