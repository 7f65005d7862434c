"""scripts/crash_receiver.py as it is, which besides notes every request it is sent: one JSON line
per request in the file given first, holding its request line, its headers as they came (name
and value, in order) and the bytes of its body that the receiver read.

Usage: recording_receiver.py RECORD crash_receiver-arguments..."""

import json
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import crash_receiver  # noqa: E402

_lock = threading.Lock()


class _Tee:
    """A request's input stream that keeps a copy of what is read from it."""

    def __init__(self, stream):
        self.stream = stream
        self.copy = bytearray()

    def read1(self, n=-1):
        piece = self.stream.read1(n)
        self.copy += piece
        return piece

    def read(self, n=-1):
        piece = self.stream.read(n)
        self.copy += piece
        return piece


def _recording(handle, record):
    def handler(self):
        body = _Tee(self.rfile)
        self.rfile = body
        try:
            handle(self)
        finally:
            self.rfile = body.stream
            line = json.dumps({"line": self.requestline, "headers": self.headers.items(),
                               "body": body.copy.decode("latin-1")})
            with _lock, open(record, "a", encoding="utf-8") as out:
                out.write(line + "\n")
    return handler


def main():
    record = sys.argv[1]
    handler = crash_receiver.ReportHandler
    for method in ("do_GET", "do_HEAD", "do_POST"):
        setattr(handler, method, _recording(getattr(handler, method), record))
    return crash_receiver.main(sys.argv[2:])


if __name__ == "__main__":
    sys.exit(main())
