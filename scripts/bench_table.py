#!/usr/bin/env python3
"""Prints the benchmarks' figures beside their goals as one Markdown table.

    bench_table.py GOALS RESULTS_DIR [--readme README]

RESULTS_DIR holds one Google Benchmark JSON file per binary (<binary>.json).
Every goal row of a binary that ran gets a line, also when its benchmark
failed or is missing;
every benchmark that ran without a goal row gets one too, so nothing measured
goes unreported. With --readme the table replaces what stands between the
README's bench markers; a binary that did not run this time (a filtered run)
keeps the rows the README already had for it, so one binary can be measured
again without losing the others' figures.
"""

import json
import os
import re
import sys

BEGIN = "<!-- bench:begin -->"
END = "<!-- bench:end -->"
UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def base_name(run):
    name = run.get("run_name") or run["name"]
    return re.split(r"/(?:iterations:|manual_time|real_time|repeats:|min_time:)", name)[0]


def load_results(folder):
    """{binary: {benchmark: run}}; a repeated benchmark by its median."""
    results = {}
    for file in sorted(os.listdir(folder)):
        if not file.endswith(".json"):
            continue
        binary = file[: -len(".json")]
        try:
            with open(os.path.join(folder, file), encoding="utf-8") as handle:
                data = json.load(handle)
        except (OSError, ValueError):
            results[binary] = None
            continue
        runs = {}
        for run in data.get("benchmarks", []):
            aggregate = run.get("aggregate_name")
            if aggregate and aggregate != "median":
                continue
            name = base_name(run)
            if aggregate or name not in runs:
                runs[name] = run
        results[binary] = runs
    return results


def figure_of(run, figure):
    if run is None or run.get("error_occurred"):
        return None
    scale = UNIT_MS.get(run.get("time_unit", "ns"), 1.0)
    if figure == "ms":
        return run["real_time"] * scale
    if figure == "us":
        return run["real_time"] * scale * 1e3
    if figure == "MB/s":
        value = run.get("bytes_per_second")
        return None if value is None else value / 1e6
    if figure == "items/s":
        return run.get("items_per_second")
    return run.get(figure)


def parse_goal(text):
    """(operator, factor, reference, offset) or None for a yardstick."""
    text = text.strip()
    if text in ("", "-"):
        return None
    match = re.fullmatch(r"(<=|>=|=)\s*(?:([\d.]+)\s*x\s*)?([A-Za-z_][\w/]*)?\s*(?:\+\s*([\d.]+))?\s*([\d.]+)?", text)
    if not match:
        raise ValueError(f"goal not understood: {text!r}")
    operator, factor, reference, offset, number = match.groups()
    if reference is None:
        return operator, None, None, float(number or offset or 0)
    return operator, float(factor or 1), reference, float(offset or 0)


def shown(value):
    if value is None:
        return "—"
    if abs(value) >= 1000:
        return f"{value:,.0f}"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def row_for(binary, runs, name, figure, goal_text, what):
    run = runs.get(name) if runs else None
    value = figure_of(run, figure)
    if runs is None:
        state = "not run"
    elif run is None:
        state = "missing"
    elif run.get("error_occurred"):
        state = "failed: " + run.get("error_message", "")[:60]
    else:
        state = ""
    goal = parse_goal(goal_text)
    goal_shown = "—"
    if goal is not None:
        operator, factor, reference, offset = goal
        if reference is None:
            limit = offset
            goal_shown = f"{operator} {shown(limit)}"
        else:
            other = figure_of(runs.get(reference) if runs else None, figure)
            limit = None if other is None else other * factor + offset
            how = (f"{factor:g} × {reference}" if factor != 1 or not offset else reference) + (
                f" + {offset:g}" if offset else "")
            goal_shown = f"{operator} {how}" + ("" if limit is None else f" ({shown(limit)})")
        if not state:
            if value is None or limit is None:
                state = "no figure"
            else:
                met = {"<=": value <= limit, ">=": value >= limit, "=": abs(value - limit) < 1e-9}[operator]
                state = "met" if met else "**missed**"
    elif not state:
        state = "yardstick"
    return f"| {what} | `{binary} {name}` | {shown(value)} {figure} | {goal_shown} | {state} |"


def readme_rows(table_text):
    """{(what, binary, benchmark): line} of a table this script wrote."""
    rows = {}
    for line in table_text.splitlines():
        match = re.match(r"\| (.*?) \| `(\S+) (.+?)` \|", line)
        if match:
            rows[match.groups()] = line
    return rows


def table(goals_path, results, previous=None):
    lines = [
        "| what | benchmark | figure | goal | |",
        "| --- | --- | --- | --- | --- |",
    ]
    covered = set()
    with open(goals_path, encoding="utf-8") as handle:
        for raw in handle:
            if raw.startswith("#") or not raw.strip():
                continue
            binary, name, figure, goal, what = (raw.rstrip("\n").split("\t") + [""] * 5)[:5]
            covered.add((binary, name))
            if binary not in results:
                kept = (previous or {}).get((what, binary, name))
                if kept:
                    lines.append(kept)
                continue
            lines.append(row_for(binary, results[binary], name, figure, goal, what))
    for binary, runs in sorted(results.items()):
        for name in sorted(runs or {}):
            if (binary, name) not in covered:
                lines.append(row_for(binary, runs, name, "ms", "-", "(no goal yet)"))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    results = load_results(argv[2])
    if len(argv) < 5 or argv[3] != "--readme":
        sys.stdout.write(table(argv[1], results))
        return 0
    with open(argv[4], encoding="utf-8") as handle:
        readme = handle.read()
    if BEGIN not in readme or END not in readme:
        print(f"{argv[4]} has no {BEGIN} … {END} markers", file=sys.stderr)
        return 1
    head, rest = readme.split(BEGIN, 1)
    old, tail = rest.split(END, 1)
    text = table(argv[1], results, readme_rows(old))
    sys.stdout.write(text)
    with open(argv[4], "w", encoding="utf-8") as handle:
        handle.write(head + BEGIN + "\n" + text + END + tail)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
