// Shift-JIS collation: the weight of every character, primary weights that
// ignore case, width and voicing, and the text comparisons built on them.
//
// Character units: a lead byte 80-9F or E0-FA with a trail 40-FC (not 7F)
// is a pair, FB-FE with a trail of 20 or more too; A0-DF are single
// half-width characters, except that a half-width base followed by its
// voicing mark is one unit (the same rule as the engine's sort pair test).
#include <algorithm>

#include "boxdb/dtmsearch.h"

namespace boxdb {

namespace {

// Weights for single bytes 20 to 7F, indexed by byte minus 0x20. Forms of one character sit within
// a block of low bits that DtmPrimaryWeight clears: "a" is 0x4040 and "A" is 0x4043, and both
// reduce to 0x4040. Changing an entry can therefore change what counts as equal as well as the
// order.
const uint16_t kSingle[96] = {
    0x2040, 0x2064, 0x2160, 0x2290, 0x2280, 0x228C, 0x2294, 0x2158, 0x2164, 0x2168, 0x2298, 0x21AC, 0x204C, 0x21B0, 0x2050, 0x20B8,
    0x3040, 0x3048, 0x3050, 0x3058, 0x3060, 0x3068, 0x3070, 0x3078, 0x3080, 0x3088, 0x2058, 0x205C, 0x224C, 0x2244, 0x2250, 0x2060,
    0x229C, 0x4043, 0x404B, 0x4053, 0x405B, 0x4063, 0x406B, 0x4073, 0x407B, 0x4083, 0x408B, 0x4093, 0x409B, 0x40A3, 0x40AB, 0x40B3,
    0x4143, 0x414B, 0x4153, 0x415B, 0x4163, 0x416B, 0x4173, 0x417B, 0x4183, 0x418B, 0x4193, 0x2174, 0x227C, 0x2178, 0x207C, 0x2084,
    0x2074, 0x4040, 0x4048, 0x4050, 0x4058, 0x4060, 0x4068, 0x4070, 0x4078, 0x4080, 0x4088, 0x4090, 0x4098, 0x40A0, 0x40A8, 0x40B0,
    0x4140, 0x4148, 0x4150, 0x4158, 0x4160, 0x4168, 0x4170, 0x4178, 0x4180, 0x4188, 0x4190, 0x217C, 0x2148, 0x2180, 0x2140, 0x2344,
};

// Weights for half-width bytes A0 to DF, indexed by byte minus 0xA0. Entries from 0x5000 up are
// raw positions that still have to pass through DtmWeightAdjust before they can be compared.
const uint16_t kHalf[64] = {
    0x2040, 0x2048, 0x2194, 0x2198, 0x2044, 0x2054, 0x5A48, 0x5040, 0x5060, 0x5080, 0x50A0, 0x5140, 0x5860, 0x5880, 0x58A0, 0x5460,
    0x20AC, 0x5050, 0x5070, 0x5090, 0x50B0, 0x5150, 0x5160, 0x5180, 0x51A0, 0x5240, 0x5260, 0x5280, 0x52A0, 0x5340, 0x5360, 0x5380,
    0x53A0, 0x5440, 0x5470, 0x5490, 0x54B0, 0x5550, 0x5560, 0x5570, 0x5580, 0x5590, 0x55A0, 0x5650, 0x5680, 0x56B0, 0x5760, 0x5790,
    0x57A0, 0x57B0, 0x5840, 0x5850, 0x5870, 0x5890, 0x58B0, 0x5940, 0x5950, 0x5960, 0x5970, 0x5980, 0x59A0, 0x5A60, 0x2068, 0x206C,
};

// Covers trails 80 to FF of lead FC, so the only bound the lookup needs is a trail of at least
// 0x80.
const uint16_t kLeadFC[128] = {
    0x646D, 0x6641, 0x6471, 0x644D, 0x6441, 0x644D, 0xD04C, 0x6469, 0x647D, 0x6471, 0x6479, 0x6491, 0x649D, 0x6499, 0x6455, 0xD05E,
    0x6485, 0xD062, 0xD064, 0x64C5, 0x64B9, 0x64C1, 0x664D, 0x6649, 0xD070, 0x64C9, 0x6655, 0x2081, 0x2085, 0x227D, 0xD07C, 0xD07E,
    0x6445, 0x6495, 0x64BD, 0x6645, 0x64B1, 0x64B5, 0xD08C, 0xD08E, 0x6241, 0x6451, 0x6465, 0x624D, 0x6251, 0x6245, 0x2545, 0x2549,
    0x645D, 0x6489, 0x64D1, 0x6459, 0x64A5, 0x6655, 0x64CD, 0x6461, 0x6491, 0x64D5, 0xD0B4, 0xD0B6, 0xD0B8, 0xD0BA, 0xD0BC, 0xD0BE,
    0xD140, 0xD142, 0xD144, 0x6BBD, 0xD148, 0xD14A, 0xD14C, 0xD14E, 0xD150, 0xD152, 0x207D, 0x2075, 0x2071, 0x2081, 0xD15C, 0x2085,
    0xD160, 0xD162, 0xD164, 0xD166, 0xD168, 0xD16A, 0xD16C, 0xD16E, 0xD170, 0xD172, 0x21B9, 0x22A1, 0xD178, 0x2361, 0x2365, 0x22B9,
    0x6041, 0x6045, 0x6048, 0x607D, 0x6084, 0x6085, 0x606D, 0x6089, 0x6090, 0x605C, 0x601D, 0x604D, 0x225D, 0xD19A, 0x23A1, 0x23BD,
    0x24BD, 0x21B5, 0x2259, 0x2255, 0xD1A8, 0xD1AA, 0x2241, 0xFCF7, 0x206D, 0xD1B2, 0x2055, 0x254D, 0xD1B8, 0xD1BA, 0x2345, 0xD1BE,
};

const uint16_t kLeadFD80[32] = {
    0xD240, 0xD242, 0xD244, 0xD246, 0xD248, 0xD24A, 0xD24C, 0xD24E, 0xD250, 0xD252, 0x6B41, 0x6B45, 0x6B49, 0x6B4D, 0x6B51, 0x6B55,
    0x6B59, 0x6B5D, 0x6B61, 0x6B65, 0x6B69, 0x6B6D, 0x6B71, 0x6B75, 0x6B79, 0x6B7D, 0x6B81, 0x6B85, 0x6B89, 0x227D, 0x6B91, 0x54BA,
};

const uint16_t kLeadFDE0[32] = {
    0x6B95, 0x6B99, 0x6B9D, 0x6BA1, 0x6BA5, 0x6BA9, 0x6BAD, 0x6BB1, 0x6BB5, 0x6BB9, 0xD354, 0xD356, 0xD358, 0x235D, 0x6BBD, 0xD35E,
    0xD161, 0xD163, 0xD165, 0xD167, 0xD169, 0xD16B, 0xD16D, 0xD16F, 0xD171, 0xD173, 0xD374, 0xD376, 0xD378, 0xD37A, 0x2345, 0xD37E,
};

// Corrections for DtmWeightAdjust: one row per high byte 50 to 5A, one column per upper digit 4 to
// B of the low byte. In an entry, bits 0x70 are the distance to step back, the low digit is added
// as a form number, and bit 0x80 says that the step crosses into the previous high byte.
const uint8_t kKana[11][8] = {
    {0x00, 0x15, 0x00, 0x15, 0x00, 0x15, 0x00, 0x15}, {0x00, 0x15, 0x00, 0x15, 0x00, 0x15, 0x00, 0x15},
    {0x00, 0x15, 0x00, 0x15, 0x00, 0x15, 0x00, 0x15}, {0x00, 0x15, 0x00, 0x15, 0x00, 0x15, 0x00, 0x15},
    {0x00, 0x15, 0x00, 0x15, 0x2A, 0x00, 0x15, 0x00}, {0x95, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15},
    {0xAA, 0x00, 0x15, 0x2A, 0x00, 0x15, 0x2A, 0x00}, {0x95, 0xAA, 0x00, 0x15, 0x2A, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x15, 0x00, 0x15, 0x00, 0x15}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
};

uint16_t W(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }

// Places kana number x eight to a high byte, in steps of 0x10 from y. The callers' y of 0x41 to
// 0x44 marks the written form. Together with the 0, 5 or 10 added by DtmWeightAdjust it stays
// within the last hex digit, which the primary mask for 0x5000 weights clears.
uint16_t Kana(uint32_t x, uint32_t y) { return W((0x50 + (x & 0x78) / 8) * 0x100 + (x & 7) * 0x10 + y); }

// Spreads trails from 0x40 over 32 weights per high byte in steps of 4, the block size that the
// primary mask for 0x2000 weights clears. Pair 81 40 gives 0x2042, which shares primary weight
// 0x2040 with the ASCII space.
uint16_t Lead81(uint32_t t, uint32_t base) {
    const uint32_t d = (t - 0x40) & 0xFF;
    return W((base + (d & 0xE0) / 0x20) * 0x100 + (d & 0x1F) * 4 + 0x42);
}

// Whether the character at p is two bytes long.
int UnitLength(const uint8_t* p, size_t avail) {
    // A lead byte that ends the text counts as a single, so the trail is never read past the
    // buffer.
    if (avail < 2) return 1;
    const uint8_t b = p[0], t = p[1];
    if ((b >= 0x80 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFA)) return t >= 0x40 && t <= 0xFC && t != 0x7F ? 2 : 1;
    if (b >= 0xFB && b <= 0xFE) return t >= 0x20 ? 2 : 1;
    // Only these half-width bytes can take a voicing mark. The pair test expects the first byte in
    // the low half of its argument.
    if (b >= 0xB0 && b <= 0xCF) return DtmSortCharPair(static_cast<uint16_t>(b | (t << 8))) ? 2 : 1;
    return 1;
}

// The tests run in ascending order and each relies on the earlier ones having returned: t <= 0xA0
// is reached only by 9F and A0, because A1 to A3 have already left. Results in the 0x3000 range
// step by 8 and those in the 0x2000 range by 4, matching their primary masks.
uint16_t WeightEB(uint32_t t) {
    if (t < 0x9F || (t >= 0xA1 && t <= 0xA3)) return W(0xBB00 + t);
    if (t <= 0xA0) return W(0x2600 + t * 4 - 0x23B);
    if (t <= 0xAD) return W(0x3000 + t * 8 - 0x4DC);
    if (t <= 0xBE) return W(0x3000 + t * 8 - 0x52F);
    if (t <= 0xD8) return W((0x30 + ((t - 0xBF) & 0x10) / 0x10) * 0x100 + 0x44 + ((t - 0xBF) & 0xF) * 8);
    if (t == 0xD9) return 0x2359;
    if (t <= 0xDE) return W(0x2000 + t * 4 - 0x2DF);
    // Subtracting 0xBF here gives the same low four bits as subtracting 0xDF, since the two differ
    // by 0x20. Trail DF therefore starts the run at 0x3041.
    if (t <= 0xF8) return W((0x30 + ((t - 0xDF) & 0x10) / 0x10) * 0x100 + 0x41 + ((t - 0xBF) & 0xF) * 8);
    if (t == 0xF9) return 0x235D;
    return W(0x2000 + t * 4 - 0x353);
}

uint16_t WeightEC(uint32_t t) {
    if (t >= 0x40 && t <= 0x93) return DtmWeightAdjust(Kana(((t > 0x7F ? t - 1 : t) - 0x40) & 0xFF, 0x41));
    if (t >= 0x94 && t <= 0x9E) return W(0x3000 + t * 8 - 0x463);
    if (t >= 0x9F && t <= 0xF4) return DtmWeightAdjust(Kana((t + 0x61) & 0xFF, 0x42));
    if (t == 0xF5) return 0x20AD;
    return W((0xEC - 0x30) * 0x100 + t);
}

}  // namespace

// Folds variants of a kana onto one base position, so that they differ only in the last hex digit.
// Weight 0x5054 meets entry 0x15 and becomes 0x5049, which has the same primary weight as 0x5044.
// Weights outside the table's rows and columns come back unchanged.
uint16_t DtmWeightAdjust(uint16_t w) {
    const int row = (w >> 8) - 0x50, column = ((w & 0xF0) >> 4) - 4;
    if (row < 0 || row > 10 || column < 0 || column > 7) return w;
    uint32_t v = kKana[row][column], x = w;
    // The base lies under the previous high byte, so the weight is first rewritten as that byte
    // with 0x80 added to the low one. For example 0x5543 becomes 0x54C3, and entry 0x15 then
    // brings it to 0x54B8.
    if (v >= 0x80) {
        x = ((x - 0x100) & 0xFF00) + ((x + 0x80) & 0xFF);
        v &= 0x7F;
    }
    return W(x - (v & 0x70) + (v & 0x0F));
}

uint16_t DtmCharWeight(const uint8_t* p, size_t avail, uint16_t* length) {
    DtmTrace(0x4501);
    if (avail == 0) {
        *length = 1;
        // Zero is the weight that ends a condition text. A real zero byte weighs 0x1000 instead,
        // so the two stay distinct. The length is still 1, so a caller's loop moves on.
        return 0;
    }
    const int n = UnitLength(p, avail);
    *length = static_cast<uint16_t>(n);
    // A single unit has trail 0, so the tables indexed by trail below need their lower bound
    // checks.
    const uint32_t b = p[0], t = n == 2 ? p[1] : 0;
    if (b < 0x20) return W(0x1000 + b);
    if (b < 0x80) return kSingle[b - 0x20];
    // These pairs keep their code as weight, and the primary masks for 0x8000 and 0x9000 clear
    // nothing, so each pair remains a primary weight of its own.
    if (b == 0x80 || (b >= 0x85 && b <= 0x9F)) return W(b * 0x100 + t);
    if (b == 0x81) return Lead81(t, 0x20);
    if (b == 0x82) {
        if (t < 0x4F) return Lead81(t, 0x26);
        if (t <= 0x5F) return W(0x3000 + t * 8 - 0x236);
        if (t <= 0x79) {
            // Each high byte holds 15 letters, so position 15 is skipped from trail 6F on: 6E
            // gives 0x40B5 and 6F gives 0x4145, beside "O" at 0x40B3 and "P" at 0x4143.
            const uint32_t d = (t > 0x6E ? t + 1 : t) - 0x60;
            return W((0x40 + d / 0x10) * 0x100 + (d & 0xF) * 8 + 0x45);
        }
        if (t <= 0x9A) {
            const uint32_t d = ((t > 0x8F ? t + 1 : t) - 0x81) & 0xFF;
            return W((0x40 + d / 0x10) * 0x100 + (d & 0xF) * 8 + 0x42);
        }
        return DtmWeightAdjust(Kana((t + 0x61) & 0xFF, 0x43));
    }
    if (b == 0x83) {
        // Trail 7F never occurs in a pair, so later trails move down by one to keep the kana
        // numbers contiguous.
        if (t < 0x9F) return DtmWeightAdjust(Kana(((t > 0x7F ? t - 1 : t) - 0x40) & 0xFF, 0x44));
        // Trails 9F and BF both come out as 0x6043, so these two runs are equal even where ties
        // are broken.
        if (t <= 0xB6) return W(0x6000 + t * 4 - 0x239);
        if (t <= 0xBE) return W(0x6200 + t * 4 - 0x299);
        if (t <= 0xD6) return W(0x6000 + t * 4 - 0x2B9);
        return W(0x6400 + t * 4 - 0x315);
    }
    if (b == 0x84) {
        if (t < 0x61) return W(0x6643 + ((t * 4) & 0xFF));
        if (t <= 0x6F) return W(0x6800 + t * 4 - 0x141);
        if (t <= 0x9E) return W(0x6800 + t * 4 - 0x17E);
        if (t <= 0xCD) return W(0x6800 + ((t * 4 - 0x17E) & 0xFF));
        return W(0x6B00 + t * 4 - 0x2F5);
    }
    if (b >= 0xA0 && b <= 0xDF) {
        if (b == 0xA6) return 0x5A55;
        uint32_t w = kHalf[b - 0xA0];
        // The trail is nonzero only for a voiced pair: DE moves one position on and DF two.
        // Positions run from 0x40 to 0xBF, so a larger low byte carries into the next high byte.
        // CA DF goes from 0x55A0 to 0x55C0, then 0x5640, and is adjusted to 0x55AA, which still
        // has the primary weight of CA alone.
        if (t >= 0xDE) {
            w += 0x10;
            if (t != 0xDE) w += 0x10;
            if ((w & 0xFF) >= 0xC0) w = ((w + 0x100) & 0xFF00) + ((w - 0x80) & 0xFF);
            return DtmWeightAdjust(W(w));
        }
        return w < 0x5000 ? W(w) : DtmWeightAdjust(W(w));
    }
    // EB and EC have to be tested before the E0 to EF range, which includes them.
    if (b == 0xEB) return WeightEB(t);
    if (b == 0xEC) return WeightEC(t);
    if (b >= 0xE0 && b <= 0xEF) return W((b - 0x30) * 0x100 + t);
    if (b == 0xFC) {
        // Differs from the weight of "/" (0x20B8) only in bits that the primary mask clears.
        if (t == 0x5C) return 0x20B9;
        if (t >= 0x80) return kLeadFC[t - 0x80];
        return W(0xFC00 + t);
    }
    if (b == 0xFD) {
        if (t == 0x5C) return 0x20B9;
        if (t >= 0x80 && t <= 0x9F) return kLeadFD80[t - 0x80];
        if (t >= 0xE0) return kLeadFDE0[t - 0xE0];
        return W(0xFD00 + t);
    }
    return W(b * 0x100 + t);
}

// The top hex digit of the weight selects how many low bits count as mere variation: three for
// digits and letters, four for kana, two for the 0x2000 and 0x6000 ranges, one for 0xD000 and none
// elsewhere.
uint16_t DtmPrimaryWeight(uint16_t w) {
    static const uint16_t masks[16] = {0xFFFF, 0xFFFF, 0xFFFC, 0xFFF8, 0xFFF8, 0xFFF0, 0xFFFC, 0xFFFF,
                                       0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE, 0xFFFF, 0xFFFF};
    return static_cast<uint16_t>(w & masks[w >> 12]);
}

// Writes no terminating zero weight. On -1 the weights that did fit are already in out.
int DtmTextWeights(const uint8_t* text, size_t n, uint8_t* out, size_t size) {
    size_t written = 0;
    for (size_t i = 0; i < n;) {
        uint16_t length;
        const uint16_t w = DtmCharWeight(text + i, n - i, &length);
        // written never exceeds size, so the unsigned subtraction cannot wrap.
        if (size - written < 2) return -1;
        out[written] = static_cast<uint8_t>(w);
        out[written + 1] = static_cast<uint8_t>(w >> 8);
        written += 2;
        i += length;
    }
    return static_cast<int>(written);
}

namespace {

// Walks a compiled condition text: little-endian weights ending at a zero
// weight, at the end of its bytes, or (once the field is spent) at a
// weight whose low byte is zero.
struct CondText {
    const uint8_t* p;
    uint32_t n;
    uint32_t at = 0;
    // Fewer than two bytes left reads as the end, so an odd last byte is ignored. Callers add 2 to
    // at only after Ended gave false, which keeps at from passing n and n - at from wrapping.
    uint16_t Peek() const { return n - at >= 2 ? static_cast<uint16_t>(p[at] | (p[at + 1] << 8)) : 0; }
    bool Ended(bool fieldSpent) const {
        const uint16_t w = Peek();
        return w == 0 || (fieldSpent && (w & 0xFF) == 0);
    }
};

// A primary difference decides at once with 0x7E or 0x82, while 0x7F and 0x81 mean that one side
// ran out first. With tieBreak the first difference in full weight also turns equality into 0x7F
// or 0x81, so those codes then no longer prove a difference in length.
int TextCompare(const uint8_t* field, uint32_t fieldLength, const uint8_t* cond, uint32_t condLength, bool tieBreak) {
    CondText c{cond, condLength};
    int tie = 0;
    for (uint32_t i = 0;;) {
        if (i >= fieldLength) {
            if (!c.Ended(true)) return cmp::kBefore;
            return tieBreak ? cmp::kEqual + tie : cmp::kEqual;
        }
        uint16_t length;
        const uint16_t w = DtmCharWeight(field + i, fieldLength - i, &length);
        i += length;
        // Checked only while the field still has a character, so an empty condition gives kAfter
        // for a non-empty field and kEqual for an empty one.
        if (c.Ended(false)) return cmp::kAfter;
        const uint16_t v = c.Peek();
        c.at += 2;
        const uint16_t pw = DtmPrimaryWeight(w), pv = DtmPrimaryWeight(v);
        if (pw < pv) return cmp::kPrimaryBefore;
        if (pw > pv) return cmp::kPrimaryAfter;
        if (!tie && w != v) tie = w < v ? -1 : 1;
    }
}

}  // namespace

int DtmTextMatch(const uint8_t* field, uint32_t fieldLength, const uint8_t* cond, uint32_t condLength) {
    DtmTrace(0x4601);
    return TextCompare(field, fieldLength, cond, condLength, false);
}

int DtmTextOrder(const uint8_t* field, uint32_t fieldLength, const uint8_t* cond, uint32_t condLength) {
    DtmTrace(0x4602);
    return TextCompare(field, fieldLength, cond, condLength, true);
}

// Compares primary weights only, trying each character of the field as a start: weights 0x4040
// 0x4048 ("ab") are found in "xAB". An empty condition is never contained.
int DtmTextContains(const uint8_t* field, uint32_t fieldLength, const uint8_t* cond, uint32_t condLength) {
    DtmTrace(0x4603);
    CondText c{cond, condLength};
    if (c.Ended(false) || fieldLength == 0) return 0;
    for (uint32_t start = 0; start < fieldLength;) {
        uint16_t firstLength;
        const uint16_t first = DtmCharWeight(field + start, fieldLength - start, &firstLength);
        if (DtmPrimaryWeight(first) == DtmPrimaryWeight(c.Peek())) {
            // The first weight has already matched, so the walk starts at the second.
            CondText k{cond, condLength, 2};
            uint32_t i = start + firstLength;
            for (;;) {
                // The condition's end is tested before the field's, so a match that reaches the
                // last character counts.
                if (k.Ended(false)) return 1;
                if (i >= fieldLength) break;
                uint16_t length;
                const uint16_t w = DtmCharWeight(field + i, fieldLength - i, &length);
                if (DtmPrimaryWeight(w) != DtmPrimaryWeight(k.Peek())) break;
                i += length;
                k.at += 2;
            }
        }
        // Moves by a whole character, so a match never starts on the trail byte of a pair.
        start += firstLength;
    }
    return 0;
}

int DtmBytesMatch(const uint8_t* field, uint32_t fieldLength, const uint8_t* cond, uint32_t condLength) {
    DtmTrace(0x4604);
    for (uint32_t i = 0;; ++i) {
        // The length is tested before the byte is read, so a condition without a zero byte is not
        // overrun.
        const bool ended = i >= condLength || cond[i] == 0;
        if (i >= fieldLength) return ended ? cmp::kEqual : cmp::kBefore;
        if (ended) return cmp::kAfter;
        if (field[i] < cond[i]) return cmp::kPrimaryBefore;
        if (field[i] > cond[i]) return cmp::kPrimaryAfter;
    }
}

int DtmBytesContains(const uint8_t* field, uint32_t fieldLength, const uint8_t* cond, uint32_t condLength) {
    DtmTrace(0x4605);
    uint32_t n = 0;
    while (n < condLength && cond[n]) ++n;
    if (n == 0 || fieldLength == 0 || n > fieldLength) return 0;
    // Works on raw bytes: case matters, and a match may begin inside a two-byte character.
    return std::search(field, field + fieldLength, cond, cond + n) != field + fieldLength ? 1 : 0;
}

// Orders two plain texts, neither of them compiled, and gives only 0x7F, 0x80 or 0x81, even for a
// primary difference. The first full-weight difference counts only when both texts end together:
// "A" against "ab" notes a tie of 1 but returns kBefore, because the first text is shorter.
int DtmTextCollate(const uint8_t* a, const uint8_t* b, uint32_t la, uint32_t lb) {
    DtmTrace(0x4502);
    int tie = 0;
    uint32_t i = 0, j = 0;
    while (i < la && j < lb) {
        uint16_t na, nb;
        const uint16_t wa = DtmCharWeight(a + i, la - i, &na), wb = DtmCharWeight(b + j, lb - j, &nb);
        i += na;
        j += nb;
        const uint16_t pa = DtmPrimaryWeight(wa), pb = DtmPrimaryWeight(wb);
        if (pa != pb) return pa < pb ? cmp::kBefore : cmp::kAfter;
        if (!tie && wa != wb) tie = wa < wb ? -1 : 1;
    }
    if (i >= la && j >= lb) return cmp::kEqual + tie;
    return i >= la ? cmp::kBefore : cmp::kAfter;
}

int DtmBytesCollate(const uint8_t* a, const uint8_t* b, uint32_t la, uint32_t lb) {
    DtmTrace(0x4503);
    const uint32_t n = std::min(la, lb);
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? cmp::kBefore : cmp::kAfter;
    }
    if (la == lb) return cmp::kEqual;
    return la < lb ? cmp::kBefore : cmp::kAfter;
}

}  // namespace boxdb
