"""A TLS server on loopback for the TLS transport's tests: one connection, whose server name
indication it reports ("SNI <name>", "SNI -" for none), then "READY" after the handshake; it
reads until the client sent "close", answers with a close notification and reports "DONE"."""
import socket
import ssl
import sys


def main():
    cert, key = sys.argv[1], sys.argv[2]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    seen = []

    def sni(_sock, name, _ctx):
        seen.append(name)

    context.sni_callback = sni
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    raw, _ = listener.accept()
    tls = context.wrap_socket(raw, server_side=True)
    print("SNI %s" % (seen[0] if seen and seen[0] else "-"), flush=True)
    print("READY", flush=True)
    data = b""
    while b"close" not in data:
        chunk = tls.recv(4096)
        if not chunk:
            break
        data += chunk
    try:
        tls.unwrap()
    except (ssl.SSLError, OSError):
        pass
    raw.close()
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
