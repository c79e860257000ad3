// qxe-sim --tap: real traffic of the system's network stack through the driver.
//
// Two namespaces of this run: in the protocol one, a TAP device stands for the adapter as the
// OS binds it (its frames become send lists, the driver's indications are written back); in the
// wire one, a TAP device is the link partner (what the model puts on the wire is written to it,
// what it sends goes to the model's receive side). The driver runs single-threaded on the
// platform, so one loop pumps everything: read both TAPs without blocking, advance the virtual
// clock (timers, interrupts, DPCs), write out what came through.

#include "tap.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <phy_link.h>
#include <qxe_host.h>
#include <qxe_sim.h>

#include "../../sim/personalities/chip_personalities.h"
#include "command_line.h"
#include "script.h"

extern char** environ;

namespace qxe::tools {
namespace {

constexpr const char* kProtocolIf = "qxep0";
constexpr const char* kWireIf = "qxew0";
constexpr const char* kProtocolIp = "10.213.0.1";
constexpr const char* kWireIp = "10.213.0.2";
constexpr const char* kProtocolIp6 = "fd00:213::1";
constexpr const char* kWireIp6 = "fd00:213::2";
constexpr const char* kWireMac = "02:aa:58:45:00:02";
// Frames short of the Ethernet minimum are padded by the partner's MAC, as any port would.
constexpr size_t kMinFrame = 60;
// The longest frame the partner takes (a priority tag's room included, no FCS), as the model's.
constexpr size_t kMaxFrame = 1518;
// Send lists the driver may hold before the protocol TAP is left unread (the stack queues).
constexpr size_t kMaxOutstanding = 256;

// The offload header a TAP device with IFF_VNET_HDR puts before each frame (little-endian host
// order, as the legacy header is on this machine).
struct virtio_net_hdr {
    uint8_t flags;
    uint8_t gso_type;
    uint16_t hdr_len;
    uint16_t gso_size;
    uint16_t csum_start;
    uint16_t csum_offset;
};
constexpr uint8_t VIRTIO_NET_HDR_F_NEEDS_CSUM = 1;
constexpr uint8_t VIRTIO_NET_HDR_F_DATA_VALID = 2;
constexpr uint8_t VIRTIO_NET_HDR_GSO_TCPV4 = 1;
constexpr uint8_t VIRTIO_NET_HDR_GSO_TCPV6 = 4;
constexpr uint8_t VIRTIO_NET_HDR_GSO_ECN = 0x80;

// The run's namespaces and command process group, in fixed storage so that a signal handler
// can remove them with async-signal-safe calls only.
char gNamespace[2][64];
volatile sig_atomic_t gCommandGroup = 0;
volatile sig_atomic_t gStop = 0;

void RemoveNamespacesNow()
{
    if (gCommandGroup > 0) kill(-gCommandGroup, SIGKILL);
    for (auto& name : gNamespace) {
        if (name[0] == '\0') continue;
        // Only a namespace the run made: one whose creation failed (no privilege) has no file,
        // and `ip netns del` would report it missing.
        char file[96] = "/run/netns/";
        std::strncat(file, name, sizeof file - std::strlen(file) - 1);
        if (access(file, F_OK) != 0) {
            name[0] = '\0';
            continue;
        }
        pid_t pid = fork();
        if (pid == 0) {
            char ip[] = "ip", netns[] = "netns", del[] = "del";
            char* argv[] = {ip, netns, del, name, nullptr};
            execvp("ip", argv);
            _exit(127);
        }
        if (pid > 0) waitpid(pid, nullptr, 0);
        name[0] = '\0';
    }
}

void OnStopSignal(int) { gStop = 1; }

void OnFatalSignal(int sig)
{
    RemoveNamespacesNow();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Runs a program (no shell) and waits; its exit status, or -1.
int Run(const std::vector<std::string>& args, bool quiet = false)
{
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs fn inside the named namespace, back in this process's own afterwards.
template <typename Fn>
bool InNamespace(const char* name, Fn fn)
{
    int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int ns = open((std::string("/run/netns/") + name).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = self >= 0 && ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (ok) {
        fn();
        if (setns(self, CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "qxe-sim: cannot return to the own network namespace\n");
            std::abort();
        }
    }
    if (ns >= 0) close(ns);
    if (self >= 0) close(self);
    return ok;
}

// A TAP device made inside the namespace (it lives there from the start). With the offload
// header, the stack hands large sends and partial checksums as the flags allow.
int OpenTap(const char* ns, const char* name, bool vnetHeader, unsigned offloads)
{
    int fd = -1;
    bool made = InNamespace(ns, [&] {
        fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        ifreq ifr{};
        ifr.ifr_flags = IFF_TAP | IFF_NO_PI | (vnetHeader ? IFF_VNET_HDR : 0);
        std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
        if (ioctl(fd, TUNSETIFF, &ifr) < 0 || (vnetHeader && ioctl(fd, TUNSETOFFLOAD, offloads) < 0)) {
            close(fd);
            fd = -1;
        }
    });
    return made ? fd : -1;
}

struct IfCounters {
    unsigned long long RxBytes = 0, RxPackets = 0, RxDrops = 0;
    unsigned long long TxBytes = 0, TxPackets = 0, TxDrops = 0;
};

// The interface's line of /proc/net/dev as seen inside the namespace.
IfCounters ReadCounters(const char* ns, const char* name)
{
    IfCounters c;
    InNamespace(ns, [&] {
        std::ifstream in("/proc/net/dev");
        std::string line;
        while (std::getline(in, line)) {
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string ifname = line.substr(0, colon);
            ifname.erase(0, ifname.find_first_not_of(' '));
            if (ifname != name) continue;
            std::istringstream fields(line.substr(colon + 1));
            unsigned long long v[16] = {};
            for (auto& x : v) fields >> x;
            c = {v[0], v[1], v[3], v[8], v[9], v[11]};
        }
    });
    return c;
}

uint64_t NowUs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The one's-complement sum the stack left partial: folded over [start, end) and stored at
// start + offset (the field holds the pseudo-header seed).
void FinishChecksum(std::vector<uint8_t>& f, size_t start, size_t offset)
{
    if (start + offset + 2 > f.size()) return;
    uint32_t sum = 0;
    for (size_t i = start; i < f.size(); i += 2)
        sum += uint32_t(f[i]) << 8 | (i + 1 < f.size() ? f[i + 1] : 0);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    uint16_t value = static_cast<uint16_t>(~sum);
    if (value == 0 && offset == 6) value = 0xFFFF;  // UDP sends a computed zero as all ones
    f[start + offset] = static_cast<uint8_t>(value >> 8);
    f[start + offset + 1] = static_cast<uint8_t>(value);
}

struct Offloads {
    bool Ip4Csum = false, Tcp4Csum = false, Udp4Csum = false, Tcp6Csum = false, Udp6Csum = false;
    ULONG LsoV1 = 0, LsoV2v4 = 0, LsoV2v6 = 0;   // MaxOffLoadSize, 0: not offered
    ULONG MinSegments = 2;
};

struct Tally {
    uint64_t ToDriver = 0, LargeSends = 0, ChecksumSends = 0, SoftwareChecksums = 0, Misfits = 0;
    uint64_t Indicated = 0, RxChecksumValid = 0, RxChecksumFailed = 0;
    uint64_t ToWire = 0, FromWire = 0, SendFailures = 0, WriteFailures = 0;
    uint64_t WireDropped = 0;  // runts and oversize frames the adapter sent: the partner drops them
};

// One frame the stack handed to the protocol TAP, as the OS hands it to the miniport: the
// offload header becomes the list's large-send or checksum information. A request the adapter
// does not offer is done here in software, as the stack would.
qxe::host::SendSpec ToSendSpec(const uint8_t* buf, size_t len, const Offloads& off, Tally& t)
{
    virtio_net_hdr h{};
    std::memcpy(&h, buf, sizeof(h));
    qxe::host::SendSpec spec;
    qxe::host::NetBufferSpec nb;
    nb.Data.assign(buf + sizeof(h), buf + len);
    std::vector<uint8_t>& f = nb.Data;
    const bool v6 = f.size() > 14 && f[12] == 0x86 && f[13] == 0xDD;
    const uint8_t gso = h.gso_type & ~VIRTIO_NET_HDR_GSO_ECN;
    if (gso == VIRTIO_NET_HDR_GSO_TCPV4 || gso == VIRTIO_NET_HDR_GSO_TCPV6) {
        NDIS_TCP_LARGE_SEND_OFFLOAD_NET_BUFFER_LIST_INFO i;
        i.Value = nullptr;
        const bool useV2 = v6 || off.LsoV2v4 != 0;
        const ULONG max = v6 ? off.LsoV2v6 : (useV2 ? off.LsoV2v4 : off.LsoV1);
        const size_t payload = f.size() > h.hdr_len ? f.size() - h.hdr_len : 0;
        if (max == 0 || payload > max || h.gso_size == 0 || (payload + h.gso_size - 1) / h.gso_size < off.MinSegments)
            ++t.Misfits;
        if (useV2) {
            i.LsoV2Transmit.Type = NDIS_TCP_LARGE_SEND_OFFLOAD_V2_TYPE;
            i.LsoV2Transmit.IPVersion = v6 ? NDIS_TCP_LARGE_SEND_OFFLOAD_IPv6 : NDIS_TCP_LARGE_SEND_OFFLOAD_IPv4;
            i.LsoV2Transmit.MSS = h.gso_size;
            i.LsoV2Transmit.TcpHeaderOffset = h.csum_start;
        } else {
            i.LsoV1Transmit.Type = NDIS_TCP_LARGE_SEND_OFFLOAD_V1_TYPE;
            i.LsoV1Transmit.MSS = h.gso_size;
            i.LsoV1Transmit.TcpHeaderOffset = h.csum_start;
        }
        spec.Info.push_back({TcpLargeSendNetBufferListInfo, reinterpret_cast<ULONG_PTR>(i.Value)});
        ++t.LargeSends;
    } else if (h.flags & VIRTIO_NET_HDR_F_NEEDS_CSUM) {
        const bool tcp = h.csum_offset == 16, udp = h.csum_offset == 6;
        const bool offered = v6 ? ((tcp && off.Tcp6Csum) || (udp && off.Udp6Csum))
                                : ((tcp && off.Tcp4Csum) || (udp && off.Udp4Csum));
        if (offered) {
            NDIS_TCP_IP_CHECKSUM_NET_BUFFER_LIST_INFO i;
            i.Value = nullptr;
            i.Transmit.IsIPv4 = !v6;
            i.Transmit.IsIPv6 = v6;
            i.Transmit.TcpChecksum = tcp;
            i.Transmit.UdpChecksum = udp;
            i.Transmit.IpHeaderChecksum = !v6 && off.Ip4Csum;
            i.Transmit.TcpHeaderOffset = h.csum_start;
            spec.Info.push_back({TcpIpChecksumNetBufferListInfo, reinterpret_cast<ULONG_PTR>(i.Value)});
            ++t.ChecksumSends;
        } else {
            FinishChecksum(f, h.csum_start, h.csum_offset);
            ++t.SoftwareChecksums;
        }
    }
    spec.NetBuffers.push_back(std::move(nb));
    return spec;
}

// A frame the driver indicated, with the offload header the stack reads: a checksum the
// adapter found good spares the stack its own check; anything else the stack checks itself.
void WriteIndicated(int fd, const qxe::host::ReceivedFrame& r, Tally& t)
{
    NDIS_TCP_IP_CHECKSUM_NET_BUFFER_LIST_INFO c;
    c.Value = reinterpret_cast<PVOID>(r.Info[TcpIpChecksumNetBufferListInfo]);
    virtio_net_hdr h{};
    const bool failed = c.Receive.TcpChecksumFailed || c.Receive.UdpChecksumFailed || c.Receive.IpChecksumFailed;
    if (failed) ++t.RxChecksumFailed;
    if (!failed && (c.Receive.TcpChecksumSucceeded || c.Receive.UdpChecksumSucceeded)) {
        h.flags = VIRTIO_NET_HDR_F_DATA_VALID;
        ++t.RxChecksumValid;
    }
    std::vector<uint8_t> out(sizeof(h) + r.Data.size());
    std::memcpy(out.data(), &h, sizeof(h));
    std::memcpy(out.data() + sizeof(h), r.Data.data(), r.Data.size());
    if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) ++t.WriteFailures;
    ++t.Indicated;
}

qxe::sim::Device& AddChip(qxe::host::Host& host, int chip)
{
    qxe::sim::Device& device = host.AddDevice(qxe::sim::PersonalityFor(chip));
    qxe::sim::SeedPersonalitySpaces(device, chip);
    if (auto* models = host.SpaceModelsOf(host.DeviceCount() - 1)) qxe::sim::InstallPhyLink(device, models->Phy);
    return device;
}

unsigned long long QueryU64(qxe::host::Host& host, NDIS_OID oid)
{
    auto r = host.Query(0, oid, sizeof(ULONG64));
    ULONG64 v = 0;
    if (r.Status == NDIS_STATUS_SUCCESS) std::memcpy(&v, r.Data.data(), std::min<size_t>(r.BytesWritten, sizeof(v)));
    return v;
}

// "dir/qxe640x64.so" -> "qxe640x64"
std::string Stem(const std::string& path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    return name.substr(0, name.rfind(".so"));
}

// Removes what the run made, also on an early return.
struct Cleanup {
    ~Cleanup() { RemoveNamespacesNow(); }
};

}  // namespace

int RunTap(const TapOptions& opt)
{
    auto& host = qxe::host::Get();
    host.Reset();
    unsigned verifierFailures = 0;
    host.SetFailureHook([&](const qxe::host::VerifierFailure& f) {
        ++verifierFailures;
        std::printf("verifier: %s\n", f.ToString().c_str());
    });

    // The board's factory address is the one the stack's interface takes.
    qxe::sim::Device& device = AddChip(host, opt.Chip);
    host.AdapterKey(0).SetString("NetCfgInstanceId", "{5153494D-0000-4000-8000-000000000001}");
    for (const char* keyword : {"*IPChecksumOffloadIPv4", "*TCPChecksumOffloadIPv4", "*UDPChecksumOffloadIPv4",
                                "*TCPChecksumOffloadIPv6", "*UDPChecksumOffloadIPv6"})
        host.AdapterKey(0).SetDword(keyword, 3);
    for (const char* keyword : {"*LsoV1IPv4", "*LsoV2IPv4", "*LsoV2IPv6"}) host.AdapterKey(0).SetDword(keyword, 1);

    std::string error;
    if (!host.LoadDeliverable(opt.DeliverablePath, &error)) {
        // The name given to --deliverable: the file's, without the ".so" the tool added.
        error = LoadFailure(opt.DeliverablePath, Stem(opt.DeliverablePath), error, "qxe-sim",
                            " (or bash tools/qxe.sh sim --arch x86)", " (or bash tools/qxe.sh sim)");
        std::fprintf(stderr, "qxe-sim: cannot load %s: %s\n", opt.DeliverablePath.c_str(), error.c_str());
        return 2;
    }
    if (host.CallDriverEntry() != 0 || host.InitializeAdapter(0) != NDIS_STATUS_SUCCESS ||
        host.RestartAdapter(0) != NDIS_STATUS_SUCCESS) {
        std::fprintf(stderr, "qxe-sim: the adapter did not start\n");
        return 2;
    }
    device.Partner().Plug();
    if (!WaitForLinkIndication(host, 0, 0, MediaConnectStateConnected)) {
        std::fprintf(stderr, "qxe-sim: no link\n");
        return 2;
    }
    // The stack's binding: its packet filter, and the adapter's address for its interface.
    ULONG filter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_BROADCAST;
    std::vector<uint8_t> value(sizeof(filter));
    std::memcpy(value.data(), &filter, sizeof(filter));
    host.Set(0, OID_GEN_CURRENT_PACKET_FILTER, value);
    auto mac = host.Query(0, OID_802_3_CURRENT_ADDRESS, 6);
    if (mac.Status != NDIS_STATUS_SUCCESS || mac.BytesWritten != 6) {
        std::fprintf(stderr, "qxe-sim: no current address\n");
        return 2;
    }
    char macText[18];
    std::snprintf(macText, sizeof macText, "%02x:%02x:%02x:%02x:%02x:%02x", mac.Data[0], mac.Data[1], mac.Data[2],
                  mac.Data[3], mac.Data[4], mac.Data[5]);

    // The offloads the stack may use are those the adapter's configuration advertises.
    Offloads off;
    if (auto attributes = host.OffloadAttributesOf(0); attributes && attributes->DefaultConfiguration) {
        const NDIS_OFFLOAD& c = *attributes->DefaultConfiguration;
        off.Ip4Csum = c.Checksum.IPv4Transmit.IpChecksum;
        off.Tcp4Csum = c.Checksum.IPv4Transmit.TcpChecksum;
        off.Udp4Csum = c.Checksum.IPv4Transmit.UdpChecksum;
        off.Tcp6Csum = c.Checksum.IPv6Transmit.TcpChecksum;
        off.Udp6Csum = c.Checksum.IPv6Transmit.UdpChecksum;
        off.LsoV1 = c.LsoV1.IPv4.MaxOffLoadSize;
        off.LsoV2v4 = c.LsoV2.IPv4.MaxOffLoadSize;
        off.LsoV2v6 = c.LsoV2.IPv6.MaxOffLoadSize;
        off.MinSegments = std::max<ULONG>({2, c.LsoV1.IPv4.MinSegmentCount, c.LsoV2.IPv4.MinSegmentCount});
    }
    const bool anyCsum = off.Tcp4Csum || off.Udp4Csum || off.Tcp6Csum || off.Udp6Csum;
    const ULONG lso4 = off.LsoV2v4 ? off.LsoV2v4 : off.LsoV1;
    unsigned tunOffloads = 0;
    if (anyCsum || lso4 || off.LsoV2v6) tunOffloads |= TUN_F_CSUM;
    if (lso4) tunOffloads |= TUN_F_TSO4;
    if (off.LsoV2v6) tunOffloads |= TUN_F_TSO6;
    ULONG gsoMax = 65536;
    for (ULONG m : {lso4, off.LsoV2v6})
        if (m != 0) gsoMax = std::min(gsoMax, m);

    // The namespaces, removed again on every way out.
    Cleanup cleanup;
    std::snprintf(gNamespace[0], sizeof gNamespace[0], "qxe-tap-%d-protocol", static_cast<int>(getpid()));
    std::snprintf(gNamespace[1], sizeof gNamespace[1], "qxe-tap-%d-wire", static_cast<int>(getpid()));
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, OnStopSignal);
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) signal(s, OnFatalSignal);
    signal(SIGPIPE, SIG_IGN);
    const char* protoNs = gNamespace[0];
    const char* wireNs = gNamespace[1];
    for (const char* ns : {protoNs, wireNs}) {
        if (Run({"ip", "netns", "add", ns}) != 0) {
            std::fprintf(stderr, "qxe-sim: cannot create network namespace %s\n", ns);
            return 2;
        }
        // IPv6 with fixed addresses and neighbours only: no link-local address, router
        // solicitation or duplicate-address probe of the stack's own.
        for (const char* key : {"net.ipv6.conf.default.addr_gen_mode=1", "net.ipv6.conf.default.accept_ra=0",
                                "net.ipv6.conf.default.router_solicitations=0", "net.ipv6.conf.default.dad_transmits=0"})
            Run({"ip", "netns", "exec", ns, "sysctl", "-qw", key});
    }
    int protoFd = OpenTap(protoNs, kProtocolIf, true, tunOffloads);
    int wireFd = OpenTap(wireNs, kWireIf, false, 0);
    if (protoFd < 0 || wireFd < 0) {
        std::fprintf(stderr, "qxe-sim: cannot make the TAP devices (/dev/net/tun)\n");
        return 2;
    }
    const std::string gso = std::to_string(gsoMax);
    bool configured = Run({"ip", "-n", protoNs, "link", "set", "dev", kProtocolIf, "address", macText}) == 0 &&
                      Run({"ip", "-n", protoNs, "link", "set", "dev", kProtocolIf, "gso_max_size", gso}) == 0 &&
                      Run({"ip", "-n", wireNs, "link", "set", "dev", kWireIf, "address", kWireMac}) == 0;
    const std::tuple<const char*, const char*, const char*, const char*, const char*, const char*> sides[] = {
        {protoNs, kProtocolIf, kProtocolIp, kProtocolIp6, kWireIp6, kWireMac},
        {wireNs, kWireIf, kWireIp, kWireIp6, kProtocolIp6, macText}};
    for (const auto& [ns, ifname, ip, ip6, peer6, peerMac] : sides) {
        configured = configured && Run({"ip", "-n", ns, "addr", "add", std::string(ip) + "/24", "dev", ifname}) == 0 &&
                     Run({"ip", "-n", ns, "addr", "add", std::string(ip6) + "/64", "dev", ifname, "nodad"}) == 0 &&
                     Run({"ip", "-n", ns, "neigh", "replace", peer6, "lladdr", peerMac, "dev", ifname, "nud",
                          "permanent"}) == 0 &&
                     Run({"ip", "-n", ns, "link", "set", "dev", ifname, "up"}) == 0 &&
                     Run({"ip", "-n", ns, "link", "set", "dev", "lo", "up"}) == 0;
    }
    if (!configured) {
        std::fprintf(stderr, "qxe-sim: cannot configure the TAP devices (address %s)\n", macText);
        return 2;
    }
    std::printf("tap: adapter %s as %s %s in %s, partner %s %s in %s; offloads csum=%d tso4=%d tso6=%d gso_max_size=%s\n",
                macText, kProtocolIf, kProtocolIp, protoNs, kWireIf, kWireIp, wireNs, (tunOffloads & TUN_F_CSUM) != 0,
                (tunOffloads & TUN_F_TSO4) != 0, (tunOffloads & TUN_F_TSO6) != 0, gso.c_str());
    std::fflush(stdout);

    // The command, in a process group of its own so that everything it starts can be stopped.
    setenv("QXE_TAP_PROTOCOL_NS", protoNs, 1);
    setenv("QXE_TAP_WIRE_NS", wireNs, 1);
    setenv("QXE_TAP_PROTOCOL_IP", kProtocolIp, 1);
    setenv("QXE_TAP_WIRE_IP", kWireIp, 1);
    setenv("QXE_TAP_PROTOCOL_IP6", kProtocolIp6, 1);
    setenv("QXE_TAP_WIRE_IP6", kWireIp6, 1);
    const std::string command =
        !opt.Command.empty() ? opt.Command
                             : "ip netns exec \"$QXE_TAP_PROTOCOL_NS\" ping -c 3 -W 2 \"$QXE_TAP_WIRE_IP\" && "
                               "ip netns exec \"$QXE_TAP_WIRE_NS\" ping -c 3 -W 2 \"$QXE_TAP_PROTOCOL_IP\"";
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    char sh[] = "sh", dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(command.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", nullptr, &attr, argv, environ) != 0) {
        std::fprintf(stderr, "qxe-sim: cannot run the command\n");
        return 2;
    }
    posix_spawnattr_destroy(&attr);
    gCommandGroup = child;

    // The pump.
    Tally t;
    device.Partner().SetKeepFrames(true);
    size_t seen = host.Received().size();
    size_t completionsSeen = host.SendCompletions().size();
    std::vector<uint8_t> buf(sizeof(virtio_net_hdr) + 65536 + 64);
    int commandStatus = -1;
    uint64_t last = NowUs();
    uint64_t drainUntil = 0;
    for (;;) {
        bool busy = false;
        if (host.SendsOutstanding(0) < kMaxOutstanding) {
            std::vector<qxe::host::SendSpec> chain;
            for (int i = 0; i < 32; ++i) {
                ssize_t n = read(protoFd, buf.data(), buf.size());
                if (n <= static_cast<ssize_t>(sizeof(virtio_net_hdr))) break;
                chain.push_back(ToSendSpec(buf.data(), static_cast<size_t>(n), off, t));
            }
            if (!chain.empty()) {
                t.ToDriver += chain.size();
                host.Send(0, host.BuildSendChain(chain), DISPATCH_LEVEL);
                busy = true;
            }
        }
        for (int i = 0; i < 32; ++i) {
            ssize_t n = read(wireFd, buf.data(), buf.size());
            if (n <= 0) break;
            std::vector<uint8_t> frame(buf.begin(), buf.begin() + n);
            if (frame.size() < kMinFrame) frame.resize(kMinFrame, 0);
            device.Partner().Send(qxe::sim::WireFrame{std::move(frame), false});
            ++t.FromWire;
            busy = true;
        }
        const uint64_t now = NowUs();
        host.AdvanceTime(std::clamp<uint64_t>(now - last, 20, 5000));
        last = now;
        for (const auto& f : device.Partner().Frames()) {
            if (f.Data.size() < kMinFrame || f.Data.size() > kMaxFrame) {
                ++t.WireDropped;
                continue;
            }
            if (write(wireFd, f.Data.data(), f.Data.size()) != static_cast<ssize_t>(f.Data.size())) ++t.WriteFailures;
            ++t.ToWire;
            busy = true;
        }
        device.Partner().ClearFrames();
        const auto& received = host.Received();
        for (; seen < received.size(); ++seen) {
            if (received[seen].Adapter == 0) WriteIndicated(protoFd, received[seen], t);
            busy = true;
        }
        const auto& completions = host.SendCompletions();
        for (; completionsSeen < completions.size(); ++completionsSeen)
            if (completions[completionsSeen].Status != NDIS_STATUS_SUCCESS) ++t.SendFailures;

        if (commandStatus < 0) {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                commandStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                drainUntil = NowUs() + 300000;
            }
        } else if (NowUs() >= drainUntil && host.SendsOutstanding(0) == 0) {
            break;
        }
        if (gStop) {
            std::printf("tap: stopped by a signal\n");
            if (commandStatus < 0) commandStatus = 128 + SIGTERM;
            break;
        }
        if (!busy && host.SendsOutstanding(0) == 0) {
            pollfd fds[2] = {{protoFd, POLLIN, 0}, {wireFd, POLLIN, 0}};
            poll(fds, 2, 1);
        }
    }
    if (gCommandGroup > 0) {
        kill(-gCommandGroup, SIGKILL);  // whatever the command left running
        if (commandStatus < 0 || gStop) waitpid(child, nullptr, 0);
        gCommandGroup = 0;
    }

    // The driver's counters beside the stack's: what the protocol TAP took in is what the
    // driver indicated, what the wire TAP took in is what the adapter put on the wire.
    const unsigned long long statTx = QueryU64(host, OID_GEN_XMIT_OK);
    const unsigned long long statRx = QueryU64(host, OID_GEN_RCV_OK);
    NDIS_STATISTICS_INFO info{};
    if (auto r = host.Query(0, OID_GEN_STATISTICS, sizeof(info)); r.Status == NDIS_STATUS_SUCCESS)
        std::memcpy(&info, r.Data.data(), std::min<size_t>(r.Data.size(), sizeof(info)));
    const IfCounters p = ReadCounters(protoNs, kProtocolIf);
    const IfCounters w = ReadCounters(wireNs, kWireIf);
    std::printf("tap: protocol %s rx %llu frames %llu bytes, tx %llu frames %llu bytes; wire %s rx %llu frames %llu "
                "bytes, tx %llu frames %llu bytes\n",
                kProtocolIf, p.RxPackets, p.RxBytes, p.TxPackets, p.TxBytes, kWireIf, w.RxPackets, w.RxBytes,
                w.TxPackets, w.TxBytes);
    std::printf("tap: driver OID_GEN_XMIT_OK %llu OID_GEN_RCV_OK %llu, out octets %llu, in octets %llu\n", statTx,
                statRx, static_cast<unsigned long long>(info.ifHCOutOctets),
                static_cast<unsigned long long>(info.ifHCInOctets));
    // Sent frames are the chip's count on some chips (large sends count every segment on the
    // wire) and the driver's own on others (one per list the stack sent); either must match.
    const char* txCounted = statTx == w.RxPackets ? "wire" : statTx == p.TxPackets ? "stack" : "neither";
    const bool agree = statRx == p.RxPackets && std::strcmp(txCounted, "neither") != 0 &&
                       info.ifHCInOctets == p.RxBytes &&
                       info.ifHCOutOctets == p.TxBytes && t.Indicated == p.RxPackets && t.ToWire == w.RxPackets &&
                       t.FromWire == w.TxPackets && t.ToDriver == p.TxPackets;

    host.ReturnReceived(0);
    host.HaltAdapter(0);
    host.Unload();
    close(protoFd);
    close(wireFd);
    const std::string leaks = host.LeakReport();
    unsigned leakCount = 0;
    for (char ch : leaks) leakCount += ch == '\n';
    if (!leaks.empty() && leaks.back() != '\n') ++leakCount;
    if (leakCount) std::printf("leaks:\n%s\n", leaks.c_str());

    std::printf("summary tap deliverable=%s leaks=%u verifier=%u chip=%d command=%d to_driver=%llu lso=%llu csum=%llu "
                "sw_csum=%llu misfits=%llu send_failures=%llu to_wire=%llu from_wire=%llu indicated=%llu "
                "rx_csum_valid=%llu rx_csum_failed=%llu write_failures=%llu stat_tx_ok=%llu stat_rx_ok=%llu tx_counted=%s stats=%s "
                "wire_dropped=%llu\n",
                Stem(opt.DeliverablePath).c_str(), leakCount,
                verifierFailures, opt.Chip, commandStatus, (unsigned long long)t.ToDriver,
                (unsigned long long)t.LargeSends, (unsigned long long)t.ChecksumSends,
                (unsigned long long)t.SoftwareChecksums, (unsigned long long)t.Misfits,
                (unsigned long long)t.SendFailures, (unsigned long long)t.ToWire, (unsigned long long)t.FromWire,
                (unsigned long long)t.Indicated, (unsigned long long)t.RxChecksumValid,
                (unsigned long long)t.RxChecksumFailed, (unsigned long long)t.WriteFailures, statTx, statRx, txCounted,
                agree ? "agree" : "differ", (unsigned long long)t.WireDropped);
    std::fflush(stdout);
    const bool ok = commandStatus == 0 && leakCount == 0 && verifierFailures == 0 && agree && t.Misfits == 0 &&
                    t.SendFailures == 0 && t.WriteFailures == 0 && t.WireDropped == 0;
    return ok ? 0 : 1;
}

}  // namespace qxe::tools
