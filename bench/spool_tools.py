#!/usr/bin/python3
"""Helpers of bench/run_spool_bench.sh: the same small messages for both relays, and the
check of what the exchanger (smtp-sink -d, one dump file per message) received.

  spool_tools.py spool FOLDER COUNT RCPTS TAG  - writes COUNT messages into Corvane's spool
      folder as the intake leaves them: "MSG_bench-TAG-NNNNNN.eml" with the SMTP envelope as
      the file's attribute "user.corvane.envelope"; message i goes to rcpt(i % RCPTS)
  spool_tools.py send PORT COUNT RCPTS TAG CLIENTS - the same messages over SMTP to PORT,
      from CLIENTS connections at once; every one must get 250
  spool_tools.py wait SINK COUNT START TIMEOUT - waits until the folder SINK holds COUNT
      files; prints "SECONDS FIRST" (seconds from START, a time(2) value with fractions, to
      the newest file's modification, and to the oldest's); exits 1 after TIMEOUT seconds
  spool_tools.py check SINK COUNT RCPTS TAG     - each message of TAG must be in SINK exactly
      once, to its recipient; prints "ok" or what is wrong, exits 1 when something is
"""
import os
import smtplib
import sys
import threading
import time

SENDER = "sender@outside.example"


def recipient(i, rcpts):
    return "rcpt%d@bench.example" % (i % rcpts)


def message(i, rcpts, tag):
    return (
        "From: Outside Sender <%s>\r\n"
        "To: %s\r\n"
        "Subject: spool bench %s %d\r\n"
        "Message-ID: <%d.%s@outside.example>\r\n"
        "Date: Sun, 03 Jan 2027 12:00:00 +0000\r\n"
        "\r\n"
        "A small message of a few lines, as a typical short mail would be.\r\n"
        "Second line of the body.\r\n"
        "Third line.\r\n" % (SENDER, recipient(i, rcpts), tag, i, i, tag)
    )


def spool(folder, count, rcpts, tag):
    for i in range(count):
        path = os.path.join(folder, "MSG_bench-%s-%06d.eml" % (tag, i))
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o640)
        try:
            os.write(fd, message(i, rcpts, tag).encode())
            envelope = "MAIL FROM:<%s>\nRCPT TO:<%s>\n" % (SENDER, recipient(i, rcpts))
            os.setxattr(fd, "user.corvane.envelope", envelope.encode())
        finally:
            os.close(fd)
    os.sync()


def send(port, count, rcpts, tag, clients):
    failures = []

    def work(first):
        try:
            with smtplib.SMTP("127.0.0.1", port, local_hostname="bench.example", timeout=60) as smtp:
                for i in range(first, count, clients):
                    smtp.sendmail(SENDER, [recipient(i, rcpts)], message(i, rcpts, tag).encode())
        except Exception as error:  # reported below; the bench stops
            failures.append(repr(error))

    threads = [threading.Thread(target=work, args=(c,)) for c in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        print("send failed: %s" % failures[0], file=sys.stderr)
        sys.exit(1)


def files_of(sink):
    return [e for e in os.scandir(sink) if e.is_file()]


def wait(sink, count, start, timeout):
    deadline = time.time() + timeout
    while True:
        entries = files_of(sink)
        if len(entries) >= count:
            break
        if time.time() > deadline:
            print("only %d of %d messages reached the exchanger" % (len(entries), count), file=sys.stderr)
            sys.exit(1)
        time.sleep(0.02)
    times = [e.stat().st_mtime_ns / 1e9 for e in entries]
    print("%.4f %.4f" % (max(times) - start, min(times) - start))


def check(sink, count, rcpts, tag):
    seen = {}
    problems = []
    suffix = ".%s@outside.example>" % tag
    for entry in files_of(sink):
        with open(entry.path, "rb") as f:
            text = f.read().decode("latin-1")
        # The address, without the parameters (Postfix adds ORCPT).
        rcpt_lines = [l.split(" ")[1] for l in text.split("\n") if l.startswith("X-Rcpt-Args: ")]
        ids = [l for l in text.split("\n") if l.lower().startswith("message-id: ")]
        if len(ids) != 1 or not ids[0].endswith(suffix):
            problems.append("%s: no Message-ID of this run" % entry.name)
            continue
        i = int(ids[0].split("<", 1)[1].split(".", 1)[0])
        seen[i] = seen.get(i, 0) + 1
        if rcpt_lines != ["<%s>" % recipient(i, rcpts)]:
            problems.append("message %d went to %s" % (i, rcpt_lines))
    missing = [i for i in range(count) if i not in seen]
    twice = [i for i, n in seen.items() if n > 1]
    if missing:
        problems.append("%d missing (first %s)" % (len(missing), missing[:5]))
    if twice:
        problems.append("%d more than once (first %s)" % (len(twice), sorted(twice)[:5]))
    if problems:
        print("; ".join(problems[:6]))
        sys.exit(1)
    print("ok")


def main():
    what, args = sys.argv[1], sys.argv[2:]
    if what == "spool":
        spool(args[0], int(args[1]), int(args[2]), args[3])
    elif what == "send":
        send(int(args[0]), int(args[1]), int(args[2]), args[3], int(args[4]))
    elif what == "wait":
        wait(args[0], int(args[1]), float(args[2]), float(args[3]))
    elif what == "check":
        check(args[0], int(args[1]), int(args[2]), args[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
