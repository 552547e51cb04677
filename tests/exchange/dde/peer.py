#!/usr/bin/env python3
"""An outside DDE client, written from docs/dde-wire.md alone (standard library only).

Usage: peer.py FOLDER SCENARIO. Connects to the one ZELPA5 socket in FOLDER, plays the
scenario, and exits 0 when every answer was the one expected (else prints what differed and
exits 1).
"""
import glob
import os
import socket
import struct
import sys

INITIATE, TERMINATE, ADVISE, UNADVISE, ACK, DATA, REQUEST, POKE, EXECUTE = range(0x3E0, 0x3E9)
INITIATE_END = 0x3FF
POSITIVE, BUSY, NEGATIVE = 0x8000, 0x4000, 0
TEXT = 1


def name_bytes(s):
    b = s.encode("cp1252")
    return bytes([len(b)]) + b


def frame(kind, sender, receiver, status=0, fmt=0, name="", topic="", payload=b""):
    body = struct.pack("<BBHIIHH", 1, 0, kind, sender, receiver, status, fmt)
    body += name_bytes("") + name_bytes(name) + name_bytes(topic)
    body += struct.pack("<I", len(payload)) + payload
    return struct.pack("<I", len(body)) + body


class Peer:
    def __init__(self, folder):
        (path,) = glob.glob(os.path.join(folder, "ZELPA5-*.sock"))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(60)  # only so a broken server cannot hang the test
        self.sock.connect(path)
        self.buf = b""
        self.next_id = 1
        self.failures = []

    def send(self, *args, **kw):
        self.sock.sendall(frame(*args, **kw))

    def recv(self):
        while True:
            if len(self.buf) >= 4:
                (n,) = struct.unpack_from("<I", self.buf)
                if len(self.buf) >= 4 + n:
                    body, self.buf = self.buf[4:4 + n], self.buf[4 + n:]
                    return self.parse(body)
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return None
            self.buf += chunk

    @staticmethod
    def parse(body):
        version, _, kind, sender, receiver, status, fmt = struct.unpack_from("<BBHIIHH", body)
        pos = 16
        names = []
        for _ in range(3):
            n = body[pos]
            names.append(body[pos + 1:pos + 1 + n].decode("cp1252"))
            pos += 1 + n
        (n,) = struct.unpack_from("<I", body, pos)
        payload = body[pos + 4:pos + 4 + n]
        assert version == 1 and pos + 4 + n == len(body)
        return dict(kind=kind, sender=sender, receiver=receiver, status=status, format=fmt,
                    format_name=names[0], name=names[1], topic=names[2], payload=payload)

    def expect(self, what, got, want):
        if got != want:
            self.failures.append(f"{what}: got {got!r}, want {want!r}")

    def initiate(self, app, topic):
        """Returns (our id, the server's id or None, the accepted topic)."""
        me = self.next_id
        self.next_id += 1
        self.send(INITIATE, me, 0, name=app, topic=topic)
        server, accepted = None, None
        while True:
            f = self.recv()
            if f is None or f["kind"] == INITIATE_END:
                return me, server, accepted
            if f["kind"] == ACK and f["receiver"] == me:
                server, accepted = f["sender"], f["topic"]

    def transact(self, kind, conv, **kw):
        me, server = conv
        self.send(kind, me, server, **kw)
        return self.recv()

    def ack_status(self, what, kind, conv, want, **kw):
        f = self.transact(kind, conv, **kw)
        self.expect(what, (f["kind"], f["status"]), (ACK, want))

    def request(self, conv, item):
        f = self.transact(REQUEST, conv, fmt=TEXT, name=item)
        if f["kind"] == DATA and f["status"] & 0x1000:
            self.send(ACK, conv[0], conv[1], status=POSITIVE, name=item)
        return f

    def execute(self, what, conv, text, want):
        self.ack_status(what, EXECUTE, conv, want, payload=text.encode("cp1252"))

    def terminate(self, conv):
        f = self.transact(TERMINATE, conv)
        self.expect("terminate answered", f["kind"], TERMINATE)


def full(p):
    # SYSTEM, asked in any case.
    me, server, topic = p.initiate("zelpa5", "system")
    p.expect("SYSTEM accepted", topic, "SYSTEM")
    system = (me, server)
    f = p.request(system, "Topics")
    p.expect("Topics", f["payload"], b"SHOP\r\n")
    f = p.request(system, "status")
    p.expect("status", f["payload"], b"Topic open\tNo control\r\n")
    f = p.request(system, "SysItems")
    p.expect("SysItems", f["payload"], b"SysItems\tTopics\tStatus\tFormats\r\n")
    p.execute("no commands on SYSTEM", system, "[TakeControl()]", NEGATIVE)

    me, server, topic = p.initiate("", "shop(Secret-Password-16)")
    p.expect("channel topic", topic, "shop(Secret-Password-16)")
    shop = (me, server)
    f = p.request(shop, "Name")
    p.expect("request Name", (f["kind"], f["payload"]), (DATA, b"Ann\r\n"))
    f = p.request(shop, "Nothing")
    p.expect("request of no field", (f["kind"], f["status"]), (ACK, NEGATIVE))
    p.ack_status("poke without control", POKE, shop, BUSY, fmt=TEXT, name="Name", payload=b"Zed")
    p.execute("take control", shop, "[TakeControl()]", POSITIVE)
    p.ack_status("poke", POKE, shop, POSITIVE, fmt=TEXT, name="Name", payload=b"Bob\r\n")
    f = p.request(shop, "NAME")
    p.expect("poked value", f["payload"], b"Bob\r\n")
    p.ack_status("advise", ADVISE, shop, POSITIVE, fmt=TEXT, name="Name", status=0x8000)
    p.execute("unknown command", shop, "[Next()][Bogus()]", NEGATIVE)
    p.execute("program start not allowed", shop, '[StartProgramNormal("xterm")]', NEGATIVE)
    p.execute("next", shop, "[next()]", POSITIVE)
    # The program runs the queued Next; the advise brings the new value.
    f = p.recv()
    p.expect("advise data", (f["kind"], f["name"].upper(), f["payload"]), (DATA, "NAME", b"Cy\r\n"))
    p.send(ACK, shop[0], shop[1], status=POSITIVE, name=f["name"])
    p.ack_status("unadvise all", UNADVISE, shop, POSITIVE, name="")
    p.execute("release", shop, "[ReleaseControl()]", POSITIVE)
    p.terminate(shop)
    p.terminate(system)


def refused(p):
    # Another service, or a topic that is not the application: no conversation.
    p.expect("other service", p.initiate("OTHER", "SYSTEM")[1], None)
    p.expect("other topic", p.initiate("ZELPA5", "NOPE")[1], None)
    # The bare application name: unused password slots open nothing.
    me, server, topic = p.initiate("ZELPA5", "SHOP")
    p.expect("bare topic answered", topic, "SHOP")
    shop = (me, server)
    f = p.request(shop, "Name")
    p.expect("request unaccepted", (f["kind"], f["status"]), (ACK, NEGATIVE))
    p.ack_status("poke unaccepted", POKE, shop, NEGATIVE, fmt=TEXT, name="Name", payload=b"Eve")
    p.execute("take control unaccepted", shop, "[TakeControl()]", NEGATIVE)
    p.execute("log on with an empty password", shop, "[LogOn()]", NEGATIVE)
    p.execute("log on again at once", shop, "[LogOn(Secret-Password-16)]", BUSY)
    p.terminate(shop)
    me, server, topic = p.initiate("ZELPA5", "SHOP(wrong)")
    f = p.request((me, server), "Name")
    p.expect("wrong channel", (f["kind"], f["status"]), (ACK, NEGATIVE))
    p.terminate((me, server))


def dies(p):
    me, server, _ = p.initiate("ZELPA5", "SHOP(Secret-Password-16)")
    p.ack_status("advise", ADVISE, (me, server), POSITIVE, fmt=TEXT, name="City", status=0x8000)
    os._exit(0)  # gone without a terminate


def malformed(p):
    p.initiate("ZELPA5", "SYSTEM")
    p.sock.sendall(struct.pack("<I", 5) + b"\x01\x00\xe0\x03\x00")
    p.expect("closed", p.recv(), None)


def program(p):
    """Against a running zelpa5 on NOTES, whose user 1 has the password LONGPASSWORD-15."""
    me, server, _ = p.initiate("ZELPA5", "SYSTEM")
    f = p.request((me, server), "Topics")
    p.expect("Topics", f["payload"], b"NOTES\r\n")
    me, server, topic = p.initiate("ZELPA5", "NOTES")
    f = p.request((me, server), "NAME")
    p.expect("bare topic refused", (f["kind"], f["status"]), (ACK, NEGATIVE))
    p.execute("empty log-on", (me, server), "[LogOn()]", NEGATIVE)
    me, server, topic = p.initiate("ZELPA5", "notes(longpassword-15)")
    p.expect("channel topic", topic, "notes(longpassword-15)")
    notes = (me, server)
    f = p.request(notes, "name")
    # A field's text goes out as the text export writes it: texts in double quotes.
    p.expect("request", (f["kind"], f["payload"]), (DATA, b'"Ann"\r\n'))
    p.execute("take control", notes, "[TakeControl()]", POSITIVE)
    p.ack_status("poke", POKE, notes, POSITIVE, fmt=TEXT, name="NAME", payload=b"Bob\r\n")
    f = p.request(notes, "NAME")
    p.expect("the record changed", f["payload"], b'"Bob"\r\n')
    p.execute("start a program", notes, '[Startprogramnormal("x")]', NEGATIVE)
    p.execute("quit", notes, "[QuitZelpa()]", POSITIVE)
    # The program ends: its conversations are terminated, then the connection closes.
    kinds = set()
    while True:
        f = p.recv()
        if f is None:
            break
        kinds.add(f["kind"])
        if f["kind"] == TERMINATE:
            try:
                p.send(TERMINATE, f["receiver"], f["sender"])
            except (BrokenPipeError, ConnectionResetError):
                pass  # the program may be gone before the answer reaches it
    p.expect("terminated", kinds, {TERMINATE})


def main():
    p = Peer(sys.argv[1])
    {"full": full, "refused": refused, "dies": dies, "malformed": malformed, "program": program}[sys.argv[2]](p)
    for line in p.failures:
        print(line)
    sys.exit(1 if p.failures else 0)


if __name__ == "__main__":
    main()
