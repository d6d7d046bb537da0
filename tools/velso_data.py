#!/usr/bin/python3
"""Velso data to CSV and a plot.

Reads a captured console log of the instrument, or the data file fetched from its card, and writes

  * a CSV that pandas, R or a spreadsheet read as it is: one ISO 8601 time column, numeric columns
    (the sample number without its '#'), column names with their units, and the deployment's
    metadata header as comment lines starting with '#' (pandas: read_csv(path, comment='#'));
  * a PNG of pH on both references, temperature, battery and the electrode diagnostics (counter
    electrode Vk and Ik, substrate Ib) against time, titled with the deployment's metadata.

    tools/velso_data.py day.log                 # day.csv and day.png next to day.log
    tools/velso_data.py noname.txt -o run.csv --png run.png --deployment 2

A data file collects the headers of every deployment written under its name, and a log may hold
several deployments: each metadata header with a new deploy time starts one. The last deployment
that has samples is written unless --deployment picks another (1 = the first).
"""

import argparse
import datetime as dt
import math
import re
import sys
from pathlib import Path

# Column labels of the instrument's column header -> (CSV name, kind). Units: V volts, C degrees
# Celsius, pct percent, mV millivolts, nA nanoamperes (Ik is the counter current's sense voltage
# divided by 15 uV); pH on the total scale as the instrument computes it.
KNOWN = {
    "SampNum": ("sample", "sample"),
    "MM/DD/YYYY HH:MM:SS": ("time", "date"),
    "Epoch millisec": ("time", "epoch"),
    "VbatMain": ("battery_V", "number"),
    "VbiasPos": ("bias_pos_V", "number"),
    "VbiasNeg": ("bias_neg_V", "number"),
    "TC_cont": ("board_temp_C", "number"),
    "Humidity": ("board_humidity_pct", "number"),
    "Vtherm": ("vtherm_V", "number"),
    "VthrmStd": ("vtherm_std_V", "number"),
    "TC_Dfet": ("temp_C", "number"),
    "Vrsi": ("vrsi_V", "number"),
    "Vrsi_std": ("vrsi_std_V", "number"),
    "pHintEst": ("pH_int", "number"),
    "Vrse": ("vrse_V", "number"),
    "Vrse_std": ("vrse_std_V", "number"),
    "pHextEst": ("pH_ext", "number"),
    "Vrsi_B": ("vrsi_biased_V", "number"),
    "VrsiBstd": ("vrsi_biased_std_V", "number"),
    "Vrse_B": ("vrse_biased_V", "number"),
    "VrseBstd": ("vrse_biased_std_V", "number"),
    "Vk": ("vk_V", "number"),
    "Vk_std": ("vk_std_V", "number"),
    "Ik": ("ik_nA", "number"),
    "Ib": ("ib_mV", "number"),
    "Pump": ("pump", "text"),
}
SAMPLE_RE = re.compile(r"#(\d+)$")
DATE_RE = re.compile(r"(\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d)$")
DIAG_RE = re.compile(r"\((\d+) msec\)$")  # the sampling-diagnostics column
NUMBER_RE = re.compile(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$|[-+]?(nan|inf)$", re.IGNORECASE)


class Deployment:
    def __init__(self):
        self.meta_lines = []  # the header's lines, without their "// "
        self.meta = {}  # key -> value of the "key:<TAB>value" lines
        self.columns = None  # [(label, name, kind)]
        self.rows = []
        self.seen = set()  # sample numbers already taken (a log may show a line twice)

    def deploy_time(self):
        return self.meta.get("Deploy time")


def column_names(labels):
    columns, used = [], {}
    for label in labels:
        name, kind = KNOWN.get(label, (None, "auto"))
        if name is None:
            name = re.sub(r"[^0-9A-Za-z]+", "_", label).strip("_").lower() or "column"
        used[name] = used.get(name, 0) + 1
        if used[name] > 1:
            name = f"{name}_{used[name]}"
        columns.append((label, name, kind))
    return columns


def header_labels(line):
    """The labels of a column header line, or None when the line is not one."""
    if line.startswith("//"):
        return None
    labels = [f.strip() for f in line.split("\t")]
    while labels and labels[-1] == "":
        labels.pop()
    if not labels or "" in labels or not any(l in KNOWN for l in labels):
        return None
    if any(NUMBER_RE.match(l) or SAMPLE_RE.match(l) or DATE_RE.match(l) for l in labels):
        return None
    return labels


def parse_sample(line, columns):
    """The values of a sample line as {name: value}, or None when the line is not one."""
    if columns[0][2] == "sample":
        at = line.find("#")
        if at < 0:
            return None
        line = line[at:]
    fields = line.split("\t")
    row = {}
    if len(fields) > 1 and DIAG_RE.match(fields[-1].strip()):
        row["sample_ms"] = int(DIAG_RE.match(fields[-1].strip()).group(1))
        fields = fields[:-1]
    # An instrument's text may hold fewer fields than its labels (an instrument that did not
    # answer): the instrument's columns are then partly empty.
    fixed = next((i for i, c in enumerate(columns) if c[2] in ("auto", "text")), len(columns))
    if len(fields) > len(columns) or len(fields) < fixed:
        return None
    fields += [""] * (len(columns) - len(fields))
    for (label, name, kind), text in zip(columns, fields):
        text = text.strip()
        if kind == "sample":
            m = SAMPLE_RE.match(text)
            if not m:
                return None
            row[name] = int(m.group(1))
        elif kind == "date":
            m = DATE_RE.match(text)
            if not m:
                return None
            mo, d, y, h, mi, s = (int(g) for g in m.groups())
            try:
                row[name] = dt.datetime(y, mo, d, h, mi, s)
            except ValueError:
                return None
        elif kind == "epoch":
            if not text.isdigit():
                return None
            row[name] = dt.datetime(1970, 1, 1) + dt.timedelta(milliseconds=int(text))
        elif kind == "number":
            if not NUMBER_RE.match(text):
                return None
            row[name] = float(text)
        elif kind == "auto":
            row[name] = float(text) if NUMBER_RE.match(text) else (text or None)
        else:
            row[name] = text
    return row


def read_deployments(path):
    text = Path(path).read_bytes().decode("latin-1")
    deployments, current, block = [], None, None
    orphans = 0
    for raw in text.split("\n"):
        line = raw.rstrip("\r")
        if line.startswith("//++"):
            block = Deployment()
            continue
        if block is not None:
            if line.startswith("//--"):
                same = current is not None and current.deploy_time() == block.deploy_time()
                if not same:
                    current = block
                    deployments.append(current)
                else:  # the header shown again ("gm"): the same deployment
                    current.meta_lines, current.meta = block.meta_lines, block.meta
                block = None
            elif line.startswith("// "):
                entry = line[3:].rstrip()
                if entry:
                    block.meta_lines.append(entry)
                if "\t" in entry:
                    key, value = entry.split("\t", 1)
                    block.meta[key.strip().rstrip(":").strip()] = value.strip()
            continue
        labels = header_labels(line)
        if labels is not None:
            if current is None:
                current = Deployment()
                deployments.append(current)
            current.columns = column_names(labels)
            continue
        if current is None or current.columns is None:
            if re.search(r"#\d{7}\t", line):
                orphans += 1
            continue
        row = parse_sample(line, current.columns)
        if row is None:
            continue
        number = row.get("sample")
        if number is not None:
            if number in current.seen:
                continue
            current.seen.add(number)
        current.rows.append(row)
    return deployments, orphans


def iso_times(times, gmt):
    out = []
    for t in times:
        text = t.isoformat(timespec="milliseconds" if t.microsecond else "seconds")
        out.append(text + ("Z" if gmt else ""))
    return out


def write_csv(dep, source, index, total, path):
    import pandas as pd

    names = [name for _, name, _ in dep.columns]
    if any("sample_ms" in r for r in dep.rows):
        names.append("sample_ms")
    frame = pd.DataFrame(dep.rows, columns=names)
    # Instrument columns that never received a value (no instrument answered) are left out.
    empty = [n for _, n, k in dep.columns if k in ("auto", "text") and frame[n].isna().all()]
    frame = frame.drop(columns=empty)
    time_kind = next((k for _, n, k in dep.columns if n == "time"), None)
    gmt = time_kind == "epoch" or dep.meta.get("Time zone") == "GMT"
    if time_kind is not None:
        frame["time"] = iso_times(frame["time"], gmt)
    with open(path, "w", newline="") as out:
        out.write(f"# Velso deployment data from {Path(source).name}, deployment {index} of {total}\n")
        if time_kind is not None:
            zone = "UTC" if gmt else "the instrument's local time (no offset given)"
            out.write(f"# time: ISO 8601, {zone}\n")
        for entry in dep.meta_lines:
            key, sep, value = entry.partition("\t")
            out.write(f"# {key.strip()} {value.strip()}\n" if sep else f"# {entry}\n")
        frame.to_csv(out, index=False, na_rep="")
    return frame


def title(dep):
    m = {k: v for k, v in dep.meta.items() if v.strip()}
    first = " · ".join(
        x
        for x in (
            m.get("Package name"),
            "sensor " + m["Sensor SN"] if "Sensor SN" in m else None,
            "ISFET " + m["ISFET SN"] if "ISFET SN" in m else None,
        )
        if x
    )
    second = " · ".join(
        x
        for x in (
            "deployed " + m["Deploy time"] + " " + m.get("Time zone", "") if "Deploy time" in m else None,
            "every " + m["Sampling period (s)"] + " s" if "Sampling period (s)" in m else None,
            "note: " + m["Deploy note"] if "Deploy note" in m else None,
            m.get("File name"),
        )
        if x
    )
    return "\n".join(x for x in (first or "Velso deployment", second) if x)


def write_png(dep, frame, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import pandas as pd

    if "time" in frame:
        x = pd.to_datetime(frame["time"])
        xlabel = "time"
    else:
        x = frame["sample"] if "sample" in frame else frame.index
        xlabel = "sample"

    def has(name):
        return name in frame and frame[name].notna().any()

    panels = []  # (axis label, [(column, legend)], optional right-hand (label, [(column, legend)]))
    if has("pH_int") or has("pH_ext"):
        panels.append(("pH", [("pH_int", "internal reference"), ("pH_ext", "external reference")], None))
    if has("temp_C") or has("board_temp_C"):
        panels.append(("temperature (°C)", [("temp_C", "water (sensor)"), ("board_temp_C", "board")], None))
    if has("battery_V"):
        panels.append(("battery (V)", [("battery_V", "main battery")], None))
    if has("vk_V") or has("ik_nA"):
        panels.append(("Vk (V)", [("vk_V", "counter electrode Vk")], ("Ik (nA)", [("ik_nA", "counter current Ik")])))
    if has("ib_mV"):
        panels.append(("Ib (mV)", [("ib_mV", "substrate Ib")], None))
    if not panels:
        panels.append(("value", [(n, n) for n in frame.columns if n not in ("time", "sample") and has(n)][:4], None))

    fig, axes = plt.subplots(len(panels), 1, sharex=True, figsize=(11, 2.3 * len(panels) + 1.2), squeeze=False)
    for ax, (label, series, right) in zip(axes[:, 0], panels):
        handles = []
        for i, (name, legend) in enumerate(series):
            if has(name):
                handles += ax.plot(x, frame[name], label=legend, linewidth=1, linestyle="-" if i == 0 else "--")
        ax.set_ylabel(label)
        ax.grid(True, alpha=0.3)
        ax.ticklabel_format(axis="y", useOffset=False)
        if right is not None:
            twin = ax.twinx()
            for name, legend in right[1]:
                if has(name):
                    handles += twin.plot(x, frame[name], label=legend, linewidth=1, color="tab:red")
            twin.set_ylabel(right[0])
            twin.ticklabel_format(axis="y", useOffset=False)
        if handles:
            ax.legend(handles=handles, loc="upper right", fontsize="small")
    axes[-1, 0].set_xlabel(xlabel)
    fig.suptitle(title(dep))
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input", help="console log or data file from the card")
    parser.add_argument("-o", "--csv", help="CSV to write (default: the input's name with .csv)")
    parser.add_argument("--png", help="plot to write (default: the input's name with .png)")
    parser.add_argument("--no-plot", action="store_true", help="write the CSV only")
    parser.add_argument("--deployment", type=int, help="which deployment (1 = the first)")
    args = parser.parse_args(argv)

    try:
        deployments, orphans = read_deployments(args.input)
    except OSError as e:
        print(f"velso_data: {e}", file=sys.stderr)
        return 1
    with_rows = [i for i, d in enumerate(deployments) if d.rows]
    if orphans:
        print(
            f"velso_data: {orphans} sample lines come before any column header and were skipped "
            "(capture the deployment's start, or send gh at the deployed prompt first)",
            file=sys.stderr,
        )
    if not with_rows:
        print(f"velso_data: {args.input}: no sample lines under a column header", file=sys.stderr)
        return 1
    if args.deployment is not None:
        if not 1 <= args.deployment <= len(deployments):
            print(f"velso_data: there are {len(deployments)} deployments", file=sys.stderr)
            return 2
        index = args.deployment - 1
    else:
        index = with_rows[-1]
    dep = deployments[index]
    source = Path(args.input)
    csv_path = Path(args.csv) if args.csv else source.with_suffix(".csv")
    frame = write_csv(dep, source, index + 1, len(deployments), csv_path)
    written = [str(csv_path)]
    if not args.no_plot and dep.rows:
        png_path = Path(args.png) if args.png else source.with_suffix(".png")
        write_png(dep, frame, png_path)
        written.append(str(png_path))
    print(
        f"velso_data: {source.name}: deployment {index + 1} of {len(deployments)}"
        f" ({dep.deploy_time() or 'no metadata header'}), {len(dep.rows)} samples -> "
        + ", ".join(written),
        file=sys.stderr,
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
