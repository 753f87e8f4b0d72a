#!/usr/bin/python3
"""Steady change load on a source tree for the real-time soak: about RATE
changes a second for SECONDS, over ~1500 files in D<n>/sd<m> directories,
with directory renames, sub-directories made as their parents move, file
writes and deletions. Prints what it did."""
import os
import random
import shutil
import sys
import time

root, seconds, rate = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
counts = {}
serial = [0]


def count(what):
    counts[what] = counts.get(what, 0) + 1


def new_name(prefix):
    serial[0] += 1
    return "%s%d" % (prefix, serial[0])


def tops():
    return [n for n in os.listdir(root) if n.startswith("D")]


def subs(top):
    try:
        return [n for n in os.listdir(os.path.join(root, top)) if n.startswith("sd")]
    except OSError:
        return []


def write(path, text):
    try:
        with open(path, "w") as f:
            f.write(text)
        count("write")
    except OSError:
        count("write failed")


# The starting tree: 50 directories of 5 sub-directories of 6 files.
for t in range(50):
    for s in range(5):
        d = os.path.join(root, "D%d" % t, "sd%d" % s)
        os.makedirs(d, exist_ok=True)
        for f in range(6):
            write(os.path.join(d, "f%d" % f), "start %d %d %d\n" % (t, s, f))
serial[0] = 100
time.sleep(3)  # let the engines catch up with the start

start = time.monotonic()
done = 0
while True:
    now = time.monotonic()
    if now - start >= seconds:
        break
    if done > (now - start) * rate:
        time.sleep(0.001)
        continue
    done += 1
    ts = tops()
    top = rng.choice(ts) if ts else new_name("D")
    ss = subs(top)
    sub = rng.choice(ss) if ss else "sd0"
    sd = os.path.join(root, top, sub)
    r = rng.random()
    try:
        if r < 0.50:  # write a file (new or changed)
            os.makedirs(sd, exist_ok=True)
            write(os.path.join(sd, "f%d" % rng.randrange(8)), "%d %f\n" % (done, now))
        elif r < 0.65:  # delete a file
            names = [n for n in os.listdir(sd) if n.startswith("f")]
            if names:
                os.unlink(os.path.join(sd, rng.choice(names)))
                count("delete")
        elif r < 0.78:  # a new sub-directory, made as "mkdir -p"
            os.makedirs(os.path.join(sd, new_name("n"), "x"), exist_ok=True)
            count("mkdir -p")
        elif r < 0.86:  # an empty-ish sub-directory goes
            names = [n for n in os.listdir(sd) if n.startswith("n")]
            if names:
                shutil.rmtree(os.path.join(sd, rng.choice(names)), ignore_errors=True)
                count("rmtree")
        elif r < 0.93:  # a sub-directory renamed, or moved to another parent
            other = rng.choice(ts) if ts else top
            os.rename(sd, os.path.join(root, other, new_name("sd")))
            count("rename sub-directory")
        elif r < 0.97:  # a top directory renamed while a sub-directory is made in it
            os.makedirs(os.path.join(root, top, new_name("sd"), "x"), exist_ok=True)
            os.rename(os.path.join(root, top), os.path.join(root, new_name("D")))
            count("mkdir + rename directory")
        else:  # a new top directory with a sub-directory, renamed at once
            d = os.path.join(root, new_name("D"))
            os.makedirs(os.path.join(d, "sd0"), exist_ok=True)
            write(os.path.join(d, "sd0", "f0"), "new\n")
            os.rename(d, os.path.join(root, new_name("D")))
            count("new directory renamed")
    except OSError:
        count("raced")
elapsed = time.monotonic() - start
print("%d changes in %.0f s (%.0f/s): %s" % (done, elapsed, done / elapsed,
      ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
