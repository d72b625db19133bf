#!/usr/bin/env python3
"""Reference values of the random generator, computed independently of the
C++ code: the additive-feedback generator of degree 31, separation 3, its
table filled from the seed by x -> 1103515245 x + 12345 (mod 2^32) and 310
values discarded, each value the front word plus the rear word, shifted
right by one bit. Also the single-word (linear congruential) variant and a
seed whose first single-word value is 2147483647.

Usage: xrand_reference.py [count] [seed ...]
"""
import sys

MASK = 0xFFFFFFFF


def additive(seed, count, degree=31, separation=3):
    table = [seed & MASK]
    for _ in range(1, degree):
        table.append((1103515245 * table[-1] + 12345) & MASK)
    front, rear = separation, 0

    def step():
        nonlocal front, rear
        table[front] = (table[front] + table[rear]) & MASK
        value = table[front] >> 1
        front = (front + 1) % degree
        rear = (rear + 1) % degree
        return value

    for _ in range(10 * degree):
        step()
    return [step() for _ in range(count)]


def congruential(seed, count):
    x = seed & MASK
    out = []
    for _ in range(count):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(x)
    return out


def seed_for_first_congruential(value):
    """A seed whose first single-word value is `value` (for the modulo edge)."""
    return ((value - 12345) * pow(1103515245, -1, 1 << 31)) % (1 << 31)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    seeds = [int(s, 0) for s in sys.argv[2:]] or [1000, 0xDEADBEEF]
    for seed in seeds:
        print(f"additive seed {seed:#010x}: " + ", ".join(str(v) for v in additive(seed, count)))
        print(f"congruential seed {seed:#010x}: " + ", ".join(str(v) for v in congruential(seed, count)))
    edge = seed_for_first_congruential(0x7FFFFFFF)
    print(f"congruential seed {edge:#010x} gives first value {congruential(edge, 1)[0]}")


if __name__ == "__main__":
    main()
