#!/usr/bin/python3
# An https server of one document: /.well-known/host-meta (RFC 6415, XEP-0156), an XRD whose
# websocket link is the given URI, over TLS with the given certificate and key. Prints
# "PORT <n>" once it listens; every other path is 404.
#
#   host_meta_server.py CERT KEY WEBSOCKET_URI
import http.server
import ssl
import sys
from xml.sax.saxutils import quoteattr


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/.well-known/host-meta":
            self.send_error(404)
            return
        body = ("<?xml version='1.0' encoding='utf-8'?>\n"
                "<XRD xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'>"
                "<Link rel='urn:xmpp:alt-connections:xbosh' href='https://localhost/http-bind'/>"
                "<Link rel='urn:xmpp:alt-connections:websocket' href=%s/>"
                "</XRD>" % quoteattr(sys.argv[3])).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/xrd+xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
