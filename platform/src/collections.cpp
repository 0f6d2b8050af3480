/*
 * Carries a string map to and from an archive as a count followed by its pairs, and keeps a doubly
 * linked list of bare pointers whose nodes serve as positions. The list owns its nodes but not the
 * items in them.
 */
#include "mfc/collections.h"

#include "mfc/archive.h"

void CMapStringToString::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount(static_cast<win::DWORD>(GetCount()));
        CString key, value;
        for (POSITION pos = GetStartPosition(); pos;) {
            GetNextAssoc(pos, key, value);
            ar << key << value;
        }
        return;
    }
    const win::DWORD count = ar.ReadCount();
    CString key, value;
    for (win::DWORD i = 0; i < count && !ar.Failed(); ++i) {
        ar >> key >> value;
        // A pair cut short by a failed read is dropped, so no half-read value enters the map.
        if (!ar.Failed()) SetAt(key, value);
    }
}

POSITION CPtrList::AddTail(void* item) {
    Node* node = new Node{m_tail, nullptr, item};
    (m_tail ? m_tail->next : m_head) = node;
    m_tail = node;
    ++m_count;
    return ToPosition(node);
}

void* CPtrList::RemoveHead() {
    if (!m_head) return nullptr;
    void* item = m_head->item;
    RemoveAt(ToPosition(m_head));
    return item;
}

void CPtrList::RemoveAll() {
    while (m_head) {
        Node* next = m_head->next;
        delete m_head;
        m_head = next;
    }
    m_tail = nullptr;
    m_count = 0;
}

void* CPtrList::GetNext(POSITION& pos) const {
    Node* node = ToNode(pos);
    if (!node) return nullptr;
    // The position moves on first, so the caller may remove the node of the returned item and
    // continue.
    pos = ToPosition(node->next);
    return node->item;
}

void* CPtrList::GetAt(POSITION pos) const {
    Node* node = ToNode(pos);
    return node ? node->item : nullptr;
}

void CPtrList::RemoveAt(POSITION pos) {
    Node* node = ToNode(pos);
    if (!node) return;
    (node->prev ? node->prev->next : m_head) = node->next;
    (node->next ? node->next->prev : m_tail) = node->prev;
    delete node;
    --m_count;
}

// The search starts behind startAfter, so passing the last match finds the next duplicate.
POSITION CPtrList::Find(void* item, POSITION startAfter) const {
    for (Node* node = startAfter ? ToNode(startAfter)->next : m_head; node; node = node->next) {
        if (node->item == item) return ToPosition(node);
    }
    return nullptr;
}
