#!/usr/bin/env python3
"""A tiny HTTP/1.1 server on 127.0.0.1 that answers every GET with one file,
with its Content-Length and the given Content-Type, sent with sendfile so the
server costs as little as possible next to the clients measured.

usage: static_server.py FILE [--type TYPE] [--port N] [--no-length]
Prints its base URL "http://qdp.localhost:PORT" on the first line, then
serves until killed. --no-length sends the body with chunked encoding
(no Content-Length), as a server that streams its answer does.
"""
import argparse
import os
import socket
import sys
import threading


def serve(conn, path, ctype, with_length):
    try:
        # The small chunk headers go at once, not held back for an acknowledgement.
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buf = b""
        while True:
            while b"\r\n\r\n" not in buf:
                data = conn.recv(65536)
                if not data:
                    return
                buf += data
            head, buf = buf.split(b"\r\n\r\n", 1)
            size = os.path.getsize(path)
            lines = [b"HTTP/1.1 200 OK", b"Content-Type: " + ctype.encode()]
            if with_length:
                lines.append(b"Content-Length: %d" % size)
            else:
                lines.append(b"Transfer-Encoding: chunked")
            conn.sendall(b"\r\n".join(lines) + b"\r\n\r\n")
            with open(path, "rb") as f:
                if with_length:
                    conn.sendfile(f)
                else:
                    # Chunks of 1 MiB, each body sent by the kernel too: the server
                    # stays cheap next to the client without a length as well.
                    offset = 0
                    while offset < size:
                        n = min(1 << 20, size - offset)
                        conn.sendall(b"%x\r\n" % n)
                        while n > 0:
                            sent = os.sendfile(conn.fileno(), f.fileno(), offset, n)
                            offset += sent
                            n -= sent
                        conn.sendall(b"\r\n")
                    conn.sendall(b"0\r\n\r\n")
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--type", default="application/json")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--no-length", action="store_true")
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    print("http://qdp.localhost:%d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args.file, args.type, not args.no_length), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
