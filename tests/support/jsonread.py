#!/usr/bin/env python3
"""Reads JSON texts with Python's json module under the tool's reading rules
and writes each value back in the tool's writer layout, as an independent
reader to compare the tool's against.

Input file: texts, each as its byte length in decimal, a line feed, the bytes.
Output: one line per text, "ok <json>" or "error".

Rules: an object or null at the top level (null gives {}); the later of two
equal keys counts; an unpaired surrogate escape reads as U+FFFD; each byte
that is not part of valid UTF-8 reads as one U+FFFD; only blank, tab, CR and
LF around the value; NaN, Infinity and numbers beyond a double are errors.
"""

import codecs
import decimal
import json
import math
import re
import sys


def one_per_byte(err):
    # Python replaces a maximal invalid subpart at once; the tool does byte by byte.
    return "\ufffd", err.start + 1


codecs.register_error("one_per_byte", one_per_byte)

SURROGATE = re.compile("[\ud800-\udfff]")


class Refused(Exception):
    pass


def refuse(_):
    raise Refused()


def number(text):
    value = float(text)
    if math.isinf(value):
        raise Refused()
    return value


def write_number(d):
    if d == 0:
        return "0"
    _, digits, exp = decimal.Decimal(repr(abs(d))).as_tuple()
    digits = "".join(map(str, digits))
    stripped = digits.rstrip("0")
    exp += len(digits) - len(stripped)
    digits = stripped
    e = len(digits) + exp - 1  # exponent of the first digit
    out = "-" if d < 0 else ""
    if abs(d) < 1e-6 or abs(d) >= 1e21:
        out += digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
        return out + "e" + ("-" if e < 0 else "+") + str(abs(e))
    if e >= 0:
        if len(digits) <= e + 1:
            return out + digits + "0" * (e + 1 - len(digits))
        return out + digits[: e + 1] + "." + digits[e + 1 :]
    return out + "0." + "0" * (-e - 1) + digits


ESCAPES = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t",
           "\u2028": "\\u2028", "\u2029": "\\u2029"}


def write_string(s):
    s = SURROGATE.sub("\ufffd", s)  # an unpaired surrogate escape reads as U+FFFD
    out = []
    for c in s:
        if c in ESCAPES:
            out.append(ESCAPES[c])
        elif c < " " or c in "<>&":
            out.append("\\u%04x" % ord(c))
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def write(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, float):
        return write_number(v)
    if isinstance(v, str):
        return write_string(v)
    if isinstance(v, list):
        return "[" + ",".join(write(x) for x in v) + "]"
    # Keys in UTF-8 byte order, which is code point order once surrogates are gone.
    return "{" + ",".join(write_string(k) + ":" + write(v[k]) for k in sorted(v)) + "}"


def pairs_to_object(pairs):
    # Keys read as the tool reads them, so two that differ only in unpaired
    # surrogates are the same key; the later one counts.
    return {SURROGATE.sub("\ufffd", k): v for k, v in pairs}


def read(raw):
    text = raw.decode("utf-8", "one_per_byte")
    try:
        value = json.loads(text, parse_float=number, parse_int=number, parse_constant=refuse,
                           object_pairs_hook=pairs_to_object)
    except (ValueError, Refused, RecursionError):
        return None
    if value is None:
        return "{}"
    if not isinstance(value, dict):
        return None
    return write(value)


def main():
    data = open(sys.argv[1], "rb").read()
    pos = 0
    out = []
    while pos < len(data):
        nl = data.index(b"\n", pos)
        size = int(data[pos:nl])
        raw = data[nl + 1 : nl + 1 + size]
        pos = nl + 1 + size
        result = read(raw)
        out.append("error" if result is None else "ok " + result)
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


main()
