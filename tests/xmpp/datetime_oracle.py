#!/usr/bin/python3
"""Oracle of the XMPP date-time texts, on Python's datetime calendar.

Standard input: one request per line, "parse <text>" or "print <nanoseconds>". Standard output:
one answer per line, the nanoseconds since 1970-01-01T00:00:00 UTC of a parsed text or
"refused", or the printed UTC text of the whole seconds truncated toward zero.
"""
import datetime
import re
import sys

EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
TEXT = re.compile(r"(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d*))?"
                  r"(?:(Z)|([+-])(?:(\d{2}):(\d{2})|(\d{2})(\d{2})|(\d{2})))\Z", re.ASCII)
INT64_MAX = 2**63 - 1


def parse(text):
    m = TEXT.match(text)
    if not m:
        return "refused"
    year, month, day, hour, minute, second = (int(g) for g in m.groups()[:6])
    if not (1970 <= year <= 2262 and 1 <= month <= 12 and 1 <= day <= 31 and hour <= 24
            and minute <= 59 and second <= 60):
        return "refused"
    nanos = int(((m.group(7) or "") + "000000000")[:9])
    oh = om = 0
    if m.group(8) is None:
        oh = int(m.group(10) or m.group(12) or m.group(14))
        om = int(m.group(11) or m.group(13) or 0)
        if oh > 23 or om > 59:
            return "refused"
        if m.group(9) == "-":
            oh, om = -oh, -om
    local = datetime.datetime(year, month, 1, tzinfo=datetime.timezone.utc)
    local += datetime.timedelta(days=day - 1, hours=hour - oh, minutes=minute - om, seconds=second)
    delta = local - EPOCH
    total = (delta.days * 86400 + delta.seconds) * 10**9 + nanos
    return str(total) if total <= INT64_MAX else "refused"


def show(nanos):
    seconds = abs(nanos) // 10**9 * (1 if nanos >= 0 else -1)
    t = EPOCH + datetime.timedelta(seconds=seconds)
    return "%04d-%02d-%02dT%02d:%02d:%02dZ" % (t.year, t.month, t.day, t.hour, t.minute, t.second)


for line in sys.stdin:
    verb, _, arg = line.rstrip("\n").partition(" ")
    print(parse(arg) if verb == "parse" else show(int(arg)))
