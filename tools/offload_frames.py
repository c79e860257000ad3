#!/usr/bin/python3
"""Reference frames for the transmit-offload tests, built by scapy (Debian's python3-scapy).

    python3 tools/offload_frames.py [OUTPUT]     (default: tests/offload/scapy_frames.inc)

Writes a C++ table: frames with the checksums scapy computed, the checksum fields a test clears
before the driver fills them, large TCP sends with the segment size they are cut at, and large
sends under 60 bytes with the segments they must leave as, and the checksums of the routed frames
as a sender that took the fixed header's destination would have summed them. The
output is committed; a test re-runs this script and compares, so change both together.
"""
import struct
import sys
from socket import AF_INET6

from scapy.all import (IP, TCP, UDP, Dot1Q, Ether, IPv6, IPv6ExtHdrDestOpt, IPv6ExtHdrFragment,
                       IPv6ExtHdrHopByHop, IPv6ExtHdrRouting, IPOption_NOP, IPOption_RR, Raw)
from scapy.layers.inet6 import IPv6ExtHdrSegmentRouting, in6_chksum
from scapy.pton_ntop import inet_ntop, inet_pton

DST = "00:11:22:33:44:55"
SRC = "02:00:00:00:00:09"
V4 = dict(src="192.0.2.1", dst="198.51.100.7")
V6 = dict(src="2001:db8::1", dst="2001:db8:1::7")
TCP_OPTIONS = [("MSS", 1460), ("NOP", None), ("NOP", None), ("Timestamp", (123456, 654321))]

# Request flags as the driver's software checksum takes them: bit 0 TCP, bit 1 UDP, bit 2 IPv4
# header.
TCP_F, UDP_F, IP_F = 1, 2, 4


def payload(n, seed):
    return Raw(bytes((seed + 7 * i) & 0xFF for i in range(n)))


def eth():
    return Ether(dst=DST, src=SRC)


def udp_payload_for_zero_sum(ip_layer):
    """A UDP frame whose checksum computes to 0, which goes out as 0xFFFF: its first two
    payload bytes are set to the checksum the frame has with them 0, which makes the sum all
    ones."""
    def build(first):
        return eth() / ip_layer.copy() / UDP(sport=5000, dport=6000) / Raw(first + b"zero-sum")
    raw = bytes(build(b"\0\0"))
    f = build(raw[-12:-10])
    if bytes(f)[-12:-10] != b"\xff\xff":
        raise RuntimeError("no zero-sum payload")
    return f


def compressed_route(nh, segleft, cmpr_i, cmpr_e, addresses):
    """A source routing header with compressed addresses (routing type 3, RFC 6554), which scapy
    has no layer for, as bytes: every address but the last without its first cmpr_i bytes, the
    last without its first cmpr_e, pad bytes up to a multiple of 8."""
    body = b"".join(inet_pton(AF_INET6, a)[cmpr_i:] for a in addresses[:-1])
    body += inet_pton(AF_INET6, addresses[-1])[cmpr_e:]
    pad = -(8 + len(body)) % 8
    length = (8 + len(body) + pad) // 8 - 1
    return bytes([nh, length, 3, segleft, cmpr_i << 4 | cmpr_e, pad << 4, 0, 0]) + body + bytes(pad)


def summed_over(raw, field, proto, dst):
    """The IPv6 frame with the TCP or UDP checksum at `field` computed by scapy over the frame's
    source and the destination given."""
    f = bytearray(raw)
    l4 = field - (16 if proto == 6 else 6)
    f[field:field + 2] = b"\0\0"
    end = 54 + struct.unpack(">H", f[18:20])[0]
    if proto == 17:
        end = l4 + struct.unpack(">H", f[l4 + 4:l4 + 6])[0]
    c = in6_chksum(proto, IPv6(src=inet_ntop(AF_INET6, bytes(f[22:38])), dst=dst), bytes(f[l4:end]))
    if proto == 17 and c == 0:
        c = 0xFFFF
    f[field:field + 2] = struct.pack(">H", c)
    return bytes(f)


def checksum_frames():
    """(name, flags, frame, fields to clear, expected) with expected None for 'as scapy built'
    and 'unchanged' where the driver must leave the cleared frame alone."""
    out = []

    def add(name, flags, pkt, unchanged=False):
        raw = bytes(pkt)
        fields = []
        p = pkt
        base = 0
        while p is not None and not isinstance(p, Raw) and p.name != "NoPayload":
            if isinstance(p, IP):
                fields.append(base + 10)
            if isinstance(p, TCP):
                fields.append(base + 16)
            if isinstance(p, UDP):
                fields.append(base + 6)
            base += len(p) - len(p.payload)
            p = p.payload
        out.append((name, flags, raw, fields, unchanged))

    def add_compressed_route(name, flags, head, route, transport):
        """A frame with a routing header of type 3 (route: segments left, CmprI, CmprE, the
        addresses) between head (the frame in front of it, naming it) and transport, which
        scapy sums over the final destination: the last address's bytes behind the CmprE first
        ones, which are the fixed header's destination's."""
        segleft, cmpr_i, cmpr_e, addresses = route
        proto = 6 if flags == TCP_F else 17
        rh = compressed_route(proto, segleft, cmpr_i, cmpr_e, addresses)
        raw = bytearray(bytes(head) + rh + bytes(transport))
        raw[18:20] = struct.pack(">H", len(raw) - 54)
        field = len(bytes(head)) + len(rh) + (16 if proto == 6 else 6)
        final = inet_pton(AF_INET6, V6["dst"])[:cmpr_e] + inet_pton(AF_INET6, addresses[-1])[cmpr_e:]
        out.append((name, flags, summed_over(bytes(raw), field, proto, inet_ntop(AF_INET6, final)), [field], False))

    add("ipv4 tcp", TCP_F | IP_F, eth() / IP(**V4, id=1) / TCP(sport=1025, dport=80, seq=1000, ack=5, flags="PA") / payload(100, 1))
    add("ipv4 options tcp options", TCP_F | IP_F,
        eth() / IP(**V4, id=2, options=[IPOption_RR(routers=["10.0.0.1"]), IPOption_NOP()]) /
        TCP(sport=1026, dport=80, seq=7, flags="A", options=TCP_OPTIONS) / payload(333, 2))
    add("ipv4 udp", UDP_F | IP_F, eth() / IP(**V4, id=3) / UDP(sport=53, dport=1053) / payload(77, 3))
    add("ipv4 options udp", UDP_F | IP_F,
        eth() / IP(**V4, id=4, options=[IPOption_NOP(), IPOption_NOP(), IPOption_NOP(), IPOption_NOP()]) /
        UDP(sport=123, dport=123) / payload(48, 4))
    add("ipv4 udp short frame", UDP_F | IP_F, eth() / IP(**V4, id=5) / UDP(sport=7, dport=7) / payload(4, 5))
    add("ipv4 udp computed zero", UDP_F | IP_F, udp_payload_for_zero_sum(IP(**V4, id=6)))
    add("ipv4 header only", IP_F, eth() / IP(**V4, id=7, proto=253) / payload(40, 7))
    add("ipv6 tcp", TCP_F, eth() / IPv6(**V6) / TCP(sport=2000, dport=443, seq=99, flags="PA", options=TCP_OPTIONS) / payload(200, 8))
    add("ipv6 udp", UDP_F, eth() / IPv6(**V6) / UDP(sport=546, dport=547) / payload(61, 9))
    add("ipv6 hop-by-hop routing destination tcp", TCP_F,
        eth() / IPv6(**V6) / IPv6ExtHdrHopByHop() / IPv6ExtHdrRouting(addresses=["2001:db8::99"], segleft=0) /
        IPv6ExtHdrDestOpt() / TCP(sport=2001, dport=443, flags="A") / payload(150, 10))
    add("ipv6 destination udp", UDP_F,
        eth() / IPv6(**V6) / IPv6ExtHdrDestOpt() / UDP(sport=5353, dport=5353) / payload(90, 11))
    add("ipv6 udp computed zero", UDP_F, udp_payload_for_zero_sum(IPv6(**V6)))
    add("ipv6 fragment udp", UDP_F,
        eth() / IPv6(**V6) / IPv6ExtHdrFragment(m=1, id=77) / UDP(sport=9, dport=9) / payload(64, 12), True)
    add("ipv4 fragment udp", UDP_F,
        eth() / IP(**V4, id=8, flags="MF") / UDP(sport=9, dport=9, len=1000) / payload(64, 13), True)
    add("ipv4 fragment tcp", TCP_F,
        eth() / IP(**V4, id=10, flags="MF") / TCP(sport=5, dport=6, flags="A") / payload(40, 15), True)
    add("vlan ipv4 tcp", TCP_F, eth() / Dot1Q(vlan=100, prio=3) / IP(**V4, id=9) / TCP(sport=1, dport=2) / payload(30, 14), True)
    # A routing header with segments left: the pseudo-header takes the final destination, the
    # routing header's last address (RFC 8200, 8.1); type 2 is what Mobile IPv6 sends.
    add("ipv6 routing segments left udp", UDP_F,
        eth() / IPv6(**V6) / IPv6ExtHdrRouting(addresses=["2001:db8::99"], segleft=1) /
        UDP(sport=5000, dport=6000) / payload(40, 8))
    add("ipv6 hop-by-hop mobile routing tcp", TCP_F,
        eth() / IPv6(**V6) / IPv6ExtHdrHopByHop() / IPv6ExtHdrRouting(type=2, addresses=["2001:db8:2::5"], segleft=1) /
        TCP(sport=2002, dport=443, seq=8, ack=3, flags="PA", options=TCP_OPTIONS) / payload(120, 16))
    add("ipv6 routing two addresses segments left tcp", TCP_F,
        eth() / IPv6(**V6) / IPv6ExtHdrRouting(addresses=["2001:db8::98", "2001:db8::99"], segleft=2) /
        TCP(sport=2003, dport=443, seq=9, ack=4, flags="A") / payload(60, 17))
    # Segment routing (type 4): the final destination is Segment List[0], the first address.
    add("ipv6 segment routing udp", UDP_F,
        eth() / IPv6(**V6) / IPv6ExtHdrSegmentRouting(addresses=["2001:db8::9011", "2001:db8::9122"], segleft=1,
                                                     lastentry=1) /
        UDP(sport=5000, dport=6000) / payload(40, 8))
    add("ipv6 hop-by-hop segment routing destination tcp", TCP_F,
        eth() / IPv6(**V6) / IPv6ExtHdrHopByHop() /
        IPv6ExtHdrSegmentRouting(addresses=["2001:db8:3::1", "2001:db8:3::2", "2001:db8:3::3"], segleft=2,
                                 lastentry=2, tag=0x55) /
        IPv6ExtHdrDestOpt() / TCP(sport=2004, dport=443, seq=10, ack=5, flags="PA", options=TCP_OPTIONS) /
        payload(90, 18))
    # Compressed addresses (type 3): CmprE 13 leaves the last address 3 bytes, split inside a word.
    add_compressed_route("ipv6 compressed source route udp", UDP_F, eth() / IPv6(**V6, nh=43),
                         (2, 8, 13, ["2001:db8:1::5:6", "2001:db8:1::a:b0c"]),
                         UDP(sport=5001, dport=6001, chksum=0) / payload(44, 19))
    add_compressed_route("ipv6 destination compressed source route tcp", TCP_F,
                         eth() / IPv6(**V6) / IPv6ExtHdrDestOpt(nh=43),
                         (1, 4, 6, ["2001:db8:1::44", "2001:db8:1:0:77::21"]),
                         TCP(sport=2005, dport=443, seq=11, ack=6, flags="A", chksum=0) / payload(70, 20))
    # An atomic fragment (offset 0, M 0) is the whole datagram; alone and behind segment routing.
    add("ipv6 atomic fragment udp", UDP_F,
        eth() / IPv6(**V6) / IPv6ExtHdrFragment(m=0, offset=0, id=78) / UDP(sport=9, dport=9) / payload(64, 21))
    add("ipv6 segment routing atomic fragment udp", UDP_F,
        eth() / IPv6(**V6) / IPv6ExtHdrSegmentRouting(addresses=["2001:db8::9011"], segleft=1, lastentry=0) /
        IPv6ExtHdrFragment(m=0, offset=0, id=79) / UDP(sport=5002, dport=6002) / payload(33, 22))
    # A routing type no one reads (253, experimental) with segments left: no checksum is right.
    add("ipv6 unknown routing type segments left udp", UDP_F,
        eth() / IPv6(**V6) / IPv6ExtHdrRouting(type=253, addresses=["2001:db8::99"], segleft=1) /
        UDP(sport=5003, dport=6003) / payload(40, 23), True)
    # Two routing headers with segments left (a source route, then Mobile IPv6's): which one names
    # the final destination is not for the driver to guess, so no checksum is right.
    add("ipv6 two routing headers segments left udp", UDP_F,
        eth() / IPv6(**V6) / IPv6ExtHdrRouting(addresses=["2001:db8::99"], segleft=1) /
        IPv6ExtHdrRouting(type=2, addresses=["2001:db8:2::5"], segleft=1) /
        UDP(sport=5004, dport=6004) / payload(40, 24), True)
    return out


def segments_left(raw):
    """Whether an IPv6 frame has a routing header with segments left in front of its transport."""
    if raw[12:14] != b"\x86\xdd":
        return False
    nh, at = raw[20], 54
    while nh in (0, 43, 44, 60):
        if nh == 43 and raw[at + 3] != 0:
            return True
        nh, at = raw[at], at + (8 if nh == 44 else 8 + 8 * raw[at + 1])
    return False


def fixed_destination_sums(frames):
    """(name, index, checksum) of every frame with a routing header that has segments left: its
    transport checksum summed over the fixed header's destination instead of the final one."""
    out = []
    for i, (name, flags, raw, fields, _) in enumerate(frames):
        if segments_left(raw):
            fixed = summed_over(raw, fields[-1], 6 if flags == TCP_F else 17, V6["dst"])
            out.append((name, i, struct.unpack(">H", fixed[fields[-1]:fields[-1] + 2])[0]))
    return out


def large_sends():
    """(name, ipv6, tcp offset, mss, frame): one large TCP send as the protocol hands it over."""
    out = []

    def add(name, mss, pkt):
        raw = bytes(pkt)
        ipv6 = IPv6 in pkt
        tcp_offset = len(raw) - len(pkt[TCP])
        out.append((name, ipv6, tcp_offset, mss, raw))

    add("ipv4 tail of 5", 1460, eth() / IP(**V4, id=100) / TCP(sport=3000, dport=80, seq=1, ack=1, flags="PA") / payload(2925, 20))
    add("ipv4 ip and tcp options", 1000,
        eth() / IP(**V4, id=200, options=[IPOption_RR(routers=["10.0.0.1"]), IPOption_NOP()]) /
        TCP(sport=3001, dport=80, seq=0xFFFFF000, ack=9, flags="A", options=TCP_OPTIONS) / payload(4000, 21))
    add("ipv4 exact multiple fin ece cwr id wrap", 536,
        eth() / IP(**V4, id=0x7FFE) / TCP(sport=3002, dport=80, seq=5, ack=6, flags="FPAEC", options=[("NOP", None)] * 4) /
        payload(536 * 4, 22))
    add("ipv6 tcp options", 1440, eth() / IPv6(**V6) / TCP(sport=3003, dport=443, seq=77, ack=1, flags="PA", options=TCP_OPTIONS) / payload(3000, 23))
    add("ipv6 extension headers", 1200,
        eth() / IPv6(**V6) / IPv6ExtHdrHopByHop() / IPv6ExtHdrDestOpt() /
        TCP(sport=3004, dport=443, seq=1, ack=1, flags="A", options=TCP_OPTIONS) / payload(2500, 24))
    return out


def short_large_sends():
    """(name, tcp offset, mss, frame, segments): a large TCP send under 60 bytes as the protocol
    hands it over (a version-2 IPv4 header: total length and header checksum 0, the TCP checksum
    field holding the pseudo-header sum without the length), and the segments a correct sender
    puts on the wire for it, before any padding."""
    out = []
    ip = dict(V4, tos=0xA0, id=0x1000, flags="DF", ttl=64)
    tcp = dict(sport=1025, dport=80, ack=1, window=0xFFFF)

    def add(name, mss, data):
        frame = eth() / IP(**ip, len=0, chksum=0) / TCP(**tcp, seq=5, flags="PA", chksum=0xEC42) / Raw(data)
        segments = []
        for i in range(0, len(data), mss):
            last = i + mss >= len(data)
            seg = eth() / IP(**dict(ip, id=0x1000 + i // mss)) / TCP(**tcp, seq=5 + i, flags="PA" if last else "A") / \
                Raw(data[i:i + mss])
            segments.append(bytes(seg))
        out.append((name, 34, mss, bytes(frame), segments))

    add("two bytes at mss 1", 1, b"\x16\x1d")
    add("three bytes at mss 2", 2, b"\x16\x1d\x24")
    return out


def c_bytes(raw):
    text = ", ".join("0x%02x" % b for b in raw)
    lines = []
    while len(text) > 96:
        cut = text.rfind(", ", 0, 96) + 1
        lines.append(text[:cut].strip())
        text = text[cut:].strip()
    lines.append(text)
    return "\n         ".join(lines)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "tests/offload/scapy_frames.inc"
    out = ["// Generated by tools/offload_frames.py from frames scapy built; do not edit.", ""]
    out.append("const ScapyChecksumFrame kScapyChecksumFrames[] = {")
    for name, flags, raw, fields, unchanged in checksum_frames():
        out.append('    {"%s", %d, %s, {%s},' % (name, flags, "true" if unchanged else "false",
                                                 ", ".join(str(f) for f in fields)))
        out.append("        {%s}}," % c_bytes(raw))
    out.append("};")
    out.append("")
    out.append("const ScapyFixedDestinationSum kScapyFixedDestinationSums[] = {")
    for name, index, value in fixed_destination_sums(checksum_frames()):
        out.append('    {"%s", %d, 0x%04x},' % (name, index, value))
    out.append("};")
    out.append("")
    out.append("const ScapyLargeSend kScapyLargeSends[] = {")
    for name, ipv6, tcp_offset, mss, raw in large_sends():
        out.append('    {"%s", %s, %d, %d,' % (name, "true" if ipv6 else "false", tcp_offset, mss))
        out.append("        {%s}}," % c_bytes(raw))
    out.append("};")
    out.append("")
    out.append("const ScapySegmentedSend kScapyShortLargeSends[] = {")
    for name, tcp_offset, mss, raw, segments in short_large_sends():
        out.append('    {"%s", %d, %d,' % (name, tcp_offset, mss))
        out.append("        {%s}," % c_bytes(raw))
        out.append("        {%s}}," % ",\n         ".join("{%s}" % c_bytes(seg) for seg in segments))
    out.append("};")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
