"""The registry of a Wine prefix through `wine reg`: values added, .reg text imported (for
exact bytes), keys exported and read back, keys and values deleted."""
import os
import tempfile


def reg_data(value):
    """A value as the data side of a .reg line: str is REG_SZ, int REG_DWORD, bytes
    REG_BINARY (exact bytes, with or without a NUL)."""
    if isinstance(value, str):
        return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')
    if isinstance(value, bool) or not isinstance(value, (int, bytes)):
        raise TypeError("no registry type for %r" % (value,))
    if isinstance(value, int):
        return "dword:%08x" % value
    return "hex:" + ",".join("%02x" % b for b in value)


class Registry:
    """The registry operations of a Prefix (which gives create, wine and windows_path)."""

    def reg_add(self, key, value, data, type="REG_SZ", _create=True):
        """value None sets the key's default value."""
        cmd = ["reg", "add", key, "/f"]
        cmd += ["/ve"] if value is None else ["/v", value]
        if type:
            cmd += ["/t", type]
        if data is not None:
            cmd += ["/d", str(data)]
        self._reg(cmd, _create)

    def reg_import(self, reg_file_text):
        """Imports .reg text; the header is added when missing. Written as UTF-16 so that any
        character survives, whatever the locale."""
        text = reg_file_text.lstrip("\ufeff")
        if not text.startswith(("Windows Registry Editor", "REGEDIT4")):
            text = "Windows Registry Editor Version 5.00\n\n" + text
        text = text.replace("\r\n", "\n").replace("\n", "\r\n")
        if not text.endswith("\r\n"):
            text += "\r\n"
        with tempfile.NamedTemporaryFile("wb", suffix=".reg", delete=False) as f:
            f.write(b"\xff\xfe" + text.encode("utf-16-le"))
            name = f.name
        try:
            self._reg(["reg", "import", self.windows_path(name)])
        finally:
            os.unlink(name)

    def reg_delete(self, key, value=None, missing_ok=True):
        """Deletes the key (value None) or one value of it."""
        self.create()
        cmd = ["reg", "delete", key] + ([] if value is None else ["/v", value]) + ["/f"]
        rc, out, err = self.wine(*cmd, lang="en")
        if rc == 0:
            return
        if missing_ok:
            text = self.reg_export(key)
            if text is None or (value is not None and value not in parse_reg_values(text, key)):
                return
        raise RuntimeError(f"{' '.join(cmd)} failed ({rc}): {err or out}")

    def reg_export(self, key):
        """The key as .reg text, or None if it does not exist."""
        self.create()
        fd, name = tempfile.mkstemp(suffix=".reg")
        os.close(fd)
        try:
            rc, _, _ = self.wine("reg", "export", key, self.windows_path(name), "/y", lang="en")
            if rc != 0:
                return None
            with open(name, "rb") as f:
                raw = f.read()
        finally:
            os.unlink(name)
        if raw.startswith(b"\xff\xfe"):
            return raw[2:].decode("utf-16-le", "replace")
        return raw.decode("cp1252", "replace")

    def reg_query(self, key, value=None):
        """A value of the key (None: the default value): str for REG_SZ, int for REG_DWORD,
        bytes for the hex types; None when absent."""
        text = self.reg_export(key)
        if text is None:
            return None
        return parse_reg_values(text, key).get(value)

    def _reg(self, cmd, create=True):
        if create:
            self.create()
        rc, out, err = self.wine(*cmd, lang="en")
        if rc != 0:
            raise RuntimeError(f"{' '.join(cmd)} failed ({rc}): {err or out}")


def parse_reg_values(text, key):
    """The values of one key in exported .reg text, by name (None: the default value)."""
    lines = text.replace("\r\n", "\n").split("\n")
    joined, buf = [], ""
    for ln in lines:
        if ln.endswith("\\"):
            buf += ln[:-1].strip()
            continue
        joined.append(buf + ln.strip() if buf else ln)
        buf = ""
    values, inside = {}, False
    wanted = key.lower().replace("hkcu\\", "hkey_current_user\\").replace(
        "hklm\\", "hkey_local_machine\\")
    for ln in joined:
        if ln.startswith("["):
            inside = ln.strip("[]").lower() == wanted
            continue
        if not inside or "=" not in ln:
            continue
        if ln.startswith("@="):
            name, data = None, ln[2:]
        elif ln.startswith('"'):
            end = _string_end(ln, 0)
            name, data = _unescape(ln[1:end]), ln[end + 2:]
        else:
            continue
        if data.startswith('"'):
            values[name] = _unescape(data[1:_string_end(data, 0)])
        elif data.startswith("dword:"):
            values[name] = int(data[6:], 16)
        elif data.startswith("hex"):
            hexpart = data.split(":", 1)[1]
            values[name] = bytes(int(b, 16) for b in hexpart.split(",") if b.strip())
        else:
            values[name] = data
    return values


def _string_end(s, start):
    i = start + 1
    while i < len(s):
        if s[i] == "\\":
            i += 2
            continue
        if s[i] == '"':
            return i
        i += 1
    return len(s)


def _unescape(s):
    return s.replace('\\"', '"').replace("\\\\", "\\")
