"""Writes the seeds of ZelCsEpClientManager_fuzz from what the tests' conference manager
(tests/conference/epmp_manager.py, the fake manager the endpoint client's tests run against)
sends: its commands with their default fields and its acknowledgements of each notification
kind, built by its own document and element writers. Each seed is the target's script: a flags
byte (1 the manager dials in, 2 the old protocol, 4 the owner declines, 8 connects complete
later, 16 the stream in pieces of 5 bytes), then NUL-separated
steps; "$ID" is the MessageId the target fills in. Usage: epmp_manager_seeds.py OUTDIR."""
import base64
import os
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "conference"))
import epmp_manager  # noqa: E402

M = epmp_manager.Manager
# The manager's writers, on its defaults (the namespace, its id, EPMP 1.6.2).
_self = types.SimpleNamespace(prefix='<EpmpMessage xmlns="%s">' % "http://tesmo.invalid/ZelCsEpmpParser.xsd",
                              args=types.SimpleNamespace(version="1.6.2", id="TesmoManager",
                                                         session="session-1", participant="participant-1"))


def document(body):
    return M.document(_self, 0, body).replace("<MessageId>0</MessageId>", "<MessageId>$ID</MessageId>")


def command(name, fields=None):
    fields = epmp_manager.COMMANDS.get(name, []) if fields is None else fields
    return "C" + document("<Command>%s</Command>" % M.element(name, fields))


def ack(kind, status=None, omit=None, op="A"):
    policy = {}
    if status is not None:
        policy["status"] = status
    if omit is not None:
        policy["omit"] = omit
    return op + document("<Acknowledgement>%s</Acknowledgement>" % M.element(kind, M.ack_fields(_self, kind, policy)))


def error(name, op="A"):
    return op + document("<MessageError>%s</MessageError>" % name)


def frame(text, last=True):
    data = text.encode()
    return b"QZ\x00" + (b"\x00" if last else b"\x01") + len(data).to_bytes(4, "big") + data


def seeds():
    b64 = lambda t: base64.b64encode(t.encode()).decode()  # noqa: E731
    out = {}
    for name in epmp_manager.COMMANDS:
        out["command-" + name] = [0, command(name)]
    out["joinconf-full"] = [0, command("JoinConf", [["ConferenceId", "conf-9"], ["DisplayName", "Weekly"],
                                                    ["Resume", "true"], ["RouterId", "router-2"],
                                                    ["RouterAddress", "10.0.0.2:17992"], ["RouterInfo", "info"],
                                                    ["AppInfo", b64("<app/>")]])]
    out["ring-alert-declined"] = [4, command("StartRing", [["Source", "alice"], ["Duration", "30"],
                                                           ["RingInfo", b64("ring")]]),
                                  command("StartAlert", [["Target", "bob"], ["AlertInfo", b64("alert")]]),
                                  command("JoinConf"), command("AppMsg")]
    for reset in ("reboot", "shutdown", "restart", "clear", "unknown"):
        out["reset-" + reset] = [0, command("Reset", [["ResetType", reset]]), command("EndpointStatus")]
    for status in ("OK", "NotAuthorized", "Rejoin", "unknown"):
        out["heartbeat-" + status] = [0, "t\x0a", ack("Heartbeat", status)]
    out["rejoin-then-join-rejects"] = [0, "t\x0a", ack("Heartbeat", "Rejoin"), ack("ConnCheck"),
                                       ack("Join", "WaitAuthorization"), "t\x0a", ack("Heartbeat", "OK"),
                                       command("StartUpdates")]
    for reject in ("BadVersion", "BadSessionId", "ContactLost", "SystemError"):
        out["join-" + reject] = [0, "t\x0a", ack("Heartbeat", "Rejoin"), ack("ConnCheck"), ack("Join", reject)]
    out["endpoint-changed"] = [0, "e", ack("EndpointChanged"), "e", ack("EndpointChanged", "unknown")]
    out["app-event"] = [0, "v", "v", ack("AppEvent", op="Z"), ack("AppEvent", "unknown")]
    out["exit"] = [0, "x", ack("Exit"), command("StartUpdates")]
    out["acks-missing-fields"] = [0, "e", ack("EndpointChanged", omit="ResultCode"), "t\x0a",
                                  ack("Heartbeat", omit="HeartbeatStatus")]
    out["ack-as-other-kind"] = [0, "e", ack("AppEvent"), "v", ack("Join"), "t\x0a", ack("Exit")]
    out["timeouts"] = [0, "e", "v", "x", "t\x09", "t\x0a", "t\x28"]
    out["message-errors"] = [0, "e", error("BadMessage"), "v", error("NotificationUnexpected"),
                             error("Disconnecting", op="C")]
    out["close-and-reconnect"] = [0, "k", "t\x06", "t\x0a", ack("Heartbeat"), ack("ConnCheck"), ack("Join"), command("StartUpdates"),
                                  command("LeaveConf")]
    out["dial-in"] = [1, command("StopRing"), command("StopAlert"), "d", command("Connect"),
                      command("Connect", [["EndpointId", "ep2"]]), command("StartUpdates")]
    out["dial-in-close"] = [1, "k", "d", command("Connect"), command("EndpointStatus")]
    out["refused-reconnects"] = [0, "n", "k", "t\x06", "t\x0a", "t\x28", "n", "t\x0a", "t\x0a", ack("ConnCheck"),
                                 ack("Join"), command("StartUpdates")]
    out["manager-sends-responses"] = [0, "C" + document("<Response><StartUpdates></StartUpdates></Response>"), "d",
                                      "C" + document("<Response><Connect><ConnectOk>true</ConnectOk></Connect></Response>")]
    out["dial-in-connect-without-endpoint"] = [1, "d", command("Connect", []), command("StartRing")]
    out["pending-connects"] = [8, "k", "t\x06", "t\x0a", ack("Heartbeat"), command("EndpointStatus")]
    out["pieces"] = [16 | 1, command("JoinConf"), "e", ack("EndpointChanged"), command("AppMsg")]
    out["old-protocol"] = [2, "t\x0a", ack("Heartbeat", "Rejoin"), ack("Join"), command("StartUpdates"),
                           command("JoinConf")]
    leave = document("<Command><LeaveConf/></Command>").replace("$ID", "1200")
    whole = frame(leave)
    out["raw-pieces"] = [0, b"R" + whole[:30], b"R" + whole[30:],
                         b"R" + frame(leave[:40], last=False) + frame(leave[40:]).replace(b"1200", b"1201"),
                         b"RQZ\x00\x07\x00\x00\x00\x01x"]
    return out


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, script in seeds().items():
        data = bytes([script[0]]) + b"\x00".join(s if isinstance(s, bytes) else s.encode() for s in script[1:])
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
