// The link state the MAC sees and the partner at the far end of the cable.
#include "datapath.h"
#include "wake.h"

namespace qxe::sim {

namespace {

// Without a PHY model the link takes the best mode the partner offers.
LinkState Resolve(bool plugged, const LinkAbilities& a) {
  // The default state plus Signal is the whole answer for an unplugged cable, so Up stays at its
  // default and no ability is looked at.
  LinkState s;
  s.Signal = plugged;
  if (!plugged) {
    return s;
  }
  // With negotiation off only the forced speed counts, and the mode flags are ignored. A speed
  // other than 10, 100 or 1000 gives a partner that is plugged in but has no link: Signal set, Up
  // false, speed 0.
  if (!a.AutoNegotiation) {
    s.Up = a.ForcedSpeedMbps == 10 || a.ForcedSpeedMbps == 100 || a.ForcedSpeedMbps == 1000;
    s.SpeedMbps = s.Up ? a.ForcedSpeedMbps : 0;
    s.FullDuplex = s.Up && a.ForcedFullDuplex;
    return s;
  }
  // The order is the priority: higher speed first, full before half duplex at the same speed. The
  // loop stops at the first offered mode, so a partner offering Half1000 and Full100 resolves to
  // 1000/half.
  const struct {
    bool offered;
    uint16_t speed;
    bool full;
  } modes[] = {{a.Full1000, 1000, true}, {a.Half1000, 1000, false}, {a.Full100, 100, true},
               {a.Half100, 100, false},  {a.Full10, 10, true},      {a.Half10, 10, false}};
  for (const auto& m : modes) {
    if (m.offered) {
      s.Up = true;
      s.SpeedMbps = m.speed;
      s.FullDuplex = m.full;
      // Pause goes with full duplex only, and both directions follow the one ability flag.
      s.RxPause = s.TxPause = m.full && a.Pause;
      break;
    }
  }
  return s;
}

}  // namespace

// Bit 0x80 reports the signal alone; the other bits need the link up. A plugged partner without a
// link gives 0x80, while 1000/full with pause both ways gives 0x80 + 0x02 + 0x01 + 0x10 + 0x20 +
// 0x40 = 0xF3.
uint8_t LinkStatusByte(const LinkState& s) {
  uint8_t b = s.Signal ? 0x80 : 0;
  if (s.Up) {
    b |= 0x02;
    b |= s.FullDuplex ? 0x01 : 0;
    b |= s.SpeedMbps == 10 ? 0x04 : s.SpeedMbps == 100 ? 0x08 : s.SpeedMbps == 1000 ? 0x10 : 0;
    b |= s.RxPause ? 0x20 : 0;
    b |= s.TxPause ? 0x40 : 0;
  }
  return b;
}

void DataPath::PartnerChanged() {
  // An installed controller replaces Resolve entirely: nothing here touches the link state then.
  // Callers must have updated plugged and abilities first, since both paths start from the new
  // cable state.
  if (linkController) {
    linkController();
  } else {
    d.self.SetLinkState(Resolve(plugged, abilities));
  }
}

void DataPath::PartnerReceives(const frames::Bytes& frame) {
  PartnerCounters& c = partnerCounters;
  // Runts and oversize frames are only counted; they are still kept, captured and looped back like
  // others. A frame of exactly partnerMaxFrame bytes is not oversize.
  ++c.Received;
  c.ReceivedBytes += frame.size();
  c.Runts += frame.size() < frames::kMinFrame ? 1 : 0;
  c.Oversize += frame.size() > partnerMaxFrame ? 1 : 0;
  if (keepFrames) {
    partnerFrames.push_back(WireFrame{frame, false});
  }
  if (capture) {
    // One libpcap record: seconds, microseconds, captured and original length, the bytes.
    const uint64_t now = d.self.Now();
    // Device time is in microseconds, so 2500000 becomes 2 s and 500000 us. The two lengths are
    // equal because the whole frame is written.
    const uint32_t header[4] = {static_cast<uint32_t>(now / 1000000), static_cast<uint32_t>(now % 1000000),
                                static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(frame.size())};
    std::fwrite(header, sizeof header, 1, capture.get());
    std::fwrite(frame.data(), 1, frame.size(), capture.get());
  }
  if (loopback) {
    // The looped frame goes straight to Receive rather than through PartnerSends, so it counts as
    // LoopedBack and not as Sent.
    ++c.LoopedBack;
    WireFrame back;
    back.Data = frame;
    Receive(back);
  }
}

bool DataPath::PartnerSends(const WireFrame& frame) {
  // The link is checked at the moment of sending; a frame sent while it is down is lost, not
  // queued.
  if (!link.Up) {
    ++partnerCounters.SendDropped;
    return false;
  }
  // Sent counts what went onto the wire, including a frame that the wake logic then consumes; the
  // result is true for that one too.
  ++partnerCounters.Sent;
  // Asleep, the receiver is the wake logic.
  if (!d.wake->Inspect(frame)) {
    Receive(frame);
  }
  return true;
}

// --- Device ----------------------------------------------------------------------------------

void Device::SetLinkController(std::function<void()> onPartnerChange) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  // Installing a controller does not call it; it first runs at the next partner change. An empty
  // function brings Resolve back.
  impl_->dp->linkController = std::move(onPartnerChange);
}

void Device::SetLinkState(const LinkState& state) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  DataPath& dp = *impl_->dp;
  // The old state is kept for the comparisons below. The new state and the status register are
  // both stored before the events and the wake logic run, so those find the new link in place.
  const LinkState old = dp.link;
  dp.link = state;
  impl_->Store(win::LinkStatus, 1, LinkStatusByte(state));
  // A change of speed or duplex while up is logged as a fresh link up; a change of pause alone
  // updates the register without an event.
  if (state.Up && (!old.Up || old.SpeedMbps != state.SpeedMbps ||
                   old.FullDuplex != state.FullDuplex)) {
    dp.Evtf("link up %u/%s", state.SpeedMbps, state.FullDuplex ? "full" : "half");
  } else if (!state.Up && old.Up) {
    impl_->Evt("link down");
  }
  // Only a real up or down edge reaches the wake logic. Going from 100 to 1000 without a drop logs
  // an event above but is no link change here.
  if (state.Up != old.Up) {
    impl_->wake->LinkChanged(state.Up);
  }
}

LinkState Device::CurrentLinkState() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->dp->link;
}

// --- LinkPartner -----------------------------------------------------------------------------

void LinkPartner::Plug(const LinkAbilities& abilities) {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  DataPath& dp = *device_.impl_->dp;
  dp.plugged = true;
  dp.abilities = abilities;
  // Counts even when a partner was already plugged in, which is what cancels a pending replug from
  // UnplugFor.
  ++dp.cableChanges;
  device_.impl_->Evt("partner plugged");
  dp.PartnerChanged();
  dp.Update();
}

void LinkPartner::Unplug() {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  DataPath& dp = *device_.impl_->dp;
  // A repeated unplug must leave cableChanges alone, or it would cancel the replug that UnplugFor
  // has scheduled.
  if (!dp.plugged) {
    return;
  }
  dp.plugged = false;
  ++dp.cableChanges;
  device_.impl_->Evt("partner unplugged");
  dp.PartnerChanged();
  dp.Update();
}

void LinkPartner::UnplugFor(uint64_t downUs) {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  if (!device_.impl_->dp->plugged) {
    return;
  }
  const LinkAbilities abilities = device_.impl_->dp->abilities;
  Unplug();
  // Read after Unplug so that it includes this unplug. If the count is 5 here and someone plugs a
  // partner in meanwhile, it becomes 6 and the scheduled replug does nothing.
  const uint64_t changes = device_.impl_->dp->cableChanges;
  device_.Schedule(device_.Now() + downUs, [this, abilities, changes] {
    if (device_.impl_->dp->cableChanges == changes && !device_.impl_->dp->plugged) {
      Plug(abilities);
    }
  });
}

void LinkPartner::LinkUp(uint16_t speedMbps, bool fullDuplex) {
  // At most one mode flag gets set, so negotiation has a single choice; a speed such as 2500 sets
  // none of them.
  LinkAbilities only;
  only.Half10 = speedMbps == 10 && !fullDuplex;
  only.Full10 = speedMbps == 10 && fullDuplex;
  only.Half100 = speedMbps == 100 && !fullDuplex;
  only.Full100 = speedMbps == 100 && fullDuplex;
  only.Half1000 = speedMbps == 1000 && !fullDuplex;
  only.Full1000 = speedMbps == 1000 && fullDuplex;
  Plug(only);
}

bool LinkPartner::Plugged() const {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  return device_.impl_->dp->plugged;
}

LinkAbilities LinkPartner::Abilities() const {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  return device_.impl_->dp->abilities;
}

void LinkPartner::SetLoopback(bool on) {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  device_.impl_->dp->loopback = on;
}

void LinkPartner::SetKeepFrames(bool keep) {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  device_.impl_->dp->keepFrames = keep;
}

bool LinkPartner::CaptureTo(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  DataPath& dp = *device_.impl_->dp;
  // Dropping the old capture first lets the same path be reopened. An empty path just stops
  // capturing, and a failed open leaves capturing off.
  dp.capture.reset();
  if (path.empty()) {
    return true;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  // The file header: magic, version 2.4, no time zone, snapshot length, link type Ethernet.
  const uint32_t magic = 0xA1B2C3D4;
  const uint16_t version[2] = {2, 4};
  const uint32_t rest[4] = {0, 0, 65535, 1};
  std::fwrite(&magic, sizeof magic, 1, file);
  std::fwrite(version, sizeof version, 1, file);
  std::fwrite(rest, sizeof rest, 1, file);
  // The deleter closes the file once the last owner lets go, so replacing or resetting the capture
  // is enough to end it.
  dp.capture = std::shared_ptr<std::FILE>(file, [](std::FILE* f) { std::fclose(f); });
  return true;
}

void LinkPartner::SetMaxFrameSize(size_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  device_.impl_->dp->partnerMaxFrame = bytes;
}

std::vector<WireFrame> LinkPartner::Frames() const {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  return device_.impl_->dp->partnerFrames;
}

void LinkPartner::ClearFrames() {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  device_.impl_->dp->partnerFrames.clear();
}

PartnerCounters LinkPartner::Counters() const {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  return device_.impl_->dp->partnerCounters;
}

bool LinkPartner::Send(const WireFrame& frame) {
  std::lock_guard<std::recursive_mutex> guard(device_.impl_->mutex);
  // Work already due runs before this frame, keeping scheduled events and direct sends in time
  // order.
  device_.impl_->RunDue();
  const bool sent = device_.impl_->dp->PartnerSends(frame);
  device_.impl_->dp->Update();
  return sent;
}

void LinkPartner::SendAt(uint64_t atUs, WireFrame frame) {
  DataPath* dp = device_.impl_->dp.get();
  // The link is judged when the frame fires, not when it is scheduled; if it is down then, the
  // frame shows up only in SendDropped.
  device_.Schedule(atUs, [dp, frame = std::move(frame)] { dp->PartnerSends(frame); });
}

void LinkPartner::SendEvery(uint64_t firstUs, uint64_t intervalUs, std::vector<WireFrame> frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    // Frame i goes at firstUs + i * intervalUs: a start of 1000 and an interval of 50 give 1000,
    // 1050, 1100.
    SendAt(firstUs + intervalUs * i, std::move(frames[i]));
  }
}

}  // namespace qxe::sim
