#!/usr/bin/env python3
"""Self-check of the driver (probe.exe) and the Wine toolkit (tools.wine) against a sample
program of their own (tests/e2e/win32/selftest_sample.cpp, built by scripts/build).

Runs scenarios in English and Russian with the build's probe.exe and sample under a private
Xvfb and a Wine prefix in a scratch folder under /tmp, and prints "N passed, N failed,
N skipped".
scripts/test runs it after the build, with the repository root on PYTHONPATH:

    PYTHONPATH=. python3 tests/e2e/selftest_harness.py [--keep] [--scratch DIR] [--only NAME]...

--scratch DIR reuses the folder (and its Wine prefix, saving its creation) across runs.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time

from tests import summary
from tools import paths
from tools.wine import Display, Prefix, run_probe

def sample_texts():
    """language -> field -> text, as the sample's source holds them."""
    texts = {}
    with open(paths.SELFTEST_SAMPLE_TEXTS, encoding="utf-8") as f:
        for language, field, text in re.findall(r'^SAMPLE_TEXT\((\w+), (\w+), "([^"\\]*)"\)$',
                                                f.read(), re.MULTILINE):
            texts.setdefault(language, {})[field] = text
    return texts


TEXTS = sample_texts()
EN = TEXTS["en"]
RU = TEXTS["ru"]


def build():
    """The build's probe.exe and sample."""
    for program in (paths.PROBE, paths.SELFTEST_SAMPLE):
        if not os.path.isfile(program):
            raise SystemExit(f"missing {program}: run scripts/build first")
    return paths.PROBE, paths.SELFTEST_SAMPLE


# ------------------------------------------------------------------------------------ cases


class Ctx:
    def __init__(self, prefix, probe, sample, scratch):
        self.prefix = prefix
        self.probe = probe
        self.sample = sample
        self.scratch = scratch
        self.notes_path = os.path.join(scratch, "notes.txt")
        self.facts = []

    def run(self, steps, args=("en",), lang="en", **kw):
        if os.path.exists(self.notes_path):
            os.unlink(self.notes_path)
        env = dict(kw.pop("env", {}) or {})
        env.setdefault("SAMPLE_OUT", self.prefix.windows_path(self.notes_path))
        program = kw.pop("program", self.sample)
        r = run_probe(self.prefix, self.probe, steps, program, args=args, lang=lang,
                      env=env, timeout_s=kw.pop("timeout_s", 40), **kw)
        r.notes = self.notes()
        return r

    def notes(self):
        if not os.path.exists(self.notes_path):
            return {}
        out = {}
        with open(self.notes_path, "rb") as f:
            for line in f.read().decode("cp1252", "replace").splitlines():
                k, _, v = line.partition("=")
                out[k] = v
        return out


def check(cond, what, result):
    if not cond:
        raise AssertionError(f"{what}\n{result!r}")


def case_en_complete(ctx):
    r = ctx.run(["box:Yes", "dialog", "watch", "box:OK"])
    box = r.boxes()[0]
    check(box["caption"] == EN["caption"] and box["text"] == EN["question"], "first box", r)
    check(box["buttons"] == ["Yes", "No"], "Yes/No buttons", r)
    d = r.first("dialog")
    check(d and d["title"] == EN["title"] and d["button"] == "Cancel", "dialog title", r)
    check(d["range"] == [0, 100] and d["visible"] is True, "dialog range", r)
    pos = r.progress()
    check(len(pos) >= 10 and pos == sorted(pos) and pos[-1] == 100, "bar advances to 100", r)
    check(r.first("watch_end")["reason"] in ("closed", "box"), "watch ends", r)
    last = r.boxes()[-1]
    check(last["text"] == EN["done"] and last["buttons"] == ["OK"], "done box", r)
    check(not r.unexpected() and r.exit_code == 0 and r.probe_rc == 0, "clean exit", r)
    ctx.facts.append(f"full run (box, 3 s dialog, box): {r.duration_s:.1f} s, "
                     f"{len(pos)} progress values")


def case_en_no(ctx):
    r = ctx.run(["box:No"])
    check(r.exit_code == 107 and r.notes.get("first") == "7", "No gives IDNO", r)
    ctx.facts.append(f"box+No run: {r.duration_s:.1f} s")


def case_en_close(ctx):
    r = ctx.run(["box:close"])
    check(r.exit_code is not None and r.exit_code != 106, "close is not Yes", r)
    ctx.facts.append(f"WM_CLOSE on a Yes/No box returns {r.notes.get('first')} "
                     f"(exit {r.exit_code})")


def case_cancel(ctx):
    r = ctx.run(["box:Yes", "cancel@30"])
    c = r.first("cancel")
    check(c and c["how"] == "cancel" and c["pos"] >= 30, "cancel at 30", r)
    check(r.exit_code == 1 and r.notes.get("cancels") == "1", "cancelled once", r)


def case_esc(ctx):
    r = ctx.run(["box:Yes", "esc@20"])
    c = r.first("cancel")
    check(c and c["how"] == "esc" and r.exit_code == 1, "Esc cancels", r)
    ctx.facts.append(f"Esc path: {c.get('path')}, foreground={c.get('foreground')}")


def case_closebox(ctx):
    r = ctx.run(["box:Yes", "closebox@20"])
    check(r.first("cancel")["how"] == "closebox" and r.exit_code == 1, "close box cancels", r)


def case_cancel_storm(ctx):
    r = ctx.run(["box:Yes", "cancel*5@10"])
    c = r.first("cancel")
    check(c["count"] == 5 and c["pressed"] == 5, "five presses", r)
    check(r.exit_code == 1 and r.notes.get("cancels") == "5", "program saw five", r)


def case_esc_storm(ctx):
    r = ctx.run(["box:Yes", "esc*3@10"])
    c = r.first("cancel")
    check(r.exit_code == 1 and int(r.notes.get("cancels", 0)) >= 1, "Esc storm cancels", r)
    ctx.facts.append(f"esc*3: program counted {r.notes.get('cancels')} IDCANCEL, "
                     f"path {c.get('path')}")


def case_shift_hold(ctx):
    r = ctx.run(["box:Yes", "box:OK+shift"])
    check(r.exit_code == 5, "program saw Shift held", r)
    ctx.facts.append(f"Shift hold: GetAsyncKeyState={r.notes.get('shift')}")


def case_shift_tap(ctx):
    r = ctx.run(["box:Yes", "box:OK+tap"])
    check(r.exit_code == 0, "a tap is not a hold", r)
    ctx.facts.append(f"Shift tap then OK: GetAsyncKeyState={r.notes.get('shift')}")


def case_no_shift_after_hold(ctx):
    # The key state is shared by the prefix: a hold must not outlive its run.
    r = ctx.run(["box:Yes", "box:OK"])
    check(r.exit_code == 0, "Shift released after the previous run", r)


def case_ru(ctx):
    r = ctx.run(["box:Yes", "dialog", "box:OK"], args=("ru",), lang="ru")
    box = r.boxes()[0]
    check(box["caption"] == RU["caption"] and box["text"] == RU["question"], "Russian box", r)
    d = r.first("dialog")
    check(d["title"] == RU["title"] and d["button"] == RU["cancel"], "Russian dialog", r)
    check(r.boxes()[-1]["text"] == RU["done"] and r.exit_code == 0, "Russian done box", r)
    ctx.facts.append(f"Russian box buttons: {box['buttons']}, OK box: {r.boxes()[-1]['buttons']}")


def case_ru_bytes_under_en(ctx):
    r = ctx.run(["box:No"], args=("ru",), lang="en")
    box = r.boxes()[0]
    expected = RU["caption"].encode("cp1251").decode("cp1252")
    check(box["caption"] == expected, "1251 bytes read as 1252 under C.UTF-8", r)


def case_unexpected(ctx):
    r = ctx.run(["box:Yes"])
    u = r.unexpected()
    check(len(u) == 1 and u[0]["text"] == EN["done"] and u[0]["answer"] == "OK",
          "done box dismissed as unexpected", r)
    check(r.exit_code == 0 and r.probe_rc == 0, "unexpected is not a failure", r)


def case_wrong_window(ctx):
    r = ctx.run(["picker:OK"])
    e = r.errors()
    check(e and e[0]["step"] == "picker:OK", "step error for a box instead of a picker", r)
    check(r.boxes(unexpected=True) and r.exit_code == 107 and r.probe_rc == 3,
          "box dismissed with No", r)
    check(r.duration_s < 15, "fails fast", r)


def case_missing_button(ctx):
    r = ctx.run(["box:OK"])
    check(r.errors() and r.probe_rc == 3 and r.exit_code == 107, "no OK on a Yes/No box", r)


def case_picker(ctx):
    r = ctx.run(["picker:Cancel"], args=("picker",))
    p = r.first("picker")
    check(p and p["title"] == EN["folder"] and r.exit_code == 1, "picker cancelled", r)
    ctx.facts.append(f"picker caption {p['caption']!r}, buttons {p['buttons']}")
    r = ctx.run(["picker:OK"], args=("picker",))
    check(r.exit_code == 0 and r.notes.get("path"), "picker OK gives a path", r)
    ctx.facts.append(f"picker OK default path: {r.notes.get('path')}")


def case_picker_ru(ctx):
    r = ctx.run(["picker:OK"], args=("rupicker",), lang="ru")
    p = r.first("picker")
    check(p and p["title"] == RU["folder"] and r.exit_code == 0, "Russian picker", r)
    ctx.facts.append(f"Russian picker caption {p['caption']!r}, buttons {p['buttons']}")


def case_timeout(ctx):
    r = ctx.run(["box:Yes"], args=("hang",), timeout_s=2)
    t = r.first("timeout")
    check(t and t["step"] == "box:Yes" and r.probe_rc == 2 and r.timed_out, "timeout", r)
    check(r.first("exit").get("terminated") and not r.killed, "child terminated", r)
    ctx.facts.append(f"2 s timeout run: {r.duration_s:.1f} s")


def case_hard_timeout(ctx):
    r = ctx.run(["box:Yes"], args=("hang",), timeout_s=60, hard_timeout_s=4)
    check(r.killed and r.timed_out and r.exit_code is None, "harness kills the run", r)
    ctx.facts.append(f"hard-timeout kill run: {r.duration_s:.1f} s")


def case_args_quoting(ctx):
    args = ["echo", "a b", 'q"uote', "tail\\", "back\\\\\"x", "Ёж"]
    r = ctx.run([], args=args, lang="ru")
    got = [r.notes.get(f"arg{i}") for i in range(1, len(args) + 1)]
    want = args[:-1] + [args[-1].encode("cp1251").decode("cp1252")]
    check(got == want and r.exit_code == 0, f"argv round trip {got}", r)


def case_cmdline(ctx):
    exe = ctx.prefix.windows_path(ctx.sample)
    line = f'"{exe}" echo  "x y"'
    r = ctx.run([], cmdline=line, env={"SAMPLE_X": "hello there"})
    check(r.notes.get("cmdline") == line and r.notes.get("arg2") == "x y", "raw cmdline", r)
    check(r.notes.get("x") == "hello there", "--env reaches the program", r)


def case_bad_name(ctx):
    r = ctx.run(["box:Yes"], cmdline='"Z:\\no\\such\\program.exe" x')
    s = r.first("start")
    check(s and "error" in s and r.probe_rc == 3 and r.exit_code is None, "start fails", r)
    ctx.facts.append(f"CreateProcess error for a missing program: {s['error']}")


def case_shots(ctx):
    shots = os.path.join(ctx.scratch, "shots")
    shutil.rmtree(shots, ignore_errors=True)
    r = ctx.run(["box:Yes", "dialog", "box:OK"], shot_dir=shots)
    files = sorted(os.listdir(shots)) if os.path.isdir(shots) else []
    check(files == ["01-box.bmp", "02-dialog.bmp", "03-box.bmp"], f"shots {files}", r)
    check(all("shot" in e for e in r.boxes()), "shot paths logged", r)
    with open(os.path.join(shots, "01-box.bmp"), "rb") as f:
        data = f.read()
    check(data[:2] == b"BM" and len(set(data[54::97])) > 3, "picture is not blank", r)


CASES = [v for k, v in sorted(globals().items()) if k.startswith("case_")]
ORDER = ["case_en_complete", "case_en_no", "case_en_close", "case_cancel", "case_esc",
         "case_closebox", "case_cancel_storm", "case_esc_storm", "case_shift_hold",
         "case_no_shift_after_hold", "case_shift_tap", "case_ru", "case_ru_bytes_under_en",
         "case_unexpected", "case_wrong_window", "case_missing_button", "case_picker",
         "case_picker_ru", "case_args_quoting", "case_cmdline", "case_bad_name", "case_shots",
         "case_timeout", "case_hard_timeout"]
CASES.sort(key=lambda f: ORDER.index(f.__name__) if f.__name__ in ORDER else len(ORDER))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder and prefix")
    ap.add_argument("--only", action="append", default=[], help="run only cases with this name")
    ap.add_argument("--scratch", help="scratch folder to use and keep (default: a new one)")
    opts = ap.parse_args()

    scratch = opts.scratch or tempfile.mkdtemp(prefix="e2e-selftest-", dir="/tmp")
    keep = opts.keep or bool(opts.scratch)
    probe, sample = build()
    os.makedirs(scratch, exist_ok=True)
    passed = failed = 0
    with Display() as display:
        prefix = Prefix(os.path.join(scratch, "prefix"), display=display)
        try:
            t0 = time.monotonic()
            prefix.create()
            print(f"prefix ready in {time.monotonic() - t0:.1f} s", flush=True)
            t0 = time.monotonic()
            temp = prefix.temp_dir()
            print(f"temp dir {temp} ({time.monotonic() - t0:.1f} s)", flush=True)
            ctx = Ctx(prefix, probe, sample, scratch)
            for case in CASES:
                name = case.__name__[5:]
                if opts.only and name not in opts.only:
                    continue
                t0 = time.monotonic()
                try:
                    case(ctx)
                    passed += 1
                    print(f"PASS {name} ({time.monotonic() - t0:.1f} s)", flush=True)
                except Exception as e:  # noqa: BLE001 - every failure is reported, none stops
                    failed += 1
                    print(f"FAIL {name} ({time.monotonic() - t0:.1f} s): {e}", flush=True)
            for fact in ctx.facts:
                print("fact:", fact)
        finally:
            prefix.kill()
            prefix.wait_idle()
    if keep:
        print(f"kept {scratch}")
    else:
        shutil.rmtree(scratch, ignore_errors=True)
    # Every case runs or fails: none is skipped.
    print(summary.line(passed, failed, 0))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
