"""The "QZ" packet-stream framing for the python peers: a packet travels as pieces of an 8-byte
header ("QZ", 0, continuation flag 1 or 0 for the last piece, body length as 32-bit big-endian)
and a body; the packet is the concatenation of the bodies."""

import struct


def frame(body):
    """One packet as one piece."""
    return b"QZ\x00\x00" + struct.pack(">I", len(body)) + body


class QzReader:
    """A stream's receive buffer: complete packets out of QZ pieces; None marks a malformed
    header, after which the buffer is dropped."""

    def __init__(self):
        self.buffer = b""
        self.packet = b""

    def packets(self, data):
        self.buffer += data
        out = []
        while len(self.buffer) >= 8:
            if self.buffer[:3] != b"QZ\x00" or self.buffer[3] not in (0, 1):
                out.append(None)
                self.buffer = b""
                break
            (length,) = struct.unpack(">I", self.buffer[4:8])
            if len(self.buffer) < 8 + length:
                break
            self.packet += self.buffer[8:8 + length]
            last = self.buffer[3] == 0
            self.buffer = self.buffer[8 + length:]
            if last:
                out.append(self.packet)
                self.packet = b""
        return out
