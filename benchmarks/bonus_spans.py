"""The bonus times of a game trace (JSON lines), for the benchmark scripts."""
import json


def bonus_spans(trace_path):
    """(start, end) in virtual ms of every bonus time that ended in the trace."""
    spans, since = [], None
    for line in open(trace_path):
        e = json.loads(line)
        if e["ev"] == "bonus":
            if e["on"]:
                since = e["t"]
            elif since is not None:
                spans.append((since, e["t"]))
                since = None
    return spans
