// The catalogue as the client reads it: the installed translators, their
// applications and the fields an application can filter on. Each list is a
// snapshot taken when the client asks for it; its items are made on demand
// and read only that snapshot.
#pragma once

#include <utility>
#include <vector>

#include "com_object.h"
#include "store.h"

namespace quensync {

// Serves catalogue records to a client through reference-counted objects, each holding its own
// copy of the store's data and answering its getters from that copy. A client walks down from a
// TranslatorList: get_Item wraps one translator, and that object's get_Applications builds the
// list of its applications. Filter fields form a separate list of the same template. Nothing
// changes after construction, so the getters need no order of calls.
class FilterField final : public Object<IFilterField> {
public:
    explicit FilterField(store::Field f) : f_(std::move(f)) {}
    HRESULT get_Name(BSTR* v) override { return PutText(f_.name, v); }
    HRESULT get_Label(BSTR* v) override { return PutText(f_.label, v); }
    // Gives the field's kind, not a unique id: two text fields both answer 4.
    HRESULT get_Id(LONG* v) override { return Put<LONG>(f_.kind, v); }
    HRESULT get_Flags(LONG* v) override { return Put<LONG>(f_.flags, v); }
    HRESULT get_Type(LONG* v) override { return Put<LONG>(f_.type, v); }

private:
    store::Field f_;
};

// A list of items made on demand from a snapshot.
template <class List, class Item, class Data, class Made>
class Collection final : public Object<List> {
public:
    explicit Collection(std::vector<Data> items) : items_(std::move(items)) {}
    HRESULT get_Count(LONG* v) override { return Put<LONG>(static_cast<LONG>(items_.size()), v); }
    HRESULT get_Item(LONG index, Item** out) override {
        // With three items, 0 to 2 pass while -1 and 3 fail; an empty list refuses every index.
        // The caller's pointer is not written on this path.
        if (index < 0 || static_cast<size_t>(index) >= items_.size()) return Fail(win::E_INVALIDARG, "No such item.");
        // The item is copied into a new object, so asking twice for index 0 gives two separate
        // objects, and either may outlive the list.
        return Give(new Made(items_[index]), out);
    }

private:
    std::vector<Data> items_;
};

class ApplicationInfo final : public Object<IApplicationInfo> {
public:
    explicit ApplicationInfo(store::Application a) : a_(std::move(a)) {}
    HRESULT get_Id(LONG* v) override { return Put<LONG>(a_.id, v); }
    HRESULT get_Type(LONG* v) override { return Put<LONG>(a_.type, v); }
    HRESULT get_Flags(LONG* v) override { return Put<LONG>(a_.flags, v); }
    HRESULT get_Name(BSTR* v) override { return PutText(a_.name, v); }
    HRESULT get_IconFile(BSTR* v) override { return PutText(a_.iconFile, v); }

private:
    store::Application a_;
};

using ApplicationList = Collection<IApplicationList, IApplicationInfo, store::Application, ApplicationInfo>;
using FilterFieldList = Collection<IFilterFieldList, IFilterField, store::Field, FilterField>;

class TranslatorInfo final : public Object<ITranslatorInfo> {
public:
    explicit TranslatorInfo(store::Translator t) : t_(std::move(t)) {}
    HRESULT get_Id(LONG* v) override { return Put<LONG>(t_.id, v); }
    HRESULT get_Name(BSTR* v) override { return PutText(t_.name, v); }
    HRESULT get_Type(LONG* v) override { return Put<LONG>(t_.type, v); }
    HRESULT get_Flags(LONG* v) override { return Put<LONG>(t_.flags, v); }
    HRESULT get_Description(BSTR* v) override { return PutText(t_.description, v); }
    HRESULT get_IconFile(BSTR* v) override { return PutText(t_.iconFile, v); }
    // Copies the applications rather than moving them, since a later call needs them again; the
    // list stays usable after this translator is released.
    HRESULT get_Applications(IApplicationList** out) override { return Give(new ApplicationList(t_.apps), out); }

private:
    store::Translator t_;
};

using TranslatorList = Collection<ITranslatorList, ITranslatorInfo, store::Translator, TranslatorInfo>;

}  // namespace quensync
