// The management firmware's side of the message mailbox, and the ASF management frames a peer
// sends (sim/README.md: the firmware mailbox). Namespace qxe::sim.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qxe_sim.h"

namespace qxe::sim {

struct FwMailboxOptions {
  // 1: one descriptor each way, addresses in EXT_MAC 0xF0-0xFF, doorbell EXT_MAC word 0xC0,
  // events in the main interrupt status (bits 11, 13, 15). 2: two rings of four descriptors,
  // addresses in the firmware's space 0x890-0x89C, enables in 0xF8/0xF9, events in 0xFB
  // (bits 0, 2, 6), shown in main status bit 12 while the mask in 0xFA lets one through.
  unsigned Generation = 2;
  // Generation 1: the firmware's status word (DASH_OCP 0x10, or 0xB8 on the last part); bit 15
  // (enabled) and bit 12 (ready for a message) are set at install.
  uint32_t StatusWordAddress = 0x10;
};

// One message the firmware took from the driver.
struct FwMessage {
  std::vector<uint8_t> Bytes;
  uint16_t Kind = 0;     // generation 1: the doorbell value; generation 2: 0
  unsigned Slot = 0;     // the descriptor it came from
  uint16_t Flags = 0;    // the descriptor's flags half-word as the firmware found it
};

class FwMailboxModel {
 public:
  virtual ~FwMailboxModel() = default;
  // Messages taken from the driver, in order.
  virtual std::vector<FwMessage> Taken() const = 0;
  // The firmware's answer to the next message it takes: written where the driver collects it
  // (generation 1: the send slot; 2: the slot after the message's) with the reply event. An
  // empty reply leaves the length field as the firmware found it. `reportedLength` (0: the
  // reply's size) is what the descriptor then says.
  virtual void SetReply(std::vector<uint8_t> reply, uint16_t reportedLength = 0) = 0;
  // Microseconds between taking a message and answering it (0, the default: at the doorbell).
  // The message is taken at the doorbell either way; the reply and its event come later.
  virtual void SetReplyDelay(uint32_t us) = 0;
  // Generation 1: bit 12 of the status word.
  virtual void SetReady(bool ready) = 0;
  // The firmware sends a message. Generation 2: into the next receive descriptor it owns
  // (false when the driver has not handed one back, or the ring is off), with the event.
  // Generation 1: announces `kind` (DASH_OCP 0x35, status bit 11) and delivers when the driver
  // hands the slot back. At most 1520 bytes are written; `reportedLength` (0: the size) is
  // the length the descriptor reports.
  virtual bool Deliver(std::vector<uint8_t> message, uint8_t kind = 0, uint16_t reportedLength = 0) = 0;
  // Generation 2: a message the firmware has waiting. It goes into the next receive descriptor
  // as soon as the firmware sees one handed back to it: now, or at a later driver barrier (the
  // moment the driver's stores become visible), also while the driver is still taking the
  // messages before it. Messages wait in the order posted.
  virtual void Post(std::vector<uint8_t> message) = 0;
  // Messages delivered to the driver so far.
  virtual unsigned Delivered() const = 0;
  // Generation 2: the firmware asks the driver to restart the send ring (0xFB bit 6).
  virtual void RequestRestart() = 0;
  // The firmware starts both rings again at slot 0 (its reset).
  virtual void ResetRings() = 0;
  // Receive descriptor i of the ring as host memory holds it: {length, flags}.
  virtual std::pair<uint16_t, uint16_t> RxDescriptor(unsigned slot) = 0;
};

// Installs the firmware side on the device (register hooks, and a wrapper around the EXT_MAC
// type-0 space for the generation-1 doorbell). The device must outlive the model's use.
std::shared_ptr<FwMailboxModel> InstallFwMailbox(Device& device, const FwMailboxOptions& options);

// ASF management frames from a peer (Ethernet II, IPv4 without options, UDP).
struct AsfPeer {
  uint8_t Mac[6] = {0x02, 0x00, 0x00, 0x00, 0x06, 0x23};
  uint32_t Ip = 0x0A000063;          // 10.0.0.99, written first octet first
  uint8_t HostMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  uint32_t HostIp = 0x0A000001;
};
// RMCP on port 623: version 6, the class, then the ASF message (type at byte 50).
std::vector<uint8_t> AsfRmcpFrame(const AsfPeer& peer, uint8_t rmcpClass, uint8_t messageType);
// Secure RMCP on port 664: session header, version 6, the class, message type at byte 58,
// data length at 61 and first data byte at 62.
std::vector<uint8_t> AsfSecureFrame(const AsfPeer& peer, uint8_t rmcpClass, uint8_t messageType,
                                    uint8_t dataLength = 0, uint8_t firstData = 0);
// An ARP request (operation 1) or reply (2) from the peer about `targetIp`.
std::vector<uint8_t> AsfPeerArp(const AsfPeer& peer, uint16_t operation, uint32_t targetIp);

}  // namespace qxe::sim
