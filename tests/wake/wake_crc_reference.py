#!/usr/bin/env python3
"""Reference for the wake-frame CRC-16, written as polynomial division over GF(2) rather than
as a shift register: the bytes the mask selects are fed least significant bit first, the
register starts at all ones, the generator is x^16 + x^12 + x^5 + 1, with no final XOR.

With --check it recomputes the vectors the wake tests type in (wake_vectors below) and fails
on a difference; without arguments it prints them."""
import sys

GENERATOR = 0x11021


def selected_bits(pattern, mask):
    bits = []
    for i, byte in enumerate(pattern):
        if i // 8 < len(mask) and (mask[i // 8] >> (i % 8)) & 1:
            bits.extend((byte >> k) & 1 for k in range(8))
    return bits


def wake_crc(pattern, mask):
    bits = selected_bits(pattern, mask)
    message = 0
    for bit in bits:
        message = (message << 1) | bit
    # A register preset to I and shifted over n message bits leaves
    # (I * x^n + M(x) * x^16) mod G.
    remainder = (0xFFFF << len(bits)) ^ (message << 16)
    while remainder.bit_length() > 16:
        remainder ^= GENERATOR << (remainder.bit_length() - 17)
    return remainder


def ramp(n, step, start):
    return bytes((start + step * i) & 0xFF for i in range(n))


STATION = bytes.fromhex("021122334455")
# A 60-byte IPv4 frame to the station: header, then a ramp.
FRAME = STATION + bytes.fromhex("02aabbccddee0800") + ramp(46, 3, 0x45)

wake_vectors = {
    # name: (pattern, mask, expected)
    "abc all": (b"abc", bytes([0x07]), 0x5B86),
    "abc first and third": (b"abc", bytes([0x05]), 0x15BB),
    "empty": (b"", b"", 0xFFFF),
    "no byte selected": (b"abc", bytes([0x00]), 0xFFFF),
    # Destination, type and the bytes 30-33 of FRAME.
    "frame fields": (FRAME[:40], bytes.fromhex("3f3000c003"), 0x99FD),
    # 100 ramp bytes with every mask bit set: all of them, and the first 64.
    "ramp 100": (ramp(100, 7, 3), bytes([0xFF] * 13), 0x8B06),
    "ramp 100 first 64": (ramp(64, 7, 3), bytes([0xFF] * 8), 0x8361),
    # 129 ramp bytes under a 15-byte mask of ones: the first 120 count.
    "ramp 129 mask 15": (ramp(129, 7, 3), bytes([0xFF] * 15), 0x08FF),
    # Mask byte 3 = 0xA5 over 32 bytes of FRAME.
    "mask a5": (FRAME[:32], bytes.fromhex("000000a5"), 0x0758),
}


def main():
    check = "--check" in sys.argv[1:]
    failed = 0
    for name, (pattern, mask, expected) in wake_vectors.items():
        crc = wake_crc(pattern, mask)
        if expected is not None and crc != expected:
            print(f"{name}: 0x{crc:04X}, expected 0x{expected:04X}")
            failed += 1
        elif not check:
            print(f"{name}: 0x{crc:04X}")
    if check:
        print(f"{len(wake_vectors) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
