// The collection classes of the class library the suite is written
// against: value arrays, string-keyed hash maps and a pointer list.
//
// Bad positions never touch memory outside a collection: reading outside an
// array gives a default value, writing outside it is dropped, and negative
// sizes and counts count as zero.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "mfc/cstring.h"
#include "win/types.h"

class CArchive;

// An iteration position in a map or a list; null at the end.
struct CPositionTag;
using POSITION = CPositionTag*;

// A growable array of TYPE values; ARG_TYPE is how elements are passed in.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    CArray() = default;

    int GetSize() const { return static_cast<int>(m_items.size()); }
    int GetCount() const { return GetSize(); }
    int GetUpperBound() const { return GetSize() - 1; }
    bool IsEmpty() const { return m_items.empty(); }

    // The growth step is accepted for compatibility; storage grows as it needs.
    void SetSize(int newSize, int growBy = -1) {
        (void)growBy;
        m_items.resize(static_cast<size_t>(std::max(newSize, 0)));
    }
    void RemoveAll() { m_items.clear(); }

    const TYPE& GetAt(int index) const { return Valid(index) ? m_items[Index(index)] : Default(); }
    void SetAt(int index, ARG_TYPE element) {
        if (Valid(index)) m_items[Index(index)] = element;
    }
    const TYPE& operator[](int index) const { return GetAt(index); }
    TYPE& operator[](int index) {
        if (Valid(index)) return m_items[Index(index)];
        m_spare = TYPE();
        return m_spare;
    }

    int Add(ARG_TYPE element) {
        m_items.push_back(element);
        return GetUpperBound();
    }
    // Grows the array (with default values) when the index is past its end.
    void SetAtGrow(int index, ARG_TYPE element) {
        if (index < 0) return;
        if (index >= GetSize()) SetSize(index + 1);
        m_items[Index(index)] = element;
    }
    // Inserts `count` copies before `index`; an index past the end first
    // grows the array to it.
    void InsertAt(int index, ARG_TYPE element, int count = 1) {
        if (index < 0 || count <= 0) return;
        const TYPE copy(element);  // may refer to an element of this array
        if (index >= GetSize()) {
            SetSize(index + count);
            std::fill(m_items.begin() + index, m_items.end(), copy);
        } else {
            m_items.insert(m_items.begin() + index, static_cast<size_t>(count), copy);
        }
    }
    void RemoveAt(int index, int count = 1) {
        if (!Valid(index) || count <= 0) return;
        const int n = std::min(count, GetSize() - index);
        m_items.erase(m_items.begin() + index, m_items.begin() + index + n);
    }

private:
    bool Valid(int index) const { return index >= 0 && index < GetSize(); }
    static size_t Index(int index) { return static_cast<size_t>(index); }
    static const TYPE& Default() {
        static const TYPE value{};
        return value;
    }

    std::vector<TYPE> m_items;
    TYPE m_spare{};  // takes writes to positions outside the array
};

class CStringArray : public CArray<CString, const CString&> {};
class CUIntArray : public CArray<win::UINT, win::UINT> {};
class CDWordArray : public CArray<win::DWORD, win::DWORD> {};
class CPtrArray : public CArray<void*, void*> {};

// A hash map from case-sensitive text keys to VALUE. Iteration runs through
// the hash buckets in order, newest entry first within a bucket. Removing
// the entry that GetNextAssoc has just returned keeps the position valid.
template <class VALUE, class ARG_VALUE>
class CMapStringTo {
public:
    explicit CMapStringTo(int blockSize = 10) { (void)blockSize; }
    CMapStringTo(const CMapStringTo&) = delete;
    CMapStringTo& operator=(const CMapStringTo&) = delete;
    ~CMapStringTo() { RemoveAll(); }

    int GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }

    // Sets the number of buckets; only while the map is empty.
    void InitHashTable(win::UINT size) {
        if (m_count == 0 && size > 0) m_buckets.assign(size, nullptr);
    }

    bool Lookup(const char* key, VALUE& value) const {
        const Node* node = Find(key);
        if (node) value = node->value;
        return node != nullptr;
    }
    VALUE& operator[](const char* key) { return FindOrAdd(key)->value; }
    void SetAt(const char* key, ARG_VALUE value) { FindOrAdd(key)->value = value; }

    bool RemoveKey(const char* key) {
        if (m_buckets.empty()) return false;
        Node** link = &m_buckets[Hash(key) % m_buckets.size()];
        for (; *link; link = &(*link)->next) {
            if ((*link)->key == key) {
                Node* gone = *link;
                *link = gone->next;
                delete gone;
                --m_count;
                return true;
            }
        }
        return false;
    }
    void RemoveAll() {
        for (Node*& head : m_buckets) {
            while (head) {
                Node* next = head->next;
                delete head;
                head = next;
            }
        }
        m_count = 0;
    }

    POSITION GetStartPosition() const { return ToPosition(FirstFrom(0)); }
    // Gives the entry at `pos` and moves `pos` to the next one (null at
    // the end). A null position leaves key and value alone.
    void GetNextAssoc(POSITION& pos, CString& key, VALUE& value) const {
        const Node* node = reinterpret_cast<const Node*>(pos);
        if (!node) return;
        key = node->key;
        value = node->value;
        const Node* next = node->next ? node->next : FirstFrom(node->hash % m_buckets.size() + 1);
        pos = ToPosition(next);
    }

private:
    struct Node {
        Node* next;
        win::UINT hash;
        CString key;
        VALUE value;
    };

    static win::UINT Hash(const char* key) {
        win::UINT h = 0;
        for (const char* p = key ? key : ""; *p; ++p) h = (h << 5) + h + static_cast<unsigned char>(*p);
        return h;
    }
    static POSITION ToPosition(const Node* node) { return reinterpret_cast<POSITION>(const_cast<Node*>(node)); }

    const Node* FirstFrom(size_t bucket) const {
        for (; bucket < m_buckets.size(); ++bucket) {
            if (m_buckets[bucket]) return m_buckets[bucket];
        }
        return nullptr;
    }
    const Node* Find(const char* key) const {
        if (m_buckets.empty()) return nullptr;
        for (const Node* n = m_buckets[Hash(key) % m_buckets.size()]; n; n = n->next) {
            if (n->key == key) return n;
        }
        return nullptr;
    }
    Node* FindOrAdd(const char* key) {
        if (Node* found = const_cast<Node*>(Find(key))) return found;
        if (m_buckets.empty()) m_buckets.assign(kDefaultBuckets, nullptr);
        const win::UINT h = Hash(key);
        Node*& head = m_buckets[h % m_buckets.size()];
        head = new Node{head, h, CString(key), VALUE()};
        ++m_count;
        return head;
    }

    static constexpr size_t kDefaultBuckets = 17;
    std::vector<Node*> m_buckets;
    int m_count = 0;
};

class CMapStringToPtr : public CMapStringTo<void*, void*> {
public:
    using CMapStringTo::CMapStringTo;
};

class CMapStringToString : public CMapStringTo<CString, const char*> {
public:
    using CMapStringTo::CMapStringTo;
    // The archive form: the pair count (archive count form), then key and
    // value text of each pair in iteration order. Loading adds the pairs to
    // the map; on a short or malformed archive it stops at the first bad pair.
    void Serialize(CArchive& ar);
};

// A doubly linked list of pointers.
class CPtrList {
public:
    explicit CPtrList(int blockSize = 10) { (void)blockSize; }
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;
    ~CPtrList() { RemoveAll(); }

    int GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }

    POSITION AddTail(void* item);
    // Null on an empty list.
    void* GetHead() const { return m_head ? m_head->item : nullptr; }
    void* RemoveHead();
    void RemoveAll();

    POSITION GetHeadPosition() const { return ToPosition(m_head); }
    // The item at `pos`; `pos` moves to the next one, null at the end.
    void* GetNext(POSITION& pos) const;
    void* GetAt(POSITION pos) const;
    void RemoveAt(POSITION pos);
    // The first position after `startAfter` (from the head when null) that
    // holds `item`, or null.
    POSITION Find(void* item, POSITION startAfter = nullptr) const;

private:
    struct Node {
        Node* prev;
        Node* next;
        void* item;
    };
    static Node* ToNode(POSITION pos) { return reinterpret_cast<Node*>(pos); }
    static POSITION ToPosition(Node* node) { return reinterpret_cast<POSITION>(node); }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    int m_count = 0;
};
