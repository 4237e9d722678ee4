"""The update tests' loopback feed: serves a folder as "python3 -m http.server"
does, except that a file whose name ends in ".slow" is sent two bytes a second
(its whole length announced), as a server that never stalls and never ends.

    update_server.py PORT FOLDER
"""
import functools
import http.server
import os
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, outputfile):
        if not self.path.split("?")[0].endswith(".slow"):
            return super().copyfile(source, outputfile)
        while True:
            piece = source.read(2)
            if not piece:
                return
            try:
                outputfile.write(piece)
                outputfile.flush()
            except OSError:
                return
            time.sleep(1)

    def log_message(self, *args):
        pass


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    handler = functools.partial(Handler, directory=os.path.abspath(folder))
    http.server.ThreadingHTTPServer.daemon_threads = True
    with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()
