#!/usr/bin/python3
# A scripted XMPP server for the SASL cases a real server will not play: one client on loopback,
# STARTTLS (required) with the given certificate and key, then the features of the chosen case.
# Prints "PORT <n>" once it listens; serves one connection and ends when the client goes.
#
#   sasl_server.py CERT KEY CASE
#     plain-lower  offers only the mechanism "plain" (lower case), which no client may take
#     bad-signature  runs SCRAM-SHA-1 to its end but answers with a wrong server signature
import base64
import re
import socket
import ssl
import sys

STREAMS = "http://etherx.jabber.org/streams"
TLS = "urn:ietf:params:xml:ns:xmpp-tls"
SASL = "urn:ietf:params:xml:ns:xmpp-sasl"


def read_until(conn, pattern, buffer):
    while not re.search(pattern, buffer):
        chunk = conn.recv(4096)
        if not chunk:
            raise EOFError
        buffer += chunk.decode("utf-8", "replace")
    match = re.search(pattern, buffer)
    return match, buffer[match.end():]


def header(conn, buffer, features):
    _, buffer = read_until(conn, r"<stream:stream[^>]*>", buffer)
    conn.sendall(("<stream:stream xmlns:stream='%s' xmlns='jabber:client' from='localhost' id='s1' version='1.0'>"
                  "<stream:features>%s</stream:features>" % (STREAMS, features)).encode())
    return buffer


def main():
    cert, key, case = sys.argv[1], sys.argv[2], sys.argv[3]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    listener.settimeout(30)
    conn, _ = listener.accept()
    conn.settimeout(30)
    buffer = header(conn, "", "<starttls xmlns='%s'><required/></starttls>" % TLS)
    _, buffer = read_until(conn, r"<starttls[^>]*/>", buffer)
    conn.sendall(("<proceed xmlns='%s'/>" % TLS).encode())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    conn = context.wrap_socket(conn, server_side=True)
    if case == "plain-lower":
        buffer = header(conn, "", "<mechanisms xmlns='%s'><mechanism>plain</mechanism></mechanisms>" % SASL)
    else:
        buffer = header(conn, "", "<mechanisms xmlns='%s'><mechanism>SCRAM-SHA-1</mechanism></mechanisms>" % SASL)
        match, buffer = read_until(conn, r"<auth[^>]*>([^<]*)</auth>", buffer)
        first = base64.b64decode(match.group(1)).decode()
        nonce = re.search(r"r=([^,]*)", first).group(1)
        server_first = "r=%sSERVER,s=%s,i=4096" % (nonce, base64.b64encode(b"salt-of-the-test").decode())
        conn.sendall(("<challenge xmlns='%s'>%s</challenge>" % (SASL, base64.b64encode(server_first.encode()).decode())).encode())
        _, buffer = read_until(conn, r"<response[^>]*>[^<]*</response>", buffer)
        wrong = "v=" + base64.b64encode(b"\0" * 20).decode()
        conn.sendall(("<success xmlns='%s'>%s</success>" % (SASL, base64.b64encode(wrong.encode()).decode())).encode())
    try:
        while conn.recv(4096):
            pass
    except (OSError, EOFError):
        pass


if __name__ == "__main__":
    main()
