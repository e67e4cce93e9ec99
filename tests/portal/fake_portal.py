#!/usr/bin/env python3
"""A stand-in portal for the portal session's tests, on 127.0.0.1 and a free port.

Prints "PORT <n>" once it listens, then one JSON line per request it read:
{"line": request line, "headers": [[name, value], ...] in order, "body": body text}.
With --cert and --key it speaks TLS only (a per-run certificate made by the test).

The first path segment picks the transport behaviour:
  /echo          200 text/xml, the request body back
  /body?n=N      200, N characters of a fixed pattern
  /zero          200, ten characters, a zero byte, more characters
  /hold?id=X     no answer until the line "release X" arrives on standard input, then /echo's
                 (without id: the line "release"); each id is released once
  /close         closes the connection without an answer
  /bare401       "401" with an empty body and no other header than Content-Length
  /redirect      302 with Location: https://127.0.0.1:<port>/echo
  /redirect-bare 302 without Location
  /busy          503 with a body
  /empty500      500 with Content-Length 0
  /chunked       200, the body in several chunks
  /text          200 text/plain, a body that is no XML
  /services/..., /gatewayService/...  the next scripted answer: a JSON line {"status": n, "body": text, "headers":
                 [[name, value], ...]} on standard input queues one (waits when none is queued)
Every other path answers 404.
"""
import argparse
import json
import queue
import socket
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

RELEASES = {}  # /hold?id=<id> -> the event its "release <id>" line sets
RELEASES_LOCK = threading.Lock()


def release_event(name):
    with RELEASES_LOCK:
        return RELEASES.setdefault(name, threading.Event())
OUT_LOCK = threading.Lock()
SCRIPTED = queue.Queue()


def pattern(n):
    return ''.join(chr(ord('a') + (i * 7) % 26) for i in range(n))


def read_commands():
    for line in sys.stdin:
        words = line.split()
        if words and words[0] == 'release':
            release_event(words[1] if len(words) > 1 else '').set()
        elif line.startswith('{'):
            SCRIPTED.put(json.loads(line))


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def _raw(self, text):
        self.wfile.write(text.encode('latin-1'))
        self.wfile.flush()

    def _answer(self, code, body, content_type='text/xml; charset=utf-8', extra=()):
        data = body if isinstance(body, bytes) else body.encode('utf-8')
        head = 'HTTP/1.1 %d %s\r\n' % (code, self.responses.get(code, ('X',))[0])
        head += 'Content-Type: %s\r\nContent-Length: %d\r\n' % (content_type, len(data))
        for name, value in extra:
            head += '%s: %s\r\n' % (name, value)
        self.wfile.write(head.encode('latin-1') + b'\r\n' + data)
        self.wfile.flush()

    def _record(self, body):
        entry = {'line': self.requestline, 'headers': [[k, v] for k, v in self.headers.items()],
                 'body': body.decode('utf-8', 'replace')}
        with OUT_LOCK:
            print(json.dumps(entry), flush=True)

    def _handle(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length > 0 else b''
        self._record(body)
        url = urlsplit(self.path)
        name = url.path.strip('/').split('/')[0]
        query = parse_qs(url.query)
        if name in ('services', 'gatewayService'):
            answer = SCRIPTED.get()
            self._answer(int(answer['status']), answer.get('body', ''), 'text/xml; charset=utf-8',
                         [tuple(h) for h in answer.get('headers', [])])
        elif name == 'echo':
            self._answer(200, body)
        elif name == 'body':
            self._answer(200, pattern(int(query.get('n', ['0'])[0])))
        elif name == 'zero':
            self._answer(200, b'0123456789\x00hidden text')
        elif name == 'hold':
            release_event(query.get('id', [''])[0]).wait()
            try:
                self._answer(200, body)
            except OSError:
                pass
        elif name == 'close':
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        elif name == 'bare401':
            self._raw('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n')
        elif name == 'redirect':
            port = self.server.server_address[1]
            self._answer(302, '', extra=[('Location', 'https://127.0.0.1:%d/echo' % port)])
        elif name == 'redirect-bare':
            self._answer(302, '')
        elif name == 'busy':
            self._answer(503, 'portal busy', 'text/plain')
        elif name == 'empty500':
            self._raw('HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n')
        elif name == 'chunked':
            pieces = ['<a>', 'chunked ', 'body', '</a>']
            text = 'HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n'
            for piece in pieces:
                text += '%x\r\n%s\r\n' % (len(piece), piece)
            self._raw(text + '0\r\n\r\n')
        elif name == 'text':
            self._answer(200, 'plain words, no markup', 'text/plain')
        else:
            self._answer(404, 'no such operation', 'text/plain')

    do_GET = _handle
    do_POST = _handle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--cert')
    parser.add_argument('--key')
    args = parser.parse_args()
    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=read_commands, daemon=True).start()
    print('PORT %d' % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
