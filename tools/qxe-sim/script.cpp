// The life scenarios of qxe-sim: script lines, the random soak and the default run's life
// events, all driving one adapter through the host the way NDIS, a protocol and a user would.

#include "script.h"

#include "frames.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "oid_name_table.h"

namespace qxe::tools {
namespace {

using qxe::host::Host;

std::string Hex(const uint8_t* data, size_t length)
{
    std::string text;
    char byte[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", data[i]);
        text += byte;
    }
    return text;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes)
{
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        bytes->push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

std::string StatusName(NDIS_STATUS status)
{
    static const std::map<uint32_t, const char*> names = {
        {NDIS_STATUS_SUCCESS, "success"},
        {NDIS_STATUS_PENDING, "pending"},
        {static_cast<uint32_t>(NDIS_STATUS_FAILURE), "failure"},
        {static_cast<uint32_t>(NDIS_STATUS_RESOURCES), "resources"},
        {static_cast<uint32_t>(NDIS_STATUS_NOT_SUPPORTED), "not-supported"},
        {static_cast<uint32_t>(NDIS_STATUS_INVALID_PARAMETER), "invalid-parameter"},
        {static_cast<uint32_t>(NDIS_STATUS_REQUEST_ABORTED), "request-aborted"},
        {static_cast<uint32_t>(NDIS_STATUS_RESET_IN_PROGRESS), "reset-in-progress"},
        {static_cast<uint32_t>(NDIS_STATUS_ADAPTER_NOT_READY), "not-ready"},
        {static_cast<uint32_t>(NDIS_STATUS_INVALID_LENGTH), "invalid-length"},
        {static_cast<uint32_t>(NDIS_STATUS_INVALID_DATA), "invalid-data"},
        {static_cast<uint32_t>(NDIS_STATUS_BUFFER_TOO_SHORT), "buffer-too-short"},
        {static_cast<uint32_t>(NDIS_STATUS_NOT_ACCEPTED), "not-accepted"},
        {static_cast<uint32_t>(NDIS_STATUS_HARD_ERRORS), "hard-errors"},
        {static_cast<uint32_t>(NDIS_STATUS_SOFT_ERRORS), "soft-errors"},
    };
    auto it = names.find(static_cast<uint32_t>(status));
    if (it != names.end()) return it->second;
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(status));
    return text;
}

// An OID by its name (the driver's name table) or its number.
bool ParseOid(const std::string& text, NDIS_OID* oid)
{
    for (const MP_OID_NAME& entry : MpOidNameTable) {
        const size_t length = std::strlen(entry.Name);
        if (length > 0 && text == std::string(entry.Name, length - 1)) {
            *oid = entry.Oid;
            return true;
        }
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value > 0xFFFFFFFFul) return false;
    *oid = static_cast<NDIS_OID>(value);
    return true;
}

// One adapter's life as the host drives it, with the bookkeeping of every list it sent.
class Life {
public:
    // The host numbers sent lists from 1 across adapters; those sent before are not ours.
    Life(Host& host, int adapter)
        : host_(host), adapter_(adapter), device_(host.Device(adapter)),
          base_(host.SendCompletions().size() + host.SendsOutstanding(adapter))
    {
    }

    bool Running() const { return host_.StateOf(adapter_) == qxe::host::AdapterState::Running; }
    bool Started() const
    {
        const auto state = host_.StateOf(adapter_);
        return state != qxe::host::AdapterState::Created && state != qxe::host::AdapterState::Halted;
    }

    std::string Start()
    {
        NDIS_STATUS status = host_.InitializeAdapter(adapter_);
        if (status != NDIS_STATUS_SUCCESS) return StatusName(status);
        status = host_.RestartAdapter(adapter_);
        if (status != NDIS_STATUS_SUCCESS) return StatusName(status);
        // What a bound protocol asks for first: directed, multicast and broadcast frames.
        return StatusName(host_.Set(adapter_, OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0}).Status);
    }

    // The lists completed with success: their count (the controller had time to send them).
    // Without Wait the lists are handed over and left in flight: their count.
    std::string Send(unsigned count, bool highPriority, bool wait = true)
    {
        if (!Running()) return "not-running";
        static const uint8_t peer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
        const uint64_t first = base_ + sent_ + 1;
        for (unsigned done = 0; done < count;) {
            std::vector<qxe::host::SendSpec> chain;
            for (unsigned i = 0; i < 16 && done < count; ++i, ++done) {
                chain.push_back(FrameSpec(Frame(peer, 60 + (sent_ * 37) % 1455, static_cast<uint32_t>(sent_)), highPriority));
                ++sent_;
            }
            host_.Send(adapter_, host_.BuildSendChain(chain), DISPATCH_LEVEL);
            if (wait) host_.AdvanceTime(1000);
        }
        if (!wait) return std::to_string(count);
        for (int wait = 0; wait < 100 && host_.SendsOutstanding(adapter_) != 0; ++wait) host_.AdvanceTime(1000);
        unsigned ok = 0;
        for (const auto& c : host_.SendCompletions()) {
            if (c.Adapter == adapter_ && c.Id >= first && c.Status == NDIS_STATUS_SUCCESS) ++ok;
        }
        return std::to_string(ok);
    }

    // Broadcast frames from the partner: how many were indicated intact.
    std::string Receive(unsigned count)
    {
        const size_t before = host_.Received().size();
        std::vector<std::vector<uint8_t>> frames;
        static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        for (unsigned i = 0; i < count; ++i) {
            frames.push_back(Frame(broadcast, 64 + (i * 29) % 1450, 0x1000 + i));
            device_.Partner().Send(qxe::sim::WireFrame{frames.back(), false});
            if (i % 16 == 15) host_.AdvanceTime(200);
        }
        host_.AdvanceTime(5000);
        unsigned intact = 0;
        const auto& received = host_.Received();
        size_t next = 0;
        for (size_t i = before; i < received.size(); ++i) {
            if (received[i].Adapter != adapter_) continue;
            if (next < frames.size() && received[i].Data == frames[next]) {
                ++intact;
                ++next;
            }
        }
        return std::to_string(intact);
    }

    std::string Pause(KIRQL irql = PASSIVE_LEVEL)
    {
        if (!Running()) return "not-running";
        return StatusName(host_.PauseAdapter(adapter_, irql));
    }

    std::string Restart(KIRQL irql = PASSIVE_LEVEL)
    {
        if (host_.StateOf(adapter_) != qxe::host::AdapterState::Paused) return "not-paused";
        return StatusName(host_.RestartAdapter(adapter_, irql));
    }

    // An answer at once ("success"), or a pended reset with its completion ("pending success").
    std::string Reset(KIRQL irql)
    {
        if (!Started()) return "not-started";
        const auto r = host_.ResetAdapter(adapter_, irql);
        return r.Pended ? "pending " + StatusName(r.Status) : StatusName(r.Status);
    }

    std::string LinkDown()
    {
        const size_t mark = host_.StatusIndications().size();
        device_.Partner().Unplug();
        return WaitLink(mark, MediaConnectStateDisconnected) ? "disconnected" : "no-indication";
    }

    std::string LinkUp()
    {
        const size_t mark = host_.StatusIndications().size();
        if (!device_.Partner().Plugged()) device_.Partner().Plug();
        return WaitLink(mark, MediaConnectStateConnected) ? "connected" : "no-indication";
    }

    // The cable out for a while: the driver indicates the link down, then up again.
    std::string LinkFlap(unsigned milliseconds)
    {
        const size_t mark = host_.StatusIndications().size();
        device_.Partner().UnplugFor(uint64_t(milliseconds) * 1000);
        if (!WaitLink(mark, MediaConnectStateDisconnected)) return "no-indication";
        return WaitLink(host_.StatusIndications().size(), MediaConnectStateConnected) ? "connected" : "not-back";
    }

    // The link as a protocol sees it: OID_GEN_MEDIA_CONNECT_STATUS 0 (connected) within 10 s.
    bool Connected()
    {
        for (int step = 0; step < 100; ++step) {
            if (Query(OID_GEN_MEDIA_CONNECT_STATUS, 4) == "success 00000000") return true;
            host_.AdvanceTime(100000);
        }
        return false;
    }

    std::string Query(NDIS_OID oid, unsigned length)
    {
        if (!Started()) return "not-started";
        const auto r = host_.Query(adapter_, oid, length);
        if (r.Status != NDIS_STATUS_SUCCESS) return StatusName(r.Status);
        return "success " + Hex(r.Data.data(), std::min<size_t>(r.BytesWritten, r.Data.size()));
    }

    std::string Set(NDIS_OID oid, std::vector<uint8_t> data)
    {
        if (!Started()) return "not-started";
        return StatusName(host_.Set(adapter_, oid, std::move(data)).Status);
    }

    // Sends the adapter still holds after the removal.
    std::string SurpriseRemoval()
    {
        if (!Started()) return "not-started";
        host_.SurpriseRemove(adapter_);
        return "outstanding=" + std::to_string(host_.SendsOutstanding(adapter_));
    }

    std::string Halt()
    {
        if (!Started()) return "not-started";
        host_.ReturnReceived(adapter_);
        // After a removal NDIS has halted it by itself.
        if (host_.StateOf(adapter_) != qxe::host::AdapterState::Halted) host_.HaltAdapter(adapter_);
        return "halted";
    }

    std::string Shutdown(bool crash)
    {
        if (!Started()) return "not-started";
        host_.Shutdown(adapter_, crash ? NdisShutdownBugCheck : NdisShutdownPowerOff, crash ? HIGH_LEVEL : PASSIVE_LEVEL);
        return "done";
    }

    std::string HangCheck()
    {
        if (!Started()) return "not-started";
        if (host_.Characteristics().Copy.CheckForHangHandlerEx == nullptr) return "no-handler";
        return host_.CheckForHang(adapter_) ? "true" : "false";
    }

    Host& H() { return host_; }
    qxe::sim::Device& Dev() { return device_; }

    // Every list sent: completed once, never twice; every list indicated: returned.
    void Account(ScenarioResult* r) const
    {
        std::map<uint64_t, unsigned> completions;
        for (const auto& c : host_.SendCompletions()) {
            if (c.Adapter == adapter_ && c.Id > base_) ++completions[c.Id];
        }
        r->Sent = sent_;
        r->Completed = completions.size();
        for (const auto& [id, n] : completions) r->Twice += n - 1;
        r->Lost = sent_ > completions.size() ? sent_ - completions.size() : 0;
        for (const auto& f : host_.Received()) {
            if (f.Adapter != adapter_ || f.Resources) continue;
            ++r->Indicated;
            if (!f.Returned) ++r->NotReturned;
        }
    }

private:
    static std::vector<uint8_t> Frame(const uint8_t* destination, size_t length, uint32_t n)
    {
        return qxe::tools::ExperimentalFrame(destination, length, n);
    }

    bool WaitLink(size_t mark, NDIS_MEDIA_CONNECT_STATE want)
    {
        return WaitForLinkIndication(host_, adapter_, mark, want);
    }

    Host& host_;
    int adapter_;
    qxe::sim::Device& device_;
    uint64_t base_;
    uint64_t sent_ = 0;
};

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string Join(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

bool ParseCount(const std::string& text, unsigned long max, unsigned* value)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || v > max) return false;
    *value = static_cast<unsigned>(v);
    return true;
}

// Runs one action; the outcome, or "error: ..." for a line that is not an action.
std::string Perform(Life& life, const std::vector<std::string>& w)
{
    const std::string& a = w[0];
    const size_t n = w.size();
    unsigned count = 0;
    if (a == "start" && n == 1) return life.Start();
    if (a == "send" && (n == 2 || (n == 3 && w[2] == "hpq")) && ParseCount(w[1], 100000, &count))
        return life.Send(count, n == 3);
    if (a == "receive" && n == 2 && ParseCount(w[1], 100000, &count)) return life.Receive(count);
    if (a == "pause" && (n == 1 || (n == 2 && w[1] == "dispatch")))
        return life.Pause(n == 2 ? DISPATCH_LEVEL : PASSIVE_LEVEL);
    if (a == "restart" && (n == 1 || (n == 2 && w[1] == "dispatch")))
        return life.Restart(n == 2 ? DISPATCH_LEVEL : PASSIVE_LEVEL);
    if (a == "reset" && (n == 1 || (n == 2 && w[1] == "dispatch")))
        return life.Reset(n == 2 ? DISPATCH_LEVEL : PASSIVE_LEVEL);
    if (a == "link" && n == 2 && w[1] == "down") return life.LinkDown();
    if (a == "link" && n == 2 && w[1] == "up") return life.LinkUp();
    if (a == "link" && n == 3 && w[1] == "flap" && ParseCount(w[2], 600000, &count)) return life.LinkFlap(count);
    NDIS_OID oid = 0;
    if (a == "query" && n == 3 && ParseOid(w[1], &oid) && ParseCount(w[2], 65536, &count))
        return life.Query(oid, count);
    std::vector<uint8_t> bytes;
    if (a == "set" && n == 3 && ParseOid(w[1], &oid) && ParseHex(w[2], &bytes)) return life.Set(oid, bytes);
    if (a == "power" && n == 2 && (w[1] == "D0" || w[1] == "D3")) {
        const uint8_t state = w[1] == "D0" ? 1 : 4;   // NDIS device power state D0 / D3
        return life.Set(OID_PNP_SET_POWER, {state, 0, 0, 0});
    }
    if (a == "surprise-removal" && n == 1) return life.SurpriseRemoval();
    if (a == "halt" && n == 1) return life.Halt();
    if (a == "shutdown" && (n == 1 || (n == 2 && w[1] == "crash"))) return life.Shutdown(n == 2);
    if (a == "hang-check" && n == 1) return life.HangCheck();
    if (a == "wait" && n == 2 && ParseCount(w[1], 3600000, &count)) {
        life.H().AdvanceTime(uint64_t(count) * 1000);
        return "done";
    }
    if (a == "knob" && n == 3 && w[1] == "stuck-transmit" && (w[2] == "on" || w[2] == "off")) {
        life.Dev().SetTransmitHeld(w[2] == "on");
        return "done";
    }
    if (a == "knob" && n == 2 && w[1] == "system-error") {
        life.Dev().RaiseInterruptStatus(0x0100);
        life.H().AdvanceTime(100);
        return "done";
    }
    if (a == "knob" && n == 2 && w[1] == "lose-config") {
        life.Dev().LoseConfig();
        return "done";
    }
    return "error: not an action";
}

}  // namespace

qxe::host::SendSpec FrameSpec(std::vector<uint8_t> frame, bool highPriority)
{
    qxe::host::SendSpec spec;
    qxe::host::NetBufferSpec nb;
    nb.Data = std::move(frame);
    spec.NetBuffers.push_back(std::move(nb));
    if (highPriority) {
        NDIS_NET_BUFFER_LIST_8021Q_INFO q;
        q.Value = nullptr;
        q.TagHeader.UserPriority = 6;
        spec.Info.push_back({Ieee8021QNetBufferListInfo, reinterpret_cast<ULONG_PTR>(q.Value)});
    }
    return spec;
}

bool WaitForLinkIndication(Host& host, int adapter, size_t from, NDIS_MEDIA_CONNECT_STATE want, NDIS_LINK_STATE* found)
{
    for (int step = 0; step < 100; ++step) {
        const auto& all = host.StatusIndications();
        for (size_t i = from; i < all.size(); ++i) {
            NDIS_LINK_STATE state;
            if (all[i].Adapter != adapter || all[i].Code != NDIS_STATUS_LINK_STATE || all[i].Payload.size() < sizeof(state))
                continue;
            std::memcpy(&state, all[i].Payload.data(), sizeof(state));
            if (state.MediaConnectState != want) continue;
            if (found != nullptr) *found = state;
            return true;
        }
        host.AdvanceTime(100000);
    }
    return false;
}

ScenarioResult RunScript(Host& host, const std::string& path)
{
    ScenarioResult r;
    std::ifstream in(path);
    if (!in) {
        std::printf("script: cannot read %s\n", path.c_str());
        return r;
    }
    Life life(host, 0);
    unsigned lineNumber = 0;
    bool syntaxOk = true;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        const size_t comment = line.find('#');
        if (comment != std::string::npos) line.erase(comment);
        std::string expected;
        const size_t arrow = line.find("=>");
        if (arrow != std::string::npos) {
            expected = Join(Words(line.substr(arrow + 2)));
            line.erase(arrow);
        }
        const std::vector<std::string> words = Words(line);
        if (words.empty()) continue;
        ++r.Steps;
        const std::string outcome = Perform(life, words);
        const bool syntax = outcome.rfind("error:", 0) == 0;
        const bool match = expected.empty() || outcome == expected;
        std::printf("script %u: %-40s => %s%s\n", lineNumber, Join(words).c_str(), outcome.c_str(),
                    match && !syntax ? "" : ("   (expected " + expected + ")").c_str());
        if (syntax) syntaxOk = false;
        if (!match) ++r.Mismatches;
    }
    if (life.Started()) life.Halt();
    life.Account(&r);
    r.Ok = syntaxOk && r.Mismatches == 0 && r.Lost == 0 && r.Twice == 0 && r.NotReturned == 0;
    return r;
}

ScenarioResult RunSoak(Host& host, unsigned events, uint32_t seed)
{
    ScenarioResult r;
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    Life life(host, 0);
    bool ok = life.Start() == "success" && life.LinkUp() == "connected";
    for (unsigned e = 0; ok && e < events; ++e) {
        ++r.Steps;
        std::string what;
        std::string outcome;
        switch (pick(10)) {
        case 0:
        case 1:
            what = "send";
            outcome = life.Send(1 + pick(48), pick(4) == 0);
            break;
        case 2:
        case 3:
            what = "receive";
            // Now and then the protocol keeps its lists a while: a pause must wait for them.
            host.DeviceKnobsOf(0).ReturnDelayUs = pick(3) == 0 ? 1000ull * pick(5000) : 0;
            outcome = life.Receive(1 + pick(32));
            break;
        case 4:
            what = "pause and restart";
            life.Send(1 + pick(16), pick(4) == 0, false);
            outcome = life.Pause(pick(2) ? DISPATCH_LEVEL : PASSIVE_LEVEL);
            outcome += " " + life.Restart(pick(2) ? DISPATCH_LEVEL : PASSIVE_LEVEL);
            break;
        case 5:
            what = "reset";
            outcome = life.Reset(pick(2) ? DISPATCH_LEVEL : PASSIVE_LEVEL);
            break;
        case 6:
            what = "link flap";
            // An outage between two watchdog ticks may go unseen; the link must be back anyway.
            outcome = life.LinkFlap(50 + pick(3000));
            if (!life.Connected()) outcome += " not-back";
            break;
        case 7: {
            static const NDIS_OID oids[] = {OID_GEN_LINK_SPEED, OID_GEN_MEDIA_CONNECT_STATUS, OID_GEN_XMIT_OK,
                                            OID_GEN_RCV_OK};
            what = "query";
            outcome = life.Query(oids[pick(4)], 8);
            break;
        }
        case 8:
            what = "hang check";
            outcome = life.HangCheck();
            break;
        default:
            what = "wait";
            host.AdvanceTime(1000 * (10 + pick(1000)));
            outcome = "done";
            break;
        }
        // Traffic between the events, from the running adapter.
        if (life.Running()) life.Send(1 + pick(8), false);
        std::printf("soak %u: %s => %s\n", e + 1, what.c_str(), outcome.c_str());
        if (!life.Running() || outcome.find("not-back") != std::string::npos) {
            ok = false;
        }
    }
    if (life.Started()) life.Halt();
    life.Account(&r);
    r.Ok = ok && r.Lost == 0 && r.Twice == 0 && r.NotReturned == 0;
    return r;
}

void RunLifeEvents(Host& host, int adapter, bool* pauseOk, bool* resetOk)
{
    Life life(host, adapter);
    // Sends still in flight when NDIS pauses: all complete before the pause does.
    life.Send(32, false, false);
    const std::string pause = life.Pause();
    const std::string restart = life.Restart();
    const std::string after = life.Send(50, false);
    *pauseOk = pause == "success" && restart == "success" && after == "50" && life.Receive(20) == "20";
    std::printf("pause: %s, restart: %s, %s of 50 frames after it\n", pause.c_str(), restart.c_str(), after.c_str());
    const std::string reset = life.Reset(PASSIVE_LEVEL);
    const std::string again = life.Send(50, false);
    *resetOk = (reset == "success" || reset == "pending success") && again == "50" && life.Receive(20) == "20";
    std::printf("reset: %s, %s of 50 frames after it\n", reset.c_str(), again.c_str());
}

std::string ScenarioSummary(const ScenarioResult& r, bool soak, unsigned events, uint32_t seed)
{
    char text[256];
    if (soak) {
        std::snprintf(text, sizeof(text), "soak=%u seed=%u events=%u sent=%llu lost=%llu twice=%llu rx_not_returned=%llu",
                      events, static_cast<unsigned>(seed), r.Steps, static_cast<unsigned long long>(r.Sent),
                      static_cast<unsigned long long>(r.Lost), static_cast<unsigned long long>(r.Twice),
                      static_cast<unsigned long long>(r.NotReturned));
    } else {
        std::snprintf(text, sizeof(text), "script=%s steps=%u mismatches=%u sent=%llu lost=%llu twice=%llu",
                      r.Ok ? "pass" : "fail", r.Steps, r.Mismatches, static_cast<unsigned long long>(r.Sent),
                      static_cast<unsigned long long>(r.Lost), static_cast<unsigned long long>(r.Twice));
    }
    return text;
}

}  // namespace qxe::tools
