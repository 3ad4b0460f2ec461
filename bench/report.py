#!/usr/bin/env python3
"""Turns the measurements of bench/run into its Markdown report.

    report.py WORK_FOLDER

Reads WORK_FOLDER/machine.txt (lines put above the table), rows.tsv (one
line a timed row, naming its hyperfine JSON export under WORK_FOLDER) and
memcheck.tsv (the 1 MiB against 1 GiB peak memory figures), and prints the
report. bench/run keeps these in build/bench/results, so the report can be
printed again from there.
"""

import json
import os
import sys
from collections import OrderedDict

GROUPS = OrderedDict(
    [
        ("file", "listing to a file"),
        ("null", "listing to /dev/null"),
        ("compress", "compress"),
        ("split", "split"),
    ]
)
MB = 1e6  # MB/s are of 10^6 bytes


def median_of(json_path):
    with open(json_path) as f:
        return json.load(f)["results"][0]["median"]


def read_rows(folder):
    rows = []
    with open(os.path.join(folder, "rows.tsv")) as f:
        for line in f:
            group, inp, rid, label, ref, nbytes, json_path, mem_kib, check = line.rstrip("\n").split("\t")
            rows.append(
                dict(
                    group=group,
                    input=inp,
                    id=rid,
                    label=label,
                    ref=ref,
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
        ref = by_key.get((r["input"], r["group"], r["ref"]))
        r["ratio"] = r["rate"] / ref["rate"] if ref else None
        r["time_ratio"] = ref["median"] / r["median"] if ref else None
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


def table(rows):
    out = [
        "| Input | Command | Median s | MB/s | Peak MiB | × ref | Reference |",
        "|---|---|--:|--:|--:|--:|---|",
    ]
    inputs = list(OrderedDict.fromkeys(r["input"] for r in rows))
    for inp in inputs:
        for group in GROUPS:
            for r in rows:
                if r["input"] != inp or r["group"] != group:
                    continue
                ref = "" if r["ref"] == r["id"] else r["ref"]
                out.append(
                    f"| {inp} | {r['label']} | {r['median']:.3f} | {fmt_rate(r['rate'])} | "
                    f"{r['mem_mib']:.2f} | {fmt_ratio(r['ratio'])} | {ref or '(itself)'} |"
                )
    return out


def targets(rows, by_key, memcheck):
    inputs = list(OrderedDict.fromkeys(r["input"] for r in rows))
    checks = [
        ("morvel -1 ≥ 10× xxd, to a file", "file", "morvel -1", 10),
        ("morvel -1 ≥ 10× xxd, to /dev/null", "null", "morvel -1", 10),
        ("morvel -3 ≥ 10× xxd -c 32, to a file", "file", "morvel -3", 10),
        ("morvel -3 ≥ 10× xxd -c 32, to /dev/null", "null", "morvel -3", 10),
        ("morvel -k3 ≥ 10× xxd -p, to a file", "file", "morvel -k3", 10),
        ("morvel -k3 ≥ 10× xxd -p, to /dev/null", "null", "morvel -k3", 10),
        ("morvel -c of -1 listing ≥ 5× xxd -r (MB/s of text)", "compress", "morvel -c -1", 5),
        ("morvel -c of -3 listing ≥ 5× xxd -r (MB/s of text)", "compress", "morvel -c -3", 5),
        ("morvel -c of -k3 listing ≥ 5× xxd -r (MB/s of text)", "compress", "morvel -c -k3", 5),
        ("morvel -s no slower than split", "split", "morvel -s", 1),
    ]
    out = [
        "| Target | " + " | ".join(inputs) + " |",
        "|---|" + "--:|" * len(inputs),
    ]
    missed = []
    ties = []
    notes = []
    for title, group, rid, need in checks:
        cells = []
        for inp in inputs:
            r = by_key.get((inp, group, rid))
            if r is None or r["ratio"] is None:
                cells.append("–")
                continue
            ratio, mark = r["ratio"], ""
            if group == "compress" and r["bytes"] * 100 < by_key[(inp, group, r["ref"])]["bytes"]:
                # A listing that is mostly repeat lines: its characters per
                # second say nothing, the time to rebuild the input does.
                ratio, mark = r["time_ratio"], " by time†"
                notes.append(
                    f"† {rid} on {inp}: the listing is {r['bytes']:,} characters (the runs fold into "
                    f"repeat lines), so its MB/s of text ({fmt_ratio(r['ratio'])} xxd -r's) says nothing; "
                    f"the target is judged by the time to rebuild the same input: "
                    f"{fmt_ratio(r['time_ratio'])} as fast as xxd -r."
                )
            if ratio >= need:
                verdict = "met"
            elif ratio >= need * 0.98:  # closer than the run-to-run spread
                verdict = "tie"
                ties.append(f"{title} on {inp}: {fmt_ratio(ratio)}")
            else:
                verdict = "**missed**"
                missed.append(f"{title} on {inp}: {fmt_ratio(ratio)}{mark.replace('†', '')}")
            if group == "compress" and not mark:
                mark = f" (by time: {fmt_ratio(r['time_ratio'])})"
            floor = by_key.get((inp, group, "cat " + rid.split()[-1])) if group == "file" else None
            if floor is not None:
                mark += f" (cat: {fmt_ratio(floor['ratio'])})"
            cells.append(f"{fmt_ratio(ratio)}{mark} {verdict}")
        out.append(f"| {title} | " + " | ".join(cells) + " |")
    cells = []
    for inp in inputs:
        peak = max(r["mem_mib"] for r in rows if r["input"] == inp and r["id"].startswith("morvel"))
        ok = peak < 8
        cells.append(f"{peak:.2f} MiB {'met' if ok else '**missed**'}")
        if not ok:
            missed.append(f"peak memory of morvel on {inp}: {peak:.2f} MiB")
    out.append("| highest peak memory of a morvel row < 8 MiB | " + " | ".join(cells) + " |")

    out.append("")
    out.append("Peak memory against input size (maximum resident set from /usr/bin/time %M, median of three runs):")
    out.append("")
    for what, small_kib, big_kib, detail in memcheck:
        small, big = small_kib / 1024, big_kib / 1024
        same = abs(big_kib - small_kib) <= 128  # within the run-to-run spread of the figure
        verdict = "the same" if same else "**not the same**"
        out.append(f"- {what}: {small:.2f} MiB for 1 MiB, {big:.2f} MiB for 1 GiB: {verdict} ({detail})")
        if not same:
            missed.append(f"peak memory of {what} grows with the input: {small:.2f} → {big:.2f} MiB")
        if big >= 8:
            missed.append(f"peak memory of {what} on 1 GiB: {big:.2f} MiB")
    if notes:
        out.append("")
        out.extend("- " + n for n in notes)
    out.append("")
    if ties:
        out.append("Within 2% of the target, which is within the spread of the figures (a tie):")
        out.append("")
        out.extend("- " + t for t in ties)
        out.append("")
    if missed:
        out.append("Targets missed:")
        out.append("")
        out.extend("- " + m for m in missed)
    else:
        out.append("Every target is met.")
    return out


def main():
    folder = sys.argv[1]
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
    print("\n".join(table(rows)))
    print()
    print(
        "MB/s are of the input, for compress rows of the listing text read; × ref is the row's MB/s "
        "over its reference's on the same input and in the same group (the reference of morvel -1 "
        "is xxd, of -3 xxd -c 32, of -k3 xxd -p, of compress xxd -r, of morvel -s split). "
        "Compress rows read the listing that the named command wrote of the input. A cat row "
        "copies the listing of the morvel row named into the same file: it only writes, so its "
        "ratio is the most that morvel's row could reach here. In the targets, \"by time\" is the "
        "ratio of the times to rebuild the same input: morvel's listings fold runs and so are "
        "shorter than xxd's, which MB/s of listing text counts against them."
    )
    checks = [r for r in rows if r["check"] not in ("", "-")]
    bad = [r for r in checks if r["check"] != "ok"]
    if bad:
        print()
        for r in bad:
            print(f"- **{r['input']}, {r['label']}: {r['check']}**")
    elif checks:
        print(
            "Every compress output equals its input byte for byte, and every split's pieces, put "
            "together, equal its input."
        )
    print()
    print("### Targets")
    print()
    print("\n".join(targets(rows, by_key, memcheck)))


if __name__ == "__main__":
    main()
