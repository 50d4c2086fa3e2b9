#!/usr/bin/env python3
"""An HTTP server that is not ours, to check what the station sends.

Usage: basic_auth_server.py ADDRESS CREDENTIALS_FILE
Listens on ADDRESS at a free port and prints "listening ADDRESS:PORT". The credentials file holds NAME:PASSWORD
on its first line. Each request is printed as one JSON line: the request line, the header lines as received
(order and case kept), the body, and whether its Basic credentials matched. Authorized requests get "true",
others 401 "Unauthorized".
"""
import base64
import http.server
import json
import sys


def main():
    address, credentials_file = sys.argv[1], sys.argv[2]
    with open(credentials_file, "rb") as f:
        credentials = f.readline().rstrip(b"\r\n")
    expected = "Basic " + base64.b64encode(credentials).decode("ascii")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def answer(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            authorized = self.headers.get("Authorization") == expected
            print(json.dumps({
                "requestline": self.requestline,
                "headers": [f"{name}: {value}" for name, value in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "authorized": authorized,
            }), flush=True)
            reply = b"true" if authorized else b"Unauthorized"
            self.send_response(200 if authorized else 401)
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        do_GET = answer
        do_POST = answer

        def log_message(self, format, *args):
            pass  # standard output carries only the records

    server = http.server.HTTPServer((address, 0), Handler)
    print(f"listening {address}:{server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
