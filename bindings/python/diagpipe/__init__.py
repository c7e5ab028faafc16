"""diagpipe's message stream, read in Python through the project's C reader
(the shared library libdiagpipe-reader) with ctypes.

    import diagpipe
    records, defect = diagpipe.read(open("out.bin", "rb").read())
    for r in records:
        if r.kind == "message":
            print(r.decode("cp437"))

The library is found through DIAGPIPE_READER_LIBRARY, then beside this
module, then where the system keeps libraries."""

import ctypes
import ctypes.util
import os
from dataclasses import dataclass
from typing import List, Optional, Tuple

__all__ = ["Record", "Defect", "Reader", "read", "library_version"]

NEED_MORE, RECORD, END, DEFECT, MISUSE = 0, 1, 2, -1, -2


class _Record(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int),
        ("offset", ctypes.c_uint64),
        ("text", ctypes.c_void_p),
        ("length", ctypes.c_size_t),
        ("line", ctypes.c_uint16),
        ("column", ctypes.c_uint16),
        ("file", ctypes.c_void_p),
        ("file_length", ctypes.c_size_t),
    ]


class _Defect(ctypes.Structure):
    _fields_ = [
        ("offset", ctypes.c_uint64),
        ("cut_short", ctypes.c_int),
        ("what", ctypes.c_char_p),
    ]


def _library_names():
    named = os.environ.get("DIAGPIPE_READER_LIBRARY")
    if named:
        yield named
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("libdiagpipe-reader.so.0", "libdiagpipe-reader-0.dll", "libdiagpipe-reader.0.dylib"):
        beside = os.path.join(here, name)
        if os.path.exists(beside):
            yield beside
    found = ctypes.util.find_library("diagpipe-reader")
    if found:
        yield found
    yield "libdiagpipe-reader.so.0"


def _load():
    errors = []
    for name in _library_names():
        try:
            lib = ctypes.CDLL(name)
        except OSError as e:
            errors.append(str(e))
            continue
        lib.diagpipe_reader_version.restype = ctypes.c_ulong
        lib.diagpipe_reader_new.restype = ctypes.c_void_p
        lib.diagpipe_reader_free.argtypes = [ctypes.c_void_p]
        lib.diagpipe_reader_feed.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.diagpipe_reader_finish.argtypes = [ctypes.c_void_p]
        lib.diagpipe_reader_next.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Record)]
        lib.diagpipe_reader_defect.argtypes = [ctypes.c_void_p]
        lib.diagpipe_reader_defect.restype = ctypes.POINTER(_Defect)
        return lib
    raise ImportError("diagpipe: the reader library was not found (set DIAGPIPE_READER_LIBRARY): "
                      + "; ".join(errors))


_lib = _load()


def library_version() -> str:
    """The version of the reader library in use, such as "0.2.0"."""
    v = _lib.diagpipe_reader_version()
    return f"{v // 10000}.{v // 100 % 100}.{v % 100}"


@dataclass(frozen=True)
class Record:
    """A file record (kind "file": its name in file and text, line and
    column 0) or a message (kind "message": the name of the nearest file
    record before it in file, empty when there is none).  Names and texts
    are the stream's bytes, in whatever code page the compiler wrote."""
    kind: str
    offset: int
    file: bytes
    line: int
    column: int
    text: bytes

    def decode_file(self, encoding: str = "utf-8", errors: str = "replace") -> str:
        return self.file.decode(encoding, errors)

    def decode_text(self, encoding: str = "utf-8", errors: str = "replace") -> str:
        return self.text.decode(encoding, errors)

    def decode(self, encoding: str = "utf-8", errors: str = "replace") -> str:
        """The record as a compiler-style line: file:line:column: text, or
        the text alone for a message without a file."""
        if self.kind == "file":
            return self.decode_file(encoding, errors)
        text = self.decode_text(encoding, errors)
        if not self.file:
            return text
        return f"{self.decode_file(encoding, errors)}:{self.line}:{self.column}: {text}"


@dataclass(frozen=True)
class Defect:
    """Where the stream breaks its layout, in diagpipe-dump's words."""
    offset: int
    what: str
    cut_short: bool


class Reader:
    """Reads a stream as its bytes arrive, in pieces split anywhere.  Its
    memory is fixed whatever the stream's length."""

    def __init__(self):
        self._handle = _lib.diagpipe_reader_new()
        if not self._handle:
            raise MemoryError("diagpipe: no memory for a reader")
        self._record = _Record()
        self._finished = False
        self.defect: Optional[Defect] = None
        self.ended = False

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if handle:
            _lib.diagpipe_reader_free(handle)
            self._handle = None

    def feed(self, data: bytes) -> List[Record]:
        """The records these bytes complete.  After a defect nothing more is
        read and the list is empty; after finish() it raises ValueError."""
        if self._finished:
            raise ValueError("diagpipe: feed after finish")
        if self.defect is not None or not data:
            return []
        data = bytes(data)
        if _lib.diagpipe_reader_feed(self._handle, data, len(data)) != 0:
            raise ValueError("diagpipe: feed out of order")
        return self._drain()

    def finish(self) -> List[Record]:
        """Ends the stream; returns the records still pending.  Afterwards
        ended is True or defect is set."""
        if self._finished:
            return []
        self._finished = True
        if self.defect is not None:
            return []
        _lib.diagpipe_reader_finish(self._handle)
        return self._drain()

    def _drain(self) -> List[Record]:
        out = []
        while True:
            status = _lib.diagpipe_reader_next(self._handle, ctypes.byref(self._record))
            if status == RECORD:
                r = self._record
                out.append(Record("message" if r.kind == 1 else "file", r.offset,
                                  ctypes.string_at(r.file, r.file_length), r.line, r.column,
                                  ctypes.string_at(r.text, r.length)))
                continue
            if status == END:
                self.ended = True
            elif status == DEFECT:
                d = _lib.diagpipe_reader_defect(self._handle).contents
                self.defect = Defect(d.offset, d.what.decode("ascii"), bool(d.cut_short))
            elif status != NEED_MORE:
                raise RuntimeError(f"diagpipe: the reader said {status}")
            return out


def read(data: bytes) -> Tuple[List[Record], Optional[Defect]]:
    """Reads a whole stream: its records, and its defect or None."""
    reader = Reader()
    records = reader.feed(data) + reader.finish()
    return records, reader.defect
