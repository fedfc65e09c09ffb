#!/usr/bin/python3
"""A small HTTP server standing in for the update server (and for a proxy in front of it).

Usage: update_server.py PORT MODE OUTDIR
Every request head is appended to OUTDIR/requests.txt, followed by a line "----".
The version file ("/attachments/CV_Version.txt", also asked for as a full address, as
through a proxy) is answered as MODE says:
  body:TEXT     200 with TEXT ("\\n" in TEXT stands for a line break CR LF, "\\r" for a bare CR)
  status:CODE   that status with the body "1.61"
  redirect:N    302 to /r/1, /r/1 to /r/2, ... /r/N answers 200 "1.61"
  silent        reads the request and never answers
Prints "ready" when listening.
"""
import socket
import sys
import threading
import time

port, mode, outdir = int(sys.argv[1]), sys.argv[2], sys.argv[3]
lock = threading.Lock()


def reply(conn, status, body=b"", extra=""):
    head = "HTTP/1.0 %d X\r\nContent-Length: %d\r\n%s\r\n" % (status, len(body), extra)
    conn.sendall(head.encode() + body)


def serve(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            return
        data += piece
    head = data.split(b"\r\n\r\n")[0].decode("latin-1")
    with lock:
        with open(outdir + "/requests.txt", "a") as log:
            log.write(head + "\r\n----\r\n")
    path = head.split("\r\n")[0].split(" ")[1]
    if mode == "silent":
        time.sleep(3600)
        return
    if path.startswith("/r/"):
        k = int(path[3:])
        limit = int(mode.split(":")[1])
        if k < limit:
            reply(conn, 302, extra="Location: /r/%d\r\n" % (k + 1))
        else:
            reply(conn, 200, b"1.61\r\n")
        return
    if not path.endswith("/attachments/CV_Version.txt"):
        reply(conn, 404)
        return
    kind, _, value = mode.partition(":")
    if kind == "body":
        reply(conn, 200, value.replace("\\n", "\r\n").replace("\\r", "\r").encode("latin-1"))
    elif kind == "status":
        reply(conn, int(value), b"1.61\r\n")
    elif kind == "redirect":
        reply(conn, 302, extra="Location: /r/1\r\n")


def main():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    print("ready", flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=lambda c=conn: (serve(c), c.close()), daemon=True).start()


if __name__ == "__main__":
    main()
