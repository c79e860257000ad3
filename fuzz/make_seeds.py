#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (fuzz/corpus/<target>/) in the targets' input
formats: well-formed requests, records and frames a fuzzer mutates from. Run it again after
changing an input format; the files it writes are checked in."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u16(v):
    return struct.pack('<H', v & 0xFFFF)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def write(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


# OID requests: [choice][flags][length][bytes]; choice 0xFF is followed by the OID itself.
def oid(code, flags, length, data=b''):
    head = b'\xff' + bytes([flags]) + u16(length) + u32(code)
    return head + data[:length] if flags & 5 else head


def seeds_oid():
    # Queries of the first supported OIDs at both levels, one by one.
    write('oid_requests', 'queries', b''.join(bytes([i, i & 2]) + u16(256) for i in range(48)))
    write('oid_requests', 'packet_filter', oid(0x0001010E, 1, 4, u32(0x0B)) + oid(0x0001010E, 0, 4))
    write('oid_requests', 'multicast', oid(0x01010103, 1, 12, bytes([1, 0, 0x5E, 0, 0, 1, 1, 0, 0x5E, 0, 0, 2])))
    write('oid_requests', 'statistics', oid(0x00020106, 0, 152) + oid(0x00020106, 0, 3))
    # Receive-side scaling parameters: header 0x89/1/36, flags, base CPU, hash info, table and key.
    rss = bytes([0x89, 1]) + u16(36) + u16(0) + u16(0) + u32(0x00000301) + u16(4) + u32(36) + \
          u16(40) + u32(40)
    rss += bytes([0, 1, 0, 1]) + bytes(range(40))
    write('oid_requests', 'rss', oid(0x00010204, 1, len(rss), rss))
    # Interrupt moderation: header 0x80/1/16, flags, moderation 1.
    write('oid_requests', 'moderation', oid(0x00010209, 1, 16, bytes([0x80, 1]) + u16(16) + u32(0) + u32(1) + u32(0)))
    write('oid_requests', 'set_power', oid(0xFD010101, 1, 4, u32(4)) + oid(0xFD010101, 1, 4, u32(1)))
    # Private requests with their records (flags bit 2): PCI configuration writes inside the
    # space and one far past it (offset 0xEBF4, found by a long control-device run), MAC and PHY
    # register reads, the ASF set-up.
    pci = lambda offset, width, value: u16(offset) + u16(width) + u32(value)
    write('oid_requests', 'diag_records', oid(0xFF520007, 4, 8, pci(0x3C, 1, 0x0B)) +
          oid(0xFF520007, 4, 8, pci(0xEBF4, 4, 0)) + oid(0xFF520007, 4, 8, pci(0xFFC, 4, 0)) +
          oid(0xFF52000A, 4, 8, pci(0x40, 4, 0)) + oid(0xFF520009, 4, 6, u16(0) + u16(2) + u16(0)) +
          oid(0xFF510066, 4, 8, u32(1) + bytes([10, 0, 0, 99])))
    # The fuzzer's finding: after the set-power to D3 a configuration write of 0 at 0x42, width 4,
    # reached the power-management control and status register (0x44) and wrote D0.
    write('oid_requests', 'pci_config_power_state', oid(0xFD010101, 1, 4, u32(4)) + oid(0xFF520007, 4, 8, pci(0x42, 4, 0)) +
          oid(0xFD010101, 1, 4, u32(1)))
    write('oid_requests', 'offload_parameters', oid(0xFC01020C, 1, 32, bytes([0x80, 1]) + u16(32) + bytes(28)))


# Control device: [choice][output length][input length][input]; choice 0 query, 1 set.
def ioctl(choice, out, data):
    return bytes([choice]) + u16(out) + u16(len(data)) + data


def oidbuf(code, length, data=b''):
    b = bytearray(length)
    b[0:4] = u32(code)[:min(4, length)]
    b[8:8 + len(data)] = data[:max(0, length - 8)]
    return bytes(b)


def seeds_ioctl():
    write('control_device', 'identity', ioctl(2, 512, b''))
    write('control_device', 'query_frame_size', ioctl(0, 12, oidbuf(0x00010106, 12)))
    write('control_device', 'diag_reads', ioctl(0, 16, oidbuf(0xFF520001, 16, u32(0x40))) +
          ioctl(0, 16, oidbuf(0xFF520020, 16, u32(2))) + ioctl(0, 264, oidbuf(0xFF520008, 264)))
    write('control_device', 'diag_writes', ioctl(1, 0, oidbuf(0xFF520002, 16, u32(0x58) + u32(0))) +
          ioctl(1, 0, oidbuf(0xFF520021, 16, u32(0x7F) + u32(0xFFFF))))
    write('control_device', 'hwtest', ioctl(1, 0, oidbuf(0xFF517001, 12)) +
          ioctl(1, 0, oidbuf(0xFF517002, 8 + 64, bytes(range(64)))) +
          ioctl(1, 0, oidbuf(0xFF517003, 12, u32(3))) + ioctl(1, 0, oidbuf(0xFF517007, 12)) +
          ioctl(0, 12, oidbuf(0xFF517006, 12)) + ioctl(0, 2048, oidbuf(0xFF517008, 2048)))
    # The configuration write record far past the function's space (offset 0xEBF4).
    write('control_device', 'pci_config_far', ioctl(0, 16, oidbuf(0xFF520007, 16, u16(0xEBF4) + u16(4) + u32(0))) +
          ioctl(0, 16, oidbuf(0xFF520007, 16, u16(0xFFE) + u16(4) + u32(0))))
    write('control_device', 'eeprom', ioctl(0, 16, oidbuf(0xFF439003, 16)) + ioctl(0, 16, oidbuf(0xFF52003A, 16, u32(1))))


def eth(dst, ethertype, payload):
    return bytes(dst) + bytes([2, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE]) + struct.pack('>H', ethertype) + payload


def ipv4_udp(n):
    udp = struct.pack('>HHHH', 1000, 2000, 8 + n, 0) + bytes(i & 0xFF for i in range(n))
    ip = struct.pack('>BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, bytes([10, 0, 0, 2]), bytes([10, 0, 0, 1]))
    return ip + udp


def ipv4_tcp(n):
    tcp = struct.pack('>HHIIBBHHH', 1000, 80, 1, 0, 0x50, 0x18, 8192, 0, 0) + bytes(i & 0xFF for i in range(n))
    ip = struct.pack('>BBHHHBBH4s4s', 0x45, 0, 20 + len(tcp), 1, 0x4000, 64, 6, 0, bytes([10, 0, 0, 2]), bytes([10, 0, 0, 1]))
    return ip + tcp


def ipv6_udp(n):
    udp = struct.pack('>HHHH', 1000, 2000, 8 + n, 0) + bytes(i & 0xFF for i in range(n))
    return struct.pack('>IHBB', 0x60000000, len(udp), 17, 64) + bytes(15) + b'\x02' + bytes(15) + b'\x01' + udp


def ipv6_tcp(n):
    tcp = struct.pack('>HHIIBBHHH', 1000, 80, 1, 0, 0x50, 0x18, 8192, 0, 0) + bytes(i & 0xFF for i in range(n))
    return struct.pack('>IHBB', 0x60000000, len(tcp), 6, 64) + bytes(15) + b'\x02' + bytes(15) + b'\x01' + tcp


# Receive: [kind][length][override fields][frame]; kind 8 puts the station in front.
def rx(kind, frame, fields=b''):
    return bytes([kind]) + u16(len(frame)) + fields + frame


def seeds_rx():
    bcast = [0xFF] * 6
    write('receive', 'udp', rx(8, eth(bcast, 0x0800, ipv4_udp(100))))
    write('receive', 'tcp', rx(8, eth(bcast, 0x0800, ipv4_tcp(1400))))
    write('receive', 'ipv6', rx(8, eth(bcast, 0x86DD, ipv6_udp(300))))
    write('receive', 'vlan', rx(8, eth(bcast, 0x8100, struct.pack('>HH', 0x6005, 0x0800) + ipv4_udp(60))))
    write('receive', 'runt_and_jumbo', rx(8, bytes(30)) + rx(8, eth(bcast, 0x0800, bytes(9000))))
    write('receive', 'bad_fcs', rx(12, eth(bcast, 0x0800, ipv4_udp(64))))
    write('receive', 'length_override', rx(9, eth(bcast, 0x0800, ipv4_udp(64)), u16(4000)) +
          rx(9, eth(bcast, 0x0800, ipv4_udp(64)), u16(0)))
    write('receive', 'status_override', rx(10, eth(bcast, 0x0800, ipv4_tcp(64)), u16(0xC000) + u16(0x2000) + u16(0x1000)))
    # Length fields that lie: a UDP length of 4000 and of 3 with a checksum of 0 in a 42-byte
    # frame, an IPv4 header length of 15 in a 54-byte one.
    hostile = b''
    for udp_length in (4000, 3):
        ip_udp = bytearray(ipv4_udp(0))
        ip_udp[24:26] = struct.pack('>H', udp_length)
        hostile += rx(8, eth(bcast, 0x0800, bytes(ip_udp)))
    ip_tcp = bytearray(ipv4_tcp(0))
    ip_tcp[0] = 0x4F
    write('receive', 'hostile_lengths', hostile + rx(8, eth(bcast, 0x0800, bytes(ip_tcp))))
    # Checksum failure bits on split frames: IPv4 UDP, whose headers fit the backfill, and IPv6
    # TCP, whose headers do not.
    write('receive', 'split_failure_bits', rx(10, eth(bcast, 0x0800, ipv4_udp(300)), u16(0x8000) + u16(0x0001) + u16(0)) +
          rx(10, eth(bcast, 0x86DD, ipv6_tcp(300)), u16(0x4000) + u16(0) + u16(0)))


# Wake: [kind][length][record], kind 7 then [wake flags] and [length][frame] while asleep.
def packet_pattern(mask, pattern):
    return struct.pack('<6I', 0, 0, len(mask), 24 + len(mask), len(pattern), 0) + bytes(mask) + bytes(pattern)


def wol_pattern(pid, mask, pattern, kind=1):
    b = bytearray(196)
    b[0:3] = bytes([0x80, 1, 196])
    b[12:16] = u32(kind)
    b[148:152] = u32(pid)
    b[160:176] = u32(196) + u32(len(mask)) + u32(196 + len(mask)) + u32(len(pattern))
    return bytes(b) + bytes(mask) + bytes(pattern)


def protocol_offload(kind, oid_id):
    b = bytearray(240)
    b[0:3] = bytes([0x80, 1, 240])
    b[12:16] = u32(kind)
    b[148:152] = u32(oid_id)
    b[160:164] = u32(5)
    for i in range(164, 234):
        b[i] = i & 0xFF
    return bytes(b)


def rec(kind, data):
    return bytes([kind]) + u16(len(data)) + data


def seeds_wake():
    frame = bytes([0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x08, 0x00]) + \
        bytes((0x45 + 3 * i) & 0xFF for i in range(46))
    magic = bytes([0xFF] * 6) + bytes([2, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x08, 0x42]) + bytes([0xFF] * 6) + \
        bytes([0x02, 0x11, 0x22, 0x33, 0x44, 0x55]) * 16
    write('wake', 'packet_pattern', rec(0, packet_pattern([0x3F, 0x30, 0x00, 0xC0, 0x03], frame[:40])) +
          bytes([7, 3]) + u16(len(frame)) + frame)
    write('wake', 'wol_pattern', rec(2, wol_pattern(1, [0xFF] * 13, bytes((3 + 7 * i) & 0xFF for i in range(100)))) +
          rec(3, u32(1)) + bytes([7, 2]) + u16(len(magic)) + magic)
    write('wake', 'protocol_offload', rec(4, protocol_offload(1, 7)) + rec(4, protocol_offload(3, 8)) +
          rec(5, u32(7)) + bytes([7, 1]))
    write('wake', 'pm_parameters', rec(6, bytes([0x80, 1]) + u16(20) + u32(0) + u32(1) + u32(0) + u32(0)) + bytes([7, 7]))
    # The ZLK engine's records (kinds 12 and 13): network information for both slots, one with
    # a packet length past the 100-byte slot, a packet for slot 0, then the sleep.
    def netinfo(slot, port, length):
        return u32(slot) + bytes([192, 168, 1, 20, 0, 0x11, 0x22, 0x33, 0x44, 0x55]) + u16(port) + \
            bytes([length]) + bytes(3)
    write('wake', 'zlk_slot_length', rec(12, netinfo(0, 0x1234, 200)) + rec(12, netinfo(1, 0x5678, 100)) +
          rec(13, u32(0) + u32(800) + u32(4) + bytes([1, 2, 3, 4])) + bytes([7, 1]))


# Registry: [chip choice] then [keyword choice][type index][length][value].
def seeds_registry():
    dword = lambda kw, v: bytes([kw, 0, 4]) + u32(v)
    write('registry', 'defaults', bytes([4]))
    write('registry', 'dwords', bytes([4]) + b''.join(dword(k, 1) for k in range(0, 40, 3)))
    write('registry', 'large_values', bytes([6]) + b''.join(dword(k, 0xFFFFFFFF) for k in range(1, 40, 4)))
    write('registry', 'strings', bytes([1]) + bytes([0, 1, 6]) + b'1\x002\x00\x00\x00' +
          bytes([200, 1, 26]) + '02AABBCCDDEE'.encode('utf-16-le') + b'\x00\x00')
    write('registry', 'binary', bytes([5]) + bytes([200, 4, 6, 2, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE]) + bytes([3, 3, 0]))


if __name__ == '__main__':
    seeds_oid()
    seeds_ioctl()
    seeds_rx()
    seeds_wake()
    seeds_registry()
