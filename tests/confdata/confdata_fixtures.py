#!/usr/bin/env python3
"""Conference data documents as the conference server sends them, written with xml.etree so that
their text comes from another writer than ours: a message without tables, the four tables with
entries of every kind, entries that carry elements the format does not list, and the Full
notify of a 1,000-participant conference. Each document declares the namespace it is given as
its default namespace, so every element belongs to it.

    confdata_fixtures.py NAMESPACE OUTDIR     writes OUTDIR/<name>.xml for every fixture
"""

import os
import sys
import xml.etree.ElementTree as ET


def sub(parent, name, text=None):
    e = ET.SubElement(parent, name)
    if text is not None:
        e.text = text
    return e


class Names:
    """The qualified names of one namespace: every element of a document is in it."""

    def __init__(self, ns):
        self.ns = ns

    def q(self, name):
        return "{%s}%s" % (self.ns, name)


class Document(ET.Element):
    """The root element, which also names its descendants (root.q("Full"))."""

    def __init__(self, ns):
        super().__init__("{%s}ConfDataMessage" % ns)
        self.names = Names(ns)

    def q(self, name):
        return self.names.q(name)


def message(ns, message_id, message_type="Notify"):
    ET.register_namespace("", ns)
    root = Document(ns)
    sub(root, root.q("Version"), "1.0.1.0")
    sub(root, root.q("MessageId"), str(message_id))
    sub(root, root.q("MessageType"), message_type)
    return root


def table(root, kind, full):
    t = sub(root, root.q(kind + "Table"))
    sub(t, root.q("Full"), "true" if full else "false")
    return sub(t, root.q("Updates"))


def camera(root, updates, info, n, extra=False):
    c = sub(updates, root.q("Cameras"))
    sub(c, root.q("InfoType"), info)
    sub(c, root.q("AltId"), "alt-cam-%d" % n)
    sub(c, root.q("CameraId"), "cam-%d" % n)
    sub(c, root.q("CameraName"), 'Camera "%d" & <front>' % n)
    sub(c, root.q("CameraStatus"), "on")
    sub(c, root.q("ParticipantUri"), "member-%d@conference" % n)
    if extra:
        later = sub(c, root.q("Zoom"))
        sub(later, root.q("Level"), "3")
    return c


def recorder(root, updates, info, n):
    r = sub(updates, root.q("Recorders"))
    sub(r, root.q("InfoType"), info)
    sub(r, root.q("AltId"), "alt-rec-%d" % n)
    sub(r, root.q("RecorderId"), "rec-%d" % n)
    sub(r, root.q("RecorderName"), "Recorder %d" % n)
    sub(r, root.q("RecorderStatus"), "recording")
    return r


def participant(root, updates, info, n):
    p = sub(updates, root.q("Participants"))
    sub(p, root.q("InfoType"), info)
    sub(p, root.q("AltId"), "alt-%d" % n)
    sub(p, root.q("EndpointId"), "ep-%06d" % n)
    sub(p, root.q("ParticipantUri"), "member-%d@conference.example" % n)
    sub(p, root.q("UserId"), "user%d" % n)
    sub(p, root.q("ClientType"), "Android" if n % 2 else "Desktop")
    sub(p, root.q("Clearance"), "Member" if n % 10 else "Moderator")
    sub(p, root.q("Job"), "Participant")
    sub(p, root.q("VideoBlocked"), "false")
    sub(p, root.q("AudioBlocked"), "true" if n % 7 == 0 else "false")
    sub(p, root.q("ShareBlocked"), "false")
    return p


def on_join(root, router, name, indication, age):
    o = sub(router, root.q(name))
    sub(o, root.q("Indication"), indication)
    sub(o, root.q("Age"), str(age))


def fixtures(ns):
    out = {}

    out["minimal"] = message(ns, 0)

    m = message(ns, 17)
    u = table(m, "Camera", False)
    camera(m, u, "Add", 1)
    camera(m, u, "Remove", 2, extra=True)
    camera(m, u, "Change", 3)
    out["cameras"] = m

    m = message(ns, 18)
    u = table(m, "Recorder", True)
    recorder(m, u, "Add", 1)
    recorder(m, u, "Change", 2)
    out["recorders"] = m

    m = message(ns, 4294967295)
    u = table(m, "Router", False)
    r = sub(u, m.q("Routers"))
    sub(r, m.q("InfoType"), "Add")
    sub(r, m.q("RouterId"), "router-a")
    on_join(m, r, "VideoBlockOnJoin", "Active", 9223372036854775807)
    on_join(m, r, "AudioOffOnJoin", "Cleared", -9223372036854775808)
    r = sub(u, m.q("Routers"))
    sub(r, m.q("InfoType"), "Change")
    sub(r, m.q("RouterId"), "router-b")
    on_join(m, r, "ShareBlockOnJoin", "DC", 0)
    out["routers"] = m

    m = message(ns, 19)
    s = sub(m, m.q("SubInfo"))
    sub(s, m.q("Activate"), "true")
    o = sub(m, m.q("OtherInfo"))
    sub(o, m.q("Note"), "kept as text")
    camera(m, table(m, "Camera", False), "Add", 7)
    recorder(m, table(m, "Recorder", False), "Remove", 8)
    participant(m, table(m, "Participant", False), "Change", 9)
    r = sub(table(m, "Router", False), m.q("Routers"))
    sub(r, m.q("InfoType"), "Remove")
    sub(r, m.q("RouterId"), "router-c")
    sub(m, m.q("Trailer"), "after the tables")
    out["everything"] = m

    # Entries that carry everything their table needs to add them, then changes and removals.
    for name, info in (("complete-add", "Add"), ("complete-change", "Change"), ("complete-remove", "Remove")):
        m = message(ns, 21)
        u = table(m, "Camera", False)
        for n in range(3):
            c = sub(u, m.q("Cameras"))
            sub(c, m.q("InfoType"), info)
            sub(c, m.q("AltId"), "alt-cam-%d" % n)
            sub(c, m.q("CameraId"), "cam-%d" % n)
            for field in ("Name", "Type", "Control", "Source", "Status"):
                sub(c, m.q("Camera" + field), "%s %d" % (field.lower(), n))
            sub(c, m.q("ParticipantUri"), "member-%d" % n)
        u = table(m, "Recorder", False)
        for n, status in enumerate(("Recording", "Recording WebCasting", "Paused")):
            r = sub(u, m.q("Recorders"))
            sub(r, m.q("InfoType"), info)
            sub(r, m.q("AltId"), "alt-rec-%d" % n)
            sub(r, m.q("RecorderId"), "rec-%d" % n)
            for field in ("Name", "Type", "Control", "Source"):
                sub(r, m.q("Recorder" + field), "%s %d" % (field.lower(), n))
            sub(r, m.q("RecorderStatus"), status if info != "Change" else "Paused")
            sub(r, m.q("ParticipantUri"), "member-%d" % n)
        u = table(m, "Participant", False)
        for n in range(3):
            participant(m, u, info, n)
        u = table(m, "Router", False)
        for n in range(3):
            r = sub(u, m.q("Routers"))
            sub(r, m.q("InfoType"), info)
            sub(r, m.q("RouterId"), "router-%d" % n)
            for setting in ("VideoBlockOnJoin", "AudioBlockOnJoin", "ShareBlockOnJoin", "VideoOffOnJoin", "AudioOffOnJoin"):
                on_join(m, r, setting, ("Active", "Cleared", "DC")[n], 100 * n - 50)
        out[name] = m

    m = message(ns, 20)
    u = table(m, "Participant", True)
    for n in range(1000):
        participant(m, u, "Add", n)
    out["participants-1000"] = m
    return out


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    ns, outdir = argv[1], argv[2]
    os.makedirs(outdir, exist_ok=True)
    for name, root in fixtures(ns).items():
        ET.ElementTree(root).write(os.path.join(outdir, name + ".xml"), encoding="UTF-8", xml_declaration=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
