#!/usr/bin/env python3
"""Serves the files of one folder over HTTP/1.1 on loopback for the tests: prints "PORT <n>" once
listening, then answers until killed; a missing file is a 404."""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass


def main():
    folder = sys.argv[1]
    host = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
    server = http.server.ThreadingHTTPServer((host, 0), functools.partial(Handler, directory=folder))
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
