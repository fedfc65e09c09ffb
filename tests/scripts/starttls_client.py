#!/usr/bin/python3
"""A STARTTLS client with Python's smtplib and ssl, printing what the server answered.

Usage: starttls_client.py PORT CA_FILE MODE
  plain       EHLO, AUTH LOGIN before TLS (prints the EHLO keywords and the AUTH reply)
  login       STARTTLS, EHLO again, AUTH LOGIN, one message; prints the keywords before and
              after and every reply
  inject      "STARTTLS" and "MAIL FROM" in one packet, then TLS, EHLO and RCPT: the MAIL FROM
              must have been dropped (RCPT answered 503)
  garbage     STARTTLS, then bytes that are no TLS: the server must end the session
  tls11       STARTTLS, then a handshake that offers TLS 1.1 at most
"""
import smtplib
import socket
import ssl
import sys

port, ca_file, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]


def context(maximum=None):
    ctx = ssl.create_default_context(cafile=ca_file)
    if maximum is not None:
        ctx.maximum_version = maximum
        ctx.minimum_version = ssl.TLSVersion.MINIMUM_SUPPORTED
        ctx.set_ciphers("ALL:@SECLEVEL=0")
    return ctx


def keywords(client):
    return " ".join(sorted(k.upper() for k in client.esmtp_features))


def read_reply(sock_file):
    lines = []
    while True:
        line = sock_file.readline()
        if not line:
            return "".join(lines) + "<closed>"
        lines.append(line.decode())
        if line[3:4] != b"-":
            return "".join(lines)


def raw_starttls(pipelined=b""):
    """Greeting, EHLO and STARTTLS (with `pipelined` in the same packet) on a raw socket."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    f = sock.makefile("rb")
    read_reply(f)
    sock.sendall(b"EHLO tls.example\r\n")
    read_reply(f)
    sock.sendall(b"STARTTLS\r\n" + pipelined)
    print("starttls:", read_reply(f).strip())
    return sock


if mode in ("plain", "login"):
    with smtplib.SMTP("127.0.0.1", port, timeout=10) as client:
        client.ehlo("tls.example")
        print("before:", keywords(client))
        if mode == "plain":
            code, text = client.docmd("AUTH", "LOGIN")
            print("auth:", code, text.decode())
            sys.exit(0)
        code, text = client.starttls(context=context())
        print("starttls:", code, text.decode())
        print("cipher:", client.sock.version())
        client.ehlo("tls.example")
        print("after:", keywords(client))
        client.login("user", "secret", initial_response_ok=False)
        print("login: ok")
        client.sendmail("s@a.example", ["r@b.example"], "Subject: over TLS\r\n\r\nsecret text\r\n")
        print("sent: ok")
elif mode == "inject":
    sock = raw_starttls(b"MAIL FROM:<evil@attacker.example>\r\n")
    tls = context().wrap_socket(sock, server_hostname="localhost")
    g = tls.makefile("rb")
    tls.sendall(b"EHLO tls.example\r\n")
    read_reply(g)
    tls.sendall(b"RCPT TO:<r@b.example>\r\n")
    print("rcpt:", read_reply(g).strip())
elif mode in ("garbage", "tls11"):
    sock = raw_starttls()
    if mode == "garbage":
        sock.sendall(b"MAIL FROM:<not-tls@example>\r\n" * 4)
        try:
            rest = sock.recv(4096)
            while rest and sock.recv(4096):
                pass
            print("closed")
        except OSError as error:
            print("closed:", type(error).__name__)
    else:
        try:
            context(ssl.TLSVersion.TLSv1_1).wrap_socket(sock, server_hostname="localhost")
            print("handshake: done")
        except (ssl.SSLError, OSError) as error:
            print("handshake: refused")
