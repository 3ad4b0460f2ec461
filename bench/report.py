#!/usr/bin/env python3
"""Turns the measurements of bench/run into its Markdown report.

    report.py WORK_FOLDER

Reads WORK_FOLDER/machine.txt (lines put above the tables), settings.tsv
(input size, base commit, groups run), rows.tsv (one line a timed row,
naming its hyperfine JSON export under WORK_FOLDER, its reference and its
floor) and memcheck.tsv (the peak memory figures of 1 MiB against 1 GiB, or
in a quick look against the size asked for), and
prints the report. bench/run keeps these in build/bench/results, so the
report can be printed again from there.

A row whose id starts with "base:" is the row of the same id after it, run
with the base build's binary.
"""

import json
import os
import sys
from collections import OrderedDict

GROUPS = OrderedDict(
    [
        ("file", "Listing into a file"),
        ("null", "Listing to /dev/null"),
        ("cnull", "Compress into /dev/null"),
        ("cfile", "Compress into a file"),
        ("csum", "Compress of a session with the file's checksum line"),
        ("split", "Split"),
    ]
)
MB = 1e6  # MB/s are of 10^6 bytes
BASE = "base:"
TIE = 0.02  # closer to a target than this is within the run-to-run spread
JUDGED_MIB = 64  # smaller inputs are a quick look: their figures judge no target
LISTING_INPUTS = ("random.bin", "text.txt")
MIXED_INPUT = ("mixed.bin",)
FORMS = ("-1", "-3", "-k3")
LISTING_REF = {"-1": "xxd", "-3": "xxd -c 32", "-k3": "xxd -p"}


def median_of(json_path):
    with open(json_path) as f:
        return json.load(f)["results"][0]["median"]


def read_settings(folder):
    settings = {"mib": "?", "base": "", "groups": "", "memory_big": "1 GiB"}
    path = os.path.join(folder, "settings.tsv")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("\t")
                settings[key] = value
    settings["groups"] = settings["groups"].split()
    settings["quick"] = settings["mib"].isdigit() and int(settings["mib"]) < JUDGED_MIB
    return settings


def read_rows(folder):
    rows = []
    with open(os.path.join(folder, "rows.tsv")) as f:
        for line in f:
            group, inp, rid, label, ref, floor, nbytes, json_path, mem_kib, check = line.rstrip("\n").split("\t")
            rows.append(
                dict(
                    group=group,
                    input=inp,
                    id=rid,
                    label=label,
                    ref=ref,
                    floor=floor,
                    bytes=int(nbytes),
                    median=median_of(os.path.join(folder, json_path)),
                    mem_mib=int(mem_kib) / 1024,
                    check=check,
                )
            )
    for r in rows:
        r["rate"] = r["bytes"] / r["median"] / MB
    by_key = {(r["input"], r["group"], r["id"]): r for r in rows}
    for r in rows:
        key = (r["input"], r["group"])
        ref = by_key.get(key + (r["ref"],))
        r["ref_row"] = ref
        r["ratio"] = r["rate"] / ref["rate"] if ref else None
        r["time_ratio"] = ref["median"] / r["median"] if ref else None
        floor = by_key.get(key + (r["floor"],)) if r["floor"] else None
        r["floor_ratio"] = r["median"] / floor["median"] if floor else None
        base = by_key.get(key + (BASE + r["id"],))
        r["base_speed"] = base["median"] / r["median"] if base else None
    return rows, by_key


def fmt_rate(x):
    if x >= 100:
        return f"{x:,.0f}"
    if x >= 1:
        return f"{x:.1f}"
    return f"{x:.3g}"


def fmt_ratio(x):
    if x is None:
        return ""
    if x >= 10:
        return f"{x:.0f}×"
    if x >= 0.1:
        return f"{x:.2f}×"
    return f"{x:.2g}×"


def inputs_of(rows):
    return list(OrderedDict.fromkeys(r["input"] for r in rows))


def tables(rows):
    out = []
    for group, title in GROUPS.items():
        mine = [r for r in rows if r["group"] == group]
        if not mine:
            continue
        with_floor = any(r["floor_ratio"] is not None for r in mine)
        with_base = any(r["base_speed"] is not None for r in mine)
        head = ["Input", "Command", "Median s", "MB/s", "Peak MiB", "× ref", "Reference"]
        align = ["---", "---", "--:", "--:", "--:", "--:", "---"]
        if with_floor:
            head.append("Time ÷ floor")
            align.append("--:")
        if with_base:
            head.append("Speed × base")
            align.append("--:")
        out += [f"### {title}", "", "| " + " | ".join(head) + " |", "|" + "|".join(align) + "|"]
        for inp in inputs_of(mine):
            for r in mine:
                if r["input"] != inp:
                    continue
                cells = [
                    inp,
                    r["label"],
                    f"{r['median']:.3f}",
                    fmt_rate(r["rate"]),
                    f"{r['mem_mib']:.2f}",
                    fmt_ratio(r["ratio"]),
                    "(itself)" if r["ref"] == r["id"] else r["ref"],
                ]
                if with_floor:
                    cells.append(fmt_ratio(r["floor_ratio"]))
                if with_base:
                    cells.append(fmt_ratio(r["base_speed"]))
                out.append("| " + " | ".join(cells) + " |")
        out.append("")
    return out


class Targets:
    """The targets table, and the lists of misses, ties and gaps under it."""

    def __init__(self, rows, by_key, settings):
        self.rows, self.by_key, self.settings = rows, by_key, settings
        self.inputs = inputs_of(rows) or ["random.bin", "text.txt", "mixed.bin", "zeros.bin"]
        self.lines = [
            "| Target | " + " | ".join(self.inputs) + " |",
            "|---|" + "--:|" * len(self.inputs),
        ]
        self.missed, self.ties, self.notes = [], [], []
        self.no_base = self.not_run = False
        self.quick = settings["quick"]

    def judge(self, title, value, need, at_most, inp, mark=""):
        """A cell for VALUE against NEED (an upper bound when AT_MOST); in a
        quick look the figure alone."""
        if self.quick:
            return f"{fmt_ratio(value)}{mark}"
        if at_most:
            met, close = value <= need, value <= need * (1 + TIE)
        else:
            met, close = value >= need, value >= need * (1 - TIE)
        text = f"{fmt_ratio(value)}{mark}"
        if met:
            return f"{text} met"
        if close:
            self.ties.append((title, f"{inp} {text}"))
            return f"{text} tie"
        self.missed.append((title, f"{inp} {text}"))
        return f"{text} **missed**"

    def row(self, title, group, rid, kind, need, scope=None):
        """One target: KIND is "base" (speed over the base build's, at least
        NEED), "ref" (MB/s over the reference row's, at least NEED) or
        "floor" (time over the floor row's, at most NEED). SCOPE, when given,
        names the inputs it is judged on; the others show the figure only."""
        cells = []
        for inp in self.inputs:
            r = self.by_key.get((inp, group, rid))
            if r is None:
                cells.append("not run")
                self.not_run = True
                continue
            if kind == "base":
                value, mark = r["base_speed"], ""
                if value is None:
                    cells.append("not measured (no base)")
                    self.no_base = True
                    continue
            elif kind == "floor":
                value, mark = r["floor_ratio"], ""
            else:
                value, mark = r["ratio"], ""
                if group in ("cnull", "cfile"):
                    if r["bytes"] * 100 < r["ref_row"]["bytes"]:
                        # A listing that is mostly repeat lines: its
                        # characters per second say nothing, the time to
                        # rebuild the input does.
                        value, mark = r["time_ratio"], " by time†"
                        self.notes.append((rid, inp, group, r))
                    else:
                        mark = f" (by time: {fmt_ratio(r['time_ratio'])})"
            if scope is not None and inp not in scope:
                cells.append(f"{fmt_ratio(value)}{mark} (not judged)")
                continue
            cells.append(self.judge(title, value, need, kind == "floor", inp, mark))
        if all(c == "not run" for c in cells):
            return  # its group was left out of the run
        self.lines.append(f"| {title} | " + " | ".join(cells) + " |")

    def peak_row(self):
        if not self.rows:
            return
        cells = []
        for inp in self.inputs:
            peaks = [r["mem_mib"] for r in self.rows if r["input"] == inp and r["id"].startswith("morvel")]
            if not peaks:
                cells.append("not run")
                continue
            peak = max(peaks)
            if self.quick:
                cells.append(f"{peak:.2f} MiB")
            elif peak < 8:
                cells.append(f"{peak:.2f} MiB met")
            else:
                cells.append(f"{peak:.2f} MiB **missed**")
                self.missed.append(("peak memory of morvel", f"{inp} {peak:.2f} MiB"))
        self.lines.append("| highest peak memory of a morvel row < 8 MiB | " + " | ".join(cells) + " |")


def by_target(pairs):
    """Bullets of (target, figure) pairs, one bullet a target."""
    figures = OrderedDict()
    for title, figure in pairs:
        figures.setdefault(title, []).append(figure)
    return [f"- {title}: {', '.join(f)}" for title, f in figures.items()]


def targets(rows, by_key, memcheck, settings):
    t = Targets(rows, by_key, settings)
    out = []
    if t.quick:
        out += [
            f"A quick look on inputs of {settings['mib']} MiB: the figures are shown, the targets are not "
            f"judged (they are judged on inputs of {JUDGED_MIB} MiB and more).",
            "",
        ]
    # Compress: against the base build on the mixed input, against xxd -r,
    # against the floor.
    for dest, group in (("/dev/null", "cnull"), ("file", "cfile")):
        for form in FORMS:
            t.row(
                f"morvel -c {form} → {dest} ≥ 1.4× the base (mixed)",
                group,
                f"morvel -c {form}",
                "base",
                1.4,
                MIXED_INPUT,
            )
    for form in FORMS:
        t.row(f"morvel -c {form} → /dev/null ≥ 12× xxd -r (MB/s of text)", "cnull", f"morvel -c {form}", "ref", 12)
    for form in FORMS:
        t.row(f"morvel -c {form} → file ≥ 10× xxd -r (MB/s of text)", "cfile", f"morvel -c {form}", "ref", 10)
    for form in FORMS:
        t.row(
            f"morvel -c {form} → /dev/null within 1.5× its floor (time; random, text)",
            "cnull",
            f"morvel -c {form}",
            "floor",
            1.5,
            LISTING_INPUTS,
        )
    for form in FORMS:
        t.row(f"morvel -c {form} → file within 1.3× its floor (time)", "cfile", f"morvel -c {form}", "floor", 1.3)
    # Compress that checks a checksum line: within 1.1x of compress without
    # the line and sha256sum of its output.
    t.row(
        "morvel -c of a session with its sha256sum line within 1.1× the one without it and sha256sum (time)",
        "csum",
        "morvel -c, sha256sum line",
        "floor",
        1.1,
    )
    # Without a checksum line, into /dev/null (no read back): as fast as the
    # base, within 1.05x of its time.
    t.row(
        "morvel -c of a session without a checksum line → /dev/null within 1.05× the base's time",
        "csum",
        "morvel -c, no line → /dev/null",
        "base",
        1 / 1.05,
    )
    # Listings: into a file against the cat of the listing, to /dev/null
    # against the base build, on random and text inputs.
    for form in FORMS:
        t.row(
            f"morvel {form} → file within 1.15× the cat of its listing (time; random, text)",
            "file",
            f"morvel {form}",
            "floor",
            1.15,
            LISTING_INPUTS,
        )
    for form in FORMS:
        t.row(
            f"morvel {form} → /dev/null ≥ 1.5× the base (random, text)",
            "null",
            f"morvel {form}",
            "base",
            1.5,
            LISTING_INPUTS,
        )
    # The standing ones.
    for form in FORMS:
        t.row(f"morvel {form} → /dev/null ≥ 10× {LISTING_REF[form]}", "null", f"morvel {form}", "ref", 10)
    t.row("morvel -s no slower than split", "split", "morvel -s", "ref", 1)
    t.peak_row()

    out += t.lines
    out.append("")
    big_input = settings["memory_big"]
    if memcheck:
        out.append(
            "Peak memory against input size (maximum resident set from /usr/bin/time %M, median of three runs):"
        )
        out.append("")
        for what, small_kib, big_kib, detail in memcheck:
            small, big = small_kib / 1024, big_kib / 1024
            same = abs(big_kib - small_kib) <= 128  # within the run-to-run spread of the figure
            verdict = "" if t.quick else ": the same" if same else ": **not the same**"
            out.append(f"- {what}: {small:.2f} MiB for 1 MiB, {big:.2f} MiB for {big_input}{verdict} ({detail})")
            if t.quick:
                continue
            if not same:
                t.missed.append((f"peak memory of {what} grows with the input", f"{small:.2f} → {big:.2f} MiB"))
            if big >= 8:
                t.missed.append((f"peak memory of {what} on {big_input}", f"{big:.2f} MiB"))
    else:
        out.append("Peak memory against input size: not measured (the memory group was not run).")
    if t.notes:
        cells = ", ".join(
            f"{rid} {'→ /dev/null' if group == 'cnull' else '→ file'} on {inp} ({r['bytes']:,} characters)"
            for rid, inp, group, r in t.notes
        )
        out.append("")
        out.append(
            f"† Listings that are mostly repeat lines, so their MB/s of text say nothing: {cells}. These "
            "cells give the ratio of the times to rebuild the same input, morvel's against xxd -r's."
        )
    out.append("")
    if t.ties:
        out.append(f"Within {TIE:.0%} of the target, which is within the spread of the figures (a tie):")
        out.append("")
        out.extend(by_target(t.ties))
        out.append("")
    gaps = []
    if t.no_base:
        gaps.append("the targets against the base build (no BENCH_BASE given)")
    if t.not_run:
        gaps.append(f"the groups left out of this run (it ran: {' '.join(settings['groups'])})")
    if not memcheck:
        gaps.append("peak memory against input size")
    if gaps:
        out.append("Not measured in this run: " + "; ".join(gaps) + ".")
        out.append("")
    if t.quick:
        out.append("No target is judged in a quick look.")
    elif t.missed:
        out.append("Targets missed:")
        out.append("")
        out.extend(by_target(t.missed))
    else:
        out.append("Every target measured is met." if gaps else "Every target is met.")
    return out


def explanation(rows, settings):
    text = (
        "MB/s are of the input, for compress rows and their floors of the listing text read; × ref is "
        "the row's MB/s over its reference's on the same input and in the same group (the reference "
        "of morvel -1 is xxd, of -3 xxd -c 32, of -k3 xxd -p, of compress xxd -r, of morvel -s split). "
        "Compress rows read the listing that the named command wrote of the input. A floor row does "
        "with cat the least that the morvel rows beside it must do: into a file, it copies the listing "
        "that the morvel row writes; to /dev/null, it reads the input; compress into /dev/null, it "
        "reads the listing; compress into a file, it reads the listing and then copies the input into "
        "the file; for compress of a session with its checksum line, it is compress of the session "
        "without the line and sha256sum of the file written. Time ÷ floor is the row's time over its "
        "floor's (1.00× is as fast as cat). In the "
        "targets, \"by time\" is the ratio of the times to rebuild the same input: morvel's listings "
        "fold runs and so are shorter than xxd's, which MB/s of listing text counts against them."
    )
    if settings["base"]:
        text += (
            f" A row marked \"base {settings['base']}\" is the row above it run with the base build's "
            "binary, the same command line; Speed × base is the base row's time over the row's (above "
            "1.00× the current build is faster)."
        )
    out = [text]
    checks = [r for r in rows if r["check"] not in ("", "-")]
    bad = [r for r in checks if r["check"] != "ok"]
    if bad:
        out.append("")
        for r in bad:
            out.append(f"- **{r['input']}, {r['label']}: {r['check']}**")
    elif checks:
        said = []
        if any(r["group"] in ("cfile", "csum") for r in checks):
            said.append("every compress output written into a file equals its input byte for byte")
        if any(r["group"] == "split" for r in checks):
            said.append("every split's pieces, put together, equal its input")
        out.append("")
        out.append("Checked: " + ", and ".join(said) + ".")
    return out


def main():
    folder = sys.argv[1]
    settings = read_settings(folder)
    rows, by_key = read_rows(folder)
    memcheck = []
    path = os.path.join(folder, "memcheck.tsv")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                what, small, big, detail = line.rstrip("\n").split("\t")
                memcheck.append((what, int(small), int(big), detail))
    with open(os.path.join(folder, "machine.txt")) as f:
        print(f.read().rstrip("\n"))
    print()
    print("\n".join(tables(rows)))
    print("\n".join(explanation(rows, settings)))
    print()
    print("### Targets")
    print()
    print("\n".join(targets(rows, by_key, memcheck, settings)))


if __name__ == "__main__":
    main()
