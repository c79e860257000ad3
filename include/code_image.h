// Shapes of the code images the driver writes into the PHY and the MAC microcontroller. The
// tables themselves are generated from tools/images/manifest.json (tools/images/gen_images.py)
// into src/phy_patch/phy_patch_images.* and src/firmware/mcu_images.*; never edit those by hand.
#pragma once

#include <ndis.h>

// Where a record's words come from. The controller maker's words are not part of this tree:
// a synthetic record holds deterministic stand-in words that keep every documented constraint
// (count, addresses, fixed and first words), and is replaced record by record (README).
enum IMAGE_ORIGIN : UCHAR {
    ImageOriginPrinted = 0,     // documented words, carried exactly
    ImageOriginSynthetic = 1,   // stand-in words
    ImageOriginMaker = 2,       // the maker's words
};

// Consecutive 16-bit words. FirstAddress is the first target address where the image has one
// (MAC OCP), else 0.
struct IMAGE_WORDS {
    const USHORT* Words;
    ULONG Count;
    ULONG FirstAddress;
    UCHAR Origin;
};

// (index or address word, data word) entries, written in table order. Origin is that of the
// data words; the index lists are documented unless the record says otherwise.
struct IMAGE_PAIRS {
    const USHORT* Index;
    const USHORT* Data;
    ULONG Count;
    UCHAR Origin;
};

// A register store that goes with an image (breakpoint, hook or base register). MaskBit is the
// "HwBpMask" bit that suppresses it, or -1 when nothing suppresses it.
struct IMAGE_STORE {
    USHORT Address;
    USHORT Value;
    CHAR MaskBit;
};

struct IMAGE_STORES {
    const IMAGE_STORE* Stores;
    ULONG Count;
};

enum IMAGE_KIND : UCHAR {
    ImageKindWords = 0,
    ImageKindPairs = 1,
    ImageKindStores = 2,
};

// One record of a generated catalogue, for tests and tools.
struct IMAGE_CATALOGUE_ENTRY {
    const char* Name;
    UCHAR Kind;                 // IMAGE_KIND
    const void* Record;         // IMAGE_WORDS, IMAGE_PAIRS or IMAGE_STORES
    UCHAR Origin;               // IMAGE_ORIGIN
};
