// The life scenarios of qxe-sim: script lines, the random soak and the default run's life
// events, all driving one adapter through the host the way NDIS, a protocol and a user would.

#include "script.h"

#include "frames.h"
#include "progress.h"
#include "text_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <vector>

#include "mgmt_firmware_model.h"
#include "oid_name_table.h"
#include "qxe_spaces.h"
#include "support/rss_parameters.h"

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

std::string HexWord(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(value));
    return text;
}

// The bytes of a set as pairs of hex digits; "" or the reason they are not.
std::string ParseHex(const std::string& text, std::vector<uint8_t>* bytes)
{
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "\"" + Excerpt(text) + "\" is not pairs of hex digits";
    if (text.size() % 2 != 0) return Excerpt(text) + " has an odd number of hex digits (a byte is two)";
    for (size_t i = 0; i < text.size(); i += 2)
        bytes->push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return "";
}

// A multicast group's address for `receive ... multicast`: 12 hex digits, the group bit (bit 0
// of the first byte) set.
std::string ParseGroupAddress(const std::string& text, std::array<uint8_t, 6>* address)
{
    std::vector<uint8_t> bytes;
    const std::string fault = ParseHex(text, &bytes);
    if (!fault.empty()) return fault;
    if (bytes.size() != 6) return Excerpt(text) + " is not an address of 6 bytes";
    if ((bytes[0] & 0x01) == 0) return Excerpt(text) + " is not a group address (bit 0 of its first byte is clear)";
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; }))
        return Excerpt(text) + " is the broadcast address, not a multicast group";
    std::copy(bytes.begin(), bytes.end(), address->begin());
    return "";
}

// The names outcomes give statuses, one per code; any other code reads 0x%08x. The outcome forms
// of the actions (kActions) take their status words from here.
struct StatusWord {
    uint32_t Code;
    const char* Name;
};
const StatusWord kStatusNames[] = {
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
    {static_cast<uint32_t>(NDIS_STATUS_PAUSED), "paused"},
    {static_cast<uint32_t>(NDIS_STATUS_FILE_NOT_FOUND), "file-not-found"},
    {static_cast<uint32_t>(NDIS_STATUS_LOW_POWER_STATE), "low-power-state"},
    {static_cast<uint32_t>(NDIS_STATUS_MEDIA_DISCONNECTED), "media-disconnected"},
};

// A send list's status where it reads otherwise: NDIS gives an aborted send and an aborted request
// one code, and a send's is the send's.
const StatusWord kSendStatusNames[] = {
    {static_cast<uint32_t>(NDIS_STATUS_SEND_ABORTED), "send-aborted"},
};

const char* NameIn(const StatusWord* first, const StatusWord* last, uint32_t code)
{
    for (const StatusWord* w = first; w != last; ++w)
        if (w->Code == code) return w->Name;
    return nullptr;
}

std::string StatusName(NDIS_STATUS status)
{
    if (const char* name = NameIn(std::begin(kStatusNames), std::end(kStatusNames), static_cast<uint32_t>(status)))
        return name;
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(status));
    return text;
}

std::string SendStatusName(NDIS_STATUS status)
{
    const uint32_t code = static_cast<uint32_t>(status);
    if (const char* name = NameIn(std::begin(kSendStatusNames), std::end(kSendStatusNames), code)) return name;
    return StatusName(status);
}

// An OID by its name (the driver's name table) or its number (decimal without leading zeros, or
// 0x hexadecimal); "" or the reason the text names none.
std::string ParseOid(const std::string& text, NDIS_OID* oid)
{
    for (const MP_OID_NAME& entry : MpOidNameTable) {
        const size_t length = std::strlen(entry.Name);
        if (length > 0 && text == std::string(entry.Name, length - 1)) {
            *oid = entry.Oid;
            return "";
        }
    }
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return "no OID is named " + Excerpt(text);
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    bool ok = !digits.empty();
    for (char c : digits)
        ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)));
    if (!ok) return "the OID " + Excerpt(text) + " is not a number (decimal, or hexadecimal after 0x)";
    // Headers write OIDs in hexadecimal with leading zeros: such a number read as decimal would
    // name another OID.
    if (!hex && digits.size() > 1 && digits[0] == '0')
        return "the OID " + Excerpt(text) + " has a leading zero (an OID is decimal without leading zeros, or "
               "hexadecimal after 0x as headers write it: 0x" + Excerpt(text) + ")";
    const size_t first = digits.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    const unsigned long long value =
        significant.size() > (hex ? 8u : 10u) ? ~0ull : std::stoull(significant, nullptr, hex ? 16 : 10);
    if (value > 0xFFFFFFFFull) return "the OID " + Excerpt(text) + " is above 0xffffffff (an OID is 32 bits)";
    *oid = static_cast<NDIS_OID>(value);
    return "";
}

// A count in decimal from min to max; "" or the reason the text is not one. A leading zero is
// refused: it reads as octal elsewhere.
std::string ParseCount(const std::string& text, unsigned long min, unsigned long max, unsigned* value)
{
    bool digits = !text.empty();
    for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits) return "\"" + Excerpt(text) + "\" is not a number";
    if (text[0] == '0' && text.size() > 1)
        return Excerpt(text) + " has a leading zero (numbers are decimal, without leading zeros)";
    const unsigned long long v = text.size() > 10 ? ~0ull : std::stoull(text);
    if (v > max) return Excerpt(text) + " is above " + std::to_string(max);
    if (v < min) return Excerpt(text) + " is below " + std::to_string(min);
    *value = static_cast<unsigned>(v);
    return "";
}

// What a finished request answered: the status and the byte counts (a set's bytes read, a
// query's bytes written) and, for a query that succeeded, the bytes written.
std::string RequestOutcome(NDIS_REQUEST_TYPE type, NDIS_STATUS status, ULONG done, ULONG needed,
                           const std::vector<uint8_t>& buffer)
{
    const bool set = type == NdisRequestSetInformation;
    std::string text = StatusName(status) + (set ? " read=" : " written=") + std::to_string(done) +
                       " needed=" + std::to_string(needed);
    if (!set && status == NDIS_STATUS_SUCCESS && done != 0)
        text += " " + Hex(buffer.data(), std::min<size_t>(done, buffer.size()));
    return text;
}

// Where the partner's frames of a `receive` go: the broadcast address, a multicast group, or
// another station's unicast address (kOtherStation), which a filter without promiscuous mode
// must drop.
enum class ReceiveTo { Broadcast, Group, OtherStation };
constexpr std::array<uint8_t, 6> kOtherStation = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

}  // namespace

// One adapter's life as the host drives it, with the bookkeeping of every list it sent.
class Life {
public:
    // The host numbers sent lists from 1 across adapters; those sent before are not ours.
    Life(Host& host, int adapter, StartHooks hooks = {})
        : host_(host), adapter_(adapter), device_(host.Device(adapter)), base_(host.LastSendId()),
          hooks_(std::move(hooks))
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
        if (Started()) return "already-started";
        removed_ = false;
        if (halted_) {
            // The bus driver starts a device it stopped in D0, its PME status cleared and its
            // command register restored.
            device_.CfgWrite(device_.PmCapOffset() + 4u, 2, 0x8000);
            device_.CfgWrite(0x04, 2, savedCommand_);
            halted_ = false;
            lowPower_ = false;
        }
        // The start-up's own results are read around the first initialize that succeeds.
        const bool watched = !startedOnce_;
        if (watched && hooks_.BeforeInitialize) hooks_.BeforeInitialize();
        NDIS_STATUS status = host_.InitializeAdapter(adapter_);
        if (watched && hooks_.AfterInitialize) hooks_.AfterInitialize(status);
        if (status != NDIS_STATUS_SUCCESS) return StatusName(status);
        startedOnce_ = true;
        // The address the partner knows the station by (a magic packet names it).
        const auto address = host_.Query(adapter_, OID_802_3_CURRENT_ADDRESS, 6);
        if (address.Status == NDIS_STATUS_SUCCESS && address.Data.size() >= 6)
            station_.assign(address.Data.begin(), address.Data.begin() + 6);
        status = host_.RestartAdapter(adapter_);
        if (status != NDIS_STATUS_SUCCESS) return StatusName(status);
        // What a bound protocol asks for first: directed, multicast and broadcast frames.
        return StatusName(host_.Set(adapter_, OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0}).Status);
    }

    // The lists completed with success: their count (the controller had time to send them),
    // then "<status>=<count>" for those completed otherwise. Without Wait the lists are handed
    // over and left in flight: their count. NDIS hands sends to a paused adapter too, which
    // must complete them at once with NDIS_STATUS_PAUSED.
    std::string Send(unsigned count, bool highPriority, bool wait = true)
    {
        if (!Started()) return "not-started";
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
        std::map<std::string, unsigned> otherwise;
        for (const auto& c : host_.SendCompletions()) {
            if (c.Adapter != adapter_ || c.Id < first) continue;
            if (c.Status == NDIS_STATUS_SUCCESS) ++ok;
            else ++otherwise[SendStatusName(c.Status)];
        }
        std::string text = std::to_string(ok);
        for (const auto& [status, n] : otherwise) text += " " + status + "=" + std::to_string(n);
        return text;
    }

    // Frames from the partner, to the broadcast address, a multicast group or another station
    // (ReceiveTo): how many were indicated intact (in order, or as a set when they belong to
    // many IPv4 flows, which receive-side scaling spreads over its queues).
    std::string Receive(unsigned count, bool flows, ReceiveTo to = ReceiveTo::Broadcast,
                        std::array<uint8_t, 6> group = {})
    {
        const size_t before = host_.Received().size();
        std::vector<std::vector<uint8_t>> frames;
        std::array<uint8_t, 6> destination = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        if (to == ReceiveTo::Group) {
            destination = group;
        } else if (to == ReceiveTo::OtherStation) {
            destination = kOtherStation;
            // Another station's, whatever address the adapter took.
            if (station_.size() == 6 && std::equal(station_.begin(), station_.end(), destination.begin())) {
                destination[5] ^= 0x01;
            }
        }
        for (unsigned i = 0; i < count; ++i) {
            std::vector<uint8_t> frame = Frame(destination.data(), 64 + (i * 29) % 1450, 0x1000 + i);
            frames.push_back(flows ? FlowFrame(std::move(frame), i) : std::move(frame));
            device_.Partner().Send(qxe::sim::WireFrame{frames.back(), false});
            if (i % 16 == 15) host_.AdvanceTime(200);
        }
        host_.AdvanceTime(5000);
        std::vector<std::vector<uint8_t>> got;
        const auto& received = host_.Received();
        for (size_t i = before; i < received.size(); ++i)
            if (received[i].Adapter == adapter_) got.push_back(received[i].Data);
        if (flows) {
            std::sort(frames.begin(), frames.end());
            std::sort(got.begin(), got.end());
        }
        unsigned intact = 0;
        size_t next = 0;
        for (const auto& data : got) {
            if (next < frames.size() && data == frames[next]) {
                ++intact;
                ++next;
            }
        }
        return std::to_string(intact);
    }

    // The protocol keeps each list indicated from now on this long before it returns it.
    std::string KeepReceives(unsigned milliseconds)
    {
        host_.DeviceKnobsOf(adapter_).ReturnDelayUs = uint64_t(milliseconds) * 1000;
        return "done";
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

    // An answer at once ("success"), or a pended reset with its completion ("pending success");
    // "pending never-completed" when the host waited for the completion in vain.
    std::string Reset(KIRQL irql)
    {
        if (!Started()) return "not-started";
        const auto r = host_.ResetAdapter(adapter_, irql);
        if (r.Pended && r.Status == NDIS_STATUS_PENDING) return "pending never-completed";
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

    // The cable out for a while: the driver indicates the link down, then up again within 10 s
    // of the cable's return.
    std::string LinkFlap(unsigned milliseconds)
    {
        const size_t mark = host_.StatusIndications().size();
        const uint64_t back = host_.Now() + uint64_t(milliseconds) * 1000;
        device_.Partner().UnplugFor(uint64_t(milliseconds) * 1000);
        size_t down = 0;
        if (!WaitForLinkIndication(host_, adapter_, mark, MediaConnectStateDisconnected, nullptr, &down))
            return "no-indication";
        if (host_.Now() < back) host_.AdvanceTime(back - host_.Now());
        return WaitForLinkIndication(host_, adapter_, down + 1, MediaConnectStateConnected) ? "connected" : "not-back";
    }

    // The link as a protocol sees it: OID_GEN_MEDIA_CONNECT_STATUS 0 (connected) within 10 s.
    bool Connected()
    {
        for (int step = 0; step < 100; ++step) {
            if (Started() && !Busy()) {
                const auto r = host_.Query(adapter_, OID_GEN_MEDIA_CONNECT_STATUS, 4);
                if (r.Status == NDIS_STATUS_SUCCESS && r.BytesWritten == 4 &&
                    r.Data == std::vector<uint8_t>{0, 0, 0, 0})
                    return true;
            }
            host_.AdvanceTime(100000);
        }
        return false;
    }

    // A query or set, waiting for a pended one to complete. With NoWait a request the driver
    // pends is left pending ("pending") for a later Pended. NDIS hands the driver one request
    // at a time: "busy" while one is pending.
    std::string Request(NDIS_REQUEST_TYPE type, NDIS_OID oid, std::vector<uint8_t> buffer, bool noWait = false)
    {
        if (!Started()) return "not-started";
        if (Busy()) return "busy";
        if (!noWait) {
            const auto r = type == NdisRequestSetInformation ? host_.Set(adapter_, oid, std::move(buffer))
                                                             : host_.Query(adapter_, oid, static_cast<ULONG>(buffer.size()));
            return RequestOutcome(type, r.Status, r.BytesWritten, r.BytesNeeded, r.Data);
        }
        auto issued = std::make_unique<IssuedRequest>();
        issued->Buffer = std::move(buffer);
        Host::InitOidRequest(issued->Request, type, oid, issued->Buffer.data(), static_cast<ULONG>(issued->Buffer.size()));
        issued->CompletionsBefore = host_.OidCompletions(adapter_).size();
        const NDIS_STATUS status = host_.StartOid(adapter_, &issued->Request);
        if (status != NDIS_STATUS_PENDING) return Outcome(*issued, status);
        pending_ = std::move(issued);
        return "pending";
    }

    // The request left pending: "none" when there is none, "pending" while the driver holds it,
    // else its outcome (once; the request is then gone).
    std::string Pended()
    {
        if (!pending_) return "none";
        const std::optional<NDIS_STATUS> status = Completion();
        if (!status) return "pending";
        const std::string outcome = Outcome(*pending_, *status);
        pending_.reset();
        return outcome;
    }

    // Status only: the device power state the OS asks for, with the bus driver's part: the
    // function sleeps in D3hot with PME enabled, and comes back to D0 before the D0 request.
    std::string Power(ULONG state)
    {
        if (!Started()) return "not-started";
        if (Busy()) return "busy";
        if (state != NdisDeviceStateD0 || lowPower_) {
            const NDIS_STATUS status = OsSetPower(host_, device_, adapter_, state, &savedCommand_);
            lowPower_ = state != NdisDeviceStateD0;
            return StatusName(status);
        }
        std::vector<uint8_t> data(sizeof(state));
        std::memcpy(data.data(), &state, sizeof(state));
        return StatusName(host_.Set(adapter_, OID_PNP_SET_POWER, data).Status);
    }

    // The partner's frame while the adapter sleeps (SendWhileAsleep); a frame that woke it is
    // the one the wake reason must carry.
    std::string WakeFrame(const std::vector<uint8_t>& frame)
    {
        if (!Started() && !halted_) return "not-started";
        const std::string outcome = SendWhileAsleep(host_, device_, frame);
        if (outcome.compare(0, 5, "woken") == 0) wakeFrame_ = frame;
        return outcome;
    }

    // A magic packet for the address the adapter reported when it started.
    std::string WakeMagic()
    {
        if ((!Started() && !halted_) || station_.size() != 6) return "not-started";
        return WakeFrame(MagicFrame(station_.data()));
    }

    // The wake reasons indicated since the last look (each "packet id= original= saved=", with
    // "other-bytes" when the bytes are not those of the frame that woke the adapter, or the
    // media reason), "none" when there is none.
    std::string WakeReason()
    {
        const auto seen = WakeReasons(host_, adapter_, reasonMark_);
        reasonMark_ = host_.StatusIndications().size();
        std::string text;
        for (const auto& w : seen) {
            std::string one;
            if (w.Packet) {
                one = "packet id=" + std::to_string(w.PatternId) + " original=" + std::to_string(w.Original) +
                      " saved=" + std::to_string(w.Saved);
                const bool same = w.Bytes.size() == w.Saved && w.Saved <= wakeFrame_.size() &&
                                  std::equal(w.Bytes.begin(), w.Bytes.end(), wakeFrame_.begin());
                if (!same) one += " other-bytes";
            } else if (w.Reason == NdisWakeReasonMediaConnect) {
                one = "media-connect";
            } else if (w.Reason == NdisWakeReasonMediaDisconnect) {
                one = "media-disconnect";
            } else {
                one = "reason=" + HexWord(w.Reason);
            }
            text += (text.empty() ? "" : " ") + one;
        }
        return text.empty() ? "none" : text;
    }

    // Status only: the protocol's receive-side scaling parameters, the indirection table spread
    // over the first `processors` processors.
    std::string Rss(unsigned processors)
    {
        if (!Started()) return "not-started";
        if (Busy()) return "busy";
        if (processors > host_.ProcessorCount()) return "no-such-processor";
        return StatusName(host_.Set(adapter_, OID_GEN_RECEIVE_SCALE_PARAMETERS, qxe::test::RssParameters(processors)).Status);
    }

    // The most receive lists NDIS lets one interrupt deferred call indicate (0xFFFFFFFF: no
    // limit). The NDIS 6.0 deferred call takes no throttle.
    std::string Throttle(ULONG limit)
    {
        const auto& c = host_.Characteristics().Copy;
        if (c.MajorNdisVersion == 6 && c.MinorNdisVersion < 20) return "no-throttle";
        host_.DeviceKnobsOf(adapter_).ReceiveThrottle = limit;
        return "done";
    }

    // The error-log entries the driver wrote for this adapter so far: "code[:value,...]" each,
    // in hexadecimal; "none" when there is none.
    std::string EventLog() const
    {
        std::string text;
        for (const auto& e : host_.ErrorLog()) {
            if (e.Adapter != adapter_) continue;
            std::string entry = HexWord(e.Code);
            for (size_t i = 0; i < e.Values.size(); ++i) entry += (i == 0 ? ":" : ",") + HexWord(e.Values[i]);
            text += (text.empty() ? "" : " ") + entry;
        }
        return text.empty() ? "none" : text;
    }

    // Sends the adapter still holds after the removal.
    std::string SurpriseRemoval()
    {
        if (!Started()) return "not-started";
        host_.SurpriseRemove(adapter_);
        removed_ = true;
        return "outstanding=" + std::to_string(host_.SendsOutstanding(adapter_));
    }

    // "halted"; "held-back" when the host held the halt back (a reset or a request that never
    // completes: the halt never ran). After a removal NDIS halts the adapter by itself, at its
    // next scheduling point: the halt that follows the removal finds it halted, or waits for it.
    std::string Halt()
    {
        const bool removed = removed_;
        removed_ = false;
        if (!Started()) return removed ? "halted" : "not-started";
        host_.ReturnReceived(adapter_);
        // The removal's own halt may come at this scheduling point.
        if (Started()) host_.HaltAdapter(adapter_);
        if (Started()) return "held-back";
        if (!removed) StopFunction();
        return "halted";
    }

    // After a power-off shutdown the system is off with wake from it possible: the function
    // waits in D3hot with PME enabled, as after a sleep.
    std::string Shutdown(bool crash)
    {
        if (!Started()) return "not-started";
        host_.Shutdown(adapter_, crash ? NdisShutdownBugCheck : NdisShutdownPowerOff, crash ? HIGH_LEVEL : PASSIVE_LEVEL);
        if (!crash) {
            if (!lowPower_) savedCommand_ = device_.CfgRead(0x04, 2);
            device_.CfgWrite(device_.PmCapOffset() + 4u, 2, 0x0103);
            lowPower_ = true;
        }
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

    // A fault of the management firmware's model (the `firmware` action): "no-firmware", and
    // nothing changed, on a chip without one.
    std::string FirmwareFault(const std::function<void(qxe::sim::SpaceModels&)>& fault)
    {
        qxe::sim::SpaceModels* models = host_.SpaceModelsOf(adapter_);
        if (models == nullptr || models->MgmtFirmware == nullptr) return "no-firmware";
        fault(*models);
        return "done";
    }

    // The PHY's standard registers answer all ones this long after each reset from now on.
    std::string PhySilent(unsigned milliseconds)
    {
        qxe::sim::PhyModel::Timing timing;
        timing.UnreachableUs = milliseconds * 1000u;
        host_.SpaceModelsOf(adapter_)->Phy->SetTiming(timing);
        return "done";
    }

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
    // A request the driver answered PENDING: it and its buffer stay alive until it completes.
    struct IssuedRequest {
        NDIS_OID_REQUEST Request{};
        std::vector<uint8_t> Buffer;
        size_t CompletionsBefore = 0;  // completions recorded before it was issued
    };

    // The bus driver's part of a halt: the function it no longer drives goes to D3hot, PME
    // enable as the driver left it, so that the partner's frames then show whether the halted
    // adapter still wakes the machine. A function left in D3hot stays so.
    void StopFunction()
    {
        const uint32_t pmcsr = device_.PmCapOffset() + 4u;
        if (device_.PmCapOffset() != 0 && device_.PowerState() == 0) {
            savedCommand_ = device_.CfgRead(0x04, 2);
            device_.CfgWrite(pmcsr, 2, (device_.CfgRead(pmcsr, 2) & 0x0100) | 0x0003);
        }
        lowPower_ = true;
        halted_ = true;
    }

    static std::string Outcome(const IssuedRequest& issued, NDIS_STATUS status)
    {
        const auto& q = issued.Request.DATA.QUERY_INFORMATION;
        const auto& s = issued.Request.DATA.SET_INFORMATION;
        const bool set = issued.Request.RequestType == NdisRequestSetInformation;
        return RequestOutcome(issued.Request.RequestType, status, set ? s.BytesRead : q.BytesWritten,
                              set ? s.BytesNeeded : q.BytesNeeded, issued.Buffer);
    }

    static std::vector<uint8_t> Frame(const uint8_t* destination, size_t length, uint32_t n)
    {
        return qxe::tools::ExperimentalFrame(destination, length, n);
    }

    bool WaitLink(size_t mark, NDIS_MEDIA_CONNECT_STATE want)
    {
        return WaitForLinkIndication(host_, adapter_, mark, want);
    }

    // The status the pending request completed with, if it has.
    std::optional<NDIS_STATUS> Completion() const
    {
        const auto& completions = host_.OidCompletions(adapter_);
        for (size_t i = pending_->CompletionsBefore; i < completions.size(); ++i)
            if (completions[i].Request == &pending_->Request) return completions[i].Status;
        return std::nullopt;
    }

    bool Busy() const { return pending_ && !Completion(); }

    Host& host_;
    int adapter_;
    qxe::sim::Device& device_;
    uint64_t base_;
    uint64_t sent_ = 0;
    StartHooks hooks_;
    bool startedOnce_ = false;
    bool removed_ = false;  // a surprise removal since the last start; NDIS halts the adapter
    std::unique_ptr<IssuedRequest> pending_;
    std::vector<uint8_t> station_;    // the current address, read at start
    bool lowPower_ = false;           // the tool put the function into D3hot
    bool halted_ = false;             // halted (not removed): the function waits in D3hot
    uint32_t savedCommand_ = 0;       // its command register before that
    std::vector<uint8_t> wakeFrame_;  // the last frame that woke it
    size_t reasonMark_ = 0;           // status indications already looked at for wake reasons
};

namespace {

using Args = std::vector<std::string>;  // the words after the action's name
using Runner = std::function<std::string(Life&)>;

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

// The words after an action's name, read in order; the first fault met is the line's reason.
class ArgReader {
public:
    ArgReader(const Args& args, std::string* why) : args_(args), why_(why) {}

    // A count from min to max (`name` as the usage calls it).
    bool Count(const char* name, unsigned long min, unsigned long max, unsigned* value)
    {
        const std::string* word = Word(name);
        return word != nullptr && Check(ParseCount(*word, min, max, value));
    }

    // One of the words given: which.
    bool OneOf(std::initializer_list<const char*> choices, size_t* which)
    {
        std::string names;
        size_t i = 0;
        for (const char* choice : choices) {
            names += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + std::string(choice);
            if (next_ < args_.size() && args_[next_] == choice) *which = i;
            ++i;
        }
        if (next_ >= args_.size()) return Fault(names + " is missing");
        if (std::none_of(choices.begin(), choices.end(), [&](const char* c) { return args_[next_] == c; }))
            return Fault("\"" + Excerpt(args_[next_]) + "\" is not " + names);
        ++next_;
        return true;
    }

    // The optional word, when it comes next.
    bool Optional(const char* word, bool* given)
    {
        *given = false;
        if (next_ >= args_.size()) return true;
        if (args_[next_] != word) return Fault("\"" + Excerpt(args_[next_]) + "\" is not " + word);
        *given = true;
        ++next_;
        return true;
    }

    // The next word, whatever it is; null when the line has no more (`name` is missing).
    const std::string* Word(const char* name)
    {
        if (next_ >= args_.size()) {
            Fault(std::string(name) + " is missing");
            return nullptr;
        }
        return &args_[next_++];
    }

    bool Peek(const char* word) const { return next_ < args_.size() && args_[next_] == word; }

    // The words not read yet.
    size_t Left() const { return args_.size() - next_; }

    // The optional words that end the line, in any order, each at most once: which were given.
    bool Flags(std::initializer_list<std::pair<const char*, bool*>> flags)
    {
        std::string names;
        size_t i = 0;
        for (const auto& [word, given] : flags) {
            *given = false;
            names += (i == 0 ? "" : i + 1 == flags.size() ? " or " : ", ") + std::string(word);
            ++i;
        }
        for (; next_ < args_.size(); ++next_) {
            const auto flag = std::find_if(flags.begin(), flags.end(), [&](const auto& f) { return args_[next_] == f.first; });
            if (flag == flags.end()) return Fault("\"" + Excerpt(args_[next_]) + "\" is not " + names);
            if (*flag->second) return Fault(args_[next_] + " comes twice");
            *flag->second = true;
        }
        return true;
    }

    // Nothing more on the line.
    bool End()
    {
        if (next_ < args_.size()) return Fault("\"" + Excerpt(args_[next_]) + "\" is a word too many");
        return true;
    }

    // A fault found by a parser of the caller's ("" when none).
    bool Check(const std::string& fault) { return fault.empty() || Fault(fault); }

private:
    bool Fault(const std::string& why)
    {
        *why_ = why;
        return false;
    }

    const Args& args_;
    std::string* why_;
    size_t next_ = 0;
};

// An action without arguments.
Runner Plain(const Args& a, std::string* why, std::string (Life::*call)())
{
    ArgReader r(a, why);
    if (!r.End()) return nullptr;
    return [call](Life& l) { return (l.*call)(); };
}

// "[dispatch]": a call at passive level, or at dispatch level.
Runner AtLevel(const Args& a, std::string* why, std::string (Life::*call)(KIRQL))
{
    ArgReader r(a, why);
    bool dispatch = false;
    if (!r.Optional("dispatch", &dispatch) || !r.End()) return nullptr;
    const KIRQL irql = dispatch ? DISPATCH_LEVEL : PASSIVE_LEVEL;
    return [irql, call](Life& l) { return (l.*call)(irql); };
}

// "N [word]...": a count from 1 to 100000 (a count of 0 would send nothing and check nothing,
// as a throttle, a processor count or --frames of 0 would) and which of the words follow it.
bool ParseCountAnd(const Args& a, std::initializer_list<std::pair<const char*, bool*>> words, unsigned* n,
                   std::string* why)
{
    ArgReader r(a, why);
    return r.Count("N", 1, 100000, n) && r.Flags(words);
}

// "OID LEN [nowait]" of a query, "OID HEX [nowait]" of a set.
Runner ParseRequest(const Args& a, NDIS_REQUEST_TYPE type, std::string* why)
{
    ArgReader r(a, why);
    const bool set = type == NdisRequestSetInformation;
    NDIS_OID oid = 0;
    std::vector<uint8_t> buffer;
    unsigned length = 0;
    bool noWait = false;
    const std::string* name = r.Word("OID");
    if (name == nullptr || !r.Check(ParseOid(*name, &oid))) return nullptr;
    if (set) {
        const std::string* hex = r.Word("HEX");
        if (hex == nullptr || !r.Check(ParseHex(*hex, &buffer))) return nullptr;
        // The bytes written apart ("0b 00 00 00") would read as a word too many.
        std::string joined = *hex;
        std::vector<uint8_t> more;
        for (size_t i = a.size() - r.Left(); i < a.size() && a[i] != "nowait" && ParseHex(a[i], &more).empty(); ++i)
            joined += a[i];
        if (joined != *hex) {
            (void)r.Check("the bytes are one word of hex digits, without spaces: " + Excerpt(joined));
            return nullptr;
        }
    } else {
        if (!r.Count("LEN", 0, 65536, &length)) return nullptr;
        buffer.assign(length, 0xCC);
    }
    if (!r.Optional("nowait", &noWait) || !r.End()) return nullptr;
    return [type, oid, buffer, noWait](Life& l) { return l.Request(type, oid, buffer, noWait); };
}

// One action: its name, how its line must look, the outcomes it can have, and the parser of its
// arguments, which gives the runner, or null with *why set to what is wrong. An outcome form is
// alternatives split by " | ", in whose words STATUS (a status name of kStatusNames, or 0x and
// eight hex digits), SEND-STATUS (the same for a send list, kSendStatusNames first), N (a
// count), HEX (bytes as pairs of hex digits), REASON (one wake reason) and ENTRY (one error-log
// entry) stand for what they name; "[W]" is a word that may be left out, "[W]..." one that may
// come any number of times. A script's expected outcomes are checked against it when the script
// is read, and every outcome an action gives against it when it runs.
struct ActionForm {
    const char* Name;
    const char* Usage;
    const char* Outcomes;
    Runner (*Parse)(const Args& a, std::string* why);
};

const ActionForm kActions[] = {
    {"start", "start", "STATUS | already-started",
     [](const Args& a, std::string* why) { return Plain(a, why, &Life::Start); }},
    {"send", "send N [hpq] [nowait] (N from 1 to 100000)", "N [SEND-STATUS=N]... | not-started",
     [](const Args& a, std::string* why) -> Runner {
         unsigned n = 0;
         bool hpq = false, noWait = false;
         if (!ParseCountAnd(a, {{"hpq", &hpq}, {"nowait", &noWait}}, &n, why)) return nullptr;
         return [n, hpq, noWait](Life& l) { return l.Send(n, hpq, !noWait); };
     }},
    {"receive", "receive N [flows] [multicast HEX | other] (N from 1 to 100000, HEX a group address as 12 hex digits)", "N",
     [](const Args& a, std::string* why) -> Runner {
         ArgReader r(a, why);
         unsigned n = 0;
         bool flows = false, multicast = false, other = false;
         std::array<uint8_t, 6> group{};
         if (!r.Count("N", 1, 100000, &n)) return nullptr;
         if (r.Peek("flows")) (void)r.Optional("flows", &flows);
         if (r.Peek("multicast")) {
             multicast = true;
             (void)r.Word("multicast");
             const std::string* hex = r.Word("HEX");
             if (hex == nullptr || !r.Check(ParseGroupAddress(*hex, &group))) return nullptr;
         } else if (!r.Optional("other", &other)) {
             return nullptr;
         }
         if (!r.End()) return nullptr;
         const ReceiveTo to = multicast ? ReceiveTo::Group : other ? ReceiveTo::OtherStation : ReceiveTo::Broadcast;
         return [n, flows, to, group](Life& l) { return l.Receive(n, flows, to, group); };
     }},
    {"keep-receives", "keep-receives MS (MS at most 600000; 0: returned at once)", "done",
     [](const Args& a, std::string* why) -> Runner {
         ArgReader r(a, why);
         unsigned ms = 0;
         if (!r.Count("MS", 0, 600000, &ms) || !r.End()) return nullptr;
         return [ms](Life& l) { return l.KeepReceives(ms); };
     }},
    {"pause", "pause [dispatch]", "STATUS | not-running",
     [](const Args& a, std::string* why) { return AtLevel(a, why, &Life::Pause); }},
    {"restart", "restart [dispatch]", "STATUS | not-paused",
     [](const Args& a, std::string* why) { return AtLevel(a, why, &Life::Restart); }},
    {"reset", "reset [dispatch]", "STATUS | pending STATUS | pending never-completed | not-started",
     [](const Args& a, std::string* why) { return AtLevel(a, why, &Life::Reset); }},
    {"link", "link up | link down | link flap MS (MS at most 600000)",
     "connected | disconnected | no-indication | not-back",
     [](const Args& a, std::string* why) -> Runner {
         ArgReader r(a, why);
         size_t which = 0;
         unsigned ms = 0;
         if (!r.OneOf({"up", "down", "flap"}, &which) || (which == 2 && !r.Count("MS", 0, 600000, &ms)) || !r.End())
             return nullptr;
         if (which == 0) return [](Life& l) { return l.LinkUp(); };
         if (which == 1) return [](Life& l) { return l.LinkDown(); };
         return [ms](Life& l) { return l.LinkFlap(ms); };
     }},
    {"query", "query OID LEN [nowait] (OID by name or number, LEN at most 65536)",
     "STATUS written=N needed=N [HEX] | pending | busy | not-started",
     [](const Args& a, std::string* why) { return ParseRequest(a, NdisRequestQueryInformation, why); }},
    {"set", "set OID HEX [nowait] (OID by name or number, the bytes as pairs of hex digits)",
     "STATUS read=N needed=N | pending | busy | not-started",
     [](const Args& a, std::string* why) { return ParseRequest(a, NdisRequestSetInformation, why); }},
    {"pended", "pended", "STATUS written=N needed=N [HEX] | STATUS read=N needed=N | pending | none",
     [](const Args& a, std::string* why) { return Plain(a, why, &Life::Pended); }},
    {"power", "power D0 | power D3", "STATUS | busy | not-started", [](const Args& a, std::string* why) -> Runner {
         ArgReader r(a, why);
         size_t which = 0;
         if (!r.OneOf({"D0", "D3"}, &which) || !r.End()) return nullptr;
         const ULONG state = which == 0 ? NdisDeviceStateD0 : NdisDeviceStateD3;
         return [state](Life& l) { return l.Power(state); };
     }},
    {"wake-frame", "wake-frame HEX (the frame's bytes as pairs of hex digits, 14 to 1514 bytes)",
     "asleep | woken | woken-without-pme | not-asleep | no-link | not-started",
     [](const Args& a, std::string* why) -> Runner {
         ArgReader r(a, why);
         std::vector<uint8_t> frame;
         const std::string* hex = r.Word("HEX");
         if (hex == nullptr || !r.Check(ParseHex(*hex, &frame))) return nullptr;
         const bool fits = frame.size() >= 14 && frame.size() <= 1514;
         if (!r.Check(fits ? "" : "the frame is " + std::to_string(frame.size()) + " bytes") || !r.End()) return nullptr;
         frame.resize(std::max<size_t>(frame.size(), 60), 0);  // the partner's MAC pads a short frame
         return [frame](Life& l) { return l.WakeFrame(frame); };
     }},
    {"wake-magic", "wake-magic", "asleep | woken | woken-without-pme | not-asleep | no-link | not-started",
     [](const Args& a, std::string* why) { return Plain(a, why, &Life::WakeMagic); }},
    {"wake-reason", "wake-reason", "REASON [REASON]... | none",
     [](const Args& a, std::string* why) { return Plain(a, why, &Life::WakeReason); }},
    {"rss", "rss N (the processors the table spreads over, 1 to 32)", "STATUS | no-such-processor | busy | not-started",
     [](const Args& a, std::string* why) -> Runner {
         ArgReader r(a, why);
         unsigned n = 0;
         if (!r.Count("N", 1, 32, &n) || !r.End()) return nullptr;
         return [n](Life& l) { return l.Rss(n); };
     }},
    {"throttle", "throttle N | throttle off (N from 1 to 100000)", "done | no-throttle",
     [](const Args& a, std::string* why) -> Runner {
         ArgReader r(a, why);
         unsigned n = 0;
         if (r.Peek("off")) {
             bool off = false;
             if (!r.Optional("off", &off) || !r.End()) return nullptr;
             return [](Life& l) { return l.Throttle(NDIS_INDICATE_ALL_NBLS); };
         }
         if (!r.Count("N", 1, 100000, &n) || !r.End()) return nullptr;
         return [n](Life& l) { return l.Throttle(n); };
     }},
    {"event-log", "event-log", "ENTRY [ENTRY]... | none", [](const Args& a, std::string* why) -> Runner {
         ArgReader r(a, why);
         if (!r.End()) return nullptr;
         return [](Life& l) { return l.EventLog(); };
     }},
    {"surprise-removal", "surprise-removal", "outstanding=N | not-started",
     [](const Args& a, std::string* why) { return Plain(a, why, &Life::SurpriseRemoval); }},
    {"halt", "halt", "halted | held-back | not-started",
     [](const Args& a, std::string* why) { return Plain(a, why, &Life::Halt); }},
    {"shutdown", "shutdown [crash]", "done | not-started", [](const Args& a, std::string* why) -> Runner {
         ArgReader r(a, why);
         bool crash = false;
         if (!r.Optional("crash", &crash) || !r.End()) return nullptr;
         return [crash](Life& l) { return l.Shutdown(crash); };
     }},
    {"hang-check", "hang-check", "true | false | no-handler | not-started",
     [](const Args& a, std::string* why) { return Plain(a, why, &Life::HangCheck); }},
    {"wait", "wait MS (MS at most 3600000)", "done", [](const Args& a, std::string* why) -> Runner {
         ArgReader r(a, why);
         unsigned ms = 0;
         if (!r.Count("MS", 0, 3600000, &ms) || !r.End()) return nullptr;
         return [ms](Life& l) {
             l.H().AdvanceTime(uint64_t(ms) * 1000);
             return std::string("done");
         };
     }},
    {"knob", "knob stuck-transmit on|off | knob tx-ignores-stop on|off | knob system-error | knob lose-config", "done",
     [](const Args& a, std::string* why) -> Runner {
         ArgReader r(a, why);
         size_t which = 0;
         size_t state = 0;
         if (!r.OneOf({"stuck-transmit", "system-error", "lose-config", "tx-ignores-stop"}, &which) ||
             ((which == 0 || which == 3) && !r.OneOf({"on", "off"}, &state)) || !r.End())
             return nullptr;
         if (which == 0 || which == 3) {
             const bool on = state == 0;
             const bool held = which == 0;
             return [on, held](Life& l) {
                 if (held) {
                     l.Dev().SetTransmitHeld(on);
                 } else {
                     l.Dev().SetTransmitStopIgnored(on);
                 }
                 return std::string("done");
             };
         }
         if (which == 1) {
             return [](Life& l) {
                 l.Dev().RaiseInterruptStatus(0x0100);
                 l.H().AdvanceTime(100);
                 return std::string("done");
             };
         }
         return [](Life& l) {
             l.Dev().LoseConfig();
             return std::string("done");
         };
     }},
    {"firmware",
     "firmware hold-window MS|forever | firmware want-window | firmware hold-oob MS|forever | firmware no-answer | "
     "firmware dead (MS at most 3600000)",
     "done | no-firmware", [](const Args& a, std::string* why) -> Runner {
         using qxe::sim::SpaceModels;
         ArgReader r(a, why);
         size_t which = 0;
         if (!r.OneOf({"hold-window", "want-window", "hold-oob", "no-answer", "dead"}, &which)) return nullptr;
         std::function<void(SpaceModels&)> fault;
         if (which == 0 || which == 2) {
             unsigned ms = 0;
             const bool forever = r.Peek("forever");
             bool given = false;
             if ((forever ? !r.Optional("forever", &given) : !r.Count("MS", 0, 3600000, &ms)) || !r.End()) return nullptr;
             const uint64_t us = uint64_t(ms) * 1000;
             if (which == 0) {
                 fault = [forever, us](SpaceModels& m) {
                     if (forever) m.Semaphore->HoldForever();
                     else m.Semaphore->HoldFor(static_cast<uint32_t>(us));
                 };
             } else {
                 fault = [forever, us](SpaceModels& m) {
                     m.MgmtFirmware->HoldSemaphoreFor(forever ? qxe::sim::MgmtFirmwareModel::kHoldForever : us);
                 };
             }
         } else {
             if (!r.End()) return nullptr;
             if (which == 1) fault = [](SpaceModels& m) { m.Semaphore->WantForever(); };
             if (which == 3) fault = [](SpaceModels& m) { m.MgmtFirmware->SetAnswerAfterReads(qxe::sim::MgmtFirmwareModel::kNever); };
             if (which == 4) fault = [](SpaceModels& m) { m.MgmtFirmware->SetDead(); };
         }
         return [fault](Life& l) { return l.FirmwareFault(fault); };
     }},
    {"phy-silent", "phy-silent MS (MS at most 60000)", "done", [](const Args& a, std::string* why) -> Runner {
         ArgReader r(a, why);
         unsigned ms = 0;
         if (!r.Count("MS", 0, 60000, &ms) || !r.End()) return nullptr;
         return [ms](Life& l) { return l.PhySilent(ms); };
     }},
};

// The runner of one line's action, or null with *why.
Runner ParseAction(const std::vector<std::string>& words, std::string* why)
{
    for (const ActionForm& form : kActions) {
        if (words[0] != form.Name) continue;
        std::string detail;
        Runner run = form.Parse(Args(words.begin() + 1, words.end()), &detail);
        if (!run) *why = detail + "; expected " + form.Usage;
        return run;
    }
    *why = "no action is named " + Excerpt(words[0]);
    return nullptr;
}

// ---- outcome forms ------------------------------------------------------------------------

const ActionForm* FindForm(const std::string& action)
{
    for (const ActionForm& form : kActions)
        if (action == form.Name) return &form;
    return nullptr;
}

// The status words of an outcome: those of a send list (its own names first) or of the rest.
std::vector<std::string> StatusWords(bool send)
{
    std::vector<std::string> words;
    if (send)
        for (const StatusWord& w : kSendStatusNames) words.push_back(w.Name);
    for (const StatusWord& w : kStatusNames)
        if (!send || NameIn(std::begin(kSendStatusNames), std::end(kSendStatusNames), w.Code) == nullptr)
            words.push_back(w.Name);
    return words;
}

constexpr const char* kCountPattern = "(?:0|[1-9][0-9]*)";

// The pattern a word of a form stands for: its placeholders replaced, the rest as written.
std::string WordPattern(const std::string& word)
{
    std::string pattern;
    for (size_t i = 0; i < word.size();) {
        size_t end = i;
        while (end < word.size() && (std::isupper(static_cast<unsigned char>(word[end])) ||
                                     (word[end] == '-' && end > i && end + 1 < word.size() &&
                                      std::isupper(static_cast<unsigned char>(word[end + 1])))))
            ++end;
        const std::string name = word.substr(i, end - i);
        if (name == "STATUS" || name == "SEND-STATUS") {
            pattern += "(?:";
            for (const std::string& w : StatusWords(name == "SEND-STATUS")) pattern += w + "|";
            pattern += "0x[0-9a-f]{8})";
        } else if (name == "N") {
            pattern += kCountPattern;
        } else if (name == "HEX") {
            pattern += "(?:[0-9a-f]{2})+";
        } else if (name == "REASON") {
            pattern += std::string("(?:packet id=") + kCountPattern + " original=" + kCountPattern + " saved=" +
                       kCountPattern + "(?: other-bytes)?|media-connect|media-disconnect|reason=0x[0-9a-f]+)";
        } else if (name == "ENTRY") {
            pattern += "0x[0-9a-f]+(?::0x[0-9a-f]+(?:,0x[0-9a-f]+)*)?";
        } else {
            end = i + 1;
            const char c = word[i];
            if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) pattern += '\\';
            pattern += c;
        }
        i = end;
    }
    return pattern;
}

// The whole outcome's pattern for a form.
std::string FormPattern(const std::string& form)
{
    std::string pattern;
    size_t start = 0;
    while (start <= form.size()) {
        const size_t bar = form.find(" | ", start);
        const std::string alternative = form.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        pattern += pattern.empty() ? "(?:" : "|(?:";
        std::istringstream words(alternative);
        bool first = true;
        for (std::string w; words >> w; first = false) {
            const bool repeated = w.size() > 5 && w.front() == '[' && w.compare(w.size() - 4, 4, "]...") == 0;
            const bool optional = !repeated && w.size() > 2 && w.front() == '[' && w.back() == ']';
            if (repeated) pattern += "(?: " + WordPattern(w.substr(1, w.size() - 5)) + ")*";
            else if (optional) pattern += "(?: " + WordPattern(w.substr(1, w.size() - 2)) + ")?";
            else pattern += (first ? "" : " ") + WordPattern(w);
        }
        pattern += ")";
        if (bar == std::string::npos) break;
        start = bar + 3;
    }
    return pattern;
}

// Whether the form has the outcome (its words one space apart).
bool FormHas(const ActionForm& form, const std::string& outcome)
{
    static std::map<const ActionForm*, std::regex> compiled;
    auto it = compiled.find(&form);
    if (it == compiled.end()) it = compiled.emplace(&form, std::regex(FormPattern(form.Outcomes))).first;
    return std::regex_match(outcome, it->second);
}

// The outcomes the form allows, with the status words and the wake reasons spelled out.
std::string FormText(const ActionForm& form)
{
    const std::string outcomes = form.Outcomes;
    std::string text = outcomes;
    auto listed = [](const std::vector<std::string>& words) {
        std::string list;
        for (const std::string& w : words) list += w + ", ";
        return list + "or 0x and eight hex digits";
    };
    if (outcomes.find("SEND-STATUS") != std::string::npos) text += "; SEND-STATUS: " + listed(StatusWords(true));
    if (outcomes.find("STATUS") != std::string::npos && outcomes.find("SEND-STATUS") == std::string::npos)
        text += "; STATUS: " + listed(StatusWords(false));
    if (outcomes.find("REASON") != std::string::npos)
        text += "; REASON: packet id=N original=N saved=N [other-bytes], media-connect, media-disconnect or reason=0x...";
    if (outcomes.find("ENTRY") != std::string::npos) text += "; ENTRY: 0xCODE[:0xVALUE[,0xVALUE]...]";
    return text;
}

// An outcome the action gives that its form lacks: the tool and its table of forms disagree.
bool OutcomeInForm(const std::string& action, const std::string& outcome, const std::string& where)
{
    const ActionForm* form = FindForm(action);
    if (form == nullptr || FormHas(*form, outcome)) return true;
    std::printf("%s: the outcome \"%s\" of %s is not among its outcomes (%s): the tool's table of outcome forms "
                "lacks it\n", where.c_str(), Printable(outcome).c_str(), action.c_str(), form->Outcomes);
    return false;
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

bool WaitForLinkIndication(Host& host, int adapter, size_t from, NDIS_MEDIA_CONNECT_STATE want, NDIS_LINK_STATE* found,
                           size_t* at)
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
            if (at != nullptr) *at = i;
            return true;
        }
        host.AdvanceTime(100000);
    }
    return false;
}

NDIS_STATUS OsSetPower(Host& host, qxe::sim::Device& device, int adapter, ULONG state, uint32_t* savedCommand)
{
    const uint32_t pmcsr = device.PmCapOffset() + 4u;
    if (state == NdisDeviceStateD0) {
        device.CfgWrite(pmcsr, 2, 0x8000);
        device.CfgWrite(0x04, 2, *savedCommand);
    }
    std::vector<uint8_t> data(sizeof(state));
    std::memcpy(data.data(), &state, sizeof(state));
    const NDIS_STATUS status = host.Set(adapter, OID_PNP_SET_POWER, data).Status;
    if (state != NdisDeviceStateD0) {
        *savedCommand = device.CfgRead(0x04, 2);
        device.CfgWrite(pmcsr, 2, 0x0103);
    }
    return status;
}

std::string SendWhileAsleep(Host& host, qxe::sim::Device& device, const std::vector<uint8_t>& frame)
{
    if (!device.Sleeping()) return "not-asleep";
    // The sleep may renegotiate the link at a lower speed; the partner sends once it is up.
    for (int wait = 0; wait < 100 && !device.CurrentLinkState().Up; ++wait) host.AdvanceTime(100000);
    if (!device.Partner().Send(qxe::sim::WireFrame{frame, false})) return "no-link";
    host.AdvanceTime(1000);
    if (device.Sleeping()) return "asleep";
    const uint32_t pmcsr = device.CfgRead(device.PmCapOffset() + 4u, 2);
    return (pmcsr & 0x8100) == 0x8100 ? "woken" : "woken-without-pme";
}

std::vector<WakeReasonSeen> WakeReasons(const Host& host, int adapter, size_t from)
{
    std::vector<WakeReasonSeen> seen;
    const auto& all = host.StatusIndications();
    for (size_t i = from; i < all.size(); ++i) {
        const auto& s = all[i];
        if (s.Adapter != adapter || s.Code != NDIS_STATUS_PM_WAKE_REASON) continue;
        WakeReasonSeen w;
        NDIS_PM_WAKE_REASON r;
        if (s.Payload.size() >= sizeof(r)) {
            std::memcpy(&r, s.Payload.data(), sizeof(r));
            w.Reason = r.WakeReason;
            NDIS_PM_WAKE_PACKET p;
            if (r.WakeReason == NdisWakeReasonPacket && size_t(r.InfoBufferOffset) + sizeof(p) <= s.Payload.size()) {
                std::memcpy(&p, s.Payload.data() + r.InfoBufferOffset, sizeof(p));
                w.Packet = true;
                w.PatternId = p.PatternId;
                w.Original = p.OriginalPacketSize;
                w.Saved = p.SavedPacketSize;
                const size_t at = size_t(r.InfoBufferOffset) + p.SavedPacketOffset;
                if (at <= s.Payload.size())
                    w.Bytes.assign(s.Payload.begin() + at, s.Payload.begin() + std::min(s.Payload.size(), at + w.Saved));
            }
        }
        seen.push_back(std::move(w));
    }
    return seen;
}

bool LoadScript(const std::string& path, Script* script, std::string* error)
{
    std::vector<std::string> lines;
    if (!ReadLines(path, &lines, error)) return false;
    // A file that is no script at all (a binary one) would refuse every line: the first few
    // tell what is wrong, the rest are counted.
    constexpr unsigned kRefusalsShown = 20;
    unsigned refusals = 0;
    std::string refused;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        const unsigned number = static_cast<unsigned>(i + 1);
        const size_t comment = line.find('#');
        if (comment != std::string::npos) line.erase(comment);
        ScriptStep step;
        step.Line = number;
        const size_t arrow = line.find("=>");
        if (arrow != std::string::npos) {
            // Text the tool prints: a control byte escaped (it compares to no outcome anyway).
            step.Expected = Printable(Join(Words(line.substr(arrow + 2))));
            line.erase(arrow);
        }
        const std::vector<std::string> words = Words(line);
        auto refuse = [&](const std::string& why) {
            if (++refusals <= kRefusalsShown) refused += "\n  " + Printable(path + ":" + std::to_string(number) + ": " + why);
        };
        if (words.empty()) {
            if (arrow != std::string::npos) refuse("an outcome without an action");
            continue;
        }
        // An arrow with nothing after it would check nothing.
        if (arrow != std::string::npos && step.Expected.empty()) {
            refuse("nothing follows =>: give the outcome the line must have, or no arrow");
            continue;
        }
        step.Text = Printable(Join(words));
        // The machine is set up before the driver loads: its size comes first.
        if (words[0] == "processors") {
            unsigned n = 0;
            std::string why;
            const Args args(words.begin() + 1, words.end());
            ArgReader r(args, &why);
            if (!r.Count("N", 1, 32, &n) || !r.End())
                refuse(why + "; expected processors N (1 to 32)");
            else if (!script->Steps.empty() || script->Processors != 0)
                refuse("processors comes once, before the first action (the machine is set up before the driver loads)");
            else if (arrow != std::string::npos)
                refuse("processors has no outcome");
            else
                script->Processors = n;
            continue;
        }
        std::string why;
        step.Run = ParseAction(words, &why);
        if (!step.Run) {
            refuse(why);
            continue;
        }
        // An outcome the action can never have would fail only when the line runs.
        step.Action = words[0];
        const ActionForm& form = *FindForm(step.Action);
        if (!step.Expected.empty() && !FormHas(form, step.Expected)) {
            refuse("\"" + Excerpt(step.Expected) + "\" is not an outcome of " + step.Action + "; expected " + FormText(form));
            continue;
        }
        script->Steps.push_back(std::move(step));
    }
    if (refusals > kRefusalsShown)
        refused += "\n  ... and " + std::to_string(refusals - kRefusalsShown) + " more lines refused";
    if (!refused.empty()) {
        *error = "script lines refused:" + refused;
        return false;
    }
    if (script->Steps.empty()) {
        *error = path + " holds no action";
        return false;
    }
    return true;
}

// The resets NDIS's own hang check made since the last look, one line each.
void PrintNdisResets(Host& host, int adapter, size_t* seen)
{
    if (host.StateOf(adapter) == qxe::host::AdapterState::Created) return;
    const auto& resets = host.NdisHangResets(adapter);
    if (resets.size() < *seen) *seen = 0;  // a new life of the adapter
    for (; *seen < resets.size(); ++*seen)
        std::printf("ndis: the hang check answered true at %llu ms: reset\n",
                    static_cast<unsigned long long>(resets[*seen] / 1000));
}

ScenarioResult RunScript(Host& host, const Script& script, const StartHooks& hooks)
{
    ScenarioResult r;
    // NDIS checks for a hang every 2 s and resets the adapter when the driver says so.
    host.DeviceKnobsOf(0).NdisHangCheck = true;
    Life life(host, 0, hooks);
    size_t ndisResets = 0;
    for (const ScriptStep& step : script.Steps) {
        ++r.Steps;
        const std::string outcome = step.Run(life);
        bool match = step.Expected.empty() || outcome == step.Expected;
        match = OutcomeInForm(step.Action, outcome, "script " + std::to_string(step.Line)) && match;
        std::printf("script %u: %-40s => %s%s\n", step.Line, step.Text.c_str(), outcome.c_str(),
                    match ? "" : ("   (expected " + step.Expected + ")").c_str());
        if (!match) ++r.Mismatches;
        PrintNdisResets(host, 0, &ndisResets);
    }
    if (life.Started()) life.Halt();
    life.Account(&r);
    r.Ok = r.Mismatches == 0 && r.Lost == 0 && r.Twice == 0 && r.NotReturned == 0;
    return r;
}

ScenarioResult RunSoak(Host& host, unsigned events, uint32_t seed, const StartHooks& hooks, const std::string& label,
                       bool refusalExpected)
{
    ScenarioResult r;
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    host.DeviceKnobsOf(0).NdisHangCheck = true;  // as in a script: a soak replays as one
    Life life(host, 0, hooks);
    // Every event runs as the script lines it prints, so that the printed lines replay the soak.
    unsigned event = 0;
    std::optional<Progress> progress;  // from the first event on
    bool formsKept = true;  // every outcome was one its action's form allows
    auto line = [&](const std::string& text) {
        std::string why;
        const std::vector<std::string> words = Words(text);
        const Runner run = ParseAction(words, &why);
        const std::string outcome = run ? run(life) : "refused: " + why;
        if (progress) progress->Hide();
        std::printf("soak %u%s: %-40s => %s\n", event, label.c_str(), text.c_str(), outcome.c_str());
        if (run) formsKept = OutcomeInForm(words[0], outcome, "soak " + std::to_string(event)) && formsKept;
        return outcome;
    };
    auto level = [&] { return std::string(pick(2) ? " dispatch" : ""); };
    const std::string start = line("start");
    const std::string link = start == "success" ? line("link up") : "-";
    bool ok = start == "success" && link == "connected";
    if (start != "success" && refusalExpected)
        std::printf("soak: start-up refused the unsupported part (%s), as it must: no event ran\n", start.c_str());
    else if (start != "success") std::printf("soak: the adapter did not start (%s): no event ran\n", start.c_str());
    else if (!ok) std::printf("soak: the link did not come up (%s): no event ran\n", link.c_str());
    if (start == "success" && refusalExpected) std::printf("soak: start-up took the unsupported part, which it must refuse\n");
    unsigned keptMs = 0;
    if (ok) progress.emplace("soak events", events);
    for (event = 1; ok && event <= events; ++event) {
        progress->Update(event - 1);
        ++r.Steps;
        bool back = true;
        switch (pick(10)) {
        case 0:
        case 1: {
            const unsigned n = 1 + pick(48);
            line("send " + std::to_string(n) + (pick(4) == 0 ? " hpq" : ""));
            break;
        }
        case 2:
        case 3: {
            // Now and then the protocol keeps its lists a while: a pause must wait for them.
            const unsigned ms = pick(3) == 0 ? pick(5000) : 0;
            if (ms != keptMs) line("keep-receives " + std::to_string(ms));
            keptMs = ms;
            line("receive " + std::to_string(1 + pick(32)));
            break;
        }
        case 4: {
            const unsigned n = 1 + pick(16);
            line("send " + std::to_string(n) + (pick(4) == 0 ? " hpq" : "") + " nowait");
            line("pause" + level());
            line("restart" + level());
            break;
        }
        case 5:
            line("reset" + level());
            break;
        case 6:
            // An outage between two watchdog ticks may go unseen; the link must be back anyway.
            back = line("link flap " + std::to_string(50 + pick(3000))) != "not-back";
            back = line("query OID_GEN_MEDIA_CONNECT_STATUS 4") == "success written=4 needed=4 00000000" && back;
            break;
        case 7: {
            static const char* const oids[] = {"OID_GEN_LINK_SPEED", "OID_GEN_MEDIA_CONNECT_STATUS", "OID_GEN_XMIT_OK",
                                               "OID_GEN_RCV_OK"};
            line(std::string("query ") + oids[pick(4)] + " 8");
            break;
        }
        case 8:
            line("hang-check");
            break;
        default:
            line("wait " + std::to_string(10 + pick(1000)));
            break;
        }
        // Traffic between the events, from the running adapter.
        if (life.Running()) line("send " + std::to_string(1 + pick(8)));
        if (!life.Running() || !back) {
            progress->Hide();
            std::printf("soak: stopped after event %u: %s\n", event,
                        life.Running() ? "the link did not come back" : "the adapter is no longer running");
            ok = false;
        }
    }
    progress.reset();
    if (life.Started()) life.Halt();
    life.Account(&r);
    const bool startRight = refusalExpected ? start != "success" : ok;
    r.Ok = startRight && formsKept && r.Lost == 0 && r.Twice == 0 && r.NotReturned == 0;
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
    *pauseOk = pause == "success" && restart == "success" && after == "50" && life.Receive(20, false) == "20";
    std::printf("pause: %s, restart: %s, %s of 50 frames after it\n", pause.c_str(), restart.c_str(), after.c_str());
    const std::string reset = life.Reset(PASSIVE_LEVEL);
    const std::string again = life.Send(50, false);
    *resetOk = (reset == "success" || reset == "pending success") && again == "50" && life.Receive(20, false) == "20";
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
