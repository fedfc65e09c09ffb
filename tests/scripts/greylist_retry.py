#!/usr/bin/python3
"""A first contact and its retry with Python's smtplib, as an Internet client meets greylisting.

Usage: greylist_retry.py PORT
Prints one line per step: the step's name, the reply code.
"""
import smtplib
import sys

port = int(sys.argv[1])
message = "From: s@a.example\r\nTo: r@b.example\r\nSubject: hello\r\n\r\nbody\r\n"

for step in ("first", "retry"):
    with smtplib.SMTP("127.0.0.1", port, timeout=30) as client:
        client.ehlo("client.example")
        client.mail("s@a.example")
        code, _ = client.rcpt("r@b.example")
        print(step, "RCPT", code)
        if code == 250:
            code, _ = client.data(message)
            print(step, "DATA", code)
