#!/usr/bin/env python3
"""Table of medians from a kavo_bench run.

    kavo_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \\
               --benchmark_out=bench.json --benchmark_out_format=json
    python3 bench/table.py bench.json

Prints, in Markdown, the library's time per bin at each size with the
literal form's time divided by it, the ratio of the library to the floor of
each routine at 16,000 bins (a plain copy of one profile for the one-pass
routines, the exp or log calls alone for Klet and RCS_LRCS), the per-call
times of the scalar exports, and the cost of the floating-point guard.
"""
import json
import sys

SIZES = [1000, 4000, 16000, 65536]
ROUTINES = [  # (benchmark, export, floor benchmark, floor name)
    ("L_array_bg", "L_array_bg", "BM_memcpy/{n}", "copy"),
    ("L_Si_to_RCS", "L_Si_to_RCS", "BM_memcpy/{n}", "copy"),
    ("RCS_LRCS", "RCS_LRCS", "BM_RCS_LRCS/floor/{n}", "log alone"),
    ("B_Correction", "B_Correction", "BM_memcpy/{n}", "copy"),
    ("Create_Alti", "Create_Alti", "BM_memcpy/{n}", "copy"),
    ("kavo", "kavo", None, None),
    ("Klet", "Klet", "BM_Klet/floor/{n}", "exp alone"),
    ("Acof", "Acof", "BM_memcpy/{n}", "copy"),
    ("Calc_S_coef", "Calc_S_coef (layer of n bins)", None, None),
    ("Calc_A_coef", "Calc_A_coef (layer of n bins)", None, None),
    ("Array_Derivative", "Array_Derivative", "BM_memcpy/{n}", "copy"),
    ("Array_Integral", "Array_Integral", "BM_memcpy/{n}", "copy"),
]
PER_CALL = [("Trigger_Delay", "Trigger_Delay"), ("Calc_Betray_Coef", "Calc_Betray_Coef")]


def medians(path):
    with open(path) as f:
        run = json.load(f)
    out = {}
    for b in run["benchmarks"]:
        if b.get("aggregate_name", "median") != "median":
            continue
        name = b.get("run_name", b["name"]).removesuffix("_median")
        per_bin = b.get("ns_per_bin")
        # ns_per_bin is in seconds (an inverted rate); real_time in the unit given.
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        out[name] = (per_bin * 1e9 if per_bin is not None else None, b["real_time"] * scale)
    return run.get("context", {}), out


def fmt(v):
    return f"{v:.3g}" if v < 100 else f"{v:.0f}"


def main():
    context, m = medians(sys.argv[1])
    print(f"{context.get('num_cpus', '?')} CPUs, {context.get('mhz_per_cpu', '?')} MHz; "
          "medians of the repetitions, ns per bin; in brackets the literal form's time "
          "divided by the library's.\n")
    head = "| Export | " + " | ".join(f"{n:,} bins" for n in SIZES) + " | ÷ floor at 16,000 |"
    print(head)
    print("|" + "---|" * (len(SIZES) + 2))
    rows = [("road", "Whole road", None, None)] + ROUTINES
    for key, label, floor, floor_name in rows:
        cells = []
        for n in SIZES:
            lib = m.get(f"BM_{key}/lib/{n}")
            lit = m.get(f"BM_{key}/literal/{n}")
            if lib is None:
                cells.append("–")
                continue
            cell = fmt(lib[0])
            if lit is not None:
                cell += f" ({lit[0] / lib[0]:.2f}×)"
            cells.append(cell)
        ratio = ""
        if floor is not None:
            lib = m.get(f"BM_{key}/lib/16000")
            fl = m.get(floor.format(n=16000))
            if lib and fl:
                ratio = f"{lib[0] / fl[0]:.2f} × {floor_name}"
        print(f"| {label} | " + " | ".join(cells) + f" | {ratio} |")
    copy = [m.get(f"BM_memcpy/{n}") for n in SIZES]
    print("| (plain copy of one profile) | " +
          " | ".join(fmt(c[0]) if c else "–" for c in copy) + " | |")

    print("\nPer call, ns: library (literal form)\n")
    print("| Export | library | literal |")
    print("|---|---|---|")
    for key, label in PER_CALL:
        lib, lit = m.get(f"BM_{key}/lib"), m.get(f"BM_{key}/literal")
        if lib and lit:
            print(f"| {label} | {fmt(lib[1])} | {fmt(lit[1])} |")
    on, off = m.get("BM_Trigger_Delay/lib"), m.get("BM_Trigger_Delay/floor")
    if on and off:
        print(f"\nFloating-point guard (Trigger_Delay with its flag set less with it clear): "
              f"{on[1] - off[1]:.0f} ns a call.")


if __name__ == "__main__":
    main()
