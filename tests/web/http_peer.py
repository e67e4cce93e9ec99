#!/usr/bin/env python3
"""A small HTTP/1.1 server for the client's tests: prints "PORT <n>" once listening on loopback,
then answers until killed. Bodies are written in pieces with flushes, so they reach the client
split across many reads."""
import http.server
import sys
import time


def pattern(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def pieces(self, data, size):
        for i in range(0, len(data), size):
            self.wfile.write(data[i:i + size])
            self.wfile.flush()
            time.sleep(0.0005)

    def do_GET(self):
        if self.path == "/sized":
            body = pattern(70000)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.pieces(body, 997)
        elif self.path == "/chunked":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "Chunked")
            self.end_headers()
            data = pattern(1 + 10 + 4096 + 30000)
            at = 0
            for size in (1, 10, 4096, 30000):
                self.pieces(b"%x\r\n" % size + data[at:at + size] + b"\r\n", 512)
                at += size
            self.pieces(b"0\r\n\r\n", 1)
        elif self.path == "/split":
            head = b"HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nsplit"
            self.pieces(head, 1)
        else:
            self.send_error(404)


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
