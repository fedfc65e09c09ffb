#!/usr/bin/python3
"""Scrapes the filter server's metrics as Prometheus would, and reads them with the
Prometheus client's own parser.

Usage: scrape_metrics.py PORT
Prints one line per sample, 'name{label="value",...} value' with the labels in name order.
Exits non-zero when the answer is no valid exposition: an HTTP status other than 200, another
content type, a line the parser refuses, a family without help or type, a histogram whose
buckets fall or do not end at its count.
"""
import sys
import urllib.request
from collections import defaultdict

from prometheus_client.parser import text_string_to_metric_families

CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8"


def check_histogram(family):
    buckets = defaultdict(list)
    counts = {}
    for s in family.samples:
        rest = tuple(sorted((k, v) for k, v in s.labels.items() if k != "le"))
        if s.name.endswith("_bucket"):
            buckets[rest].append((float(s.labels["le"]), s.value))
        elif s.name.endswith("_count"):
            counts[rest] = s.value
    if not buckets:
        sys.exit("histogram %s has no buckets" % family.name)
    for rest, rows in buckets.items():
        values = [v for _, v in sorted(rows)]
        if values != sorted(values):
            sys.exit("histogram %s%s: buckets fall: %r" % (family.name, rest, rows))
        if max(rows)[0] != float("inf") or values[-1] != counts.get(rest):
            sys.exit("histogram %s%s: +Inf bucket is not the count" % (family.name, rest))


def main():
    url = "http://127.0.0.1:%d/metrics" % int(sys.argv[1])
    with urllib.request.urlopen(url, timeout=10) as reply:
        if reply.status != 200 or reply.headers["Content-Type"] != CONTENT_TYPE:
            sys.exit("answer %d, %s" % (reply.status, reply.headers["Content-Type"]))
        text = reply.read().decode("utf-8")
    lines = []
    for family in text_string_to_metric_families(text):
        if not family.documentation or family.type == "unknown":
            sys.exit("family %s without help or type" % family.name)
        if family.type == "histogram":
            check_histogram(family)
        for s in family.samples:
            labels = ",".join('%s="%s"' % (k, v) for k, v in sorted(s.labels.items()))
            lines.append("%s%s %r" % (s.name, "{%s}" % labels if labels else "", s.value))
    print("\n".join(sorted(lines)))


if __name__ == "__main__":
    main()
