#!/usr/bin/env python3
"""A stand-in portal for the portal session's tests, on 127.0.0.1 and a free port.

Prints "PORT <n>" once it listens, then one JSON line per request it read:
{"line": request line, "headers": [[name, value], ...] in order, "body": body text}.
With --cert and --key it speaks TLS only (a per-run certificate made by the test). --port N
listens on that port instead of a free one.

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

Records of /services/... requests also name the SOAP operation (the local name of the Body's
child, "operation") and flag a SOAPAction that is not that name without "Request" and with a
lower-case first letter ("actionMismatch": true).

--auth until-credentials answers /services/... with 401 (WWW-Authenticate: Basic) while a request
carries no Authorization header; --auth always answers every one of them with 401.

--stateful answers the user service's operations from a small state of its own; operations it
does not know take the next scripted answer. A line {"state": {...}} on standard input merges
into the state: "directory" (entities: {"id", "type", "name", "extension"} and optional
"email", "status", "mode"), "contacts" (entity ids), "locks" (room ids), "pins" (room id ->
PIN), "boundAfter" (generateAuthToken answers "not bound" that many times, then a token),
"me" (an entity id), "login" ({"pak", "tmaddress", "loctag"}); the line "STATE merged" follows. Operations: logIn, logOut,
myAccount, search (type and query filters, start and limit paging, total of all matches),
searchByEntityID, getEntityByEntityID, searchMyContacts (paged), addToMyContacts and
removeFromMyContacts (unknown ids: a GeneralFault "User not found"), lockRoom, unlockRoom,
createRoomPIN, removeRoomPIN, joinConference (locked: ConferenceLockedFault; a PIN that differs:
WrongPINFault) and generateAuthToken. Answers are prefixed "soapenv:" and "u:", members in
schema order."""
import argparse
import json
import queue
import socket
import ssl
import sys
import threading
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

RELEASES = {}  # /hold?id=<id> -> the event its "release <id>" line sets
RELEASES_LOCK = threading.Lock()


def release_event(name):
    with RELEASES_LOCK:
        return RELEASES.setdefault(name, threading.Event())
OUT_LOCK = threading.Lock()
SCRIPTED = queue.Queue()
SOAP_NS = 'http://schemas.xmlsoap.org/soap/envelope/'
USER_NS = 'http://portal.tesmo.invalid/user/v1_1'
ARGS = None
STATE_LOCK = threading.Lock()
STATE = {'directory': [], 'contacts': [], 'locks': [], 'pins': {}, 'boundAfter': 0, 'tokenCalls': 0, 'me': None,
         'login': {'pak': 'pak-1', 'tmaddress': '', 'loctag': ''}}


def local(tag):
    return tag.rsplit('}', 1)[-1]


def operation_of(body):
    """The Body child of a SOAP envelope, or None."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None
    if local(root.tag) != 'Envelope':
        return None
    for part in root:
        if local(part.tag) == 'Body':
            for child in part:
                return child
    return None


def expected_action(name):
    base = name[:-len('Request')] if name.endswith('Request') else name
    return base[:1].lower() + base[1:]


def text_of(element, name, default=None):
    for child in element.iter():
        if local(child.tag) == name and child.text is not None:
            return child.text
    return default


def texts_of(element, name):
    return [c.text or '' for c in element.iter() if local(c.tag) == name]


def envelope(body):
    return ('<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="%s" xmlns:u="%s"><soapenv:Body>%s'
            '</soapenv:Body></soapenv:Envelope>' % (SOAP_NS, USER_NS, body))


def fault(text, alternative):
    return envelope('<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>%s</faultstring><detail>'
                    '<u:%s><u:ErrorMessage>%s</u:ErrorMessage></u:%s></detail></soapenv:Fault>'
                    % (escape(text), alternative, escape(text), alternative))


def entity_xml(e):
    def opt(tag, key):
        return '<u:%s>%s</u:%s>' % (tag, escape(str(e[key])), tag) if e.get(key) is not None else ''
    return ('<u:Entity><u:entityID>%s</u:entityID><u:EntityType>%s</u:EntityType><u:displayName>%s</u:displayName>'
            '<u:extension>%s</u:extension>%s%s%s</u:Entity>'
            % (escape(e['id']), e.get('type', 'Member'), escape(e.get('name', '')), escape(str(e.get('extension', '0'))),
               opt('emailAddress', 'email'), opt('MemberStatus', 'status'), opt('MemberMode', 'mode')))


def entities_answer(name, found, start=0, limit=None):
    page = found[start:] if limit is None else found[start:start + limit]
    return envelope('<u:%s><u:total>%d</u:total>%s</u:%s>' % (name, len(found), ''.join(map(entity_xml, page)), name))


def ok_answer(name):
    return envelope('<u:%s><u:OK>OK</u:OK></u:%s>' % (name, name))


def paging(request):
    start = int(text_of(request, 'start', '0') or 0)
    limit = text_of(request, 'limit')
    return start, (int(limit) if limit not in (None, '') else None)


def entry(entity_id):
    for e in STATE['directory']:
        if e['id'] == entity_id:
            return e
    return None


def stateful_answer(request):
    """(status, body) for an operation of the state, or None for one it does not know."""
    name = local(request.tag)
    with STATE_LOCK:
        if name == 'LogInRequest':
            login = STATE['login']
            body = '<u:pak>%s</u:pak>' % escape(login.get('pak', 'pak-1'))
            for key in ('tmaddress', 'loctag'):
                if login.get(key):
                    body += '<u:%s>%s</u:%s>' % (key, escape(login[key]), key)
            return 200, envelope('<u:LogInResponse>%s</u:LogInResponse>' % body)
        if name == 'LogOutRequest':
            return 200, ok_answer('LogOutResponse')
        if name == 'MyAccountRequest':
            me = entry(STATE['me']) if STATE['me'] else None
            if me is None:
                return 500, fault('User not found', 'GeneralFault')
            return 200, envelope('<u:MyAccountResponse>%s</u:MyAccountResponse>' % entity_xml(me))
        if name == 'SearchRequest':
            kind = text_of(request, 'EntityType')
            query = (text_of(request, 'query', '') or '').lower()
            found = [e for e in STATE['directory'] if (kind is None or e.get('type', 'Member') == kind)
                     and query in e.get('name', '').lower()]
            return 200, entities_answer('SearchResponse', found, *paging(request))
        if name == 'SearchByEntityIDRequest':
            found = [e for e in [entry(text_of(request, 'entityID', ''))] if e is not None]
            return 200, entities_answer('SearchByEntityIDResponse', found, *paging(request))
        if name == 'GetEntityByEntityIDRequest':
            found = [e for e in map(entry, texts_of(request, 'entityID')) if e is not None]
            return 200, entities_answer('GetEntityByEntityIDResponse', found)
        if name == 'SearchMyContactsRequest':
            found = [e for e in map(entry, STATE['contacts']) if e is not None]
            return 200, entities_answer('SearchMyContactsResponse', found, *paging(request))
        if name in ('AddToMyContactsRequest', 'RemoveFromMyContactsRequest'):
            entity_id = text_of(request, 'entityID', '')
            if entry(entity_id) is None:
                return 500, fault('User not found', 'GeneralFault')
            contacts = STATE['contacts']
            if name.startswith('Add') and entity_id not in contacts:
                contacts.append(entity_id)
            elif name.startswith('Remove') and entity_id in contacts:
                contacts.remove(entity_id)
            return 200, ok_answer(name.replace('Request', 'Response'))
        if name in ('LockRoomRequest', 'UnlockRoomRequest'):
            room = text_of(request, 'roomID', '')
            locks = STATE['locks']
            if name.startswith('Lock') and room not in locks:
                locks.append(room)
            elif name.startswith('Unlock') and room in locks:
                locks.remove(room)
            return 200, ok_answer(name.replace('Request', 'Response'))
        if name in ('CreateRoomPINRequest', 'RemoveRoomPINRequest'):
            room = text_of(request, 'roomID', '')
            if name.startswith('Create'):
                STATE['pins'][room] = text_of(request, 'PIN', '')
            else:
                STATE['pins'].pop(room, None)
            return 200, ok_answer(name.replace('Request', 'Response'))
        if name == 'JoinConferenceRequest':
            room = text_of(request, 'conferenceID', '')
            if room in STATE['locks']:
                return 500, fault('Room is locked', 'ConferenceLockedFault')
            if room in STATE['pins'] and text_of(request, 'PIN', '') != STATE['pins'][room]:
                return 500, fault('Wrong PIN', 'WrongPINFault')
            return 200, ok_answer('JoinConferenceResponse')
        if name == 'GenerateAuthTokenRequest':
            STATE['tokenCalls'] += 1
            if STATE['tokenCalls'] <= STATE['boundAfter']:
                return 500, fault('Endpoint not bound to the user requesting the operation', 'EndpointNotBoundFault')
            return 200, envelope('<u:GenerateAuthTokenResponse><u:authToken>token-%d</u:authToken>'
                                 '</u:GenerateAuthTokenResponse>' % STATE['tokenCalls'])
    return None


def merge_state(update):
    with STATE_LOCK:
        for key, value in update.items():
            if key == 'boundAfter':
                STATE['tokenCalls'] = 0
            STATE[key] = value
    with OUT_LOCK:
        print('STATE merged', flush=True)


def pattern(n):
    return ''.join(chr(ord('a') + (i * 7) % 26) for i in range(n))


def read_commands():
    for line in sys.stdin:
        words = line.split()
        if words and words[0] == 'release':
            release_event(words[1] if len(words) > 1 else '').set()
        elif line.startswith('{'):
            command = json.loads(line)
            if 'state' in command:
                merge_state(command['state'])
            else:
                SCRIPTED.put(command)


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

    def _record(self, body, request=None):
        record = {'line': self.requestline, 'headers': [[k, v] for k, v in self.headers.items()],
                  'body': body.decode('utf-8', 'replace')}
        if request is not None:
            record['operation'] = local(request.tag)
            action = (self.headers.get('SOAPAction') or '').strip('"')
            record['actionMismatch'] = action != expected_action(local(request.tag))
        with OUT_LOCK:
            print(json.dumps(record), flush=True)

    def _handle(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length > 0 else b''
        url = urlsplit(self.path)
        name = url.path.strip('/').split('/')[0]
        query = parse_qs(url.query)
        request = operation_of(body) if name == 'services' else None
        self._record(body, request)
        if name == 'services' and ARGS.auth != 'none' and (ARGS.auth == 'always' or not self.headers.get('Authorization')):
            self._answer(401, '', 'text/plain', [('WWW-Authenticate', 'Basic realm="portal"')])
            return
        known = stateful_answer(request) if ARGS.stateful and request is not None else None
        if known is not None:
            self._answer(known[0], known[1])
        elif name in ('services', 'gatewayService'):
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
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--auth', choices=('none', 'until-credentials', 'always'), default='none')
    parser.add_argument('--stateful', action='store_true')
    global ARGS
    args = ARGS = parser.parse_args()
    server = ThreadingHTTPServer(('127.0.0.1', args.port), Handler)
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
