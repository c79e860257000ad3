// The extended-page PHY patch download (ChipType 36-42, 58): the building blocks and the step
// lists that the per-chip images are written in. Private to src/phy_patch.
//
// Page 7 is the gateway to the extended pages: with page 7 selected, register 30 picks the
// extended page and registers 21-28 reach its registers. The PHY's two code memories are the
// PCS RAM (extended page 0x23: register 21 index, 25 data, 22 the write window) and the UC RAM
// of its microcontroller (page 5: register 5 byte address, 6 data, moving on one word per
// write).
#pragma once

#include "phy_patch/phy_patch_images.h"
#include "phy_patch/phy_patch_internal.h"

enum EXT_OP : UCHAR {
    ExtOpPage,          // register 31 := A
    ExtOpSelect,        // extended page A: register 31 := 7, register 30 := A
    ExtOpSelectVia4,    // the same through page 4: register 31 := 4 first
    ExtOpWrite,         // register Reg := A
    ExtOpUpdate,        // register Reg := (register Reg & A) | B
    ExtOpPoll,          // poll register Reg until (value & A) == B, at most C attempts
    ExtOpPollSoft,      // the same, but its outcome is judged by the ExtOpIf that follows
    ExtOpIf,            // read register Reg once; unless (value & A) == B skip the next C steps
    ExtOpAckPoll,       // read register Reg; when bit A is clear, write it back with B set and
                        // poll until bit A is set, at most C attempts
    ExtOpWait20ms,
    ExtOpUcStart,       // page 5: UC RAM start
    ExtOpUcLoad,        // page 5: UC RAM start, then the image's block from 0x8000
    ExtOpUcBlock,       // page 5: the image's block from 0x8000, without the start
    ExtOpUcDownload,    // page 5: UC RAM load, then the start bits at 0xE142 and 0xE140
    ExtOpUcWrite,       // page 5: UC RAM A := B
    ExtOpUcClear,       // page 5: C words from UC RAM A on cleared, after one address write
    ExtOpPcs,           // extended page 0x23: PCS RAM download; A non-zero: with the index-0 write
    ExtOpTable40,       // extended page 0x40 entries (the optional ones first with PhyPatchOptimize)
    ExtOpTable42,       // extended page 0x42: the seven-word table of ChipType 38 variant A
    ExtOpRelease,       // register Reg := (register Reg & A) | B, bit 2 also cleared with
                        // PhyPatchTailQuirk
    ExtOpGreen,         // the newer-PHY Green Ethernet setting as the registry left it
};

struct EXT_STEP {
    UCHAR Op;           // EXT_OP
    UCHAR Reg;
    USHORT A;
    USHORT B;
    USHORT C;
};

struct EXT_STEPS {
    const EXT_STEP* Steps;
    ULONG Count;
};

// One image: its step lists run in order, and the data its steps name.
struct EXT_IMAGE {
    EXT_STEPS Parts[2];
    const IMAGE_PAIRS* PcsOwn;          // PCS RAM entries written before Pcs, or null
    const IMAGE_PAIRS* Pcs;
    const IMAGE_WORDS* UcRam;
    const IMAGE_PAIRS* Table40;
    const IMAGE_PAIRS* Table40Optional;
    const IMAGE_WORDS* Table42;
};

// Runs the image. No lock of its own; each access is serialised by the accessor. TRUE when
// every handshake poll saw its condition; a poll that runs out is passed over and the steps
// go on, but the download is then not taken as complete.
BOOLEAN HwPhyExtPageDownload(PMP_ADAPTER Adapter, const EXT_IMAGE& Image);
