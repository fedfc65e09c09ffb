#!/usr/bin/python3
"""An exchanger whose STARTTLS breaks: it offers STARTTLS, answers it 220 and then closes the
connection (as a middlebox that resets TLS would). Over a connection where the client does not
ask for TLS it takes one message and writes it to OUTFILE.

Usage: broken_tls_exchanger.py PORT OUTFILE
"""
import socket
import sys

port, outfile = int(sys.argv[1]), sys.argv[2]
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(5)
while True:
    conn, _ = listener.accept()
    f = conn.makefile("rb")
    conn.sendall(b"220 broken.example ESMTP\r\n")
    data = None
    while True:
        line = f.readline()
        if not line:
            break
        command = line.strip().upper()
        if data is not None:
            if line == b".\r\n":
                with open(outfile, "ab") as out:
                    out.write(bytes(data))
                data = None
                conn.sendall(b"250 2.0.0 taken\r\n")
            else:
                data += line
            continue
        if command.startswith(b"EHLO"):
            conn.sendall(b"250-broken.example\r\n250 STARTTLS\r\n")
        elif command == b"STARTTLS":
            conn.sendall(b"220 2.0.0 go ahead\r\n")
            break  # and the handshake meets a closed connection
        elif command == b"DATA":
            data = bytearray()
            conn.sendall(b"354 go on\r\n")
        elif command == b"QUIT":
            conn.sendall(b"221 bye\r\n")
            break
        else:
            conn.sendall(b"250 ok\r\n")
    f.close()  # the file holds the socket open too
    conn.close()
