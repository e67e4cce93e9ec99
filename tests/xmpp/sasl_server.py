#!/usr/bin/python3
# A scripted XMPP server for the SASL cases a real server will not play: one client on loopback,
# STARTTLS (required) with the given certificate and key, then the features of the chosen case.
# Prints "PORT <n>" once it listens; serves one connection and ends when the client goes.
#
#   sasl_server.py CERT KEY CASE
#     plain-lower  offers only the mechanism "plain" (lower case), which no client may take
#     bad-signature  runs SCRAM-SHA-1 to its end but answers with a wrong server signature
#     digest-md5   DIGEST-MD5 for alice/wonderland, the client's response checked, then the bind
#     digest-bad-rspauth  DIGEST-MD5 whose last challenge carries a wrong rspauth
#     x-oauth2     X-OAUTH2 with the token "token-123" of alice@localhost, then the bind
#     x-oauth      X-OAUTH with the token "t<1>&'2\"" (every character XML escapes), read back from the
#                  element's text, then the bind
#     x-facebook   X-FACEBOOK-PLATFORM for the token "token-fb" of the application key "app-7":
#                  the empty auth, a challenge, the response checked, then the bind
#     ping-error   as x-oauth2, then every IQ is answered from the domain with a stanza error
#     token-auth   as x-oauth2, then the token query (to alice@localhost) is answered from there with an
#                  access token "at-1" and a refresh token "rt-2"; every other IQ gets an empty result.
#                  The query and its answer are shown on standard error.
#     token-auth-error  the same, but the token query is answered with "service-unavailable"
#     token-auth-other  the same, but the token query is answered with a result holding a ping
#   Cases of a server (or anyone on the path) that would talk the client out of TLS or SASL; each
#   yields to whatever the client does (any auth succeeds, any new stream gets the bind, any bind
#   is answered), so that only the client's refusal ends the login:
#     bind-only    no STARTTLS and no SASL: the features offer only the bind
#     plain-only   no STARTTLS: the features offer only PLAIN
#     anonymous-plain  no STARTTLS: the features offer only ANONYMOUS
#     mechanisms-first  the features list PLAIN before STARTTLS; behind TLS PLAIN, then the bind
#     proceed-trailing  the proceed comes with a new stream header, its features (the bind) and a
#                  chat message in the same bytes, all in the clear
import base64
import hashlib
import html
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


def md5(data):
    return hashlib.md5(data).digest()


def hexmd5(data):
    return hashlib.md5(data).hexdigest().encode()


def directive(text, name):
    match = re.search(name + r'=("([^"]*)"|([^,]*))', text)
    return (match.group(2) if match.group(2) is not None else match.group(3)) if match else None


def bind(conn, buffer):
    buffer = header(conn, buffer, "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>")
    match, buffer = read_until(conn, r"<iq[^>]*id=[\"']([^\"']*)[\"']", buffer)
    conn.sendall(("<iq type='result' id='%s'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@localhost/r</jid>"
                  "</bind></iq>" % match.group(1)).encode())
    return buffer


def sasl_reply(conn, name, text):
    conn.sendall(("<%s xmlns='%s'>%s</%s>" % (name, SASL, base64.b64encode(text.encode()).decode(), name)).encode())


def digest(conn, buffer, good_rspauth):
    buffer = header(conn, buffer, "<mechanisms xmlns='%s'><mechanism>DIGEST-MD5</mechanism></mechanisms>" % SASL)
    _, buffer = read_until(conn, r"<auth[^>]*mechanism=[\"']DIGEST-MD5[\"'][^>]*(/>|>\s*</auth>)", buffer)
    nonce = "n0nce-of-the-test"
    sasl_reply(conn, "challenge", 'realm="localhost",nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % nonce)
    match, buffer = read_until(conn, r"<response[^>]*>([^<]*)</response>", buffer)
    response = base64.b64decode(match.group(1)).decode()
    cnonce = directive(response, "cnonce")
    uri = b"xmpp/localhost"
    ha1 = hexmd5(md5(b"alice:localhost:wonderland") + b":" + nonce.encode() + b":" + cnonce.encode())
    tail = b":" + nonce.encode() + b":00000001:" + cnonce.encode() + b":auth:"
    expected = hexmd5(ha1 + tail + hexmd5(b"AUTHENTICATE:" + uri)).decode()
    if directive(response, "response") != expected or directive(response, "username") != "alice":
        conn.sendall(("<failure xmlns='%s'><not-authorized/></failure>" % SASL).encode())
        return buffer
    rspauth = hexmd5(ha1 + tail + hexmd5(b":" + uri)).decode() if good_rspauth else "0" * 32
    sasl_reply(conn, "challenge", "rspauth=" + rspauth)
    _, buffer = read_until(conn, r"<response[^>]*(/>|>\s*</response>)", buffer)
    conn.sendall(("<success xmlns='%s'/>" % SASL).encode())
    return bind(conn, buffer)


def oauth2(conn, buffer):
    buffer = header(conn, buffer, "<mechanisms xmlns='%s'><mechanism>PLAIN</mechanism><mechanism>X-OAUTH2</mechanism>"
                    "</mechanisms>" % SASL)
    match, buffer = read_until(conn, r"<auth[^>]*mechanism=[\"']X-OAUTH2[\"'][^>]*>([^<]*)</auth>", buffer)
    if base64.b64decode(match.group(1)) != b"\0alice@localhost\0token-123":
        conn.sendall(("<failure xmlns='%s'><not-authorized/></failure>" % SASL).encode())
        return buffer
    conn.sendall(("<success xmlns='%s'/>" % SASL).encode())
    return bind(conn, buffer)


def oauth(conn, buffer):
    buffer = header(conn, buffer, "<mechanisms xmlns='%s'><mechanism>X-OAUTH</mechanism></mechanisms>" % SASL)
    match, buffer = read_until(conn, r"<auth[^>]*mechanism=[\"']X-OAUTH[\"'][^>]*>([^<]*)</auth>", buffer)
    if html.unescape(match.group(1)) != "t<1>&'2\"":
        conn.sendall(("<failure xmlns='%s'><not-authorized/></failure>" % SASL).encode())
        return buffer
    conn.sendall(("<success xmlns='%s'/>" % SASL).encode())
    return bind(conn, buffer)


def platform(conn, buffer):
    buffer = header(conn, buffer, "<mechanisms xmlns='%s'><mechanism>PLAIN</mechanism><mechanism>X-FACEBOOK-PLATFORM</mechanism>"
                    "</mechanisms>" % SASL)
    _, buffer = read_until(conn, r"<auth[^>]*mechanism=[\"']X-FACEBOOK-PLATFORM[\"'][^>]*(/>|>\s*</auth>)", buffer)
    sasl_reply(conn, "challenge", "version=1&method=auth.xmpp_login&nonce=5D6A2F1E")
    match, buffer = read_until(conn, r"<response[^>]*>([^<]*)</response>", buffer)
    expected = b"method=auth.xmpp_login&api_key=app-7&access_token=token-fb&call_id=1&v=1&nonce=5D6A2F1E"
    if base64.b64decode(match.group(1)) != expected:
        conn.sendall(("<failure xmlns='%s'><not-authorized/></failure>" % SASL).encode())
        return buffer
    conn.sendall(("<success xmlns='%s'/>" % SASL).encode())
    return bind(conn, buffer)


BIND_FEATURE = "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
PLAIN_FEATURES = {
    "bind-only": BIND_FEATURE,
    "plain-only": "<mechanisms xmlns='%s'><mechanism>PLAIN</mechanism></mechanisms>" % SASL,
    "anonymous-plain": "<mechanisms xmlns='%s'><mechanism>ANONYMOUS</mechanism></mechanisms>" % SASL,
}


def yielding(conn, buffer):
    """Grants the client whatever it goes on to ask, until it goes."""
    pattern = r"<auth[^>]*(/>|>[^<]*</auth>)|<stream:stream[^>]*>|<iq[^>]*id=[\"']([^\"']*)[\"'][^>]*>"
    while True:
        match, buffer = read_until(conn, pattern, buffer)
        text = match.group(0)
        if text.startswith("<auth"):
            conn.sendall(("<success xmlns='%s'/>" % SASL).encode())
        elif text.startswith("<stream:stream"):
            conn.sendall(("<stream:stream xmlns:stream='%s' xmlns='jabber:client' from='localhost' id='s2' version='1.0'>"
                          "<stream:features>%s</stream:features>" % (STREAMS, BIND_FEATURE)).encode())
        else:
            conn.sendall(("<iq type='result' id='%s'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@localhost/r</jid>"
                          "</bind></iq>" % match.group(2)).encode())


def main():
    cert, key, case = sys.argv[1], sys.argv[2], sys.argv[3]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    listener.settimeout(30)
    conn, _ = listener.accept()
    conn.settimeout(30)
    if case in PLAIN_FEATURES:
        yielding(conn, header(conn, "", PLAIN_FEATURES[case]))
        return
    if case == "mechanisms-first":
        buffer = header(conn, "", "<mechanisms xmlns='%s'><mechanism>PLAIN</mechanism></mechanisms><starttls xmlns='%s'/>"
                        % (SASL, TLS))
        match, buffer = read_until(conn, r"<starttls[^>]*/>|<auth[^>]*(/>|>[^<]*</auth>)", buffer)
        if match.group(0).startswith("<auth"):
            yielding(conn, buffer)
            return
        conn.sendall(("<proceed xmlns='%s'/>" % TLS).encode())
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        conn = context.wrap_socket(conn, server_side=True)
        yielding(conn, header(conn, "", PLAIN_FEATURES["plain-only"]))
        return
    if case == "proceed-trailing":
        buffer = header(conn, "", "<starttls xmlns='%s'/>" % TLS)
        _, buffer = read_until(conn, r"<starttls[^>]*/>", buffer)
        conn.sendall(("<proceed xmlns='%s'/>"
                      "<stream:stream xmlns:stream='%s' xmlns='jabber:client' from='localhost' id='s2' version='1.0'>"
                      "<stream:features>%s</stream:features>"
                      "<message from='boss@localhost' to='alice@localhost/r' type='chat'><body>injected order</body></message>"
                      % (TLS, STREAMS, BIND_FEATURE)).encode())
        yielding(conn, "")
        return
    buffer = header(conn, "", "<starttls xmlns='%s'><required/></starttls>" % TLS)
    _, buffer = read_until(conn, r"<starttls[^>]*/>", buffer)
    conn.sendall(("<proceed xmlns='%s'/>" % TLS).encode())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    conn = context.wrap_socket(conn, server_side=True)
    if case == "digest-md5" or case == "digest-bad-rspauth":
        buffer = digest(conn, "", case == "digest-md5")
    elif case == "x-oauth2":
        buffer = oauth2(conn, "")
    elif case == "x-oauth":
        buffer = oauth(conn, "")
    elif case == "x-facebook":
        buffer = platform(conn, "")
    elif case == "ping-error":
        buffer = oauth2(conn, "")
        while True:
            match, buffer = read_until(conn, r"<iq[^>]*id=[\"']([^\"']*)[\"']", buffer)
            conn.sendall(("<iq type='error' id='%s' from='localhost'><error type='cancel'><service-unavailable "
                          "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>" % match.group(1)).encode())
    elif case.startswith("token-auth"):
        buffer = oauth2(conn, "")
        tokens = "urn:tesmo:xmpp:token-auth:0"
        while True:
            match, buffer = read_until(conn, r"<iq[^>]*>(.*?)</iq>|<iq[^>]*/>", buffer)
            iq = match.group(0)
            ident = re.search(r"id=[\"']([^\"']*)[\"']", iq).group(1)
            if tokens not in iq:
                conn.sendall(("<iq type='result' id='%s' from='localhost'/>" % ident).encode())
                continue
            if case == "token-auth":
                answer = ("<iq type='result' id='%s' from='alice@localhost' to='alice@localhost/r'><items xmlns='%s'>"
                          "<access_token>at-1</access_token><refresh_token>rt-2</refresh_token></items></iq>" % (ident, tokens))
            elif case == "token-auth-other":
                answer = "<iq type='result' id='%s' from='alice@localhost'><ping xmlns='urn:xmpp:ping'/></iq>" % ident
            else:
                answer = ("<iq type='error' id='%s' from='alice@localhost'><error type='cancel'><service-unavailable "
                          "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>" % ident)
            sys.stderr.write("token-auth server: received %s\ntoken-auth server: answered %s\n" % (iq, answer))
            sys.stderr.flush()
            conn.sendall(answer.encode())
    elif case == "plain-lower":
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
    try:
        main()
    except (EOFError, OSError):
        pass  # the client went, as a refusing client does
