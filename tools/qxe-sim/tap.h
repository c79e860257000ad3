// qxe-sim --tap: the adapter between two TAP devices, each in a network namespace of its own
// that the run creates and removes. The protocol side's TAP feeds the driver's send path and
// takes what it indicates; the wire side's TAP is the link partner.
#pragma once

#include <string>

namespace qxe::tools {

struct TapOptions {
    std::string DeliverablePath;
    int Chip = 62;
    std::string Command;  // run (sh -c) while the adapter carries traffic; empty: ping both ways
};

// Returns 0 when the command succeeded with no leak, no verifier failure and the driver's
// counters agreeing with the TAPs'; 1 when not; 2 when the run could not be set up.
int RunTap(const TapOptions& options);

}  // namespace qxe::tools
