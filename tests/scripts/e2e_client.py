#!/usr/bin/python3
"""Talks to a filter server as Internet clients do, from chosen loopback addresses.

Usage: e2e_client.py PORT
Prints one line per step: the step's name, the reply code and text.
"""
import smtplib
import sys

port = int(sys.argv[1])


def attempt(name, source, sender, recipient, body=None):
    client = smtplib.SMTP("127.0.0.1", port, timeout=30, source_address=(source, 0))
    try:
        client.ehlo("client.example")
        code, text = client.mail(sender)
        if code != 250:
            print(name, "MAIL", code, text.decode())
            return
        code, text = client.rcpt(recipient)
        print(name, "RCPT", code, text.decode())
        if code != 250 or body is None:
            return
        code, text = client.data(body)
        print(name, "DATA", code, text.decode())
    finally:
        client.close()


clean = "From: s@a.example\r\nTo: r@b.example\r\nSubject: hello\r\n\r\nA clean message.\r\n..dot\r\n"
spam = "From: s@a.example\r\nTo: r@b.example\r\nSubject: offer\r\n\r\nCheap Viagra here.\r\n"
attempt("first", "127.0.0.1", "s@a.example", "r@b.example", clean)
attempt("retry", "127.0.0.1", "s@a.example", "r@b.example", clean)
attempt("spam", "127.0.0.1", "s@a.example", "r@b.example", spam)
attempt("after-spam", "127.0.0.1", "s@a.example", "r@b.example")
attempt("listed", "127.0.0.2", "x@c.example", "r@b.example", clean)
attempt("listed-again", "127.0.0.2", "x@c.example", "r@b.example", clean)
