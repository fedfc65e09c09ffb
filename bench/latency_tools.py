#!/usr/bin/python3
"""Helpers of bench/run_latency_bench.sh: an exchanger that notes when each message arrives,
a client that notes when each message was answered, and the latencies between the two.

  latency_tools.py exchanger PORT LOG - an SMTP server (aiosmtpd) that takes every message
      and appends "SUBJECT TIME" to LOG at its end of data, before its 250 (TIME in
      nanoseconds of the system clock); prints "ready" when listening
  latency_tools.py client PORT COUNT PAUSE_MS TAG LOG - one session to PORT sends COUNT
      messages, "Subject: TAG-N", PAUSE_MS apart; appends "SUBJECT TIME" to LOG when the
      end of data is answered 250 (anything else stops it)
  latency_tools.py report SENT ARRIVED TAG COUNT - for the messages of TAG: prints
      "P50_MS P99_MS MAX_MS"; exits 1 unless each arrived exactly once
"""
import signal
import smtplib
import sys
import time

SENDER = "sender@outside.example"


def exchanger(port, log):
    from aiosmtpd.controller import Controller

    out = open(log, "a", buffering=1)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            arrived = time.time_ns()
            subject = "?"
            for line in envelope.content.split(b"\r\n"):
                if not line:
                    break
                if line.lower().startswith(b"subject: "):
                    subject = line[9:].decode("latin-1")
            out.write("%s %d\n" % (subject, arrived))
            return "250 OK"

    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})  # for sigwait, in every thread
    controller = Controller(Handler(), hostname="127.0.0.1", port=port)
    controller.start()
    print("ready", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()


def client(port, count, pause_ms, tag, log):
    out = open(log, "a", buffering=1)
    with smtplib.SMTP("127.0.0.1", port, local_hostname="bench.example", timeout=60) as smtp:
        smtp.ehlo()
        for i in range(count):
            subject = "%s-%d" % (tag, i)
            rcpt = "rcpt%d@bench.example" % (i % 20)
            text = (
                "From: Outside Sender <%s>\r\nTo: %s\r\nSubject: %s\r\n"
                "Message-ID: <%s@outside.example>\r\n\r\n"
                "A small message of a few lines, as a typical short mail would be.\r\n"
                "Second line of the body.\r\nThird line.\r\n" % (SENDER, rcpt, subject, subject)
            )
            code, reply = smtp.mail(SENDER)
            if code != 250:
                sys.exit("MAIL FROM: %d %s" % (code, reply))
            code, reply = smtp.rcpt(rcpt)
            if code != 250:
                sys.exit("RCPT TO %s: %d %s" % (rcpt, code, reply))
            code, reply = smtp.data(text.encode())  # its answer to the end of data
            answered = time.time_ns()
            if code != 250:
                sys.exit("end of data: %d %s" % (code, reply))
            out.write("%s %d\n" % (subject, answered))
            time.sleep(pause_ms / 1000)


def read_log(path, tag):
    times = {}
    for line in open(path):
        subject, t = line.split()
        if subject.startswith(tag + "-"):
            times.setdefault(subject, []).append(int(t))
    return times


def report(sent_log, arrived_log, tag, count):
    sent = read_log(sent_log, tag)
    arrived = read_log(arrived_log, tag)
    expected = ["%s-%d" % (tag, i) for i in range(count)]
    missing = [s for s in expected if s not in arrived]
    twice = [s for s, t in arrived.items() if len(t) > 1]
    if len(sent) != count or missing or twice:
        sys.exit("%s: %d answered 250, %d missing at the exchanger (%s), %d more than once (%s)" %
                 (tag, len(sent), len(missing), missing[:3], len(twice), twice[:3]))
    latencies = sorted((arrived[s][0] - sent[s][0]) / 1e6 for s in expected)

    def pick(q):
        return latencies[min(len(latencies) - 1, int(q * len(latencies)))]

    print("%.2f %.2f %.2f" % (pick(0.50), pick(0.99), latencies[-1]))


def main():
    what, args = sys.argv[1], sys.argv[2:]
    if what == "exchanger":
        exchanger(int(args[0]), args[1])
    elif what == "client":
        client(int(args[0]), int(args[1]), float(args[2]), args[3], args[4])
    elif what == "report":
        report(args[0], args[1], args[2], int(args[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
