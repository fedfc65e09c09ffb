#!/usr/bin/python3
"""An exchanger that misbehaves, for the tests of time-outs and stops.

Usage: stuck_exchanger.py PORT MODE [FLAGDIR]
  silent         accepts connections and never says a word (adds a line to FLAGDIR/connected)
  no-read-data   answers up to DATA with 354, then never reads again
  hang-quit      takes the message (250), then never answers QUIT
  slow-end       takes the message, writes FLAGDIR/end-received, and answers 250 0.7 s later
  slow-end-451   the same, but answers "451 try later"
  never-end      takes the message and never answers its end
  refuse-login   offers AUTH LOGIN, asks for user name and password, and answers 535
Prints "ready" when listening.
"""
import socket
import sys
import threading
import time


flagdir = sys.argv[3] if len(sys.argv) > 3 else "."


def serve(conn, mode):
    if mode == "silent":
        if len(sys.argv) > 3:
            with open(flagdir + "/connected", "a") as flag:
                flag.write("connection\n")
        time.sleep(3600)
        return
    f = conn.makefile("rb")
    conn.sendall(b"220 stuck exchanger\r\n")
    while True:
        line = f.readline()
        if not line:
            return
        verb = line.strip().split(b" ")[0].upper()
        if verb == b"EHLO" and mode == "refuse-login":
            conn.sendall(b"250-stuck\r\n250 AUTH LOGIN\r\n")
        elif verb == b"AUTH":
            conn.sendall(b"334 VXNlcm5hbWU6\r\n")
            f.readline()
            conn.sendall(b"334 UGFzc3dvcmQ6\r\n")
            f.readline()
            conn.sendall(b"535 5.7.8 bad credentials\r\n")
        elif verb in (b"EHLO", b"HELO", b"MAIL", b"RCPT", b"RSET", b"NOOP"):
            conn.sendall(b"250 ok\r\n")
        elif verb == b"DATA":
            conn.sendall(b"354 go on\r\n")
            if mode == "no-read-data":
                time.sleep(3600)
                return
            while f.readline() not in (b".\r\n", b""):
                pass
            if mode.startswith("slow-end"):
                open(flagdir + "/end-received", "w").close()
                time.sleep(0.7)
            if mode == "never-end":
                time.sleep(3600)
                return
            conn.sendall(b"451 try later\r\n" if mode == "slow-end-451" else b"250 taken\r\n")
        elif verb == b"QUIT":
            if mode == "hang-quit":
                time.sleep(3600)
                return
            conn.sendall(b"221 bye\r\n")
            return
        else:
            conn.sendall(b"500 what\r\n")


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    print("ready", flush=True)
    while True:
        conn, _ = server.accept()
        # A small receive buffer, so a client's writes fill it soon once nobody reads.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    main()
