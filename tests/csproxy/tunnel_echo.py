"""The far end of a web-proxy tunnel in tests: a TCP echo server on 127.0.0.1.

Prints "PORT <n>" once listening, echoes every connection's bytes back, and exits by itself
after a time cap (the first argument, seconds; 60 by default).
"""
import socket
import sys
import threading


def serve(conn):
    with conn:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            conn.sendall(data)


def main():
    cap = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    threading.Timer(cap, lambda: __import__("os")._exit(0)).start()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
