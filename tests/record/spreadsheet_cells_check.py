"""Opens each CSV file of an export's ZIP in LibreOffice (headless, as a double-click in a French
locale reads it: ";" between fields, the encoding from the byte-order mark), has it written back as
tab-separated text, and compares every cell with the JSON export of the same data. Prints
"ok <rows>" or the first cell that differs."""
import csv
import json
import os
import subprocess
import sys
import tempfile
import zipfile

ARRAYS = ["work_sessions", "activity_events", "activity_heartbeats", "daily_activity",
          "daily_applications", "consents", "queued"]


def expected_cell(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (dict, list)):
        return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    if isinstance(value, str):
        # The export's formula guard: the apostrophe is a character of the cell.
        rest = value.lstrip(" ")
        if rest[:1] in ("=", "+", "-", "@", "\t", "\r"):
            value = "'" + value
        # A line break inside a cell is one character to a spreadsheet: CRLF comes back as LF.
        return value.replace("\r\n", "\n")
    return str(value)


def main(json_path, zip_path):
    with open(json_path, encoding="utf-8") as f:
        document = json.load(f)
    with tempfile.TemporaryDirectory() as work:
        inputs = []
        with zipfile.ZipFile(zip_path) as archive:
            for name in ARRAYS:
                path = os.path.join(work, name + ".csv")
                with open(path, "wb") as out:
                    out.write(archive.read(name + ".csv"))
                inputs.append(path)
        out_dir = os.path.join(work, "out")
        # Import: ";" (59), '"' (34), no character set (the mark says UTF-8), from line 1.
        # Export: tab (9), '"' (34), UTF-8 (76), from line 1.
        done = subprocess.run(
            ["soffice", "-env:UserInstallation=file://" + os.path.join(work, "profile"),
             "--headless", "--infilter=CSV:59,34,,1",
             "--convert-to", "csv:Text - txt - csv (StarCalc):9,34,76,1",
             "--outdir", out_dir] + inputs,
            capture_output=True, text=True, timeout=600)
        total = 0
        for name in ARRAYS:
            path = os.path.join(out_dir, name + ".csv")
            if not os.path.exists(path):
                return f"{name}: LibreOffice wrote nothing: {done.stdout} {done.stderr}"
            with open(path, encoding="utf-8", newline="") as f:
                cells = list(csv.reader(f, delimiter="\t"))
            rows = document[name]
            columns = list(rows[0].keys()) if rows else None
            if columns is not None and cells[:1] != [columns]:
                return f"{name}: header {cells[:1]} / {columns}"
            for i, row in enumerate(rows):
                want = [expected_cell(row[c]) for c in columns]
                got = cells[i + 1] if i + 1 < len(cells) else None
                # LibreOffice leaves out the empty cells that end a line.
                if got is not None:
                    got = got + [""] * (len(want) - len(got))
                if got != want:
                    return f"{name} row {i + 1}: {got!r} / {want!r}"
            if columns is not None and len(cells) != len(rows) + 1:
                return f"{name}: {len(cells)} lines for {len(rows)} rows"
            total += len(rows)
    return f"ok {total}"


if __name__ == "__main__":
    print(main(sys.argv[1], sys.argv[2]))
