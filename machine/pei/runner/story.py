"""The short form of a test bed transcript that `make run` prints: the
modules' own lines (Wakeup's S3 sequence and record dump, the journal) and
the test bed lines that carry the story, GUIDs with their names; the PPI and
status-code traffic of the dispatch folded into one line per dispatch.
The full console stays in its file."""
import re

import guid_names

# Test bed lines of every dispatch, folded into the dispatch's one line.
_FOLDED = re.compile(r"^\[pei\] (dispatch round \d+|starting \w+|\w+: image base .*|(Re)?InstallPpi .*|"
                     r"ReportStatusCode .*|file [0-9A-F-]+ at .*|test bed progress-code PPI got .*)$")
_RETURNED = re.compile(r"^\[pei\] (\w+) returned (.+)$")
_DISPATCH_END = re.compile(r"^\[pei\] dispatch round \d+ started nothing: (.*)$")
_INSTALLED = re.compile(r"^\[pei\] (?:Re)?InstallPpi ([0-9A-F-]+)$")
# Outside a dispatch these say little a reader needs: the journal shows the codes.
_QUIET = re.compile(r"^\[pei\] (ReportStatusCode .*|test bed progress-code PPI got .*)$")
_NUMBER = re.compile(r"0x[0-9A-Fa-f]+|\b[0-9A-Fa-f]*[0-9][0-9A-Fa-f]*\b")


def summary(lines, names=None):
    names = guid_names.known() if names is None else names
    shown = []
    seen_dispatch = False
    in_dispatch = False
    returned = []
    installed = []
    for line in lines:
        if line.startswith("[pei] cycle ") and line.endswith((": saving boot", ": resume boot")):
            seen_dispatch = False
        if line.startswith("[pei] dispatch round 1"):
            seen_dispatch = in_dispatch = True
            returned, installed = [], []
            continue
        if in_dispatch:
            found = _RETURNED.match(line)
            if found:
                returned.append(found.groups())
                continue
            found = _INSTALLED.match(line)
            if found:
                installed.append(found.group(1))
                continue
            found = _DISPATCH_END.match(line)
            if found:
                in_dispatch = False
                shown.append(dispatch_line(returned, installed, found.group(1), names))
                continue
            if _FOLDED.match(line):
                continue
        elif line.startswith("[bios] ") and "resume" not in line:
            # Of the BIOS's wake its resume path's own lines tell the story; the rest
            # (tables, processors, option ROMs) stays in the whole console.
            continue
        elif _QUIET.match(line) or (_FOLDED.match(line) and not (seen_dispatch and _INSTALLED.match(line))):
            # Before the first dispatch the test bed installs its own progress-code PPI.
            continue
        shown.append(guid_names.named(line, names))
    if in_dispatch:
        shown.append(dispatch_line(returned, installed, "the transcript ends inside it", names))
    return shown


def dispatch_line(returned, installed, end, names):
    statuses = {status for _, status in returned}
    if statuses == {"Success"}:
        started = ", ".join(name for name, _ in returned) + " returned Success"
    else:
        started = ", ".join(f"{name} returned {status}" for name, status in returned) or "no PEIM started"
    ppis = ", ".join(names.get(guid, guid) for guid in installed)
    return f"[pei] dispatch: {started}; {end}" + (f"; PPIs installed: {ppis}" if ppis else "")


def shape(line):
    """The line with its numbers masked: two cycles' lines of one shape tell the same step."""
    return _NUMBER.sub("#", line)
