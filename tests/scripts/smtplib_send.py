#!/usr/bin/python3
"""Sends one message with Python's smtplib: EHLO, AUTH LOGIN, MAIL, RCPT, DATA, QUIT.

Usage: smtplib_send.py PORT USER PASSWORD [--no-login]
Prints the reply to the end of DATA; exits non-zero on any SMTP error.
"""
import smtplib
import sys

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
message = (
    "From: Sender <s@a.example>\r\n"
    "To: r@b.example\r\n"
    "Subject: smtplib test\r\n"
    "\r\n"
    "first line\r\n"
    ".starts with a dot\r\n"
    "..two dots\r\n"
    ".\r\n"
    "last line\r\n"
)
with smtplib.SMTP("127.0.0.1", port, timeout=10) as client:
    client.ehlo("smtplib.example")
    if "--no-login" not in sys.argv:
        if not client.has_extn("auth"):
            sys.exit("AUTH not offered")
        client.login(user, password, initial_response_ok=False)
    client.mail("s@a.example")
    client.rcpt("r@b.example")
    code, text = client.data(message)
    print(code, text.decode())
    sys.exit(0 if code == 250 else 1)
