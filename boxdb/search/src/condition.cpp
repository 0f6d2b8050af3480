// Search conditions: the condition text compiled against a box's item
// definitions, and the compiled condition evaluated item by item.
//
// Compiled conditions may come from index files: the evaluator takes their
// length and treats anything that runs past it as false.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boxdb/dtmsearch.h"

namespace boxdb {

namespace {

// Low byte first, so 34 12 reads as 0x1234. It checks no bounds: each caller first makes sure that
// two bytes are there.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The other three operators compare against no value, so their compiled form is just two bytes.
// The compiler and ParseComparison both ask this function, which keeps writer and reader agreed on
// where a comparison ends.
bool ValuedOperator(uint8_t op) { return op != 0x94 && op != 0x9E && op != 0x9F; }
// The operators a comparison may compile to. The raw prefix 0x95 and the macro code 0x96 are left
// out, so a macro that was not expanded beforehand makes the compilation fail.
bool KnownOperator(uint8_t op) {
    return op == 0x88 || op == 0x89 || op == 0x90 || op == 0x91 || op == 0x92 || op == 0x94 || (op >= 0x97 && op <= 0x9B) ||
           op == 0x9E || op == 0x9F;
}
// Bytes of a fixed-size value by type (0 for text, -1 for an unknown type).
int ValueSize(uint8_t type) {
    // The compiler copies this many bytes and the evaluator steps over as many, so changing a size
    // changes the layout of conditions already compiled. A flag value takes two bytes: the mask,
    // then the expected bits.
    switch (type) {
        case itemtype::kText: return 0;
        case itemtype::kDateTime: case itemtype::kSigned: return 5;
        case itemtype::kFlag: return 2;
        case itemtype::kMonthPattern: return 3;
        case itemtype::kNumber16: return 2;
        case itemtype::kNumber8: case itemtype::kByteSet: return 1;
        default: return -1;
    }
}

bool IsOperatorCode(const uint8_t* p) { return p[0] == 0xFE && p[1] >= 0x80 && p[1] <= 0x9F; }

// Groups nest at most this deep.
constexpr int kMaxGroupDepth = 16;

// A recursive descent over the text: Condition reads clauses, Clause a tag or a group, Chain its
// comparisons, Comparison an operator with its value. All share the read position pos and the
// write position n. A false from any of them gives up the whole compilation and leaves out partly
// written, so nothing is rolled back on failure, not even depth.
struct Compiler {
    const uint8_t* t;
    size_t pos = 0;
    const uint8_t* defs;
    uint32_t defsLength;
    uint8_t* out;
    uint32_t size;
    uint32_t n = 0;
    uint8_t flags = 0;
    // The bounded form: after a comparison connector, an operator code that
    // starts no comparison ends the chain instead of the compilation.
    bool bounded = false;
    // Groups open around the clause being compiled.
    int depth = 0;

    // Every output byte goes through here, so a buffer that is too small ends the compilation with
    // false instead of being overrun.
    bool Put(uint8_t b) {
        if (n >= size) return false;
        out[n++] = b;
        return true;
    }
    // Consumes the two-byte code only when it matches; otherwise pos stays put and the caller can
    // try another code. Looking at t[pos + 1] relies on the zero bytes that Compile appends.
    bool Code(uint8_t code) {
        if (t[pos] == 0xFE && t[pos + 1] == code) {
            pos += 2;
            return true;
        }
        return false;
    }

    // A text value: up to the next operator code or the end, two-byte
    // characters kept whole.
    bool TextValue(bool raw) {
        const size_t start = pos;
        // Inside a group a ")" ends the text too: it is no trail byte.
        while (pos < textLength && t[pos] && !IsOperatorCode(t + pos) && !(depth > 0 && t[pos] == ')')) {
            // The test for a non-zero next byte keeps a lone lead byte at the end of the text from
            // pairing with the padding, so pos cannot step past textLength.
            pos += t[pos + 1] && DtmSearchCharPair(static_cast<uint16_t>(t[pos] | (t[pos + 1] << 8))) ? 2 : 1;
        }
        const size_t length = pos - start;
        // An operator directly followed by another code, a ")" that closes a group or the end has
        // no value, and that is an error rather than a comparison with empty text.
        if (length == 0 || length > 4096) return false;
        std::vector<uint8_t> value;
        if (raw) {
            value.assign(t + start, t + pos);
            value.push_back(0);
        } else {
            // Room for two weight bytes per text byte plus two: 3 bytes of text get a buffer of 8.
            // It is then cut to what was written, and two zero bytes close it, where a raw value
            // has one.
            value.resize(2 * length + 2);
            const int written = DtmTextWeights(t + start, length, value.data(), value.size());
            if (written < 0) return false;
            value.resize(static_cast<size_t>(written));
            value.insert(value.end(), {0, 0});
        }
        // Weights may come out longer than the text, so the limit is tested again with the
        // terminator included. It also keeps the size within the two length bytes written next.
        if (value.size() > 4096 + 2) return false;
        // The length goes low byte first and counts the terminator: raw "ab" becomes 03 00 61 62
        // 00. ParseComparison reads it back with Le16.
        if (!Put(static_cast<uint8_t>(value.size())) || !Put(static_cast<uint8_t>(value.size() >> 8))) return false;
        for (uint8_t b : value) {
            if (!Put(b)) return false;
        }
        return true;
    }

    // What the latest comparison was, so that a bare value after a connector can repeat its
    // operator. Where text is false, a bare value is an error.
    struct Last {
        bool text = false;
        bool raw = false;
        uint8_t op = 0;
    };

    // Compiles an optional raw prefix FE 95, the operator and its value. The FE bytes are dropped:
    // the output is 95 or 15, the operator, then the type and value if the operator takes one.
    bool Comparison(bool attrTag, Last* last) {
        const bool raw = Code(0x95);
        if (t[pos] != 0xFE) return false;
        const uint8_t op = t[pos + 1];
        if (!KnownOperator(op)) return false;
        pos += 2;
        if (!Put(raw ? 0x95 : 0x15) || !Put(op)) return false;
        if (op == 0x94) flags |= condflag::kNeighbour;
        *last = {};
        if (!ValuedOperator(op)) return true;
        const uint8_t type = t[pos];
        // Type 0 is refused before the table is asked. It is also what the padding yields when the
        // text stops right after the operator.
        const int size = type ? ValueSize(type) : -1;
        if (size < 0) return false;
        ++pos;
        if (!Put(type)) return false;
        if (size == 0) {
            *last = {true, raw, op};
            return TextValue(raw);
        }
        // Without this test a value cut short would be completed with the padding's zero bytes and
        // accepted.
        if (End(pos, size)) return false;
        uint8_t value[5];
        std::memcpy(value, t + pos, static_cast<size_t>(size));
        pos += static_cast<size_t>(size);
        // For the ATTR tag the sense of bit 0x40 is turned round, but only if the mask covers it:
        // mask 40 with expected 40 becomes expected 00, which matches when the bit is clear.
        // Flipping a bit outside the mask would make equality impossible.
        if (type == itemtype::kFlag && attrTag && (value[0] & 0x40)) value[1] ^= 0x40;
        for (int i = 0; i < size; ++i) {
            if (!Put(value[i])) return false;
        }
        return true;
    }

    // Whether the text ends inside the next `size` bytes from `at`.
    size_t textLength = 0;
    // With a textLength of 10, four bytes from 6 just fit and four bytes from 7 do not.
    bool End(size_t at, int size) const { return at + static_cast<size_t>(size) > textLength; }

    // Compiles one or more comparisons on the same field, joined by 0x84 or 0x85. A bare value is
    // written out as a full comparison: FE 90 text "ab" FE 85 "cd" gives the same output as
    // repeating FE 90 and the type before "cd". The evaluator therefore never meets a shortened
    // form.
    bool Chain(bool attrTag) {
        Last last;
        if (!Comparison(attrTag, &last)) return false;
        for (;;) {
            uint8_t connector;
            if (Code(0x84)) connector = 0x84;
            else if (Code(0x85)) connector = 0x85;
            else return true;
            if (connector == 0x85) flags |= condflag::kOr;
            if (!Put(connector)) return false;
            if (t[pos] == 0xFE && t[pos + 1] == 0x95) {
                if (!Comparison(attrTag, &last)) return false;
            } else if (t[pos] == 0xFE) {
                const uint8_t c = t[pos + 1];
                // Codes in these ranges are taken as an attempt at a comparison, so one that
                // KnownOperator refuses, such as 0x93, fails even in the bounded form. Only codes
                // outside them, such as the item connector 0x86, can end a bounded chain.
                if (!(c == 0x88 || c == 0x89 || (c >= 0x90 && c <= 0x9F))) {
                    if (!bounded) return false;
                    // The connector joins nothing: it goes, and the code is
                    // read where a new item clause begins.
                    --n;
                    return true;
                }
                if (!Comparison(attrTag, &last)) return false;
            } else {
                // A further value for the previous text comparison.
                if (!last.text || !Put(last.raw ? 0x95 : 0x15) || !Put(last.op) || !Put(itemtype::kText)) return false;
                if (!TextValue(last.raw)) return false;
            }
        }
    }

    bool Clause() {
        // A "(" where a clause begins always opens a group, so a tag cannot start with one.
        if (t[pos] == '(') {
            // A group: clauses joined by item connectors, evaluated as one
            // clause. The bounded form takes none.
            if (bounded || depth >= kMaxGroupDepth || !Put('(')) return false;
            ++pos;
            ++depth;
            // Inside a group Condition succeeds only when it stops at a ")", which is left for
            // this line to check and copy to the output.
            if (!Condition() || t[pos] != ')' || pos >= textLength || !Put(')')) return false;
            ++pos;
            --depth;
            return true;
        }
        if (End(pos, 4)) return false;
        const char* tag = reinterpret_cast<const char*>(t + pos);
        pos += 4;
        bool attrTag = false;
        // Four spaces stand for any field. FF FF takes the place of type and field number, and the
        // evaluator then tries the fields one after another; since one match is enough, the OR
        // flag is set too.
        if (std::memcmp(tag, "    ", 4) == 0) {
            flags |= condflag::kOr | condflag::kAnyField;
            if (!Put(0xFF) || !Put(0xFF)) return false;
        } else {
            DtmDefMatch def;
            // A non-zero result means the tag was not matched to a definition, and the whole
            // condition is refused. The type and number found are fixed in the output, so the
            // evaluator needs no tag lookup.
            if (DtmFindItemDef(tag, defs, defsLength, &def)) return false;
            if (!Put(def.type) || !Put(def.number)) return false;
            attrTag = DtmTagEqual(tag, "ATTR");
        }
        return Chain(attrTag);
    }

    bool Condition() {
        if (!Clause()) return false;
        for (;;) {
            // The end of the text is a proper end only outside groups; with a group still open it
            // is an error. A ")" outside a group matches neither connector below and fails as
            // well.
            if (pos >= textLength || !t[pos]) return depth == 0;
            if (depth > 0 && t[pos] == ')') return true;
            uint8_t connector;
            if (Code(0x86)) connector = 0x86;
            else if (Code(0x87)) connector = 0x87;
            else return false;
            if (connector == 0x87) flags |= condflag::kOr;
            if (!Put(connector) || !Clause()) return false;
        }
    }
};

// Compiles a condition of at most `length` bytes; it ends at a zero byte
// where an item connector could stand (values may hold zero bytes).
// *consumed gets the bytes used, its zero included.
bool Compile(const uint8_t* text, size_t length, const uint8_t* defs, uint32_t defsLength, uint8_t* out, uint32_t size,
             int* written, uint8_t* flags, size_t* consumed = nullptr, bool bounded = false) {
    // The smallest output holds the flags byte and the closing zero.
    if (size < 2 || !text) return false;
    // Two zero bytes after the text let the compiler look one byte ahead.
    std::vector<uint8_t> padded(text, text + length);
    padded.insert(padded.end(), {0, 0, 0, 0, 0, 0});
    // The initializers go by position, so the order of the first members of Compiler matters here.
    Compiler c{padded.data(), 0, defs, defsLength, out, size};
    c.textLength = length;
    // Byte 0 is kept free for the flags, which are complete only after the whole condition has
    // been read.
    c.n = 1;
    c.bounded = bounded;
    if (!c.Condition() || !c.Put(0)) return false;
    // If a zero byte in the text ended the condition, it is counted as used. With a length of 10,
    // a zero at position 6 gives 7; without one, pos has reached 10 and nothing is added.
    if (consumed) *consumed = c.pos < length ? c.pos + 1 : c.pos;
    out[0] = c.flags;
    // The count includes the flags byte and the closing zero.
    if (written) *written = static_cast<int>(c.n);
    if (flags) *flags = c.flags;
    return true;
}

// The first n keys of a sort-key text as "tag FE 94" tests joined by OR.
bool ExpandMacro(const std::vector<uint8_t>& text, const std::vector<uint8_t>& keys, std::vector<uint8_t>* out) {
    size_t at = 0;
    for (; at + 1 < text.size(); ++at) {
        if (text[at] == 0xFE && text[at + 1] == 0x96) break;
    }
    if (at + 1 >= text.size()) return false;
    // The macro must be the whole condition or directly follow an item connector FE 86; after FE
    // 87 it is refused.
    if (at != 0 && !(at >= 2 && text[at - 2] == 0xFE && text[at - 1] == 0x86)) return false;
    if (at + 3 != text.size()) return false;   // the count byte, then the end
    const size_t n = text[at + 2];
    // Each key takes six bytes, of which the first four, the tag, are copied. A count of 3 thus
    // needs at least 18 bytes of keys.
    if (n == 0 || n * 6 > keys.size()) return false;
    out->assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at));
    for (size_t k = 0; k < n; ++k) {
        if (k) out->insert(out->end(), {0xFE, 0x87});
        out->insert(out->end(), keys.begin() + static_cast<std::ptrdiff_t>(6 * k), keys.begin() + static_cast<std::ptrdiff_t>(6 * k + 4));
        out->insert(out->end(), {0xFE, 0x94});
    }
    return true;
}

}  // namespace

// A plain scan for the byte pair FE 96 that does not parse the condition. Null or empty text gives
// 0, and i + 1 < length keeps the look ahead inside the text.
int DtmCondHasMacro(const char* text, size_t length) {
    DtmTrace(0x4610);
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    for (size_t i = 0; p && i + 1 < length; ++i) {
        if (p[i] == 0xFE && p[i + 1] == 0x96) return 1;
    }
    return 0;
}

// Compiles a condition that sits at the start of a longer text and returns the position after it,
// past its closing zero if there is one. Null means failure. Macros are refused because no sort
// keys are at hand here, and groups are refused by Clause.
const char* DtmCompileBounded(const char* text, size_t length, const uint8_t* defs, uint32_t defsLength, uint8_t* out, uint32_t size,
                              uint8_t* flags) {
    DtmTrace(0x4611);
    if (!text || DtmCondHasMacro(text, length)) return nullptr;
    size_t consumed = 0;
    if (!Compile(reinterpret_cast<const uint8_t*>(text), length, defs, defsLength, out, size, nullptr, flags, &consumed, true))
        return nullptr;
    return text + consumed;
}

DtmCode DtmCompileCondition(int indexSlot, const char* text, size_t textLength, uint8_t* out, uint32_t size, int box, int* length) {
    DtmTrace(0x4612);
    if (!text || !out) return dtm::kSyntax;
    uint8_t* defs = nullptr;
    uint32_t defsLength = 0;
    // A box number of 0 or more takes the definitions from that box; a negative one takes those of
    // the index's owner. From here on errors go through rc, so that the block is freed at the end.
    const DtmCode loaded = box >= 0 ? DtmReadDefBlock(box, &defs, &defsLength) : DtmIdxOwnerDefs(indexSlot, &defs, &defsLength);
    if (loaded) return loaded;
    // Values of fixed size may end in zero bytes: the compiler, not a cut
    // here, finds where the condition ends.
    std::vector<uint8_t> source(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text) + textLength);
    DtmCode rc = dtm::kOk;
    if (DtmCondHasMacro(text, textLength)) {
        // The macro's count is never 0: what follows it is its terminator.
        while (!source.empty() && source.back() == 0) source.pop_back();
        uint32_t keyLength, data;
        std::vector<uint8_t> keys, expanded;
        // The sort keys come from section 2 of the index. Without keys the macro has nothing to
        // stand for, which counts as a syntax error, while a failed or short read counts as
        // damage.
        if (DtmIdxFindSection(indexSlot, 2, &keyLength, &data) || keyLength == 0) {
            rc = dtm::kSyntax;
        } else {
            keys.resize(keyLength);
            uint32_t n = keyLength;
            if (DtmFileReadAt(indexSlot, data, keys.data(), &n) || n != keyLength) rc = dtm::kDamaged;
            else if (!ExpandMacro(source, keys, &expanded)) rc = dtm::kSyntax;
            else source = std::move(expanded);
        }
    }
    // Every compile failure is reported as kSyntax, an output buffer that is too small included.
    if (!rc && !Compile(source.data(), source.size(), defs, defsLength, out, size, length, nullptr)) rc = dtm::kSyntax;
    DtmMemFree(defs);
    return rc;
}

// ---- Evaluation ----

namespace {

// Where a record's field lies in the box. If located is false, each comparison on it is false
// without being looked at; a located field of length 0 still reaches Compare, which has rules for
// empty fields.
struct FieldView {
    bool located = false;
    uint8_t type = 0;
    uint8_t number = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// Reads the field's first max bytes at most: a length of 300 with a max of 260 gives 260 bytes. A
// failed or short read gives an empty vector, so callers that need an exact size check it.
std::vector<uint8_t> ReadBytes(int box, const FieldView& f, uint32_t max) {
    std::vector<uint8_t> bytes(std::min(f.length, max));
    uint32_t n = static_cast<uint32_t>(bytes.size());
    if (n && (DtmFileReadAt(box, f.offset, bytes.data(), &n) || n != bytes.size())) bytes.clear();
    return bytes;
}

// A compiled comparison, bounded by the condition's length.
struct Comparison {
    bool raw = false;
    uint8_t op = 0;
    uint8_t type = 0;
    const uint8_t* value = nullptr;
    uint32_t valueLength = 0;
    uint32_t size = 0;   // bytes of the whole comparison
};

// Decodes one comparison from the avail bytes at c, and fails rather than read beyond them. Each
// subtraction from avail comes after a test that avail is large enough, since the unsigned result
// would otherwise wrap. A 16-bit number comparison takes 3 + 2 = 5 bytes, a text one 5 plus its
// stored length.
bool ParseComparison(const uint8_t* c, uint32_t avail, Comparison* out) {
    if (avail < 2 || (c[0] != 0x95 && c[0] != 0x15)) return false;
    *out = {};
    out->raw = c[0] == 0x95;
    out->op = c[1];
    out->size = 2;
    if (!ValuedOperator(out->op)) return true;
    if (avail < 3) return false;
    out->type = c[2];
    const int size = ValueSize(out->type);
    if (size < 0) return false;
    if (size == 0) {
        if (avail < 5) return false;
        const uint16_t length = Le16(c + 3);
        if (length > avail - 5) return false;
        out->value = c + 5;
        out->valueLength = length;
        out->size = 5u + length;
        return true;
    }
    if (static_cast<uint32_t>(size) > avail - 3) return false;
    out->value = c + 3;
    out->valueLength = static_cast<uint32_t>(size);
    out->size = 3u + static_cast<uint32_t>(size);
    return true;
}

// Bytes up to 0x20 and the two-byte blank 81 40 do not count as content: 20 81 40 is blank, 81 41
// is not. The pair is skipped whole, as its 40 would otherwise count as content.
bool HasContent(const std::vector<uint8_t>& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] <= 0x20) continue;
        if (text[i] == 0x81 && i + 1 < text.size() && text[i + 1] == 0x40) {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

// Raw comparisons work on the bytes, the others on the text weights stored by the compiler. The
// results are tested by their order around cmp::kEqual, so the numeric order of those constants
// matters. Operators with no meaning for text, such as 0x88, give false.
bool TextTest(const Comparison& cmpn, const uint8_t* field, uint32_t length) {
    int r;
    if (cmpn.raw) {
        if (cmpn.op == 0x92) return DtmBytesContains(field, length, cmpn.value, cmpn.valueLength) != 0;
        r = DtmBytesMatch(field, length, cmpn.value, cmpn.valueLength);
    } else {
        if (cmpn.op == 0x92) return DtmTextContains(field, length, cmpn.value, cmpn.valueLength) != 0;
        r = cmpn.op == 0x90 || cmpn.op == 0x91 ? DtmTextMatch(field, length, cmpn.value, cmpn.valueLength)
                                              : DtmTextOrder(field, length, cmpn.value, cmpn.valueLength);
    }
    switch (cmpn.op) {
        case 0x90: return r == cmp::kEqual;
        case 0x91: return r == cmp::kEqual || r == cmp::kAfter;
        case 0x97: case 0x9A: return r <= cmp::kEqual;
        case 0x98: return r >= cmp::kEqual;
        case 0x99: return r > cmp::kEqual;
        case 0x9B: return r < cmp::kEqual;
        default: return false;
    }
}

// Operators other than these five are false for numbers, not an error.
template <typename T>
bool Ordered(uint8_t op, T field, T value) {
    switch (op) {
        case 0x90: return field == value;
        case 0x98: return field >= value;
        case 0x99: return field > value;
        case 0x9A: return field <= value;
        case 0x9B: return field < value;
        default: return false;
    }
}

struct Evaluator {
    int box;
    uint32_t record;
    uint32_t other;
    const uint8_t* defs;
    uint32_t defsLength;
    const DtmEvalRecord* in;
    int attributeFlag;

    // Tests one comparison against one located field. The order counts: the attribute override
    // comes first, then the operators without a value, whose type is unset and would fail the type
    // check further down.
    bool Compare(const Comparison& c, const FieldView& f, bool anyField) {
        // With attributeFlag set, field 1 is judged by the attribute the caller passes in, not by
        // what the box holds. With mask 41 and expected 40, an attribute of 42 matches, as 42 & 41
        // = 40.
        if (attributeFlag && !anyField && f.number == 1) {
            if (c.type != itemtype::kFlag || !in) return false;
            const bool equal = (in->attribute & c.value[0]) == c.value[1];
            return c.op == 0x88 ? equal : c.op == 0x89 ? !equal : false;
        }
        // True if the field differs from the same field of the other record. No other record, no
        // such field there or a different size all count as a difference, so contents are read
        // only when the sizes agree.
        if (c.op == 0x94) {
            if (!other) return true;
            DtmFieldLocation loc;
            if (!DtmLocateField(box, &loc, f.number, other)) return true;
            if (loc.size != f.length) return true;
            const FieldView o{true, f.type, f.number, loc.dataOffset, loc.size};
            return ReadBytes(box, o, 0xFFFFFFFF) != ReadBytes(box, f, 0xFFFFFFFF);
        }
        if (c.op == 0x9E || c.op == 0x9F) {
            // An any-field test passes over fields of type 2, which includes those that Clause
            // gives this type because of a lower-case letter in their definition.
            if (anyField && f.type == 2) return false;
            bool content;
            // Blank text counts as no content unless the comparison is raw; for other types any
            // length above 0 is content.
            if (f.length == 0) content = false;
            else if (c.raw || f.type != itemtype::kText) content = true;
            else content = HasContent(ReadBytes(box, f, 0xFFFFFFFF));
            return c.op == 0x9E ? content : !content;
        }
        // Text compared with a packed date, signed number or month pattern is tested against the
        // field's printed form, which lets an any-field text search find such fields too. An empty
        // field does not have the wanted length and is false.
        if (c.type == itemtype::kText && (f.type == itemtype::kDateTime || f.type == itemtype::kSigned || f.type == itemtype::kMonthPattern)) {
            const uint32_t want = f.type == itemtype::kMonthPattern ? 3 : 5;
            if (f.length != want) return false;
            const std::vector<uint8_t> v = ReadBytes(box, f, want);
            if (v.size() != want) return false;
            char text[16];
            if (f.type == itemtype::kDateTime) DtmFormatTime(v.data(), DtmFormatDate(v.data(), text), 0);
            else if (f.type == itemtype::kSigned) DtmFormatSigned(v.data(), text);
            else DtmFormatMonthPattern(v.data(), text);
            return TextTest(c, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
        }
        // Apart from the printed forms above, types must agree. In an any-field search this passes
        // over fields of other types.
        if (c.type != f.type) return false;
        switch (c.type) {
            case itemtype::kText: {
                // Only the first 5120 bytes of a text field take part in the comparison.
                const std::vector<uint8_t> v = ReadBytes(box, f, 5120);
                return TextTest(c, v.data(), static_cast<uint32_t>(v.size()));
            }
            case itemtype::kDateTime: case itemtype::kSigned: case itemtype::kMonthPattern: {
                const int form = c.type == itemtype::kDateTime ? 0 : c.type == itemtype::kSigned ? 1 : 2;
                const uint32_t want = form == 2 ? 3 : 5;
                uint8_t v[5];
                // An empty field is compared as a fixed blank value of its type, five zero bytes
                // for a signed number, so the ordering operators still give an answer. Any other
                // wrong length is false.
                if (f.length == 0) {
                    static const uint8_t blankDate[5] = {0x3F, 0xFF, 0x07, 0xFF, 0x0F}, zero[5] = {}, blankMonth[3] = {0x77, 0xFF, 0x0F};
                    std::memcpy(v, form == 0 ? blankDate : form == 1 ? zero : blankMonth, want);
                } else {
                    const std::vector<uint8_t> b = ReadBytes(box, f, want);
                    if (f.length != want || b.size() != want) return false;
                    std::memcpy(v, b.data(), want);
                }
                const int r = DtmPackedMatch(v, c.value, form);
                switch (c.op) {
                    case 0x90: return r == 0;
                    case 0x98: return r != -1;
                    case 0x99: return r == 1;
                    case 0x9A: return r != 1;
                    case 0x9B: return r == -1;
                    default: return false;
                }
            }
            case itemtype::kFlag: {
                if (f.length == 0) return false;
                // Only the field's first byte is tested: its masked bits must equal the expected
                // ones for 0x88, or differ for 0x89.
                const std::vector<uint8_t> b = ReadBytes(box, f, 1);
                if (b.empty()) return false;
                const bool equal = (b[0] & c.value[0]) == c.value[1];
                return c.op == 0x88 ? equal : c.op == 0x89 ? !equal : false;
            }
            case itemtype::kNumber16: {
                if (f.length != 2) return false;
                const std::vector<uint8_t> b = ReadBytes(box, f, 2);
                return b.size() == 2 && Ordered<uint16_t>(c.op, Le16(b.data()), Le16(c.value));
            }
            case itemtype::kNumber8: {
                if (f.length != 1) return false;
                const std::vector<uint8_t> b = ReadBytes(box, f, 1);
                return b.size() == 1 && Ordered<uint8_t>(c.op, b[0], c.value[0]);
            }
            // The field is a list of byte values. 0x90 wants the value to be the only one, 0x92
            // wants it among them, and 0x98 and 0x9A want all of them to be at least or at most
            // the value.
            case itemtype::kByteSet: {
                const uint8_t v = c.value[0];
                if (f.length == 0) return (c.op == 0x91 || c.op == 0x92) && v == 0xFE;
                const std::vector<uint8_t> b = ReadBytes(box, f, 260);
                switch (c.op) {
                    case 0x90: return f.length == 1 && !b.empty() && b[0] == v;
                    case 0x92:
                        // The value FE is not searched for: it matches when no byte lies in 1 to
                        // 7F. The list 80 85 matches, 03 80 does not. This agrees with the empty
                        // field above, which also matches FE.
                        if (v == 0xFE) return std::none_of(b.begin(), b.end(), [](uint8_t x) { return x >= 1 && x <= 0x7F; });
                        return std::find(b.begin(), b.end(), v) != b.end();
                    case 0x98: return std::all_of(b.begin(), b.end(), [&](uint8_t x) { return x >= v; });
                    case 0x9A: return std::all_of(b.begin(), b.end(), [&](uint8_t x) { return x <= v; });
                    default: return false;
                }
            }
            default: return false;
        }
    }

    // Evaluates a comparison chain at c; *end gets the first byte after it.
    // A malformed chain is false and ends the condition (*end = length).
    bool Chain(const uint8_t* c, uint32_t length, uint32_t at, const FieldView& f, bool anyField, uint32_t* end, uint8_t* lastOp) {
        bool result = false;
        for (;;) {
            Comparison cmpn;
            if (!ParseComparison(c + at, length - at, &cmpn)) {
                *end = length;
                return false;
            }
            *lastOp = cmpn.op;
            result = f.located && Compare(cmpn, f, anyField);
            at += cmpn.size;
            const uint8_t next = at < length ? c[at] : 0;
            // 0x84 goes on after true and 0x85 after false; otherwise the result stands for all
            // that follows. Chains thus group from the right: x 84 y 85 z is x and (y or z), and a
            // false x decides it at once.
            if ((next == 0x85 && !result) || (next == 0x84 && result)) {
                ++at;
                continue;
            }
            if (next == 0x84 || next == 0x85) {
                // The rest of the chain is passed over.
                while (at < length && (c[at] == 0x84 || c[at] == 0x85)) {
                    // A malformed remainder does not undo a result already decided, but setting
                    // *end to length keeps the walk from reading further clauses.
                    if (!ParseComparison(c + at + 1, length - at - 1, &cmpn)) {
                        *end = length;
                        return result;
                    }
                    at += 1 + cmpn.size;
                }
            }
            *end = at;
            return result;
        }
    }

    FieldView Locate(uint8_t type, uint8_t number) const {
        FieldView f{false, type, number, 0, 0};
        DtmFieldLocation loc;
        // Field number 0 is never looked up and stays not located. The type is taken from the
        // condition or the definitions, not from the record.
        if (number && DtmLocateField(box, &loc, number, record)) f = {true, type, number, loc.dataOffset, loc.size};
        return f;
    }
};

}  // namespace

namespace {

// Passes over one clause (a group with what it holds, or a field's
// comparison chain); gives the position after it, or length when the
// clause runs past the condition.
uint32_t SkipClause(const uint8_t* c, uint32_t length, uint32_t at, int depth);

// Calls SkipClause and is called by it for groups. When a clause runs past the end it gets length
// back, which also stops this loop.
uint32_t SkipClauses(const uint8_t* c, uint32_t length, uint32_t at, int depth) {
    at = SkipClause(c, length, at, depth);
    while (at < length && (c[at] == 0x86 || c[at] == 0x87)) at = SkipClause(c, length, at + 1, depth);
    return at;
}

uint32_t SkipClause(const uint8_t* c, uint32_t length, uint32_t at, int depth) {
    if (at >= length) return length;
    if (c[at] == '(') {
        // The same limit as in the compiler. It bounds the recursion for conditions that nest
        // deeper than the compiler would allow.
        if (depth >= kMaxGroupDepth) return length;
        at = SkipClauses(c, length, at + 1, depth + 1);
        return at < length && c[at] == ')' ? at + 1 : length;
    }
    // Every clause that is no group starts with two bytes, type and field number or FF FF.
    if (length - at < 2) return length;
    at += 2;
    for (;;) {
        Comparison cmpn;
        if (!ParseComparison(c + at, length - at, &cmpn)) return length;
        at += cmpn.size;
        if (at < length && (c[at] == 0x84 || c[at] == 0x85)) {
            ++at;
            continue;
        }
        return at;
    }
}

// Walks the compiled clauses and leaves the field comparisons to ev. lastOp and lastField are
// overwritten as it goes, so at the end they tell which operator and field were tried last.
struct ConditionWalk {
    Evaluator& ev;
    const uint8_t* c;
    uint32_t length;
    uint8_t lastOp = 0, lastField = 0;

    // Evaluates clauses joined by item connectors from `at`, up to the end
    // of the condition or of the group; *end gets the position of what ends
    // them (a zero byte, ")" or the end).
    bool Clauses(uint32_t at, int depth, uint32_t* end) {
        bool value = false;
        while (at < length && c[at] != 0 && c[at] != ')') {
            if (c[at] == '(') {
                // A group is one clause whose result is that of its clauses.
                uint32_t inner = length;
                // inner starts as length, so a group nested too deep, whose clauses are not
                // evaluated, takes the same exit as one that lacks its ")".
                value = depth < kMaxGroupDepth && Clauses(at + 1, depth + 1, &inner);
                if (inner >= length || c[inner] != ')') {
                    *end = length;
                    return false;
                }
                at = inner + 1;
            } else {
                if (length - at < 2) {
                    *end = length;
                    return false;
                }
                at = Clause(at, &value);
            }
            const uint8_t next = at < length ? c[at] : 0;
            // Item connectors group from the right as well: A 86 B 87 C is A and (B or C). If A is
            // false the loop stops there and C is not evaluated.
            if ((!value && next == 0x87) || (value && next == 0x86)) {
                ++at;
                continue;
            }
            break;
        }
        // A decided group passes over the clauses it did not need.
        if (depth > 0) {
            while (at < length && (c[at] == 0x86 || c[at] == 0x87)) at = SkipClause(c, length, at + 1, depth);
        }
        *end = at;
        return value;
    }

    // One field's clause at `at` (type and field number, then its chain);
    // gives the position after it.
    uint32_t Clause(uint32_t at, bool* value) {
        const uint8_t type = c[at], number = c[at + 1];
        at += 2;
        uint32_t end = at;
        if (type == 0xFF && number == 0xFF) {
            *value = false;
            const uint8_t count = ev.defs && ev.defsLength ? ev.defs[0] : 0;
            // Without definitions there are no fields to try. The chain is still run on a field
            // that is not located, only to find where the clause ends, and the result stays false.
            if (count == 0) {
                lastOp = lastField = 0;
                ev.Chain(c, length, at, FieldView{}, true, &end, &lastOp);
                lastOp = 0;
            }
            uint32_t entry = 1;
            for (uint8_t n = 1; n <= count; ++n) {
                // entry never exceeds defsLength, so the subtraction cannot wrap; the length check
                // below keeps this true for the next round. An entry at 1 with a length of 8 is
                // followed by one at 1 + 2 + 8 = 11.
                if (ev.defsLength - entry < 2) break;
                const uint16_t len = Le16(ev.defs + entry);
                if (len > ev.defsLength - entry - 2) break;
                // An entry shorter than six bytes has its type taken as 0, but it still counts as
                // a field, so the numbers of later fields do not shift.
                uint8_t fieldType = len >= 6 ? ev.defs[entry + 2] : 0;
                if (len >= 6 && ev.defs[entry + 4] >= 'a' && ev.defs[entry + 4] <= 'z') fieldType = 2;
                entry += 2u + len;
                lastField = n;
                // The whole chain is run afresh for each field, so one field has to satisfy it
                // alone; parts matched by different fields do not add up. The first field that
                // does ends the search.
                if ((*value = ev.Chain(c, length, at, ev.Locate(fieldType, n), true, &end, &lastOp))) break;
            }
            if (count == 0) end = std::max(end, at);
        } else {
            lastField = number;
            *value = ev.Chain(c, length, at, ev.Locate(type, number), false, &end, &lastOp);
        }
        return end;
    }
};

}  // namespace

// Gives 1 if the record meets the condition, else 0; a null or empty condition gives 0. The walk
// expects a clause at c[0], so c must start after the flags byte that Compile puts in front.
// result may be null; if given, it supplies the attribute for attributeFlag and receives the last
// operator and field tried.
int DtmEvalCondition(int box, uint32_t record, const uint8_t* c, uint32_t length, uint32_t other, const uint8_t* defs,
                     uint32_t defsLength, DtmEvalRecord* result, int attributeFlag) {
    DtmTrace(0x4620);
    Evaluator ev{box, record, other, defs, defsLength, result, attributeFlag};
    ConditionWalk walk{ev, c, c ? length : 0};
    uint32_t end = 0;
    const bool value = walk.Clauses(0, 0, &end);
    if (result) {
        result->lastOperator = walk.lastOp;
        result->lastField = walk.lastField;
    }
    return value ? 1 : 0;
}

}  // namespace boxdb
