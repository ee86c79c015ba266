"""Reads an export's ZIP back and compares each CSV file, row for row, with the JSON export of the
same data: prints "ok <rows>" or what differs."""
import csv
import io
import json
import sys
import zipfile

ARRAYS = ["work_sessions", "activity_events", "activity_heartbeats", "daily_activity",
          "daily_applications", "consents", "queued"]


def as_field(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (dict, list)):
        return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    return str(value)


def main(json_path, zip_path):
    with open(json_path, encoding="utf-8") as f:
        document = json.load(f)
    archive = zipfile.ZipFile(zip_path)
    if archive.testzip() is not None:
        return "corrupt entry"
    manifest = json.loads(archive.read("manifest.json"))
    if manifest["format"] != document["format"] or manifest["user"] != document["user"]:
        return "manifest differs"
    total = 0
    for name in ARRAYS:
        with archive.open(name + ".csv") as raw:
            text = io.TextIOWrapper(raw, "utf-8-sig", newline="")
            rows = list(csv.DictReader(text, delimiter=";"))
        expected = [{k: as_field(v) for k, v in row.items()} for row in document[name]]
        if rows != expected:
            return f"{name}: {len(rows)} CSV rows differ from {len(expected)} JSON rows: " \
                   f"{rows[:1]} / {expected[:1]}"
        total += len(rows)
    return f"ok {total}"


if __name__ == "__main__":
    print(main(sys.argv[1], sys.argv[2]))
