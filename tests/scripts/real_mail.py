#!/usr/bin/python3
"""Real mail through Corvane, judged where it ends: at the exchanger (exchanger.py).

Usage: real_mail.py routing|bytes SMTP_PORT EXCHANGER_OUTDIR [CORPUS_FILE ...]

routing: messages whose headers name other people than their envelope, a relay attempt, a
         bounce and a message for 100 recipients; each must reach exactly its envelope.
bytes:   every shape of message text that senders produce (dot lines, long lines, NUL, bare
         CR and LF, 8-bit headers, a 10 MB attachment) and the corpus files given; each must
         reach the exchanger byte for byte as its sender meant it.

Sends with smtplib, and over a plain socket where smtplib would change the bytes itself.
Waits for the exchanger to hold every message, prints one line per mismatch and exits 1 if
there is any.
"""
import glob
import os
import re
import smtplib
import socket
import sys
import time

SENDER = "s@a.example"


def smtplib_wire(message):
    """What smtplib.sendmail makes of a message: every line end CR LF, CR LF at the end."""
    data = re.sub(rb"(?:\r\n|\n|\r(?!\n))", b"\r\n", message)
    return data if data.endswith(b"\r\n") else data + b"\r\n"


def send_raw(port, sender, recipients, data):
    """DATA exactly as given (data must end with CR LF), dot-stuffed after every CR LF."""
    stuffed = re.sub(rb"(^|\r\n)\.", rb"\1..", data)
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        reader = s.makefile("rb")

        def reply():
            line = reader.readline()
            while line[3:4] == b"-":
                line = reader.readline()
            return line

        reply()
        for command in [b"EHLO raw.example", b"MAIL FROM:<%s>" % sender.encode()] + [
                b"RCPT TO:<%s>" % r.encode() for r in recipients] + [b"DATA"]:
            s.sendall(command + b"\r\n")
            answer = reply()
            if not answer[:1] in (b"2", b"3"):
                raise RuntimeError("%s: %r" % (command, answer))
        s.sendall(stuffed + b".\r\n")
        answer = reply()
        if not answer.startswith(b"250"):
            raise RuntimeError("end of data: %r" % answer)
        s.sendall(b"QUIT\r\n")


def received(outdir):
    """Every message the exchanger holds: (envelope sender, recipients, bytes)."""
    out = []
    for env in sorted(glob.glob(os.path.join(outdir, "*.env"))):
        with open(env) as f:
            lines = f.read().split("\n")[:-1]
        with open(env[:-4] + ".eml", "rb") as f:
            out.append((lines[0], lines[1:], f.read()))
    return out


def wait_for(outdir, count, seconds=120):
    deadline = time.time() + seconds
    while time.time() < deadline:
        got = received(outdir)
        if len(got) >= count:
            time.sleep(0.5)  # nothing more may come
            return received(outdir)
        time.sleep(0.1)
    return received(outdir)


def routing(port, outdir):
    failures = []

    def message(case, headers):
        return ("X-Case: %s\r\nFrom: Sender <%s>\r\n%sSubject: %s\r\n\r\nHello.\r\n" %
                (case, SENDER, headers, case)).encode()

    # (case, envelope sender, recipients given, recipients the exchanger must get, headers)
    cases = [
        ("list", SENDER, ["anna@office.example"], ["anna@office.example"], "To: list@lists.example\r\n"),
        ("blind copy", SENDER, ["bob@office.example"], ["bob@office.example"], "To: carol@office.example\r\n"),
        ("spammer", SENDER, ["anna@office.example", "victim@elsewhere.example"], ["anna@office.example"],
         "To: victim@elsewhere.example\r\n"),
        ("undisclosed", SENDER, ["anna@office.example"], ["anna@office.example"],
         "To: undisclosed-recipients:;\r\n"),
        ("subdomain", SENDER, ["x@mx.branch.office.example"], ["x@mx.branch.office.example"], ""),
        ("bounce", "", ["anna@office.example"], ["anna@office.example"], "To: anna@office.example\r\n"),
    ]
    many = ["m%03d@office.example" % i for i in range(100)]
    with smtplib.SMTP("127.0.0.1", port, timeout=30) as client:
        for case, sender, rcpts, _, headers in cases:
            refused = client.sendmail(sender, rcpts, message(case, headers))
            want = {r: 550 for r in rcpts if r.endswith("elsewhere.example")}
            if {r: code for r, (code, _) in refused.items()} != want:
                failures.append("%s: refused %r" % (case, refused))
        # Relaying alone: refused before the grey list, the lookup or DATA.
        try:
            client.sendmail(SENDER, ["victim@elsewhere.example"], message("relay", ""))
            failures.append("relay: accepted")
        except smtplib.SMTPRecipientsRefused as e:
            code, text = e.recipients["victim@elsewhere.example"]
            if code != 550 or b"We do not relay" not in text:
                failures.append("relay: %r %r" % (code, text))
        # As many recipients as a transaction takes, and one more.
        client.ehlo_or_helo_if_needed()
        client.mail(SENDER)
        for r in many:
            code, _ = client.rcpt(r)
            if code != 250:
                failures.append("many: %s got %d" % (r, code))
        code, text = client.rcpt("m100@office.example")
        if code != 452 or b"4.5.3" not in text:
            failures.append("many: the 101st got %d %r" % (code, text))
        code, _ = client.data(message("many", "To: everyone@office.example\r\n"))
        if code != 250:
            failures.append("many: DATA %d" % code)

    # The exchanger of the test takes 40 recipients a transaction: 100 come in three.
    got = wait_for(outdir, len(cases) + 3 + len(received(outdir)))
    by_case = {}
    for sender, rcpts, data in got:
        match = re.match(rb"X-Case: ([^\r]*)", data)
        case = match.group(1).decode() if match else "(none)"
        if case.startswith("old "):
            continue  # the caller's own
        by_case.setdefault(case, []).append((sender, rcpts, data))
    for case, sender, _, want, headers in cases:
        arrived = by_case.pop(case, [])
        sender = sender or "<>"  # how aiosmtpd writes the null reverse path
        if [(s, r) for s, r, _ in arrived] != [(sender, want)]:
            failures.append("%s: the exchanger got %r" % (case, [(s, r) for s, r, _ in arrived]))
        elif arrived[0][2] != message(case, headers):
            failures.append("%s: the text changed" % case)
    parts = by_case.pop("many", [])
    if sorted(r for _, rcpts, _ in parts for r in rcpts) != many or any(s != SENDER for s, _, _ in parts):
        failures.append("many: the exchanger got %r" % [(s, len(r)) for s, r, _ in parts])
    for case in by_case:
        failures.append("%s: not expected at the exchanger" % case)
    return failures


def shapes():
    """(name, how it is sent, the bytes sent, the bytes the exchanger must hold)."""
    head = b"From: %s\r\nTo: someone@office.example\r\nSubject: shape\r\n\r\n" % SENDER.encode()
    out = []

    def same(name, how, data):
        out.append((name, how, data, smtplib_wire(data) if how == "smtplib" else mended(data)))

    same("dot lines in every position", "smtplib", head + b".\r\nfirst\r\n.\r\n..\r\n...\r\n.x\r\n..x\r\nlast\r\n.\r\n")
    same("a last line that is a dot", "smtplib", head + b"body\r\n.")
    same("dots in headers", "smtplib", b".X-Dot: 1\r\n" + head + b"x\r\n")
    same("encoded comma, quote and bracket in names", "smtplib",
         b"From: =?iso-8859-1?Q?M=FCller=2C?= Hans <h@x.example>\r\n"
         b"To: =?utf-8?Q?a=22b=3C?= <q@office.example>, \"Doe, John\" <j@office.example>\r\n\r\nx\r\n")
    same("group syntax", "smtplib", b"From: s@a.example\r\nTo: undisclosed-recipients:;\r\n\r\nx\r\n")
    for length in (999, 1000, 16383, 16384, 100000):
        same("a line of %d bytes" % length, "smtplib", head + b"L" * length + b"\r\nafter\r\n")
    same("8-bit and UTF-8 headers", "smtplib",
         "From: Jörg Müller <j@a.example>\r\nSubject: Grüße, 你好\r\nX-Latin1: ".encode() + b"\xe4\xf6\xfc\r\n\r\nk\xf6rper\r\n")
    attachment = b"".join(b"%076d\r\n" % i for i in range(10 * 1024 * 1024 // 78))
    same("a 10 MB attachment", "smtplib",
         head.replace(b"\r\n\r\n", b"\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n") +
         b"--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         attachment + b"--b--\r\n")
    same("NUL bytes", "raw", head + b"a\0b\0\0c\r\n\0\r\n")
    same("a bare CR", "raw", head + b"a\rb\r\n\r\r\n")
    same("a bare LF", "raw", head + b"a\nb\n\r\n")
    same("LF . LF is text", "raw", head + b"a\r\n\n.\nb\r\n")
    same("a dot after a bare LF", "raw", head + b"a\n.b\r\n")
    same("a lone dot after a bare CR", "raw", head + b"a\r.\r\nb\r\n")
    return out


def mended(data):
    """The one change Corvane makes on the wire: a bare LF before a dot, and a bare CR before
    a lone dot, get their CR LF, so that no server can read a line start (or the end of the
    data) there that another would not."""
    data = re.sub(rb"(?<!\r)\n\.", b"\r\n.", data)
    return re.sub(rb"\r\.(?=[\r\n]|$)", b"\r\n.", data)


def byte_for_byte(port, outdir, corpus):
    failures = []
    cases = shapes()
    for path in corpus:
        with open(path, "rb") as f:
            # On the wire a message's lines end with CR LF, whatever its file on disk has.
            data = smtplib_wire(f.read())
        cases.append((os.path.basename(path), "smtplib", data, data))
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as client:
        for i, (name, how, data, _) in enumerate(cases):
            rcpt = "case-%03d@office.example" % i
            try:
                if how == "smtplib":
                    client.sendmail(SENDER, [rcpt], data)
                else:
                    send_raw(port, SENDER, [rcpt], data)
            except Exception as e:  # noqa: BLE001 - every failure is a finding
                failures.append("%s: not accepted: %s" % (name, e))
    got = {rcpts[0]: data for _, rcpts, data in wait_for(outdir, len(cases) - len(failures))}
    for i, (name, _, _, want) in enumerate(cases):
        data = got.get("case-%03d@office.example" % i)
        if data is None:
            failures.append("%s: never reached the exchanger" % name)
        elif data != want:
            at = next((k for k in range(min(len(data), len(want))) if data[k] != want[k]), min(len(data), len(want)))
            failures.append("%s: differs at byte %d of %d: got %r, want %r" %
                            (name, at, len(want), data[max(0, at - 20):at + 20], want[max(0, at - 20):at + 20]))
    print("%d messages compared" % len(cases))
    return failures


def main():
    mode, port, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    failures = routing(port, outdir) if mode == "routing" else byte_for_byte(port, outdir, sys.argv[4:])
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
