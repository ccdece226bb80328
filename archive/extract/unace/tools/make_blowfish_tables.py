#!/usr/bin/env python3
"""Writes blowfish_tables.inc: Blowfish's initial P-array (18 words) and its four S-boxes (256
words each), which are the hexadecimal digits of the fraction of pi, taken in that order.

Usage: make_blowfish_tables.py OUTPUT
"""
import sys

P_WORDS, S_WORDS = 18, 4 * 256
WORDS = P_WORDS + S_WORDS
GUARD_BITS = 64


def arctan_inv(x: int, one: int) -> int:
    """arctan(1/x) scaled by `one`, by its Taylor series."""
    total, term, n, sign = 0, one // x, 1, 1
    x2 = x * x
    while term:
        total += sign * (term // n)
        term //= x2
        n += 2
        sign = -sign
    return total


def pi_fraction_words(count: int) -> list[int]:
    bits = count * 32 + GUARD_BITS
    one = 1 << bits
    pi = 16 * arctan_inv(5, one) - 4 * arctan_inv(239, one)  # Machin's formula
    fraction = (pi - 3 * one) >> GUARD_BITS  # the first `count * 32` bits after the point
    return [(fraction >> (32 * (count - 1 - i))) & 0xFFFFFFFF for i in range(count)]


def main() -> None:
    words = pi_fraction_words(WORDS)
    assert words[0] == 0x243F6A88 and words[1] == 0x85A308D3  # pi = 3.243F6A8885A308D3...
    out = ["// Blowfish's initial tables: the hexadecimal digits of the fraction of pi.",
           "// Written by tools/make_blowfish_tables.py; do not edit.", ""]

    def table(name: str, values: list[int]) -> None:
        out.append(f"{name} = {{")
        for i in range(0, len(values), 6):
            out.append("    " + ", ".join(f"0x{v:08X}" for v in values[i:i + 6]) + ",")
        out.append("};")

    table("constexpr std::uint32_t kBlowfishInitP[18]", words[:P_WORDS])
    out.append("")
    out.append("constexpr std::uint32_t kBlowfishInitS[4][256] = {")
    for box in range(4):
        first = P_WORDS + 256 * box
        out.append("  {")
        values = words[first:first + 256]
        for i in range(0, 256, 6):
            out.append("    " + ", ".join(f"0x{v:08X}" for v in values[i:i + 6]) + ",")
        out.append("  },")
    out.append("};")
    with open(sys.argv[1], "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
