"""The result lists of montavo-cli for the benchmarks: read by the rules of the program's own
reader (editor/resultlist.cpp), so that a benchmark sees the decisions the export and the
decisions strip see.

A line "event_output(T, [(name, value), ...])." is a decision: the output that holds from T
(milliseconds) on. Blanks at either end of a line do not count; a quoted term takes Prolog's
escapes. Every other line (another fact, a comment, a blank line) is no decision; a line that
starts as a decision and does not read as one is an error.
"""

OUTPUT_FACT = "event_output("
BLANKS = " \t"
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1


class Malformed(ValueError):
    pass


class _Reader:
    def __init__(self, text):
        self.text, self.pos = text, 0

    def blanks(self):
        while self.pos < len(self.text) and self.text[self.pos] in BLANKS:
            self.pos += 1

    def take(self, c):
        self.blanks()
        if self.text.startswith(c, self.pos):
            self.pos += 1
            return True
        return False

    def at_end(self):
        self.blanks()
        return self.pos == len(self.text)

    def integer(self):
        self.blanks()
        start = self.pos
        if self.text.startswith("-", self.pos):
            self.pos += 1
        digits = self.pos
        while self.pos < len(self.text) and "0" <= self.text[self.pos] <= "9":
            self.pos += 1
            if int(self.text[digits:self.pos]) > INT32_MAX + 1:
                raise Malformed()
        if self.pos == digits:
            raise Malformed()
        value = int(self.text[start:self.pos])
        if not INT32_MIN <= value <= INT32_MAX:
            raise Malformed()
        return value

    def term(self):
        """A quoted atom, or a bare text up to the next "," or ")" (blanks at its end aside)."""
        self.blanks()
        if self.text.startswith("'", self.pos):
            return self.quoted()
        start = self.pos
        while self.pos < len(self.text) and self.text[self.pos] not in ",)('":
            self.pos += 1
        out = self.text[start:self.pos].rstrip(BLANKS)
        if not out:
            raise Malformed()
        return out

    def quoted(self):
        self.pos += 1
        out = []
        text = self.text
        while self.pos < len(text):
            c = text[self.pos]
            self.pos += 1
            if c == "'":
                if text.startswith("'", self.pos):
                    out.append("'")
                    self.pos += 1
                    continue
                return "".join(out)
            if c != "\\":
                out.append(c)
                continue
            if self.pos >= len(text):
                raise Malformed()
            e = text[self.pos]
            self.pos += 1
            simple = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}
            if e in simple:
                out.append(simple[e])
            elif e == "x" or "0" <= e <= "7":
                hexadecimal = e == "x"
                if not hexadecimal:
                    self.pos -= 1
                allowed = "0123456789abcdefABCDEF" if hexadecimal else "01234567"
                start = self.pos
                while self.pos < len(text) and self.pos - start < 8 and text[self.pos] in allowed:
                    self.pos += 1
                if self.pos == start or not text.startswith("\\", self.pos):
                    raise Malformed()
                value = int(text[start:self.pos], 16 if hexadecimal else 8)
                if value > 0xFF:
                    raise Malformed()
                self.pos += 1
                out.append(chr(value))
            elif e == "\n":
                pass  # a continued line
            else:
                out.append(e)  # \\ \' \" \`
        raise Malformed()


def read_line(line):
    """(time, [(name, value), ...]) for a decision, None for any other line; Malformed for a
    line that starts as a decision and does not read as one."""
    line = line.rstrip("\n\r" + BLANKS).lstrip(BLANKS)
    if not line.startswith(OUTPUT_FACT):
        return None
    reader = _Reader(line[len(OUTPUT_FACT):])
    try:
        time = reader.integer()
        if not (reader.take(",") and reader.take("[")):
            raise Malformed()
        pairs = []
        if not reader.take("]"):
            while True:
                if not reader.take("("):
                    raise Malformed()
                name = reader.term()
                if not reader.take(","):
                    raise Malformed()
                value = reader.term()
                if not reader.take(")"):
                    raise Malformed()
                pairs.append((name, value))
                if reader.take("]"):
                    break
                if not reader.take(","):
                    raise Malformed()
        if not (reader.take(")") and reader.take(".") and reader.at_end()):
            raise Malformed()
    except Malformed:
        raise Malformed(line) from None
    return time, pairs


def read(text):
    """Every decision of a list, oldest first, from either order (a list whose first time is
    later than its last is turned round). Malformed names the line number."""
    decisions = []
    for number, line in enumerate(text.split("\n"), 1):
        try:
            decision = read_line(line)
        except Malformed:
            raise Malformed("line %d: not an Output fact" % number) from None
        if decision is not None:
            decisions.append(decision)
    if len(decisions) > 1 and decisions[0][0] > decisions[-1][0]:
        decisions.reverse()
    return decisions


def read_file(path):
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        return read(f.read())


def value(pairs, name):
    """The value of the first pair named name, or None."""
    for n, v in pairs:
        if n == name:
            return v
    return None
