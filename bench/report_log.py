#!/usr/bin/env python3
"""Writes a large filter log for the report benchmark.

The blocks are those that the real filter wrote for the bundled examples
(given as a log file), repeated with other senders, clients and times, so
that the report's tables hold many distinct entries.
usage: report_log.py SAMPLE_LOG OUTPUT SIZE_MB
"""
import random
import re
import sys
import time

sample, output, size_mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
text = open(sample, "rb").read().decode("latin-1")
blocks = [b + "\r\n\r\n" for b in text.split("\r\n\r\n") if b.strip()]
timed = [b for b in blocks if re.match(r"^\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\r\n", b)]
if not timed:
    sys.exit("no block with a time in " + sample)

rng = random.Random(7)
senders = ["user%d@host%d.example" % (i, i % 997) for i in range(20000)]
clients = ["[198.51.%d.%d]" % (i // 256 % 256, i % 256) for i in range(5000)]
start = time.mktime((2026, 12, 1, 0, 0, 0, 0, 0, -1))
limit = size_mb * 1024 * 1024
written = 0
second = 0
with open(output, "wb") as out:
    batch = []
    while written < limit:
        block = rng.choice(timed)
        stamp = time.strftime("%a %b %e %H:%M:%S %Y", time.localtime(start + second))
        second += rng.randint(0, 3)
        sender = rng.choice(senders)
        block = re.sub(r"^[^\r]*\r\n", stamp + "\r\n", block, count=1)
        block = re.sub(r"Sending IP-Adress: \[[^\]]*\]",
                       "Sending IP-Adress: " + rng.choice(clients), block)
        block = re.sub(r"<[^<>\r]*@[^<>\r]*>", "<" + sender + ">", block)
        block = re.sub(r"AScore : (-?\d+), \S+", r"AScore : \1, " + sender, block)
        data = block.encode("latin-1")
        batch.append(data)
        written += len(data)
        if len(batch) >= 10000:
            out.write(b"".join(batch))
            batch = []
    out.write(b"".join(batch))
